/*
 * Builds and fills the dashboard, a scroll area of fixed size with a header, the day's figures,
 * hours and projects, and a 7-day statement. build() makes the lasting skeleton once; the refresh
 * methods then fill it from the model, first at construction and later on the model's signals.
 * Project and statement rows are deleted and made anew at a refresh, while the day's tiles stay
 * and get new values. The small widgets place their text units by hand: sizeHint() gives the
 * height a layout should reserve, and arrange() divides the width that was granted. Scrolling runs
 * through the hidden native bar, which a thin indicator mirrors.
 */
#include "views/dashboard_view.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QResizeEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QShowEvent>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "drawing/continuous_corners.h"
#include "extract/statements.h"
#include "output/text_output.h"

namespace tovik::views {

namespace {

using drawing::continuousRoundedRect;

// The small subtraction absorbs floating-point noise: 12.0000000001 stays 12 instead of growing to
// 13, while 12.3 still becomes 13.
int ceilOf(qreal value) { return static_cast<int>(std::ceil(value - 1e-9)); }

// The page itself: the palette's surface from edge to edge.
class Page : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), paletteOf(this).surface);
    }
};

// "TOVIK" and the shown date on one baseline, the date at the trailing edge.
class HeaderRow : public QWidget {
public:
    // Takes over both units: as children they are deleted with the row. The view keeps its own
    // pointer to the date in order to change its text.
    HeaderRow(TextUnit* title, TextUnit* date, QWidget* parent) : QWidget(parent), title_(title), date_(date) {
        title_->setParent(this);
        date_->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        // The height is the larger ascent plus the larger descent, which may come from different
        // units. Ascents of 15 and 10 with descents of 4 and 3 give 19.
        return QSize(ceilOf(title_->naturalWidth() + date_->naturalWidth()), ceilOf(baseline() + descent()));
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        const qreal line = baseline();
        // Each unit's top is the shared baseline less its own ascent; with ascents of 15 and 10
        // the title starts at 0 and the date at 5.
        title_->setGeometry(0, qRound(line - title_->ascent()), ceilOf(title_->naturalWidth()),
                            ceilOf(title_->lineHeight()));
        // The date's place depends on its text, so a new date needs this method to run again even
        // when the row keeps its size; refreshHeader() sees to that.
        const int dateWidth = ceilOf(date_->naturalWidth());
        date_->setGeometry(width() - dateWidth, qRound(line - date_->ascent()), dateWidth,
                           ceilOf(date_->lineHeight()));
    }

private:
    qreal baseline() const { return std::max(title_->ascent(), date_->ascent()); }
    qreal descent() const {
        return std::max(title_->lineHeight() - title_->ascent(), date_->lineHeight() - date_->ascent());
    }
    TextUnit* title_;
    TextUnit* date_;
};

// A text with some room above and below, for the loading and empty messages.
QWidget* message(const QString& text, const char* name, qreal padding, QWidget* parent) {
    auto* box = new QWidget(parent);
    // The name goes on the box, so that messages can be told apart; the text unit inside has the
    // same name in all of them.
    box->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, qRound(padding), 0, qRound(padding));
    auto* unit = new TextUnit(text, proportional(11), Role::mid, box);
    unit->setObjectName(QStringLiteral("messageText"));
    unit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(unit);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return box;
}

QVBoxLayout* column(QWidget* widget, int spacing) {
    // Constructing the layout with the widget installs it there, which is how the refresh methods
    // later find it through layout().
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

void clear(QWidget* widget) {
    // The list is a copy, so deleting while walking it is sound. The layout is not a widget and
    // stays; it drops its items as their widgets go. Deleting at once, not later, means that old
    // rows are gone before new ones are added.
    for (QWidget* child : widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
}

}  // namespace

QString shortCount(int64_t count) {
    char text[64];
    // Below a thousand the number is exact; above, it is rounded to fit a tile: 12345 gives "12K"
    // and 2340000 gives "2.3M".
    if (count < 1000) return QString::number(count);
    if (count < 1000000) {
        std::snprintf(text, sizeof text, "%.0fK", static_cast<double>(count) / 1000.0);
    } else {
        std::snprintf(text, sizeof text, "%.1fM", static_cast<double>(count) / 1000000.0);
    }
    return QString::fromLatin1(text);
}

QString itemsText(int64_t count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

namespace {

QString& pinnedProportional() {
    // Created on first use, so it exists however early the setter or proportional() is called.
    static QString family;
    return family;
}

}  // namespace

// Affects only fonts made afterwards, so it has to be called before the widgets are built. An
// empty name goes back to the system font.
void pinProportionalFamily(const QString& family) { pinnedProportional() = family; }

QFont proportional(qreal size, QFont::Weight weight, qreal tracking) {
    QFont font = pinnedProportional().isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont)
                                                : QFont(pinnedProportional());
    font.setStyleHint(QFont::SansSerif);
    // Pixel sizes are whole and must be above zero, so 8.5 becomes 9 and anything that rounds
    // below 1 is lifted to 1.
    font.setPixelSize(std::max(1, qRound(size)));
    font.setWeight(weight);
    // Tracking is added in pixels after each character, whatever the font size; zero leaves the
    // font's own spacing alone.
    if (tracking != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

// -------------------------------------------------------------- FigureTile

FigureTile::FigureTile(const QString& value, const QString& label, QWidget* parent)
    : QWidget(parent),
      value_(new TextUnit(value, monospaced(17, QFont::Bold), Role::ink, this)),
      label_(new TextUnit(label, proportional(8.5, QFont::Medium), Role::mid, this)) {
    value_->setObjectName(QStringLiteral("tileValue"));
    value_->setAlignment(Qt::AlignHCenter);
    value_->setMinimumScale(0.6);
    label_->setObjectName(QStringLiteral("tileLabel"));
    label_->setAlignment(Qt::AlignHCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Value and label are read out as one phrase, such as "12 files".
    setAccessibleName(value + QLatin1Char(' ') + label);
}

void FigureTile::setValue(const QString& value) {
    value_->setText(value);
    // The accessible name holds a copy of the value and has to follow it. No new arrangement is
    // needed, since both units span the tile's full width whatever their text.
    setAccessibleName(value + QLatin1Char(' ') + label_->text());
}

QSize FigureTile::sizeHint() const {
    // The height adds up the same terms that arrange() stacks: padding, value, spacing, label,
    // padding. A change to one has to be made in the other.
    return QSize(ceilOf(std::max(value_->naturalWidth(), label_->naturalWidth())),
                 ceilOf(2 * kPadding + value_->lineHeight() + kSpacing + label_->lineHeight()));
}

// No minimum width, so a tile may become narrower than its text; the height is not given up.
QSize FigureTile::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void FigureTile::resizeEvent(QResizeEvent*) { arrange(); }

void FigureTile::arrange() {
    const int w = width();
    value_->setGeometry(0, qRound(kPadding), w, ceilOf(value_->lineHeight()));
    label_->setGeometry(0, qRound(kPadding + value_->lineHeight() + kSpacing), w, ceilOf(label_->lineHeight()));
}

void FigureTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A copy of the palette's colour, so the opacity set next stays within this tile.
    QColor ground = paletteOf(this).ink;
    ground.setAlphaF(kGroundOpacity);
    painter.fillPath(continuousRoundedRect(QRectF(rect()), kRadius), ground);
}

// ----------------------------------------------------------------- TileRow

TileRow::TileRow(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); }

FigureTile* TileRow::add(const QString& objectName, const QString& label) {
    // The tile belongs to the row as its child; `tiles_` holds plain pointers in the order of the
    // calls, and refreshDay() relies on that order when it picks tiles by index.
    auto* tile = new FigureTile(QStringLiteral("0"), label, this);
    tile->setObjectName(objectName);
    tiles_.push_back(tile);
    updateGeometry();
    // A new tile need not change the row's size, in which case no resize event would come to place
    // it.
    arrange();
    return tile;
}

std::vector<QRectF> TileRow::frames(int count, qreal width, qreal height) {
    std::vector<QRectF> out;
    // Also keeps the division below from dividing by zero.
    if (count <= 0) return out;
    // The gaps come off first and the rest is shared equally. If the spacing were 8, three tiles
    // in a width of 100 would get (100 - 16) / 3 = 28 each, starting at 0, 36 and 72. A row too
    // narrow for its gaps gives widths of zero, not negative ones.
    const qreal each = std::max<qreal>(0, (width - kSpacing * (count - 1)) / count);
    for (int i = 0; i < count; ++i) out.emplace_back(i * (each + kSpacing), 0, each, height);
    return out;
}

QSize TileRow::sizeHint() const {
    int height = 0;
    for (const FigureTile* tile : tiles_) height = std::max(height, tile->sizeHint().height());
    // The width is left to the layout around it; only the tallest tile matters here.
    return QSize(0, height);
}

void TileRow::resizeEvent(QResizeEvent*) { arrange(); }

void TileRow::arrange() {
    const std::vector<QRectF> rects = frames(static_cast<int>(tiles_.size()), width(), height());
    // Whole points, the leftover spread so the row ends flush.
    for (size_t i = 0; i < tiles_.size(); ++i) {
        // Rounding both edges, not the width, keeps errors from adding up. With a spacing of 8,
        // three tiles in 101 run from 0 to 28, 36 to 65 and 73 to 101: one is a point wider and
        // the last ends at the edge.
        const int left = qRound(rects[i].left());
        const int right = qRound(rects[i].right());
        tiles_[i]->setGeometry(left, 0, right - left, height());
    }
}

TextUnit* pageHeading(const QString& text, QWidget* parent) {
    // Callers pass ordinary spelling; the capitals are made here, and the extra tracking spreads
    // them.
    auto* unit = new TextUnit(text.toUpper(), proportional(9.5, QFont::Bold, 1.5), Role::mid, parent);
    unit->setObjectName(QStringLiteral("sectionHeading"));
    unit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return unit;
}

// -------------------------------------------------------- LabelledHourStrip

LabelledHourStrip::LabelledHourStrip(QWidget* parent) : QWidget(parent), strip_(new HourStrip(this)) {
    strip_->setObjectName(QStringLiteral("hourStrip"));
    // In the order arrange() counts on: left end, middle, right end.
    const char* texts[3] = {"00", "12", "23"};
    for (int i = 0; i < 3; ++i) {
        labels_[i] = new TextUnit(QString::fromLatin1(texts[i]), monospaced(8), Role::mid, this);
        labels_[i]->setObjectName(QStringLiteral("hourLabel"));
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The height is fixed by constants and does not depend on the labels' font.
QSize LabelledHourStrip::sizeHint() const { return QSize(0, ceilOf(kStripHeight + kBelow)); }

void LabelledHourStrip::resizeEvent(QResizeEvent*) { arrange(); }

void LabelledHourStrip::arrange() {
    const int w = width();
    strip_->setGeometry(0, 0, w, qRound(kStripHeight));
    // Each label's bottom sits on the strip's bottom edge, then drops 12.
    for (int i = 0; i < 3; ++i) {
        TextUnit* label = labels_[i];
        const int lw = ceilOf(label->naturalWidth());
        const int lh = ceilOf(label->lineHeight());
        // The first label starts at the left edge, the second is centred and the last ends at the
        // right edge. With a width of 300 and labels 14 wide, they start at 0, 143 and 286.
        const int x = i == 0 ? 0 : i == 1 ? qRound((w - lw) / 2.0) : w - lw;
        label->setGeometry(x, qRound(kStripHeight + kLabelDrop) - lh, lw, lh);
    }
}

// -------------------------------------------------------------- ProjectBar

ProjectBar::ProjectBar(int64_t tokens, int64_t busiest, QWidget* parent)
    : QWidget(parent), tokens_(tokens), busiest_(busiest) {
    setObjectName(QStringLiteral("projectBar"));
    // Mouse events pass through the bar to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// A day without tokens has a busiest value of 0; a scale of at least 1 keeps fillWidth() from
// dividing by it.
int64_t ProjectBar::scaleOf(int64_t busiest) { return busiest < 2 ? 1 : busiest; }

qreal ProjectBar::fillWidth(int64_t tokens, int64_t busiest, qreal width) {
    // Worked in floating point, so the product cannot overflow an integer. With 500 tokens against
    // a busiest 2000, a bar 200 wide is filled to 50.
    const qreal share = width * static_cast<qreal>(tokens) / static_cast<qreal>(scaleOf(busiest));
    // Even a project with no tokens shows a stub. There is no upper limit here: the fill stays
    // within the bar because refreshDay() passes the largest count of the day as `busiest`.
    return std::max(kMinimumFill, share);
}

void ProjectBar::paintEvent(QPaintEvent*) {
    const drawing::Theme::Palette& palette = paletteOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal h = height();
    QColor track = palette.ink;
    track.setAlphaF(0.10);
    // A radius of half the height rounds the ends fully. The track is painted first, so the fill
    // lies over it.
    painter.fillPath(continuousRoundedRect(QRectF(0, 0, width(), h), h / 2), track);
    QColor fill = palette.accent;
    fill.setAlphaF(0.75);
    painter.fillPath(continuousRoundedRect(QRectF(0, 0, fillWidth(), h), h / 2), fill);
}

// -------------------------------------------------------------- ProjectRow

ProjectRow::ProjectRow(const Project& project, int64_t busiest, QWidget* parent)
    : QWidget(parent),
      name_(new TextUnit(QString::fromStdString(project.name), monospaced(12, QFont::DemiBold), Role::ink, this)),
      items_(new TextUnit(itemsText(static_cast<int64_t>(project.items.size())), monospaced(10), Role::mid, this)),
      tokens_(new TextUnit(shortCount(project.activity.tokensOut), monospaced(11, QFont::DemiBold), Role::ink,
                           this)),
      bar_(new ProjectBar(project.activity.tokensOut, busiest, this)) {
    // The row keeps the texts, not the project, so it does not follow later changes; refreshDay()
    // replaces it.
    setObjectName(QStringLiteral("projectRow"));
    name_->setObjectName(QStringLiteral("projectName"));
    // A long name loses its middle, so that its beginning and its end both stay readable.
    name_->setElideMode(Qt::ElideMiddle);
    items_->setObjectName(QStringLiteral("projectItems"));
    tokens_->setObjectName(QStringLiteral("projectTokens"));
    tokens_->setAlignment(Qt::AlignRight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(name_->text() + QStringLiteral(", ") + items_->text() + QStringLiteral(", ") +
                      tokens_->text() + QStringLiteral(" tokens"));
}

QSize ProjectRow::sizeHint() const {
    // The tallest of the three units sets the line. arrange() computes the same value, and the two
    // must agree or the bar would leave the reserved height.
    const qreal line = std::max({name_->lineHeight(), items_->lineHeight(), tokens_->lineHeight()});
    return QSize(0, ceilOf(kPad + line + kLineGap + ProjectBar::kHeight + kPad));
}

void ProjectRow::resizeEvent(QResizeEvent*) { arrange(); }

void ProjectRow::arrange() {
    const qreal w = width();
    const qreal line = std::max({name_->lineHeight(), items_->lineHeight(), tokens_->lineHeight()});
    // The texts share a centre line, not a baseline, although their font sizes differ.
    const qreal middle = kPad + line / 2;
    auto centred = [&](TextUnit* unit, qreal left, qreal width) {
        unit->setGeometry(qRound(left), qRound(middle - unit->lineHeight() / 2), ceilOf(width),
                          ceilOf(unit->lineHeight()));
    };
    // Placed from right to left. The tokens get a box of constant width, so the item counts end at
    // the same place in rows of equal width, however long the token figures are.
    const qreal tokensLeft = w - kTokensBox;
    centred(tokens_, tokensLeft, kTokensBox);
    // Rounded up, so that a fraction of a pixel does not cost the text its last character.
    const qreal itemsWidth = std::ceil(items_->naturalWidth());
    const qreal itemsLeft = tokensLeft - kSpacing - itemsWidth;
    centred(items_, itemsLeft, itemsWidth);
    // The name gets what is left after a gap of at least 8 and the spacing
    // on either side of it.
    const qreal nameRoom = std::max<qreal>(0, itemsLeft - kSpacing - kMinimumGap - kSpacing);
    // A short name takes just its own width, a long one what is left. If the items start at 202,
    // and spacing and gap are 8 each, the room is 202 - 24 = 178. In a very narrow row it falls to
    // 0.
    centred(name_, 0, std::min(std::ceil(name_->naturalWidth()), nameRoom));
    bar_->setGeometry(0, qRound(kPad + line + kLineGap), qRound(w), qRound(ProjectBar::kHeight));
}

// ------------------------------------------------------------ StatementRow

StatementRow::StatementRow(const QString& name, int64_t items, QWidget* parent)
    : QWidget(parent),
      name_(new TextUnit(name, monospaced(11), Role::ink, this)),
      count_(new TextUnit(QString::number(items), monospaced(10, QFont::DemiBold), Role::mid, this)) {
    setObjectName(QStringLiteral("statementRow"));
    name_->setObjectName(QStringLiteral("groupName"));
    name_->setElideMode(Qt::ElideMiddle);
    count_->setObjectName(QStringLiteral("groupItems"));
    count_->setAlignment(Qt::AlignRight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize StatementRow::sizeHint() const {
    // One line without padding; the distance between rows comes from the layout that holds them.
    return QSize(0, ceilOf(std::max(name_->lineHeight(), count_->lineHeight())));
}

void StatementRow::resizeEvent(QResizeEvent*) { arrange(); }

void StatementRow::arrange() {
    const qreal w = width();
    // Centred on the height actually granted, which need not equal the hint.
    const qreal middle = height() / 2.0;
    const qreal countWidth = std::ceil(count_->naturalWidth());
    count_->setGeometry(qRound(w - countWidth), qRound(middle - count_->lineHeight() / 2), ceilOf(countWidth),
                        ceilOf(count_->lineHeight()));
    // The count is placed first and never shortened; the name yields. The room leaves out the
    // minimum gap and the spacing on both sides of it, as in ProjectRow.
    const qreal nameRoom = std::max<qreal>(0, w - countWidth - 2 * kSpacing - kMinimumGap);
    name_->setGeometry(0, qRound(middle - name_->lineHeight() / 2),
                       ceilOf(std::min(std::ceil(name_->naturalWidth()), nameRoom)), ceilOf(name_->lineHeight()));
}

// -------------------------------------------------------------- TextButton

TextButton::TextButton(const QString& text, const QFont& font, QWidget* parent)
    : QAbstractButton(parent), font_(font) {
    setText(text);
    // The Tab key reaches the button, but a click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TextButton::sizeHint() const {
    // Measured with `font_`, the font that paintEvent() draws with, and not with the widget's own
    // font.
    const QFontMetricsF metrics(font_);
    return QSize(ceilOf(metrics.horizontalAdvance(text())), ceilOf(metrics.height()));
}

void TextButton::paintEvent(QPaintEvent*) {
    const drawing::Theme::Palette& palette = paletteOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (isDown()) painter.setOpacity(0.55);
    painter.setFont(font_);
    painter.setPen(palette.accent);
    const QFontMetricsF metrics(font_);
    painter.drawText(QPointF(0, (height() - metrics.height()) / 2 + metrics.ascent()), text());
    // The button paints itself entirely, so it has to show the keyboard focus itself, here as an
    // underline.
    if (hasFocus()) {
        // Replaces the opacity of the pressed state; the two do not multiply.
        painter.setOpacity(0.6);
        painter.setPen(QPen(palette.accent, 1));
        // A line one pixel thick is centred on its coordinate, so the half pixel puts it wholly
        // inside the bottom row.
        painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
    }
}

// --------------------------------------------------------- ScrollIndicator

ScrollIndicator::ScrollIndicator(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
    setObjectName(QStringLiteral("scrollIndicator"));
    setCursor(Qt::ArrowCursor);
}

QRectF ScrollIndicator::handleRect() const {
    // Three pixels stay free at each end.
    const qreal track = height() - 6;
    // The range counts scroll positions, so one page is added to get the full content height: a
    // maximum of 600 with a page of 200 stands for 800.
    const qreal total = static_cast<qreal>(maximum() - minimum() + pageStep());
    if (total <= 0 || track <= 0) return QRectF();
    // The handle's share of the track is the page's share of the content: a track of 400 with 200
    // of 800 visible gives 100. Very long content still leaves a handle of 24.
    const qreal length = std::max<qreal>(24, track * pageStep() / total);
    // Taken from the length after that minimum, so the handle still ends flush at the last
    // position. Here 300 is left to travel, and a value of 300 out of 600 puts the handle 150
    // down.
    const qreal travel = track - length;
    const qreal position =
        maximum() > minimum() ? travel * (value() - minimum()) / static_cast<qreal>(maximum() - minimum()) : 0;
    // Four wide, with two pixels free on the right.
    return QRectF(width() - 6.0, 3 + position, 4, length);
}

void ScrollIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor handle = paletteOf(this).ink;
    handle.setAlphaF(0.28);
    const QRectF r = handleRect();
    // An empty rectangle means that there is no usable track or range.
    if (!r.isEmpty()) painter.fillPath(continuousRoundedRect(r, 2), handle);
}

// ----------------------------------------------------------- DashboardView

DashboardView::DashboardView(model::TovikModel* model, QWidget* parent) : QScrollArea(parent), model_(model) {
    setObjectName(QStringLiteral("dashboard"));
    setFixedSize(kWidth, kHeight);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hidden, but still the keeper of range and value; the indicator created below follows it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    build();

    indicator_ = new ScrollIndicator(this);
    QScrollBar* bar = verticalScrollBar();
    // The page step goes along with the range, because the handle's length is worked out from
    // both. Without anything to scroll, the indicator disappears.
    connect(bar, &QScrollBar::rangeChanged, indicator_, [this](int low, int high) {
        indicator_->setRange(low, high);
        indicator_->setPageStep(verticalScrollBar()->pageStep());
        indicator_->setVisible(high > low);
    });
    // The two bars drive each other: scrolling the page moves the handle and dragging the handle
    // moves the page. This does not run in circles, since setValue() emits nothing when the value
    // is unchanged.
    connect(bar, &QScrollBar::valueChanged, indicator_, &QScrollBar::setValue);
    connect(indicator_, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
    indicator_->hide();
    placeIndicator();

    // A view without a model shows the bare skeleton; the refresh methods return at once.
    if (model_) {
        connect(model_, &model::TovikModel::dateChanged, this, &DashboardView::refreshHeader);
        connect(model_, &model::TovikModel::dayChanged, this, &DashboardView::refreshDay);
        // Loading has no widget of its own: it decides the text shown for an empty day, so it
        // leads to the same refresh.
        connect(model_, &model::TovikModel::isLoadingChanged, this, &DashboardView::refreshDay);
        connect(model_, &model::TovikModel::statementChanged, this, &DashboardView::refreshStatement);
        connect(model_, &model::TovikModel::statementLoadingChanged, this, &DashboardView::refreshStatement);
    }
    // Signals tell of later changes only, so what the model already holds is fetched here. build()
    // must have run, because these calls use the widgets it creates.
    refreshHeader();
    refreshDay();
    refreshStatement();
}

DashboardView::~DashboardView() = default;

void DashboardView::build() {
    // Has no parent until setWidget() hands it to the scroll area at the end.
    page_ = new Page;
    page_->setObjectName(QStringLiteral("dashboardPage"));
    auto* layout = new QVBoxLayout(page_);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kSpacing);

    // Header.
    auto* title = new TextUnit(QStringLiteral("TOVIK"), monospaced(16, QFont::Black, 2), Role::ink);
    title->setObjectName(QStringLiteral("productName"));
    date_ = new TextUnit(QString(), monospaced(11, QFont::Medium), Role::mid);
    date_->setObjectName(QStringLiteral("shownDate"));
    // The header adopts the title and the date, which were made without a parent.
    layout->addWidget(new HeaderRow(title, date_, page_));

    // Today's figures.
    dayTiles_ = new TileRow(page_);
    dayTiles_->setObjectName(QStringLiteral("dayFigures"));
    // refreshDay() addresses these five by position, so a change of order or a new tile must be
    // matched there.
    dayTiles_->add(QStringLiteral("dayTokens"), QStringLiteral("tokens"));
    dayTiles_->add(QStringLiteral("dayFiles"), QStringLiteral("files"));
    dayTiles_->add(QStringLiteral("dayEdits"), QStringLiteral("edits"));
    dayTiles_->add(QStringLiteral("dayCommands"), QStringLiteral("commands"));
    dayTiles_->add(QStringLiteral("dayProjects"), QStringLiteral("projects"));
    layout->addWidget(dayTiles_);

    // The day block.
    auto* day = new QWidget(page_);
    day->setObjectName(QStringLiteral("dayBlock"));
    QVBoxLayout* dayColumn = column(day, kBlockSpacing);
    dayColumn->addWidget(pageHeading(QStringLiteral("When you worked"), day));
    strip_ = new LabelledHourStrip(day);
    dayColumn->addWidget(strip_);
    dayColumn->addWidget(pageHeading(QStringLiteral("Projects today"), day));
    projects_ = new QWidget(day);
    projects_->setObjectName(QStringLiteral("dayProjectRows"));
    // Installs the layout to which refreshDay() adds its rows; the container outlives them.
    column(projects_, kBlockSpacing);
    dayColumn->addWidget(projects_);
    layout->addWidget(day);

    // The statement block.
    auto* week = new QWidget(page_);
    week->setObjectName(QStringLiteral("statementBlock"));
    QVBoxLayout* weekColumn = column(week, kBlockSpacing);
    auto* headingRow = new QWidget(week);
    auto* headingLayout = new QHBoxLayout(headingRow);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    headingLayout->setSpacing(kBlockSpacing);
    headingLayout->addWidget(pageHeading(QStringLiteral("Last 7 days"), headingRow), 0, Qt::AlignVCenter);
    // Pushes the Copy button to the trailing edge.
    headingLayout->addStretch(1);
    copy_ = new TextButton(QStringLiteral("Copy"), monospaced(10, QFont::DemiBold), headingRow);
    copy_->setObjectName(QStringLiteral("copyStatementButton"));
    copy_->setAccessibleName(QStringLiteral("Copy the 7-day statement"));
    copy_->setToolTip(QStringLiteral("Copy the 7-day statement"));
    connect(copy_, &QAbstractButton::clicked, this, &DashboardView::copyStatement);
    headingLayout->addWidget(copy_, 0, Qt::AlignVCenter);
    headingRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    weekColumn->addWidget(headingRow);
    statement_ = new QWidget(week);
    statement_->setObjectName(QStringLiteral("statementContent"));
    // As with the project rows: the container and its layout stay, and refreshStatement() changes
    // what is in them.
    column(statement_, kBlockSpacing);
    weekColumn->addWidget(statement_);
    layout->addWidget(week);

    // Takes up spare height, so that the blocks stay together at the top of a short page.
    layout->addStretch(1);
    // Comes last: a scroll area needs the page's layout in place before it is given the page.
    setWidget(page_);
}

void DashboardView::setColorScheme(drawing::ColorScheme scheme) { forceScheme(this, scheme); }

void DashboardView::refreshHeader() {
    if (!model_) return;
    date_->setText(QString::fromStdString(output::displayDate(model_->date())));
    date_->parentWidget()->updateGeometry();
    // A new date seldom changes the header's own size, so Qt might send no resize event and the
    // date would keep its old width and place. This one makes the header arrange itself again, and
    // it is handled before sendEvent() returns.
    QResizeEvent event(date_->parentWidget()->size(), date_->parentWidget()->size());
    QCoreApplication::sendEvent(date_->parentWidget(), &event);
}

void DashboardView::refreshDay() {
    if (!model_) return;
    const Day& day = model_->day();
    const Activity& a = day.activity;
    // In the order build() added them: tokens, files, edits, commands, projects.
    const std::vector<FigureTile*>& tiles = dayTiles_->tiles();
    tiles[0]->setValue(shortCount(a.tokensOut));
    tiles[1]->setValue(QString::number(a.files.size()));
    // The tile counts edits and writes together, as the one in the statement does.
    tiles[2]->setValue(QString::number(saturatingSum(a.edits, a.writes)));
    tiles[3]->setValue(QString::number(a.commands));
    tiles[4]->setValue(QString::number(day.projects.size()));
    strip_->strip()->setHours(a.hours);

    // The old message or rows go first; otherwise a refresh would add to them.
    clear(projects_);
    QLayout* rows = projects_->layout();
    if (day.projects.empty()) {
        // An empty day is either still being read or really empty, and the model's loading state
        // tells which.
        rows->addWidget(message(model_->isLoading() ? QStringLiteral("Reading transcripts…")
                                                    : QStringLiteral("Nothing logged yet today."),
                                "dayMessage", 6, projects_));
    } else {
        // The maximum has to be known before the first row is made, since all the bars are drawn
        // to this one scale.
        int64_t busiest = 0;
        for (const Project& p : day.projects) busiest = std::max(busiest, p.activity.tokensOut);
        for (const Project& p : day.projects) rows->addWidget(new ProjectRow(p, busiest, projects_));
        // Stands below the rows and only when there are some; an empty day shows just its message.
        if (a.promptHistorySessions > 0)
            rows->addWidget(message(QStringLiteral("Some of this day comes from Claude Code\u2019s prompt history only."),
                                    "dayPromptHistoryNote", 0, projects_));
    }
}

void DashboardView::refreshStatement() {
    if (!model_) return;
    const std::optional<Statement>& statement = model_->statement();
    // Without a statement there is nothing to copy, so the button goes as well.
    copy_->setVisible(statement.has_value());
    clear(statement_);
    QLayout* rows = statement_->layout();
    if (!statement) {
        rows->addWidget(message(model_->statementLoading() ? QStringLiteral("Building statement…")
                                                           : QStringLiteral("\u2014"),
                                "statementMessage", 0, statement_));
        // From here on the statement is present and may be dereferenced.
        return;
    }
    // Unlike the day's tiles, these are made anew each time, because clear() has deleted the
    // previous row. add() returns the tile, so its value can be set in the same expression.
    auto* tiles = new TileRow(statement_);
    tiles->setObjectName(QStringLiteral("statementFigures"));
    tiles->add(QStringLiteral("weekActiveDays"), QStringLiteral("active days"))
        ->setValue(QString::number(statement->days.size()));
    tiles->add(QStringLiteral("weekTokens"), QStringLiteral("tokens"))
        ->setValue(shortCount(statement->activity.tokensOut));
    tiles->add(QStringLiteral("weekEdits"), QStringLiteral("edits"))
        ->setValue(QString::number(saturatingSum(statement->activity.edits, statement->activity.writes)));
    tiles->add(QStringLiteral("weekProjects"), QStringLiteral("projects"))
        ->setValue(QString::number(extract::projectCount(*statement)));
    rows->addWidget(tiles);
    const std::vector<extract::ProjectGroup> groups = extract::projectGroups(*statement);
    // Only the first groups get a row, in the order projectGroups() returns them. The figure for
    // projects above does not depend on this limit.
    const size_t shown = std::min(groups.size(), static_cast<size_t>(kStatementRows));
    for (size_t i = 0; i < shown; ++i)
        rows->addWidget(new StatementRow(QString::fromStdString(groups[i].name),
                                         static_cast<int64_t>(groups[i].items.size()), statement_));
    if (statement->activity.promptHistorySessions > 0)
        rows->addWidget(message(QStringLiteral("Some of these days come from Claude Code\u2019s prompt history only."),
                                "statementPromptHistoryNote", 0, statement_));
}

void DashboardView::copyStatement() {
    // Checked again here, whatever the button's visibility.
    if (!model_ || !model_->statement()) return;
    // The text is made from the whole statement at the moment of the click, not from the rows, so
    // the row limit does not shorten it.
    model_->copy(QString::fromStdString(output::statementText(*model_->statement(), false)),
                 QStringLiteral("Statement copied"));
}

void DashboardView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Every time the page appears (not when its window only comes back from
    // being minimised), it asks for what it lacks.
    if (event->spontaneous() || !model_) return;
    // Asked for only while the day is empty. The results arrive through the signals connected in
    // the constructor, and a day that stays empty is asked for again the next time the page
    // appears.
    if (model_->day().projects.empty()) model_->load();
    if (!model_->statement()) model_->loadStatement(kStatementDays);
}

void DashboardView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placeIndicator();
}

void DashboardView::placeIndicator() {
    // The constructor creates the indicator only after build(), so there may be nothing to place
    // yet.
    if (indicator_ == nullptr) return;
    // A child of the scroll area and not of the page, so it stays in place while the page moves
    // under it. No layout handles it, hence the placement here after each resize.
    indicator_->setGeometry(width() - ScrollIndicator::kWidth, 0, ScrollIndicator::kWidth, height());
    // Keeps it above the viewport, which covers the same area.
    indicator_->raise();
}

}  // namespace tovik::views
