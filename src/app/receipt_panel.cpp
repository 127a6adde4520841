#include "app/receipt_panel.h"

#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "app/platform/platform.h"
#include "drawing/torn_paper.h"

namespace tovik::app {

ReceiptPanel::ReceiptPanel(platform::Platform& platform, QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                  Qt::NoDropShadowWindowHint),
      platform_(platform) {
    setObjectName(QStringLiteral("receiptPanel"));
    // Not shown anywhere, but it names the window for window lists and tools.
    setWindowTitle(QStringLiteral("Tovik receipt"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Qt shows tooltips in the active window only; the panel is rarely
    // active, and its buttons are explained by their tooltips.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // The receipt draws its own torn paper and shadow on a clear window.
    // Without a compositor clear pixels would show black, so the window is
    // cut to the paper's shape instead.
    setAttribute(Qt::WA_TranslucentBackground);
    resize(kInitialWidth, kInitialHeight);
}

void ReceiptPanel::setContent(QWidget* content) {
    if (content_) content_->removeEventFilter(this);
    content_ = content;
    if (!content_) return;
    content_->setParent(this);
    content_->setGeometry(rect());
    content_->installEventFilter(this);
    content_->show();
    emit contentSizeChanged();
}

void ReceiptPanel::setPaperMargin(int margin) {
    paperMargin_ = std::max(0, margin);
    updateShape();
}

QRect ReceiptPanel::windowFor(const QRect& paper) const {
    return paper.marginsAdded(QMargins(paperMargin_, paperMargin_, paperMargin_, paperMargin_));
}

QRect ReceiptPanel::paperGeometry() const {
    return geometry().marginsRemoved(QMargins(paperMargin_, paperMargin_, paperMargin_, paperMargin_));
}

QSize ReceiptPanel::fittingSize() const {
    if (!content_) return {};
    const QSize hint = content_->sizeHint();
    if (hint.isEmpty()) return hint;
    return hint - QSize(2 * paperMargin_, 2 * paperMargin_);
}

void ReceiptPanel::present() {
    platform_.keepOnAllDesktops(this);
    // Shown, the window has the flags the panel was made with: it takes no
    // keyboard focus from the window the user is in, even if a click had
    // let it take it before, and it is above other windows again, even if
    // the dashboard had it step down. Flags that differ from the widget's
    // own would make Qt replace the native window at the show, and the new
    // one would lack the desktop hints.
    if (QWindow* window = windowHandle()) window->setFlags(windowFlags());
    show();
    platform_.keepOnAllDesktops(this);
    raise();
    if (QWindow* window = windowHandle()) {
        window->removeEventFilter(this);
        window->installEventFilter(this);
    }
}

void ReceiptPanel::whenOnScreen(std::function<void()> then, int latest) {
    onScreen_ = std::move(then);
    if (onScreenLatest_ == nullptr) {
        onScreenLatest_ = new QTimer(this);
        onScreenLatest_->setSingleShot(true);
        connect(onScreenLatest_, &QTimer::timeout, this, [this] {
            if (auto then = std::exchange(onScreen_, nullptr)) then();
        });
    }
    onScreenLatest_->start(latest);
    if (QWindow* window = windowHandle()) {
        window->removeEventFilter(this);
        window->installEventFilter(this);
        if (window->isExposed()) QTimer::singleShot(0, onScreenLatest_, [timer = onScreenLatest_] { timer->start(0); });
    }
}

bool ReceiptPanel::event(QEvent* event) {
    // Made active by the window system rather than by a click (native
    // Wayland activates every window it shows), the panel holds the focus
    // itself, not its first button, which would show a focus ring nobody
    // asked for; Tab still reaches the buttons.
    if (event->type() == QEvent::WindowActivate && focusWidget() == nullptr) setFocus(Qt::ActiveWindowFocusReason);
    // A child that changes its size hint posts a layout request to its
    // parent: that is the moment to fit the panel again.
    if (event->type() == QEvent::LayoutRequest) emit contentSizeChanged();
    // A new native window, or one on a screen of another scale, needs its
    // shape again.
    if (event->type() == QEvent::WinIdChange || event->type() == QEvent::ScreenChangeInternal) {
        const bool handled = QWidget::event(event);
        updateShape();
        return handled;
    }
    return QWidget::event(event);
}

void ReceiptPanel::becomeKey() {
    QWindow* window = windowHandle();
    if (window == nullptr || isActiveWindow()) return;
    // The window manager gives the keyboard only to a window that says it
    // takes it; the panel says so from the first click on.
    if (window->flags() & Qt::WindowDoesNotAcceptFocus)
        window->setFlags(window->flags() & ~Qt::WindowDoesNotAcceptFocus);
    // The panel itself holds the focus once active, not its first button,
    // which would show a focus ring the click did not ask for.
    setFocus(Qt::OtherFocusReason);
    window->requestActivate();
}

bool ReceiptPanel::eventFilter(QObject* watched, QEvent* event) {
    // A click anywhere in the panel, on a button or on the paper, makes it
    // the key window, so its own keys work.
    if (watched == windowHandle() && event->type() == QEvent::MouseButtonPress) becomeKey();
    if (watched == content_ && event->type() == QEvent::LayoutRequest) emit contentSizeChanged();
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed() && onScreen_) {
        // After the expose is handled, so the first frame is drawn first.
        onScreenLatest_->start(0);
    }
    return QWidget::eventFilter(watched, event);
}

void ReceiptPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (content_) content_->setGeometry(rect());
    updateShape();
}

void ReceiptPanel::setOutline(std::function<QPainterPath(const QSizeF&)> outline) {
    outline_ = std::move(outline);
    updateShape();
}

void ReceiptPanel::updateShape() {
    if (!outline_ || paperMargin_ > 0 || platform_.hasCompositor()) {
        // Clear pixels show the desktop: nothing is cut, but only the paper
        // takes the pointer, not its shadow's margin nor the gaps between
        // the teeth.
        clearMask();
        if (std::exchange(deviceShaped_, false)) platform_.setDeviceShape(this, QRegion());
        updateInputShape();
        return;
    }
    // The cut shape takes the pointer where it shows, and nowhere else.
    if (std::exchange(inputShaped_, false)) platform_.setInputShape(this, QRegion());
    if (std::exchange(inputMasked_, false) && windowHandle()) windowHandle()->setMask(QRegion());
    const QPainterPath outline = outline_(QSizeF(size()));
    // At a scale above one a mask in device-independent pixels would step
    // by whole scaled-up pixels along the teeth; the window system takes the
    // outline at the screen's own resolution where it can.
    const QRegion device = drawing::deviceMask(outline, devicePixelRatioF());
    if (platform_.setDeviceShape(this, device)) {
        // Qt's own mask would replace the shape the next time it is set.
        if (!mask().isEmpty()) {
            clearMask();
            platform_.setDeviceShape(this, device);
        }
        deviceShaped_ = true;
        return;
    }
    setMask(drawing::deviceMask(outline, 1));
}

void ReceiptPanel::updateInputShape() {
    if (!outline_) return;
    const QRect paper = rect().marginsRemoved(QMargins(paperMargin_, paperMargin_, paperMargin_, paperMargin_));
    if (paper.isEmpty()) return;
    const QPainterPath outline = outline_(QSizeF(paper.size())).translated(paper.topLeft());
    if (internalWinId() != 0 && platform_.setInputShape(this, drawing::deviceMask(outline, devicePixelRatioF()))) {
        inputShaped_ = true;
        return;
    }
    if (QWindow* window = windowHandle()) {
        window->setMask(drawing::deviceMask(outline, 1));
        inputMasked_ = true;
    }
}

void ReceiptPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - pos();
    event->accept();
}

void ReceiptPanel::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    move(event->globalPosition().toPoint() - dragOffset_);
    event->accept();
}

void ReceiptPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

}  // namespace tovik::app
