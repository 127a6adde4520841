/*
 * Implements the widgets that make up the receipt's rows, from text and buttons to headings, bars,
 * stamps and rules, along with the word wrapping they share. Setters store a value and ask for a
 * repaint; colours, shrinking and shortening are worked out at paint time from the palette and
 * width then in effect. TextUnit measures and draws through the same helpers, so the height it
 * reports for a width agrees with the lines it paints there. SectionHeading is the one composite:
 * it positions child units itself and has to be arranged again whenever its size, count or button
 * changes.
 */
#include "views/units.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "drawing/continuous_corners.h"
#include "drawing/day_shape.h"

namespace tovik::views {

// Qt's text layout picks the break points for all but the last permitted line, which is elided
// instead. Empty text or a limit below 1 gives an empty list, so callers that need at least one
// line must allow for that themselves.
QStringList wrapLines(const QString& source, const QFont& font, qreal width, int maxLines) {
    QString text = source;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QStringList lines;
    if (text.isEmpty() || maxLines < 1) return lines;
    const QFontMetricsF metrics(font);
    // Text that fits skips the layout; elidedText returns it unchanged. With a limit of one line,
    // the same call does the shortening.
    if (maxLines == 1 || metrics.horizontalAdvance(text) <= width) {
        lines << metrics.elidedText(text, Qt::ElideRight, width);
        return lines;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks between words where possible and inside a word only when it is wider than the line,
    // which is what keeps a long name from running out sideways.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // With maxLines 2, the first pass finds no stored lines and wraps normally; the second
        // finds one, which equals maxLines - 1, and takes everything from that line's start. Only
        // the start position of this last layout line is used, so it needs no width.
        if (lines.size() == maxLines - 1) {
            // The last line takes the rest, cut short when it does not fit.
            const QString rest = text.mid(line.textStart()).trimmed();
            lines << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        // The width must be set before the line's length is read, because it decides where the
        // line ends and where the next one starts.
        line.setLineWidth(width);
        // The layout counts the spaces at a break as part of the line. They are removed below so
        // that they don't shift centred or right-aligned text.
        QString piece = text.mid(line.textStart(), line.textLength());
        while (piece.endsWith(QLatin1Char(' '))) piece.chop(1);
        lines << piece;
    }
    layout.endLayout();
    return lines;
}

// ---------------------------------------------------------------- TextUnit

TextUnit::TextUnit(const QString& text, const QFont& font, Role role, QWidget* parent)
    : QWidget(parent), text_(text), font_(font), role_(role) {
    // Mouse events pass through to whatever lies beneath, so a text never blocks its parent's
    // clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(text);
}

void TextUnit::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void TextUnit::setRole(Role role) {
    role_ = role;
    update();
}

void TextUnit::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void TextUnit::setElideMode(Qt::TextElideMode mode) {
    elide_ = mode;
    update();
}

// A scale of 1 or more turns shrinking off. The value has no effect on a unit that wraps.
void TextUnit::setMinimumScale(qreal scale) {
    minimumScale_ = scale;
    update();
}

void TextUnit::setMaxLines(int lines) {
    // Anything below 1 counts as one line, which keeps wrapLines from returning nothing for
    // non-empty text.
    maxLines_ = std::max(1, lines);
    updateGeometry();
    update();
}

qreal TextUnit::naturalWidth() const { return QFontMetricsF(font_).horizontalAdvance(text_); }
qreal TextUnit::lineHeight() const { return QFontMetricsF(font_).lineSpacing(); }
qreal TextUnit::ascent() const { return QFontMetricsF(font_).ascent(); }

// Works in whole pixel sizes, so a unit that shrinks needs a font set by pixel size; pixelSize()
// is -1 for one set in points. If even the smallest size is too wide, that size is returned and
// shownLines() cuts the text.
QFont TextUnit::shownFont() const {
    if (minimumScale_ >= 1 || maxLines_ > 1) return font_;
    // Shrink a pixel at a time, down to the smallest size allowed.
    const int full = font_.pixelSize();
    // An 11-pixel font with a scale of 0.8 gives 8.8, rounded up to 9, so 11, 10 and 9 are tried.
    // The tiny subtraction stops floating-point noise just above a whole number from raising the
    // limit by a pixel.
    const int smallest = static_cast<int>(std::ceil(full * minimumScale_ - 1e-9));
    QFont font = font_;
    for (int size = full; size >= smallest; --size) {
        font.setPixelSize(size);
        if (QFontMetricsF(font).horizontalAdvance(text_) <= width()) return font;
    }
    font.setPixelSize(smallest);
    return font;
}

QStringList TextUnit::shownLines() const {
    const QFont font = shownFont();
    if (maxLines_ > 1) return wrapLines(text_, font, width(), maxLines_);
    return {QFontMetricsF(font).elidedText(text_, elide_, width())};
}

// Uses the full-size font, so a line that shrinks keeps its row height. Empty text still counts as
// one line, though wrapLines returns none for it.
qreal TextUnit::heightForWidthF(qreal width) const {
    const qsizetype lines =
        maxLines_ > 1 ? std::max<qsizetype>(1, wrapLines(text_, font_, width, maxLines_).size()) : 1;
    return lines * lineHeight();
}

int TextUnit::heightForWidth(int width) const { return static_cast<int>(std::ceil(heightForWidthF(width))); }

// Describes the text on a single unshrunk line; for wrapping text the real height comes from
// heightForWidth().
QSize TextUnit::sizeHint() const {
    return QSize(static_cast<int>(std::ceil(naturalWidth())), static_cast<int>(std::ceil(lineHeight())));
}

void TextUnit::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = shownFont();
    painter.setFont(font);
    painter.setPen(color());
    const QFontMetricsF metrics(font);
    // A shrunk font keeps the baseline of the full-size one.
    qreal baseline = ascent();
    for (const QString& line : shownLines()) {
        qreal x = 0;
        if (alignment_ & (Qt::AlignHCenter | Qt::AlignRight)) {
            const qreal free = width() - metrics.horizontalAdvance(line);
            x = (alignment_ & Qt::AlignHCenter) ? free / 2 : free;
        }
        painter.drawText(QPointF(x, baseline), line);
        baseline += metrics.lineSpacing();
    }
}

// ------------------------------------------------------------ SymbolButton

SymbolButton::SymbolButton(drawing::Symbol::Name name, qreal pointSize, int weight, const QString& label,
                           QWidget* parent)
    : QAbstractButton(parent), name_(name), pointSize_(pointSize), weight_(weight) {
    setAccessibleName(label);
    setFixedSize(static_cast<int>(kFrame), static_cast<int>(kFrame));
    // Reachable with the Tab key, but a click does not take the focus, so the ring painted below
    // appears for keyboard use.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

drawing::Symbol SymbolButton::symbol() const {
    drawing::Symbol symbol;
    symbol.name = name_;
    symbol.pointSize = pointSize_;
    symbol.weight = weight_;
    symbol.color = paletteOf(this).mid;
    return symbol;
}

void SymbolButton::setOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
}

// The enabled state changes at once and only the opacity fades, so a button being dimmed already
// ignores clicks.
void SymbolButton::setAvailable(bool available, int milliseconds) {
    setEnabled(available);
    const qreal target = available ? 1.0 : kDimmed;
    // Stopped before either path below, otherwise a fade still running would overwrite the opacity
    // set directly.
    if (fade_ != nullptr) fade_->stop();
    if (milliseconds <= 0 || qFuzzyCompare(opacity_, target)) {
        setOpacity(target);
        return;
    }
    // Created on first use and kept as a child for later fades, so the curve and the connection
    // are set up once.
    if (fade_ == nullptr) {
        fade_ = new QVariantAnimation(this);
        QEasingCurve easeOut(QEasingCurve::BezierSpline);
        easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        fade_->setEasingCurve(easeOut);
        connect(fade_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { setOpacity(value.toReal()); });
    }
    fade_->setDuration(milliseconds);
    // Starting from the current opacity lets a fade reversed halfway continue without a jump.
    fade_->setStartValue(opacity_);
    fade_->setEndValue(target);
    fade_->start();
}

qreal SymbolButton::baseline() const { return kFrame / 2 + symbol().baselineBelowCentre(); }

QSize SymbolButton::sizeHint() const { return QSize(static_cast<int>(kFrame), static_cast<int>(kFrame)); }

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A plain button: no bezel, only a dimmer mark while it is held down.
    painter.setOpacity(opacity_ * (isDown() ? 0.55 : 1.0));
    symbol().paint(painter, QRectF(0, 0, kFrame, kFrame));
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        QPen ring(paletteOf(this).accent, 1);
        // Replaces the opacity set for the symbol, so the ring is equally strong on a dimmed or
        // pressed button.
        painter.setOpacity(0.6);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(ring);
        // The 1-point stroke is centred on a path inset by 1.5, so it covers 1 to 23 of the
        // 24-point frame and is not clipped.
        painter.drawPath(drawing::continuousRoundedRect(QRectF(1.5, 1.5, kFrame - 3, kFrame - 3), 5));
    }
}

// -------------------------------------------------------------- PillButton

PillButton::PillButton(const QString& label, const QFont& font, QWidget* parent)
    : QAbstractButton(parent), font_(font) {
    setText(label);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize PillButton::sizeHint() const {
    const QFontMetricsF metrics(font_);
    // Leaves 12 points on each side of the label. A label 14 points high still gets the minimum
    // height of 24.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 24)),
                 static_cast<int>(std::max(kMinimumHeight, std::ceil(metrics.height()))));
}

void PillButton::paintEvent(QPaintEvent*) {
    const drawing::Theme::Palette& palette = paletteOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown()) painter.setOpacity(0.8);
    const QRectF frame(rect());
    painter.fillPath(drawing::continuousRoundedRect(frame, kRadius), palette.ink);
    painter.setFont(font_);
    painter.setPen(palette.surface);
    const QFontMetricsF metrics(font_);
    const qreal x = (frame.width() - metrics.horizontalAdvance(text())) / 2;
    // Centres the font's full height, then steps down to the baseline: in a 24-point frame, a
    // height of 14 and an ascent of 11 give 5 + 11 = 16.
    const qreal baseline = (frame.height() - metrics.height()) / 2 + metrics.ascent();
    painter.drawText(QPointF(x, baseline), text());
    if (hasFocus()) {
        painter.setOpacity(0.7);
        painter.setPen(QPen(palette.accent, 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the 1.5-point pen, so the ring's outer edge meets the button's edge
        // instead of being cut off.
        painter.drawPath(drawing::continuousRoundedRect(frame.adjusted(0.75, 0.75, -0.75, -0.75), kRadius));
    }
}

// -------------------------------------------------------------- LeaderUnit

LeaderUnit::LeaderUnit(Role role, QWidget* parent) : QWidget(parent), role_(role) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LeaderUnit::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawing::Leader{colorOf(paletteOf(this), role_)}.paint(painter, QRectF(rect()));
}

// ---------------------------------------------------------- SectionHeading

SectionHeading::SectionHeading(const QString& name, QWidget* parent)
    : QWidget(parent),
      name_(new TextUnit(name, monospaced(11, QFont::Bold), Role::ink, this)),
      leader_(new LeaderUnit(Role::faint, this)),
      count_(new TextUnit(QString(), monospaced(10, QFont::DemiBold), Role::mid, this)) {
    name_->setObjectName(QStringLiteral("sectionName"));
    name_->setElideMode(Qt::ElideMiddle);
    count_->setObjectName(QStringLiteral("sectionCount"));
    // Hidden until a count is set, so arrange() reserves no room for it and the leader runs
    // further.
    count_->hide();
}

QString SectionHeading::countText(int64_t n) {
    return n >= 2 ? QStringLiteral("\u00D7%1").arg(n) : QString();
}

void SectionHeading::setCount(int64_t n) {
    count_->setText(countText(n));
    // Hidden rather than left empty, because arrange() would still take off a gap for an empty
    // count.
    count_->setVisible(!count_->text().isEmpty());
    arrange();
}

void SectionHeading::setTrailingButton(QAbstractButton* button) {
    // The heading owns its button: the one replaced is deleted when control returns to the event
    // loop, so callers must not hold on to it.
    if (button_ != nullptr) button_->deleteLater();
    button_ = button;
    if (button_ != nullptr) {
        button_->setParent(this);
        // Changing a widget's parent hides it, so it has to be shown again explicitly.
        button_->show();
    }
    arrange();
}

qreal SectionHeading::naturalHeight() const {
    // Includes the count's line even while it is hidden, so the row keeps its height as a count
    // comes and goes.
    const qreal text = std::max(name_->lineHeight(), count_->lineHeight());
    return button_ != nullptr ? std::max<qreal>(text, button_->height()) : text;
}

QSize SectionHeading::sizeHint() const {
    return QSize(200, static_cast<int>(std::ceil(naturalHeight())));
}

void SectionHeading::resizeEvent(QResizeEvent*) { arrange(); }

// Works from the right edge inwards. At a width of 300, with a 24-point button, a 20-point count
// and an 80-point name, the button sits at 276 and the count at 248; the name takes 0 to 80 and
// the leader runs from 88 for 152 points, ending 8 short of the count.
void SectionHeading::arrange() {
    // Everything is centred on the row's middle; the name takes its width
    // first, the leader what is left.
    const qreal w = width();
    const qreal middle = height() / 2.0;
    qreal right = w;
    if (button_ != nullptr) {
        right -= button_->width();
        button_->move(static_cast<int>(std::lround(right)),
                      static_cast<int>(std::lround(middle - button_->height() / 2.0)));
        right -= kSpacing;
    }
    // Asks whether the count itself was hidden. isVisible() would also be false while the heading
    // is not on screen, and the count would then lose its place when arranged in advance.
    if (!count_->isHidden()) {
        // Rounded up to whole points, as rounding down could leave the text slightly too wide for
        // its unit and get it elided.
        const qreal countWidth = std::ceil(count_->naturalWidth());
        right -= countWidth;
        count_->setGeometry(static_cast<int>(std::lround(right)),
                            static_cast<int>(std::lround(middle - count_->lineHeight() / 2)),
                            static_cast<int>(countWidth), static_cast<int>(std::ceil(count_->lineHeight())));
        right -= kSpacing;
    }
    // A name longer than the room left is held to that room, and its unit then elides it in the
    // middle.
    const qreal nameWidth = std::min(std::ceil(name_->naturalWidth()), std::max<qreal>(0, right));
    name_->setGeometry(0, static_cast<int>(std::lround(middle - name_->lineHeight() / 2)),
                       static_cast<int>(nameWidth), static_cast<int>(std::ceil(name_->lineHeight())));
    const qreal leaderLeft = nameWidth + kSpacing;
    // When the name fills the row this difference is negative, so it is held at 0 and the leader
    // is hidden below.
    const qreal leaderWidth = std::max<qreal>(0, right - leaderLeft);
    leader_->setGeometry(static_cast<int>(leaderLeft), static_cast<int>(std::floor(middle)),
                         static_cast<int>(leaderWidth), 1);
    leader_->setVisible(leaderWidth >= 1);
}

// ---------------------------------------------------------------- HourStrip

HourStrip::HourStrip(QWidget* parent) : QWidget(parent), hours_(24, 0) {
    setAccessibleName(QStringLiteral("Activity by hour"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void HourStrip::setHours(const std::array<int64_t, 24>& hours) {
    // The cached image is left alone here; the next paint compares the hours and redraws only if
    // they differ.
    hours_.assign(hours.begin(), hours.end());
    update();
}

void HourStrip::paintEvent(QPaintEvent*) {
    const drawing::Theme::Palette& palette = paletteOf(this);
    QPainter painter(this);
    const qreal ratio = pixelRatioOf(painter);
    // Up to a hundred small antialiased bars: drawn once into an image for
    // this size, palette and day, then copied.
    if (cache_.isNull() || cache_.devicePixelRatio() != ratio || cacheSize_ != size() ||
        cacheInk_ != palette.ink || cacheHours_ != hours_) {
        // Sized in device pixels, so 300 × 20 points at a ratio of 2 gives 600 × 40. Setting the
        // ratio on the image lets the drawing below keep using points.
        cache_ = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        cache_.setDevicePixelRatio(ratio);
        // A new QImage holds uninitialised pixels, and the bars do not have to cover them all.
        cache_.fill(Qt::transparent);
        // Goes out of scope at the end of this block, which finishes painting on the image before
        // it is copied to the widget.
        QPainter onto(&cache_);
        drawing::DayShape{hours_, palette.ink, palette.faint}.paint(onto, QRectF(rect()));
        cacheSize_ = size();
        cacheInk_ = palette.ink;
        cacheHours_ = hours_;
    }
    painter.drawImage(QRectF(rect()), cache_);
}

// ---------------------------------------------------------------- StampUnit

StampUnit::StampUnit(drawing::Stamp stamp, Role ink, QWidget* parent) : QWidget(parent), stamp_(stamp), ink_(ink) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Returns a copy with both colours filled in afresh, leaving the stored stamp untouched so that a
// scheme change shows at the next paint.
drawing::Stamp StampUnit::stamp() const {
    drawing::Stamp stamp = stamp_;
    const drawing::Theme::Palette& palette = paletteOf(this);
    stamp.ink = colorOf(palette, ink_);
    stamp.paper = palette.surface;
    return stamp;
}

void StampUnit::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    stamp().paint(painter, QRectF(rect()));
}

// ----------------------------------------------------------------- RuleUnit

RuleUnit::RuleUnit(bool doubled, QWidget* parent) : QWidget(parent), doubled_(doubled) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RuleUnit::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor color = paletteOf(this).rule;
    painter.fillRect(QRectF(0, 0, width(), 1), color);
    // The second rule covers 3 to 4 points from the top, so a doubled unit needs a height of at
    // least kDoubleHeight to show it whole.
    if (doubled_) painter.fillRect(QRectF(0, 3, width(), 1), color);
}

}  // namespace tovik::views
