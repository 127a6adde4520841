/*
 * Lays out a day as a column of project headings and line rows, and provides the message for an
 * empty day and a fade to the surface colour. ProjectList works in two steps: setDay measures
 * every entry and stores its position without making a widget, then buildRowsIn makes the widgets
 * near the visible area. Until buildRowsIn is called after a setDay, the list has its full height
 * but shows nothing. A line is measured and painted with the same fonts, text width and wrapping,
 * which is what makes its stored height fit.
 */
#include "views/receipt_middle.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "extract/work_items.h"

namespace tovik::views {

// An available height of 1080 gives 780; one of 500 would give 200 and is raised to 320. Without a
// screen the limit is 600.
qreal middleHeightLimit(std::optional<qreal> visibleScreenHeight) {
    if (!visibleScreenHeight) return 600;
    return std::max<qreal>(320, *visibleScreenHeight - 300);
}

qreal middleHeightLimit() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return middleHeightLimit(std::nullopt);
    return middleHeightLimit(screen->availableGeometry().height());
}

// ----------------------------------------------------------------- LineRow

LineRow::LineRow(Content content, QWidget* parent) : QWidget(parent), content_(std::move(content)) {
    // Lines are read, not pressed: the smallest thing to copy is a project.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Reads the member, because the parameter has already been moved from.
    setAccessibleName(content_.text + QStringLiteral(", ") + content_.start);
}

LineRow::Content LineRow::contentOf(const WorkItem& item) {
    Content content;
    content.titled = item.title.has_value();
    content.text = QString::fromStdString(item.title ? *item.title : extract::lineName(item.activity));
    content.start = QString::fromStdString(item.start);
    return content;
}

QFont LineRow::bulletFont() { return monospaced(13, QFont::Bold); }
QFont LineRow::textFont() { return monospaced(13); }
QFont LineRow::timeFont() { return monospaced(10); }

// What is left for the text beside the bullet, the start time and the minimum gap, with a spacing
// between each two neighbours. The time is measured, so a longer one narrows the text. A row too
// narrow for all of it gives 0, not a negative width.
qreal LineRow::textWidth(const Content& content, qreal width) {
    const qreal time = QFontMetricsF(timeFont()).horizontalAdvance(content.start);
    return std::max<qreal>(0, width - kBulletWidth - 3 * kSpacing - kMinimumGap - time);
}

qreal LineRow::heightFor(const Content& content, qreal width) {
    // At least one line is counted, so a text that wraps to nothing still gets a row of normal
    // height.
    const qsizetype lines =
        std::max<qsizetype>(1, wrapLines(content.text, textFont(), textWidth(content, width), kMaxLines).size());
    const qreal text = lines * QFontMetricsF(textFont()).lineSpacing();
    return std::ceil(std::max({text, QFontMetricsF(bulletFont()).lineSpacing(),
                               QFontMetricsF(timeFont()).lineSpacing()}));
}

// Wraps afresh at the widget's present width. The result matches heightFor only while the widget
// is as wide as the width the row was measured at.
QStringList LineRow::shownLines() const {
    return wrapLines(content_.text, textFont(), textWidth(content_, width()), kMaxLines);
}

void LineRow::paintEvent(QPaintEvent*) {
    const drawing::Theme::Palette& palette = paletteOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QFont bullet = bulletFont();
    const QFontMetricsF bulletMetrics(bullet);
    painter.setFont(bullet);
    painter.setPen(colorOf(palette, bulletRole()));
    // drawText takes the baseline, so a y of the font's ascent puts the top of the line at 0.
    // Bullet, text and time each use their own ascent and so line up at their tops, not on a
    // common baseline.
    painter.drawText(QPointF(0, bulletMetrics.ascent()), QStringLiteral("\u2022"));

    const QFont text = textFont();
    const QFontMetricsF textMetrics(text);
    painter.setFont(text);
    painter.setPen(colorOf(palette, textRole()));
    qreal baseline = textMetrics.ascent();
    for (const QString& line : shownLines()) {
        painter.drawText(QPointF(kBulletWidth + kSpacing, baseline), line);
        baseline += textMetrics.lineSpacing();
    }

    const QFont time = timeFont();
    const QFontMetricsF timeMetrics(time);
    painter.setFont(time);
    painter.setPen(palette.mid);
    painter.drawText(QPointF(width() - timeMetrics.horizontalAdvance(content_.start), timeMetrics.ascent()),
                     content_.start);
}

// ------------------------------------------------------------- ProjectList

ProjectList::ProjectList(QWidget* parent) : QWidget(parent) {}

// Replaces everything shown. Each entry's y and height are fixed here, from the given width, so
// another width needs another call. A day without projects leaves just the top and bottom margins.
void ProjectList::setDay(const Day& day, qreal width) {
    // deleteLater keeps a row alive until control is back in the event loop, so a call that starts
    // from a click on a row's own copy button does not destroy the sender midway.
    for (Entry& entry : entries_)
        if (entry.widget != nullptr) entry.widget->deleteLater();
    entries_.clear();
    names_.clear();
    counts_.clear();
    width_ = width;

    const qreal rowWidth = width - 2 * kPadding;
    const qreal headingHeight = SymbolButton::kFrame;
    qreal y = kTop;
    for (size_t p = 0; p < day.projects.size(); ++p) {
        const Project& project = day.projects[p];
        if (p > 0) y += kBlockSpacing;
        names_.push_back(QString::fromStdString(project.name));
        counts_.push_back(static_cast<int64_t>(project.items.size()));
        // An item of -1 marks a heading. Projects with two lines and one line give the entries
        // (0,-1), (0,0), (0,1), (1,-1), (1,0), in rising order of y, which the binary search in
        // buildRowsIn relies on.
        entries_.push_back(Entry{static_cast<int>(p), -1, y, headingHeight, {}, nullptr});
        y += headingHeight;
        for (size_t i = 0; i < project.items.size(); ++i) {
            y += kRowSpacing;
            Entry entry{static_cast<int>(p), static_cast<int>(i), y, 0, LineRow::contentOf(project.items[i]),
                        nullptr};
            // Measured at the width makeWidget gives the row; the two must change together.
            entry.height = LineRow::heightFor(entry.line, rowWidth);
            y += entry.height;
            entries_.push_back(std::move(entry));
        }
    }
    y += kBottom;
    height_ = y;
    // The height is rounded up so that the last row is not cut.
    resize(static_cast<int>(width), static_cast<int>(std::ceil(height_)));
    updateGeometry();
}

QWidget* ProjectList::makeWidget(const Entry& entry) {
    const QRect frame(static_cast<int>(kPadding), static_cast<int>(std::lround(entry.y)),
                      static_cast<int>(width_ - 2 * kPadding), static_cast<int>(std::ceil(entry.height)));
    QWidget* widget = nullptr;
    if (entry.item < 0) {
        const QString& name = names_[entry.project];
        auto* heading = new SectionHeading(name, this);
        heading->setObjectName(QStringLiteral("projectHeading"));
        heading->setCount(counts_[entry.project]);
        auto* copy = new SymbolButton(drawing::Symbol::Name::squareOnSquare, 9.5, 500, QStringLiteral("Copy ") + name);
        copy->setObjectName(QStringLiteral("copyProjectButton"));
        copy->setToolTip(QStringLiteral("Copy ") + name);
        // Copied out because the click comes long after this call, when the reference to the entry
        // may no longer be valid.
        const int project = entry.project;
        connect(copy, &QAbstractButton::clicked, this, [this, project] { emit copyProjectRequested(project); });
        heading->setTrailingButton(copy);
        widget = heading;
    } else {
        widget = new LineRow(entry.line, this);
        widget->setObjectName(QStringLiteral("lineRow"));
    }
    widget->setGeometry(frame);
    // A widget that is not yet shown gets its resize event only on showing, so the heading is
    // arranged directly, once its frame is set.
    if (auto* heading = qobject_cast<SectionHeading*>(widget)) heading->arrange();
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    widget->show();
    return widget;
}

// Takes the visible area in the list's own coordinates. Rows already made are kept until the next
// setDay, so repeated calls while scrolling add only what is still lacking.
void ProjectList::buildRowsIn(const QRectF& visible) {
    // A screenful above and below, so a scroll never shows an unmade row.
    const qreal top = visible.top() - visible.height();
    const qreal bottom = visible.bottom() + visible.height();
    // Finds the first entry whose lower edge reaches the top of the range. For a visible area from
    // 1000 to 1600 the range is 400 to 2200, and an entry at y 380 with height 30 is included, as
    // it ends at 410.
    auto first = std::lower_bound(entries_.begin(), entries_.end(), top,
                                  [](const Entry& entry, qreal y) { return entry.y + entry.height < y; });
    for (auto it = first; it != entries_.end() && it->y <= bottom; ++it)
        if (it->widget == nullptr) it->widget = makeWidget(*it);
}

// Headings count as well as lines.
int ProjectList::builtRowCount() const {
    return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                          [](const Entry& entry) { return entry.widget != nullptr; }));
}

QSize ProjectList::sizeHint() const {
    return QSize(static_cast<int>(width_), static_cast<int>(std::ceil(height_)));
}

// -------------------------------------------------------------- EmptyState

namespace {

// Used by both naturalHeight and arrange, so that the height asked for is the height filled.
constexpr qreal kEmptyPadding = 24;
constexpr qreal kEmptySide = 16;
constexpr qreal kEmptySpacing = 8;
constexpr qreal kStampWidth = 78;
constexpr qreal kStampHeight = 88;
constexpr qreal kStampBelow = 4;

drawing::Stamp emptyStamp() {
    drawing::Stamp stamp;
    stamp.mood = drawing::Stamp::Mood::dozing;
    stamp.fill = 0.2;
    stamp.glyph = false;
    stamp.distress = 1;
    stamp.seed = drawing::Stamp::kSeed;
    stamp.box = QSizeF(120, 132);
    return stamp;
}

}  // namespace

// Starts with the wording for today. Nothing is placed here; the first resize event does that.
EmptyState::EmptyState(QWidget* parent)
    : QWidget(parent),
      stamp_(new StampUnit(emptyStamp(), Role::accent, this)),
      title_(new TextUnit(title(), monospaced(13, QFont::DemiBold), Role::ink, this)),
      message_(new TextUnit(message(true), monospaced(10), Role::mid, this)) {
    stamp_->setObjectName(QStringLiteral("emptyStamp"));
    title_->setObjectName(QStringLiteral("emptyTitle"));
    message_->setObjectName(QStringLiteral("emptyMessage"));
    title_->setAlignment(Qt::AlignHCenter);
    message_->setAlignment(Qt::AlignHCenter);
    message_->setMaxLines(3);
}

QString EmptyState::message(bool today) {
    return today ? QStringLiteral("Use Claude Code today and it prints here.")
                 : QStringLiteral("No Claude Code sessions on this day.");
}

// Also puts the standard title back, replacing one given through setText.
void EmptyState::setToday(bool today) {
    setText(title(), message(today));
}

void EmptyState::setText(const QString& title, const QString& message) {
    title_->setText(title);
    message_->setText(message);
    // A new message may wrap to another number of lines at the same width, which brings no resize
    // event.
    arrange();
}

// Adds up the same pieces in the same order as arrange. The fixed ones come to 24 + 88 + 4 + 8 + 8
// + 24 = 156; the title's line and the wrapped message are added to that.
qreal EmptyState::naturalHeight(qreal width) const {
    const qreal inner = width - 2 * kEmptySide;
    return kEmptyPadding + kStampHeight + kStampBelow + kEmptySpacing + title_->lineHeight() + kEmptySpacing +
           message_->heightForWidthF(inner) + kEmptyPadding;
}

void EmptyState::resizeEvent(QResizeEvent*) { arrange(); }

void EmptyState::arrange() {
    const qreal inner = width() - 2 * kEmptySide;
    qreal y = kEmptyPadding;
    // Centred: in a width of 300 the stamp starts at (300 - 78) / 2 = 111. The title then follows
    // at 24 + 88 + 4 + 8 = 124.
    stamp_->setGeometry(static_cast<int>(std::lround((width() - kStampWidth) / 2)), static_cast<int>(y),
                        static_cast<int>(kStampWidth), static_cast<int>(kStampHeight));
    y += kStampHeight + kStampBelow + kEmptySpacing;
    title_->setGeometry(static_cast<int>(kEmptySide), static_cast<int>(std::lround(y)), static_cast<int>(inner),
                        static_cast<int>(std::ceil(title_->lineHeight())));
    // y goes on unrounded and is rounded only where a frame is set, so rounding errors do not add
    // up.
    y += title_->lineHeight() + kEmptySpacing;
    message_->setGeometry(static_cast<int>(kEmptySide), static_cast<int>(std::lround(y)),
                          static_cast<int>(inner), static_cast<int>(std::ceil(message_->heightForWidthF(inner))));
}

// -------------------------------------------------------------- BottomFade

BottomFade::BottomFade(QWidget* parent) : QWidget(parent) {
    // Lets clicks through to whatever the fade lies over.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BottomFade::paintEvent(QPaintEvent*) {
    QColor clear = paletteOf(this).surface;
    // Copied before the alpha is cleared. Both ends thus share one colour and differ only in
    // opacity, so the fade brings in no other tint.
    QColor solid = clear;
    clear.setAlphaF(0);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, clear);
    gradient.setColorAt(1, solid);
    QPainter painter(this);
    painter.fillRect(rect(), gradient);
}

}  // namespace tovik::views
