#include "app/dashboard_window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QLayout>
#include <QVBoxLayout>
#include <QWindow>

#include "export/export_images.h"
#include "model/tovik_model.h"
#include "views/dashboard_view.h"

namespace tovik::app {

DashboardWindow::DashboardWindow(model::TovikModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint) {
    setObjectName(QStringLiteral("dashboardWindow"));
    setWindowTitle(QStringLiteral("Tovik"));
    // Task bars, docks and window switchers show it by this icon.
    if (QGuiApplication::windowIcon().isNull()) QGuiApplication::setWindowIcon(applicationIcon());
    setWindowIcon(QGuiApplication::windowIcon());
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = makeDashboardContent(model, this);
    layout->addWidget(content_);
}

QIcon applicationIcon() {
    // The installed icon where there is one, so the window matches the
    // menu entry; drawn otherwise (a build run from its folder).
    QIcon drawn;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) drawn.addPixmap(QPixmap::fromImage(exporting::renderIcon(size)));
    return QIcon::fromTheme(QStringLiteral("tovik"), drawn);
}

void DashboardWindow::hideEvent(QHideEvent* event) {
    closedAt_ = geometry();
    QWidget::hideEvent(event);
}

void keepAbove(QWidget* window, QWidget* over) {
    if (window == nullptr) return;
    window->winId();  // the native window, so it can be told whose it is
    if (QWindow* handle = window->windowHandle())
        handle->setTransientParent(over != nullptr && over->isVisible() ? over->windowHandle() : nullptr);
}

void DashboardWindow::prepare() {
    if (prepared_) return;
    prepared_ = true;
    // Laid out and painted once before the window system first shows it:
    // its first frame is the finished page, not an empty (black) window
    // and then squashed rows.
    setAttribute(Qt::WA_DontShowOnScreen, true);
    show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (QLayout* own = layout()) own->activate();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    grab();
    hide();
    setAttribute(Qt::WA_DontShowOnScreen, false);
}

void DashboardWindow::present(QWidget* over) {
    prepare();
    if (isMinimized()) showNormal();
    // Closing by the window manager ends the native window; a new one is
    // put back where the old one was.
    if (!isVisible() && closedAt_.isValid()) setGeometry(closedAt_);
    keepAbove(this, over);
    show();
    raise();
    activateWindow();
}

QWidget* makeDashboardContent(model::TovikModel& model, QWidget* parent) {
    auto* content = new views::DashboardView(&model, parent);
    content->setObjectName(QStringLiteral("dashboardContent"));
    return content;
}

}  // namespace tovik::app
