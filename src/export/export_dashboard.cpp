/*
 * Renders the dashboard from a given day and statement, either as the whole view or as one named
 * block, and exports the whole view by colour scheme. Each render builds its own model and view
 * and settles the layout first, and only then scrolls, measures or paints.
 */
#include <QScrollBar>

#include "export/export_images.h"
#include "model/tovik_model.h"
#include "views/dashboard_view.h"

namespace tovik::exporting {

namespace {

// A model holding fixed data, never loading: nothing is read, nothing copied.
model::Services stillServices() {
    model::Services services = model::Services::system();
    services.day = nullptr;
    services.statement = nullptr;
    services.putOnClipboard = nullptr;
    return services;
}

}  // namespace

QImage renderDashboard(const Day& day, const std::optional<Statement>& statement, drawing::ColorScheme scheme,
                       int scrolledTo) {
    // Declared before the view, which is given a pointer to it, so that the view is destroyed
    // first.
    model::TovikModel model(day, statement, stillServices());
    views::DashboardView view(&model);
    view.setColorScheme(scheme);
    settle(view, QSizeF(view.sizeHint()));
    // The bar's maximum depends on the settled layout. A negative value means the bottom, 0 leaves
    // the position alone, and QScrollBar clamps a value beyond its range.
    if (scrolledTo != 0)
        view.verticalScrollBar()->setValue(scrolledTo < 0 ? view.verticalScrollBar()->maximum() : scrolledTo);
    return renderView(view, QSizeF(view.sizeHint()), kImagePixelsPerPoint);
}

QImage renderDashboardBlock(const Day& day, const std::optional<Statement>& statement, drawing::ColorScheme scheme,
                            const QString& block, qreal padding) {
    model::TovikModel model(day, statement, stillServices());
    views::DashboardView view(&model);
    view.setColorScheme(scheme);
    settle(view, QSizeF(view.sizeHint()));
    QWidget* part = view.widget()->findChild<QWidget*>(block);
    if (part == nullptr) return QImage();
    const QSizeF points(part->width() + 2 * padding, part->height() + 2 * padding);
    QImage image((points * kImagePixelsPerPoint).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kImagePixelsPerPoint);
    image.fill(drawing::Theme::palette(scheme).surface);
    // The offset keeps the padding free at the left and top. DrawWindowBackground is left out, so
    // render does not force a background over the surface fill.
    part->render(&image, QPoint(qRound(padding), qRound(padding)), QRegion(), QWidget::DrawChildren);
    return image;
}

int exportDashboardShots(const Day& day, const std::optional<Statement>& statement, const std::string& outDir,
                         std::ostream& out, std::ostream& err) {
    return exportSchemePair(
        outDir, "tovik-dashboard-",
        [&](drawing::ColorScheme scheme) { return renderDashboard(day, statement, scheme); }, out, err);
}

}  // namespace tovik::exporting
