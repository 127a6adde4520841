#pragma once

#include <QPainterPath>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>

class QTimer;

namespace tovik::app {

namespace platform {
class Platform;
}

// The receipt's window: frameless, above other windows, on every desktop,
// never taking the keyboard focus from the program the user is in, and
// moved by dragging any part of it that does not handle the mouse itself.
// It shows one content widget and reports when that widget wants another
// size; the owner decides the size and place.
class ReceiptPanel : public QWidget {
    Q_OBJECT

public:
    // The size before the content is first fitted.
    static constexpr int kInitialWidth = 360;
    static constexpr int kInitialHeight = 400;

    explicit ReceiptPanel(platform::Platform& platform, QWidget* parent = nullptr);

    // Takes `content` as the panel's only child, covering it.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    // The outline of what the content paints, for a panel of a given size.
    // Where no compositor blends clear pixels with the desktop, the panel
    // is cut to it; otherwise the content's own transparency shows.
    void setOutline(std::function<QPainterPath(const QSizeF&)> outline);

    // Room between the window's edges and the paper, for the shadows that a
    // compositor blends with the desktop. The panel's place and size are
    // those of the paper.
    void setPaperMargin(int margin);
    int paperMargin() const { return paperMargin_; }
    // The window's geometry for the paper at `paper`, and back.
    QRect windowFor(const QRect& paper) const;
    QRect paperGeometry() const;

    // The size of the paper the content asks for.
    QSize fittingSize() const;

    // Shows the panel with the desktop hints it needs each time.
    void present();

    // Makes the panel the key window (a click into it does), so its keys
    // work; showing it never does.
    void becomeKey();

    // Runs `then` once the panel is on screen (the window system has shown
    // it), or after `latest` milliseconds if it never says so.
    void whenOnScreen(std::function<void()> then, int latest);

signals:
    // The content's wanted size may have changed.
    void contentSizeChanged();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateShape();
    // Presses outside the paper's outline go to the window behind.
    void updateInputShape();

    platform::Platform& platform_;
    QPointer<QWidget> content_;
    std::function<QPainterPath(const QSizeF&)> outline_;
    std::function<void()> onScreen_;
    QTimer* onScreenLatest_ = nullptr;
    int paperMargin_ = 0;
    // The window system holds a shape set at device resolution.
    bool deviceShaped_ = false;
    // The window system holds an input shape of the platform's.
    bool inputShaped_ = false;
    // Qt's window holds a mask for input (where the platform cannot shape).
    bool inputMasked_ = false;
    bool dragging_ = false;
    QPoint dragOffset_;
};

}  // namespace tovik::app
