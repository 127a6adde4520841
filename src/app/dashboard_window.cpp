#include "app/dashboard_window.h"

#include <QVBoxLayout>

#include "model/tovik_model.h"
#include "views/dashboard_view.h"

namespace tovik::app {

DashboardWindow::DashboardWindow(model::TovikModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint) {
    setObjectName(QStringLiteral("dashboardWindow"));
    setWindowTitle(QStringLiteral("Tovik"));
    setFixedSize(kWidth, kHeight);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = makeDashboardContent(model, this);
    layout->addWidget(content_);
}

void DashboardWindow::hideEvent(QHideEvent* event) {
    closedAt_ = geometry();
    QWidget::hideEvent(event);
}

void DashboardWindow::present() {
    if (isMinimized()) showNormal();
    // Closing by the window manager ends the native window; a new one is
    // put back where the old one was.
    if (!isVisible() && closedAt_.isValid()) setGeometry(closedAt_);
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
