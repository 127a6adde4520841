#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "drawing/theme.h"
#include "model/tovik_model.h"
#include "views/look.h"
#include "views/units.h"

// The dashboard: on one scrolling page, the shown day at a glance (five
// figures, the hour strip, one bar per project) and the statement of the last
// seven days (four figures and the busiest projects), with a button that
// copies that statement. Like the receipt, it draws only what the model
// publishes and asks the model for what it lacks when it appears.
namespace tovik::views {

// A token count in short: below 1000 as it is; then thousands with no
// decimals ("1K", "1000K"); from a million on, millions with one decimal
// ("1.3M"). Halves round to the even neighbour, as printf does.
QString shortCount(int64_t count);

// "1 item", "3 items".
QString itemsText(int64_t count);

// The system font's default (proportional) design at `size` points, for the
// texts that are not monospaced. Sizes are whole logical pixels, like those
// of `monospaced`.
QFont proportional(qreal size, QFont::Weight weight = QFont::Normal, qreal tracking = 0);
// Pins the family, as pinMonospacedFamily does for the monospaced design.
void pinProportionalFamily(const QString& family);

// A figure and its label on a soft rounded tile: the value in 17-point bold
// monospaced digits (shrinking to 60 % before it is cut), the label under it
// in 8.5-point medium `mid`. Takes an equal share of its row.
class FigureTile : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kPadding = 10;
    static constexpr qreal kSpacing = 2;
    static constexpr qreal kRadius = 10;
    static constexpr qreal kGroundOpacity = 0.05;

    FigureTile(const QString& value, const QString& label, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QString value() const { return value_->text(); }
    QString label() const { return label_->text(); }
    TextUnit* valueUnit() const { return value_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void arrange();
    TextUnit* value_;
    TextUnit* label_;
};

// A row of tiles of equal width, 10 points apart.
class TileRow : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kSpacing = 10;
    explicit TileRow(QWidget* parent = nullptr);
    FigureTile* add(const QString& objectName, const QString& label);
    const std::vector<FigureTile*>& tiles() const { return tiles_; }
    // The tiles' frames for a row `width` points wide.
    static std::vector<QRectF> frames(int count, qreal width, qreal height);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void arrange();
    std::vector<FigureTile*> tiles_;
};

// A heading over a block: the text in upper case, 9.5-point bold, tracked
// 1.5, in `mid`.
TextUnit* pageHeading(const QString& text, QWidget* parent = nullptr);

// The hour strip with "00", "12" and "23" under its start, middle and end.
class LabelledHourStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kStripHeight = 34;
    static constexpr qreal kLabelDrop = 12;
    static constexpr qreal kBelow = 14;

    explicit LabelledHourStrip(QWidget* parent = nullptr);
    HourStrip* strip() const { return strip_; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void arrange();
    HourStrip* strip_;
    TextUnit* labels_[3];
};

// A project's share of the day: a faint capsule of the full width and over
// it an accent capsule as long as the project's output tokens are against the
// busiest project's, never shorter than 2 points.
class ProjectBar : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kHeight = 3;
    static constexpr qreal kMinimumFill = 2;

    ProjectBar(int64_t tokens, int64_t busiest, QWidget* parent = nullptr);
    // The busiest project's count, or 1 when it is below 2.
    static int64_t scaleOf(int64_t busiest);
    static qreal fillWidth(int64_t tokens, int64_t busiest, qreal width);
    qreal fillWidth() const { return fillWidth(tokens_, busiest_, width()); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int64_t tokens_;
    int64_t busiest_;
};

// One project of the day: its name, its number of lines and its output
// tokens on one line, and its bar under them.
class ProjectRow : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kPad = 3;
    static constexpr qreal kLineGap = 4;
    static constexpr qreal kSpacing = 10;
    static constexpr qreal kMinimumGap = 8;
    static constexpr qreal kTokensBox = 48;

    ProjectRow(const Project& project, int64_t busiest, QWidget* parent = nullptr);
    QString name() const { return name_->text(); }
    TextUnit* nameUnit() const { return name_; }
    TextUnit* itemsUnit() const { return items_; }
    TextUnit* tokensUnit() const { return tokens_; }
    ProjectBar* bar() const { return bar_; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void arrange();
    TextUnit* name_;
    TextUnit* items_;
    TextUnit* tokens_;
    ProjectBar* bar_;
};

// One project of the statement: its name and its number of lines.
class StatementRow : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kSpacing = 10;
    static constexpr qreal kMinimumGap = 8;

    StatementRow(const QString& name, int64_t items, QWidget* parent = nullptr);
    QString name() const { return name_->text(); }
    QString count() const { return count_->text(); }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void arrange();
    TextUnit* name_;
    TextUnit* count_;
};

// A borderless text button in `accent`.
class TextButton : public QAbstractButton {
    Q_OBJECT
public:
    TextButton(const QString& text, const QFont& font, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont font_;
};

// A slim scroll indicator laid over the page's trailing edge instead of a
// scroll bar beside it, so the page keeps its width whether it scrolls.
class ScrollIndicator : public QScrollBar {
    Q_OBJECT
public:
    static constexpr int kWidth = 8;
    explicit ScrollIndicator(QWidget* parent = nullptr);
    // The handle's frame within the indicator.
    QRectF handleRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
};

class DashboardView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kWidth = 460;
    static constexpr int kHeight = 580;
    static constexpr int kPadding = 22;
    static constexpr int kSpacing = 20;
    static constexpr int kBlockSpacing = 10;
    static constexpr int kStatementDays = 7;
    static constexpr int kStatementRows = 8;

    explicit DashboardView(model::TovikModel* model, QWidget* parent = nullptr);
    ~DashboardView() override;

    // The colour scheme to draw in; `unspecified` follows the desktop.
    void setColorScheme(drawing::ColorScheme scheme);

    // "Copy": the statement as plain text to the clipboard, through the model.
    void copyStatement();

    QSize sizeHint() const override { return QSize(kWidth, kHeight); }

protected:
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void build();
    void refreshHeader();
    void refreshDay();
    void refreshStatement();
    void placeIndicator();

    QPointer<model::TovikModel> model_;
    QWidget* page_ = nullptr;
    TextUnit* date_ = nullptr;
    TileRow* dayTiles_ = nullptr;
    LabelledHourStrip* strip_ = nullptr;
    QWidget* projects_ = nullptr;       // the day's rows or its message
    TextButton* copy_ = nullptr;
    QWidget* statement_ = nullptr;      // the statement's figures and rows, or its message
    ScrollIndicator* indicator_ = nullptr;
};

}  // namespace tovik::views
