#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QImage>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

#include "drawing/stamp.h"
#include "drawing/symbol.h"
#include "views/look.h"

// The small pieces the receipt and the dashboard are built from. Each is a
// widget that resolves its colours from the palette in effect when it paints
// (see look.h), so a change of scheme only needs a repaint. Geometry is in
// points; none of them uses a QLayout.
namespace tovik::views {

// Wraps `text` into at most `maxLines` lines of `width` points; the last line
// is cut short with an ellipsis when text is left over. A line never
// overflows sideways: a word longer than the width is broken.
QStringList wrapLines(const QString& text, const QFont& font, qreal width, int maxLines);

// A text in one font and palette role. One line by default, shrinking (down
// to `minimumScale` of its font size) and then cut short to fit its width;
// with `maxLines` above 1 it wraps instead.
class TextUnit : public QWidget {
    Q_OBJECT
public:
    TextUnit(const QString& text, const QFont& font, Role role, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    Role role() const { return role_; }
    void setRole(Role role);
    QColor color() const { return colorOf(paletteOf(this), role_); }
    QFont font() const { return font_; }

    void setAlignment(Qt::Alignment alignment);
    void setElideMode(Qt::TextElideMode mode);
    void setMinimumScale(qreal scale);
    void setMaxLines(int lines);

    // The lines as drawn at the current width, and the font they are in.
    QStringList shownLines() const;
    QFont shownFont() const;

    // Width of the text on one line, unshrunk.
    qreal naturalWidth() const;
    qreal lineHeight() const;
    qreal ascent() const;  // top to the first baseline
    qreal heightForWidthF(qreal width) const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    QFont font_;
    Role role_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    Qt::TextElideMode elide_ = Qt::ElideRight;
    qreal minimumScale_ = 1;
    int maxLines_ = 1;
};

// A plain button showing one symbol centred in its frame (24 × 24 points on
// the receipt), the whole frame clickable. Dimmed to 0.35 while disabled;
// the change can be animated.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
public:
    static constexpr qreal kFrame = 24;
    static constexpr qreal kDimmed = 0.35;

    SymbolButton(drawing::Symbol::Name name, qreal pointSize, int weight, const QString& label,
                 QWidget* parent = nullptr);

    drawing::Symbol symbol() const;
    qreal opacity() const { return opacity_; }
    void setOpacity(qreal opacity);
    // Enables or disables the button and sets its opacity to match, over
    // `milliseconds` with an ease-out (0: at once).
    void setAvailable(bool available, int milliseconds = 0);
    // Top of the frame to the symbol's baseline, for rows aligned on text.
    qreal baseline() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    drawing::Symbol::Name name_;
    qreal pointSize_;
    int weight_;
    qreal opacity_ = 1;
    QVariantAnimation* fade_ = nullptr;
};

// A full-width button: a label in `surface` on an `ink` rounded rectangle.
class PillButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal kMinimumHeight = 24;
    static constexpr qreal kRadius = 6;

    PillButton(const QString& label, const QFont& font, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont font_;
};

// A dotted leader, one point high, as wide as it is given.
class LeaderUnit : public QWidget {
    Q_OBJECT
public:
    explicit LeaderUnit(Role role = Role::faint, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Role role_;
};

// A heading over a block of lines: a name in 11-point bold `ink` (cut in the
// middle when too long), a dotted leader filling the free width, a count
// "×N" when given, and an optional trailing button, vertically centred with
// 8 points between them.
class SectionHeading : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kSpacing = 8;

    explicit SectionHeading(const QString& name, QWidget* parent = nullptr);

    // "×N" for n of 2 or more, nothing otherwise.
    static QString countText(int64_t n);
    void setCount(int64_t n);
    // Takes the button (the heading becomes its parent), or none.
    void setTrailingButton(QAbstractButton* button);

    TextUnit* nameUnit() const { return name_; }
    TextUnit* countUnit() const { return count_; }
    QAbstractButton* trailingButton() const { return button_; }

    qreal naturalHeight() const;
    QSize sizeHint() const override;
    // Places the parts for the current size. Called on every resize; call
    // it after setGeometry on a hidden heading, whose resize events wait
    // until it is shown.
    void arrange();

protected:
    void resizeEvent(QResizeEvent*) override;

private:

    TextUnit* name_;
    LeaderUnit* leader_;
    TextUnit* count_;
    QAbstractButton* button_ = nullptr;
};

// The day's hours as the bars of the drawing kit's DayShape, in the palette's
// `ink` and `faint`. One element for assistive technology.
class HourStrip : public QWidget {
    Q_OBJECT
public:
    explicit HourStrip(QWidget* parent = nullptr);
    void setHours(const std::array<int64_t, 24>& hours);
    const std::vector<int64_t>& hours() const { return hours_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<int64_t> hours_;
    QImage cache_;
    QSize cacheSize_;
    QColor cacheInk_;
    std::vector<int64_t> cacheHours_;
};

// The stamp character inked with a palette role on the palette's surface.
class StampUnit : public QWidget {
    Q_OBJECT
public:
    StampUnit(drawing::Stamp stamp, Role ink, QWidget* parent = nullptr);
    drawing::Stamp stamp() const;  // with the colours of the palette in effect

protected:
    void paintEvent(QPaintEvent*) override;

private:
    drawing::Stamp stamp_;
    Role ink_;
};

// A single hairline or a double rule in `rule`, filling its width.
class RuleUnit : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kDoubleHeight = 4;  // two 1-point rules, 2 apart
    explicit RuleUnit(bool doubled, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool doubled_;
};

}  // namespace tovik::views
