#pragma once

#include <QWidget>

class QIcon;
class QWindow;

namespace tovik::model {
class TovikModel;
}

namespace tovik::app {

// The dashboard's window: titled "Tovik", 460 by 580, closable and
// minimisable but not resizable. Closing only hides it; the application
// keeps it and shows the same window again.
class DashboardWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 460;
    static constexpr int kHeight = 580;

    explicit DashboardWindow(model::TovikModel& model, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }

    // Brings the window to the front and gives it the keyboard. With
    // `over`, the window belongs to that one, and the window manager keeps
    // it above it (the receipt panel stays above everything else).
    void present(QWidget* over = nullptr);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void prepare();

    QWidget* content_ = nullptr;
    bool prepared_ = false;
    // Where it was when closed; the window system may forget it.
    QRect closedAt_;
};

// The program's icon for its windows: the theme's "tovik", or the stamp
// drawn at the usual sizes.
QIcon applicationIcon();

// Makes a top-level window belong to `over`, so the window manager keeps it
// above `over`; nothing when `over` is missing or hidden.
void keepAbove(QWidget* window, QWidget* over);

// The window's content for the shared model.
QWidget* makeDashboardContent(model::TovikModel& model, QWidget* parent);

}  // namespace tovik::app
