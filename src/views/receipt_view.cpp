/*
 * Builds and runs the receipt: a sheet of torn paper with a header, the day's projects or an empty
 * message, a footer and a toast that confirms copies. The model's signals drive it: a handler
 * refreshes texts and visibility, and relayout() then measures the parts from top to bottom and
 * derives the view's size from them. A change of date also starts the print-out, which masks the
 * view, waits until the model holds the new day and then uncovers the paper from the top. Painting
 * takes the torn edges and shadows from one cached image and fills the flat inside directly. Texts
 * and visibility have to be set before relayout(), because it measures the first and skips what is
 * hidden.
 */
#include "views/receipt_view.h"

#include <QEasingCurve>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeySequence>
#include <QPainter>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "drawing/torn_paper.h"
#include "model/settings.h"
#include "output/text_output.h"

namespace tovik::views {

namespace {

constexpr qreal kHeaderTop = 16;
constexpr qreal kHeaderBottom = 12;
constexpr qreal kHeaderRowSpacing = 8;
constexpr qreal kDateRowSpacing = 8;
constexpr qreal kHideOverhang = 6;  // the hide button reaches into the padding
constexpr qreal kFooterSpacing = 8;
constexpr qreal kNoteTop = 10;  // from the header's rule to the prompt-history note
constexpr qreal kFooterBottom = 16;
constexpr qreal kStripHeight = 22;
constexpr qreal kStripTop = 2;
// With a middle of 500 points the fade starts at 470 and covers the last 30.
constexpr qreal kFadeStart = 0.94;  // share of the scroll area fully shown

struct ShadowLook {
    // The blur radius is twice the deviation given to blurAlpha, so 18 blurs with a deviation of
    // 9. offsetY moves the shadow down, in points.
    qreal lightOpacity, darkOpacity, blurRadius, offsetY;
};
// A tight contact shadow and a soft drop shadow.
constexpr ShadowLook kShadows[2] = {{0.22, 0.55, 1, 1}, {0.2, 0.45, 18, 10}};

QEasingCurve easeOut() {
    // The first control point lies on the start and the second at full height, so the curve ends
    // flat and the toast settles without a jolt.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// The print-out's curve: out fast, settling softly.
QEasingCurve printCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // Both control points sit at height 1, which makes the start steep. No point lies above 1, so
    // the value never overshoots and the paper does not bounce.
    curve.addCubicBezierSegment(QPointF(0.23, 1), QPointF(0.32, 1), QPointF(1, 1));
    return curve;
}

QString itemCountText(int64_t n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

// Blurs an 8-bit coverage image in place with three box passes each way,
// which comes within a few per cent of a Gaussian of deviation `sigma`.
// Both directions run along the rows, so memory is read in order.
void blurAlpha(QImage& image, qreal sigma) {
    // So small a deviation would not show, and the least radius of 1 below would blur far more
    // than was asked.
    if (sigma <= 0.01) return;
    const int w = image.width();
    const int h = image.height();
    // Three boxes of width s have a joint variance of (s * s - 1) / 4, so s = sqrt(4 * sigma *
    // sigma + 1) and the radius is (s - 1) / 2. A sigma of 9 gives 8.5, rounded to 9, and a span
    // of 19. A sigma of 0.5 gives 0.2 and is raised to 1.
    const int radius = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    const int span = 2 * radius + 1;
    const qsizetype stride = image.bytesPerLine();
    std::vector<int> line(static_cast<size_t>(w));
    std::vector<int> sums(static_cast<size_t>(w));
    // Sized by stride rather than width, so that the whole image, row padding included, can be
    // copied in one go.
    std::vector<uchar> source(static_cast<size_t>(stride) * static_cast<size_t>(h));
    for (int round = 0; round < 3; ++round) {
        // Across: a running sum along each row.
        for (int y = 0; y < h; ++y) {
            uchar* row = image.scanLine(y);
            // The row is overwritten as the sum moves along, yet the values leaving the window
            // must be the old ones, hence the copy.
            for (int x = 0; x < w; ++x) line[static_cast<size_t>(x)] = row[x];
            int sum = 0;
            // The window of pixel 0 holds pixels 0 to radius; what would lie left of the image
            // counts as 0.
            for (int x = 0; x <= radius && x < w; ++x) sum += line[static_cast<size_t>(x)];
            for (int x = 0; x < w; ++x) {
                // Adding half the span rounds to nearest. The sum is at most 255 * span, so the
                // result fits a byte.
                row[x] = static_cast<uchar>((sum + span / 2) / span);
                // Moves the window on for the next pixel. With a radius of 1, after x = 1 pixel 3
                // enters and pixel 0 leaves, which makes 1 to 3 the window of x = 2.
                if (x + radius + 1 < w) sum += line[static_cast<size_t>(x + radius + 1)];
                if (x - radius >= 0) sum -= line[static_cast<size_t>(x - radius)];
            }
        }
        // Down: running sums of every column at once, row after row.
        std::copy(image.constBits(), image.constBits() + source.size(), source.begin());
        // Rows are read from the copy because those in the image above the current one are already
        // blurred.
        auto sourceRow = [&](int y) { return source.data() + static_cast<qsizetype>(y) * stride; };
        std::fill(sums.begin(), sums.end(), 0);
        // Starts the column sums with the window of row 0, just as the first sum was started for a
        // row.
        for (int y = 0; y <= radius && y < h; ++y) {
            const uchar* in = sourceRow(y);
            for (int x = 0; x < w; ++x) sums[static_cast<size_t>(x)] += in[x];
        }
        for (int y = 0; y < h; ++y) {
            uchar* out = image.scanLine(y);
            for (int x = 0; x < w; ++x) out[x] = static_cast<uchar>((sums[static_cast<size_t>(x)] + span / 2) / span);
            if (y + radius + 1 < h) {
                const uchar* in = sourceRow(y + radius + 1);
                for (int x = 0; x < w; ++x) sums[static_cast<size_t>(x)] += in[x];
            }
            if (y - radius >= 0) {
                const uchar* in = sourceRow(y - radius);
                for (int x = 0; x < w; ++x) sums[static_cast<size_t>(x)] -= in[x];
            }
        }
    }
}

}  // namespace

// ------------------------------------------------------------- ReceiptView

ReceiptView::ReceiptView(model::TovikModel* model, Options options, QWidget* parent)
    : QWidget(parent), model_(model), options_(options) {
    setObjectName(QStringLiteral("receipt"));
    // Leaves the margin and the gaps between the paper's teeth see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    // A store of its own is opened just for the print-out, which remembers in it the day last
    // printed; a store passed in the options takes precedence.
    if (options_.settings == nullptr && options_.animateReveal) ownSettings_ = model::settings::openUserStore();

    buildHeader();
    rule_ = new RuleUnit(false, this);
    historyNote_ = new TextUnit(QStringLiteral("Some of this day comes from the prompt history only"),
                                monospaced(10), Role::mid, this);
    historyNote_->setObjectName(QStringLiteral("promptHistoryNote"));
    historyNote_->setMinimumScale(0.8);
    historyNote_->setToolTip(
        QStringLiteral("Claude Code deleted these sessions\u2019 transcripts; its prompt history still holds "
                       "their prompts and times, but no files, commands, commits or tokens."));
    // Hidden explicitly, since relayout() goes by isHidden(), which for a child of a view not yet
    // shown tells what was asked for, not what is on screen.
    historyNote_->hide();
    storeNote_ = new TextUnit(QStringLiteral("History not used: read from the transcripts alone"), monospaced(10),
                              Role::mid, this);
    storeNote_->setObjectName(QStringLiteral("historyProblemNote"));
    storeNote_->setMinimumScale(0.8);
    storeNote_->hide();
    list_ = new ProjectList;
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("middleScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is not drawn but still holds the scroll position, and its signal below makes the
    // rows that come into view.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list keeps the size it has instead of being stretched to the viewport.
    scroll_->setWidgetResizable(false);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->hide();
    list_->setParent(this);
    list_->setObjectName(QStringLiteral("projectList"));
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        list_->buildRowsIn(QRectF(0, value, kWidth, scroll_->viewport()->height()));
    });
    connect(list_, &ProjectList::copyProjectRequested, this, [this](int index) {
        // The index comes from the list but is looked up in the model's present day, so it is
        // checked against that day's projects.
        if (!model_ || index < 0 || index >= static_cast<int>(model_->day().projects.size())) return;
        const Project& project = model_->day().projects[static_cast<size_t>(index)];
        model_->copy(QString::fromStdString(output::projectText(project, false)),
                     QString::fromStdString(project.name) + QStringLiteral(" copied"));
    });
    fade_ = new BottomFade(this);
    fade_->setObjectName(QStringLiteral("bottomFade"));
    fade_->hide();
    empty_ = new EmptyState(this);
    empty_->setObjectName(QStringLiteral("emptyState"));
    buildFooter();
    toast_ = new CopyToast(this);
    toast_->setObjectName(QStringLiteral("copyToast"));
    // Within the paper's padding, ring included.
    toast_->setMaximumCapsuleWidth(kWidth - 2 * kPadding - 2 * CopyToast::kRing);

    if (model_) {
        // The new day is put in the list before printWhenDayIsIn() is asked. Both this signal and
        // isLoadingChanged ask it, because the print-out needs the right day and a finished load,
        // and either may come last.
        connect(model_, &model::TovikModel::dayChanged, this, [this] {
            refreshDay();
            refreshHeader(false);
            printWhenDayIsIn();
        });
        connect(model_, &model::TovikModel::dateChanged, this, [this] { onDateChanged(); });
        connect(model_, &model::TovikModel::isLoadingChanged, this, [this] {
            refreshHeader(true);
            refreshEmptyText();
            printWhenDayIsIn();
        });
        connect(model_, &model::TovikModel::copiedChanged, this, [this] { refreshToast(true); });
    }
    // The signals report later changes only, so the present state is fetched here. Without a model
    // these three calls return at once.
    refreshHeader(false);
    refreshDay();
    refreshToast(false);
}

ReceiptView::~ReceiptView() = default;

void ReceiptView::buildHeader() {
    title_ = new TextUnit(QStringLiteral("TOVIK"), monospaced(11, QFont::Bold, 2), Role::ink, this);
    title_->setObjectName(QStringLiteral("productName"));

    hide_ = new SymbolButton(drawing::Symbol::Name::xmark, 9, 600, QStringLiteral("Hide the receipt"), this);
    hide_->setObjectName(QStringLiteral("hideButton"));
    // Writes to the hide button's tool tip, so the button has to exist by now.
    setHotKeyText(hotKeyText());
    connect(hide_, &QAbstractButton::clicked, this, &ReceiptView::hideRequested);

    date_ = new TextUnit(QString(), monospaced(17, QFont::DemiBold), Role::ink, this);
    date_->setObjectName(QStringLiteral("shownDate"));
    date_->setMinimumScale(0.8);

    // The three buttons share one symbol size, which lets relayout() use the baseline of one of
    // them for the whole row.
    auto navigation = [this](drawing::Symbol::Name symbol, const QString& label, const char* name) {
        auto* button = new SymbolButton(symbol, 10, 600, label, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setToolTip(label);
        return button;
    };
    previous_ = navigation(drawing::Symbol::Name::chevronLeft, QStringLiteral("Previous day"), "previousDayButton");
    next_ = navigation(drawing::Symbol::Name::chevronRight, QStringLiteral("Next day"), "nextDayButton");
    refresh_ = navigation(drawing::Symbol::Name::arrowClockwise, QStringLiteral("Refresh"), "refreshButton");
    connect(previous_, &QAbstractButton::clicked, this, [this] {
        if (model_) model_->step(-1);
    });
    connect(next_, &QAbstractButton::clicked, this, [this] {
        // The button's state dates from the last refreshHeader(), so the model is asked again at
        // the moment of the click.
        if (model_ && model_->canGoForward()) model_->step(+1);
    });
    connect(refresh_, &QAbstractButton::clicked, this, [this] {
        // Does not start a second load while one is running.
        if (model_ && !model_->isLoading()) model_->load();
    });
}

void ReceiptView::buildFooter() {
    doubleRule_ = new RuleUnit(true, this);
    endOfDay_ = new TextUnit(QStringLiteral("END OF DAY"), monospaced(11, QFont::Bold, 1), Role::ink, this);
    endOfDay_->setObjectName(QStringLiteral("endOfDay"));
    totalLeader_ = new LeaderUnit(Role::faint, this);
    itemCount_ = new TextUnit(QString(), monospaced(10), Role::mid, this);
    itemCount_->setObjectName(QStringLiteral("itemCount"));
    strip_ = new HourStrip(this);
    strip_->setObjectName(QStringLiteral("hourStrip"));
    copyAll_ = new PillButton(QStringLiteral("Copy all"), monospaced(11, QFont::DemiBold), this);
    copyAll_->setObjectName(QStringLiteral("copyAllButton"));
    copyAll_->setAccessibleName(QStringLiteral("Copy the whole day"));
    connect(copyAll_, &QAbstractButton::clicked, this, &ReceiptView::copyDay);
    copyShortcut_ = new QShortcut(
        QKeySequence(QKeyCombination(Qt::ShiftModifier | commandModifier(), Qt::Key_C)), this);
    // Works wherever the focus is in the window, not just inside the receipt.
    copyShortcut_->setContext(Qt::WindowShortcut);
    connect(copyShortcut_, &QShortcut::activated, this, &ReceiptView::copyDay);
}

void ReceiptView::setHotKeyText(const QString& key) {
    // A key of "Control-Alt-Super-C" gives "Hide  Control-Alt-Super-C"; without a key the bare
    // word stands.
    hide_->setToolTip(key.isEmpty() ? QStringLiteral("Hide") : QStringLiteral("Hide  ") + key);
}

// Serves both the button and the shortcut. The toast is not raised here but follows the model's
// copiedChanged.
void ReceiptView::copyDay() {
    if (!model_) return;
    model_->copy(QString::fromStdString(output::dayText(model_->day(), false)), QStringLiteral("Day copied"));
}

void ReceiptView::setColorScheme(drawing::ColorScheme scheme) {
    // The cached background need not be dropped: it records whether it was made dark, and
    // background() makes it anew when that no longer matches.
    forceScheme(this, scheme);
    update();
}

drawing::ColorScheme ReceiptView::colorScheme() const { return views::schemeOf(this); }

void ReceiptView::setMargin(qreal margin) {
    margin = std::max<qreal>(0, margin);
    if (margin == options_.margin) return;
    options_.margin = margin;
    // The margin is not part of what background() compares, and since the size is rounded up, a
    // small change of margin may leave it the same. The image is therefore dropped here.
    background_ = {};
    relayout();
    update();
}

QRectF ReceiptView::paperRect() const {
    const qreal m = options_.margin;
    // Taken from the size relayout() worked out, not from the widget's present size, so it is
    // right only after a relayout.
    return QRectF(m, m, kWidth, std::max<qreal>(0, sizeHint_.height() - 2 * m));
}

qreal ReceiptView::middleLimit() const {
    // Asked again at each relayout, so a different screen height takes effect with the next one.
    return options_.middleLimit ? *options_.middleLimit : middleHeightLimit();
}

// relayout() shows the scroll area just when the list is taller than its limit. isHidden() gives
// that answer even before the view itself is on screen.
bool ReceiptView::isScrolling() const { return !scroll_->isHidden(); }

void ReceiptView::refreshHeader(bool animate) {
    if (!model_) return;
    date_->setText(QString::fromStdString(output::displayDate(model_->date())));
    next_->setAvailable(model_->canGoForward());
    // Only a change in loading passes `animate`; reduced motion turns the fade into an instant
    // switch.
    const int fade = (animate && !reduceMotion()) ? kRefreshFadeMilliseconds : 0;
    refresh_->setAvailable(!model_->isLoading(), fade);
}

void ReceiptView::refreshDay() {
    if (!model_) return;
    const Day& day = model_->day();
    const bool empty = day.projects.empty();
    // The same date read again (a live update, a refresh): the list stays
    // where the user scrolled it.
    const int keptScroll =
        (day.date == listedDate_ && !scroll_->isHidden()) ? scroll_->verticalScrollBar()->value() : 0;
    // Updated after the comparison above, which needs the date listed until now.
    listedDate_ = day.date;
    // Out of the scroll area while it is measured anew; relayout() decides whether it goes back
    // in. takeWidget() gives up ownership, so the view becomes the parent again.
    if (scroll_->widget() == list_) {
        list_ = qobject_cast<ProjectList*>(scroll_->takeWidget());
        list_->setParent(this);
    }
    list_->setDay(empty ? Day::empty(day.date) : day, kWidth);
    refreshEmptyText();
    empty_->setVisible(empty);
    // The note speaks of "some of this day", so it is left out on an empty day.
    historyNote_->setVisible(!empty && day.activity.promptHistorySessions > 0);
    storeNote_->setToolTip(model_->note());
    storeNote_->setVisible(!model_->note().isEmpty());
    itemCount_->setText(itemCountText(day.itemCount()));
    strip_->setHours(day.activity.hours);
    // Comes after all texts and visibilities are set, since widths, heights and skipped notes
    // depend on them.
    relayout();
    // Putting the list back in the scroll area starts it at the top, so the position is restored
    // last. The bar clamps it if the list has become shorter, and its signal makes the rows there.
    if (keptScroll > 0 && !scroll_->isHidden()) scroll_->verticalScrollBar()->setValue(keptScroll);
}

void ReceiptView::refreshEmptyText() {
    if (!model_) return;
    // A notice from the model outranks the rest, then a day still being read; what remains is a
    // day that really is empty.
    if (!model_->notice().isEmpty()) {
        empty_->setText(QStringLiteral("Hidden projects unknown"), model_->notice());
    } else if (model_->isLoading() && !model_->hasDayOfDate()) {
        // Not read yet: an empty day now would be a false one.
        empty_->setText(QStringLiteral("Reading\u2026"), QStringLiteral("The receipt prints as soon as it is read."));
    } else {
        empty_->setToday(model_->isToday());
    }
    // The texts may take another number of lines.
    if (!empty_->isHidden()) relayout();
}

void ReceiptView::refreshToast(bool animate) {
    if (!model_) return;
    const bool shown = model_->copied().has_value();
    // On the way out the text is left alone, so the toast fades with the words it had.
    if (shown) toast_->setText(*model_->copied());
    const bool still = reduceMotion();
    // With reduced motion the toast still fades but stays in its place.
    toast_->present(shown, animate ? kToastMilliseconds : 0, !still);
    // The toast's width follows its text, so it has to be centred anew.
    relayout();
}

// Works downwards with `y` as the running edge, in points from the view's corner, margin included.
// What `y` has reached at the end gives the paper's height and the size hint.
void ReceiptView::relayout() {
    const qreal m = options_.margin;
    const qreal left = m + kPadding;
    const qreal inner = kWidth - 2 * kPadding;
    auto place = [](QWidget* widget, qreal x, qreal y, qreal w, qreal h) {
        // Heights are rounded up so that no text loses its last pixel row, while positions and
        // widths go to the nearest: a height of 12.3 becomes 13, a width of 12.3 becomes 12. Text
        // widths that must not shrink are therefore rounded up before they get here.
        widget->setGeometry(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                            static_cast<int>(std::lround(w)), static_cast<int>(std::ceil(h)));
    };

    // Title row, on the first text baseline: the name and the hide button.
    qreal y = m + kHeaderTop;
    {
        // The part with the larger ascent starts at the row's top and the other is lowered to meet
        // it. With an ascent of 11 and a button baseline of 15, the title starts 4 points lower.
        const qreal baseline = std::max(title_->ascent(), hide_->baseline());
        const qreal titleTop = baseline - title_->ascent();
        const qreal hideTop = baseline - hide_->baseline();
        place(title_, left, y + titleTop, std::ceil(title_->naturalWidth()) + 1, title_->lineHeight());
        // The button's frame ends 6 points beyond the padding.
        place(hide_, m + kWidth - kPadding + kHideOverhang - SymbolButton::kFrame, y + hideTop,
              SymbolButton::kFrame, SymbolButton::kFrame);
        y += std::max(titleTop + title_->lineHeight(), hideTop + SymbolButton::kFrame);
    }
    y += kHeaderRowSpacing;
    // Date row: the date takes what the three buttons leave.
    {
        const qreal baseline = std::max(date_->ascent(), previous_->baseline());
        const qreal dateTop = baseline - date_->ascent();
        const qreal buttonTop = baseline - previous_->baseline();
        qreal x = m + kWidth - kPadding;
        // Placed from the right edge inwards, so refresh is outermost. The last step also takes
        // off a gap, so `x` ends where the date has to stop.
        for (SymbolButton* button : {refresh_, next_, previous_}) {
            x -= SymbolButton::kFrame;
            place(button, x, y + buttonTop, SymbolButton::kFrame, SymbolButton::kFrame);
            x -= kDateRowSpacing;
        }
        place(date_, left, y + dateTop, x - left, date_->lineHeight());
        y += std::max(dateTop + date_->lineHeight(), buttonTop + SymbolButton::kFrame);
    }
    y += kHeaderBottom;
    place(rule_, left, y, inner, 1);
    y += 1;
    for (TextUnit* note : {historyNote_, storeNote_}) {
        // A hidden note takes neither its line nor the gap above it.
        if (note->isHidden()) continue;
        y += kNoteTop;
        place(note, left, y, inner, note->lineHeight());
        y += note->lineHeight();
    }

    // The middle: the empty state, the list, or the list scrolling.
    qreal middle = 0;
    if (!empty_->isHidden()) {
        middle = empty_->naturalHeight(kWidth);
        place(empty_, m, y, kWidth, middle);
        // Asked for directly, because a new text may leave the size as it was, and a widget not on
        // screen gets its resize event only later.
        empty_->arrange();
        scroll_->hide();
        fade_->hide();
        list_->hide();
    } else {
        const qreal natural = list_->naturalHeight();
        const qreal limit = middleLimit();
        if (natural <= limit) {
            middle = natural;
            // The list fits now but may still sit in the scroll area from a longer day; it comes
            // back to the view as a plain child.
            if (scroll_->widget() == list_) {
                list_ = qobject_cast<ProjectList*>(scroll_->takeWidget());
                list_->setParent(this);
            }
            scroll_->hide();
            fade_->hide();
            list_->move(static_cast<int>(m), static_cast<int>(std::lround(y)));
            // Changing a widget's parent hides it, so it has to be shown again.
            list_->show();
            // Nothing scrolls here, so the rows of the whole list are made.
            list_->buildRowsIn(QRectF(0, 0, kWidth, natural));
        } else {
            middle = limit;
            if (scroll_->widget() != list_) {
                // The scroll area takes over ownership of the list until takeWidget() gives it
                // back.
                scroll_->setWidget(list_);
                // The scroll area paints its content's background; the
                // paper below must show through instead.
                list_->setAutoFillBackground(false);
            }
            list_->show();
            place(scroll_, m, y, kWidth, middle);
            scroll_->show();
            place(fade_, m, y + middle * kFadeStart, kWidth, middle * (1 - kFadeStart));
            fade_->show();
            // Has to lie above the scroll area, or the list would cover it.
            fade_->raise();
            // The bar's signal fires only when its value changes, so the rows in view at the
            // present position are asked for here.
            list_->buildRowsIn(QRectF(0, scroll_->verticalScrollBar()->value(), kWidth, middle));
        }
    }
    y += middle;

    // Footer.
    place(doubleRule_, left, y, inner, RuleUnit::kDoubleHeight);
    y += RuleUnit::kDoubleHeight + kFooterSpacing;
    {
        // "END OF DAY", the leader (its bottom on the baseline) and the count.
        const qreal baseline = std::max({endOfDay_->ascent(), itemCount_->ascent(), qreal(1)});
        // The exact text width rounded up, as place() might round it down and cut the count.
        const qreal countWidth = std::ceil(itemCount_->naturalWidth());
        const qreal labelWidth = std::ceil(endOfDay_->naturalWidth());
        place(endOfDay_, left, y + baseline - endOfDay_->ascent(), labelWidth, endOfDay_->lineHeight());
        place(itemCount_, left + inner - countWidth, y + baseline - itemCount_->ascent(), countWidth,
              itemCount_->lineHeight());
        const qreal leaderLeft = left + labelWidth + kFooterSpacing;
        const qreal leaderRight = left + inner - countWidth - kFooterSpacing;
        // Fills the room between label and count, less a gap at either end. Should the two meet,
        // the width is 0 rather than negative.
        place(totalLeader_, leaderLeft, y + baseline - 1, std::max<qreal>(0, leaderRight - leaderLeft), 1);
        y += std::max(baseline - endOfDay_->ascent() + endOfDay_->lineHeight(),
                      baseline - itemCount_->ascent() + itemCount_->lineHeight());
    }
    y += kFooterSpacing + kStripTop;
    place(strip_, left, y, inner, kStripHeight);
    y += kStripHeight + kFooterSpacing;
    const qreal buttonHeight = std::max<qreal>(PillButton::kMinimumHeight, copyAll_->sizeHint().height());
    place(copyAll_, left, y, inner, buttonHeight);
    y += buttonHeight + kFooterBottom;

    const qreal paperHeight = y - m;
    const QSize hint(static_cast<int>(std::ceil(kWidth + 2 * m)), static_cast<int>(std::ceil(paperHeight + 2 * m)));

    // The toast: centred, its bottom 24 points above the paper's.
    const QSizeF pill = toast_->capsuleSize();
    const QSizeF frame = toast_->frameSize();
    // The frame begins one ring above the capsule, so the ring is taken off as well and the
    // capsule's own bottom lands at the wanted distance. The room for sliding hangs below and is
    // not counted.
    place(toast_, m + (kWidth - frame.width()) / 2,
          m + paperHeight - CopyToast::kAboveBottom - pill.height() - CopyToast::kRing, frame.width(),
          frame.height());
    toast_->raise();

    // Announced only when it really changed. The new hint is stored first, because the paper's
    // rectangle and whoever receives the signal read it.
    if (hint != sizeHint_) {
        sizeHint_ = hint;
        if (size() != hint) resize(hint);
        updateGeometry();
        emit sizeHintChanged(hint);
    }
    // The mask is a share of the height, so it is cut anew for the new one: half revealed, growing
    // from 400 to 600 moves the band from 200 to 300.
    if (revealed_ < 1) setRevealed(revealed_);
}

QSize ReceiptView::sizeHint() const { return sizeHint_; }

// ---------------------------------------------------------------- print-out

QString ReceiptView::lastPrintedDay() const {
    // The store from the options comes before the view's own. With neither, reading gives an empty
    // string and writing does nothing.
    const model::settings::Store* store = options_.settings != nullptr ? options_.settings : ownSettings_.get();
    return store != nullptr ? model::settings::read(*store, model::settings::lastPrintedDay).toString() : QString();
}

void ReceiptView::setLastPrintedDay(const QString& date) {
    model::settings::Store* store = options_.settings != nullptr ? options_.settings : ownSettings_.get();
    if (store != nullptr) model::settings::write(*store, model::settings::lastPrintedDay, date);
}

bool ReceiptView::shouldPrint() const {
    if (!options_.animateReveal || reduceMotion() || !model_) return false;
    // Only the last printed day is remembered, so going from one day to another and back can print
    // the first one again.
    if (lastPrintedDay() == model_->dateText()) return false;
    // At this moment the model still holds the day being left.
    return !model_->day().projects.empty();
}

void ReceiptView::startReveal() {
    // Ends any earlier wait first, so that its timer cannot uncover the paper in the middle of
    // this reveal.
    waitingForDay_ = false;
    if (dayWait_ != nullptr) dayWait_->stop();
    if (!shouldPrint()) {
        // An animation left over from the previous day would go on setting its own values after
        // the paper is shown whole.
        if (reveal_ != nullptr) reveal_->stop();
        setRevealed(1);
        return;
    }
    // Noted at the start, so a print-out that is cut short still counts as printed.
    setLastPrintedDay(model_->dateText());
    if (reveal_ == nullptr) {
        reveal_ = new QVariantAnimation(this);
        reveal_->setStartValue(0.0);
        reveal_->setEndValue(1.0);
        reveal_->setDuration(kRevealMilliseconds);
        reveal_->setEasingCurve(printCurve());
        connect(reveal_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { setRevealed(value.toReal()); });
    }
    // Stopped before the paper is hidden, or its next value would uncover part of it again.
    reveal_->stop();
    // The paper goes back into the printer, and comes out once the new day
    // is on it.
    setRevealed(0);
    waitingForDay_ = true;
    if (dayWait_ == nullptr) {
        dayWait_ = new QTimer(this);
        dayWait_->setSingleShot(true);
        connect(dayWait_, &QTimer::timeout, this, [this] {
            // The day did not come in time: the paper is shown whole, and when the day arrives
            // later it appears without a print-out.
            if (!waitingForDay_) return;
            waitingForDay_ = false;
            setRevealed(1);
        });
    }
    dayWait_->start(kDayWaitMilliseconds);
    // The day may already be there, as it can be on the first show; no further signal would then
    // come to start the print-out.
    printWhenDayIsIn();
}

bool ReceiptView::shownDayIsIn() const {
    // The dates are compared too, because after a step the model can still hold the old day.
    return model_ && !model_->isLoading() && model_->day().date == model_->date();
}

void ReceiptView::printWhenDayIsIn() {
    if (!waitingForDay_ || !shownDayIsIn()) return;
    waitingForDay_ = false;
    // Needs no null check: only startReveal() sets waitingForDay_, and it makes this timer and the
    // animation before it calls here.
    dayWait_->stop();
    // Laid out with the new day, at its final size, before the first frame.
    relayout();
    // Should the animation be cut short, the paper is out all the same.
    QTimer::singleShot(kRevealSafetyMilliseconds, this, [this] {
        // Does nothing once the paper is out, nor while another day is awaited, since that wait
        // has its own timer.
        if (revealed_ < 1 && !waitingForDay_) {
            if (reveal_ != nullptr) reveal_->stop();
            setRevealed(1);
        }
    });
    reveal_->start();
}

bool ReceiptView::isPrinting() const {
    // Counts the wait for the day as well, when the paper is hidden but nothing moves yet.
    return waitingForDay_ || (reveal_ != nullptr && reveal_->state() == QAbstractAnimation::Running);
}

void ReceiptView::setRevealed(qreal revealed) {
    revealed_ = std::clamp<qreal>(revealed, 0, 1);
    if (revealed_ >= 1) {
        clearMask();
    } else {
        // Only a band from the top is drawn; the size stays, so a window
        // holding the view keeps its size while the paper comes out.
        const int band = static_cast<int>(std::floor(revealed_ * height()));
        // An empty region would count as no mask and show the whole paper, so for a band of 0 the
        // mask is one pixel outside the view.
        setMask(band > 0 ? QRegion(0, 0, width(), band) : QRegion(-1, -1, 1, 1));
    }
    update();
}

void ReceiptView::onDateChanged() {
    // The date in the header changes at once; the list follows when the model reports the new day.
    refreshHeader(false);
    startReveal();
}

void ReceiptView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshHeader(false);  // the clock may have passed midnight meanwhile
    // Only the first show prints. Later ones find the receipt as it was, unless the date changes.
    if (!shownOnce_) {
        shownOnce_ = true;
        startReveal();
    }
}

// ------------------------------------------------------------------ drawing

void ReceiptView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        // The desktop may have turned dark or light: everything repaints
        // with the other palette.
        update();
        // The children draw with the palette in effect for them, so they have to repaint along
        // with the paper.
        for (QWidget* child : findChildren<QWidget*>()) child->update();
    }
    QWidget::changeEvent(event);
}

bool ReceiptView::event(QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange) {
        update();
        for (QWidget* child : findChildren<QWidget*>()) child->update();
    }
    // Must stay: QWidget::event() passes paint, show and change events on to their handlers.
    return QWidget::event(event);
}

QImage ReceiptView::shadowImage(int which, qreal pixelRatio) const {
    const ShadowLook& look = kShadows[which];
    const bool dark = colorScheme() == drawing::ColorScheme::dark;
    // Both shadows are soft enough to be made at one pixel per point and
    // scaled up smoothly; the paper's teeth over them are drawn sharp.
    const qreal ratio = std::min<qreal>(pixelRatio, 1);
    const QSize paper = paperRect().size().toSize();

    const qreal sigma = look.blurRadius / 2;
    // Three box passes spread the coverage by three radii: 27 points for a sigma of 9, where the
    // pad is 28, and 3 for a sigma of 0.5, where it is 3. The blur thus ends inside the image.
    const qreal pad = std::ceil(3 * sigma) + 1;
    const QSizeF points(paper.width() + 2 * pad, paper.height() + 2 * pad);
    QImage coverage(QSize(static_cast<int>(std::ceil(points.width() * ratio)),
                          static_cast<int>(std::ceil(points.height() * ratio))),
                    QImage::Format_Alpha8);
    coverage.fill(0);
    {
        QPainter painter(&coverage);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(ratio, ratio);
        painter.fillPath(drawing::TornPaper{10, 5}.path(QRectF(QPointF(pad, pad), QSizeF(paper))), Qt::black);
    }
    // The blur counts in image pixels, so the deviation is scaled along with the drawing.
    blurAlpha(coverage, sigma * ratio);

    QImage shadow(coverage.size(), QImage::Format_ARGB32_Premultiplied);
    const qreal opacity = dark ? look.darkOpacity : look.lightOpacity;
    // An opacity of 0.2 becomes 51, so full coverage ends up as an alpha of 51 and half coverage
    // as about 26.
    const int scaled = static_cast<int>(std::lround(opacity * 255));
    for (int y = 0; y < coverage.height(); ++y) {
        const uchar* in = coverage.constScanLine(y);
        // The format holds one 32-bit value per pixel. Moving the alpha to the top byte leaves the
        // colours at 0, which is valid premultiplied black at any alpha.
        auto* out = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < coverage.width(); ++x)
            out[x] = static_cast<QRgb>((in[x] * scaled + 127) / 255) << 24;
    }
    shadow.setDevicePixelRatio(ratio);
    return shadow;
}

// The reference points into the cache and holds until the image is next made anew or setMargin()
// drops it.
const QImage& ReceiptView::background(qreal pixelRatio) {
    const QSize size = sizeHint_;
    const bool dark = colorScheme() == drawing::ColorScheme::dark;
    // The image is reused while size, pixel ratio and scheme all match; scrolling, the toast and
    // the print-out change none of them by themselves.
    if (!background_.image.isNull() && background_.size == size && background_.pixelRatio == pixelRatio &&
        background_.dark == dark)
        return background_.image;

    QImage image(QSize(static_cast<int>(std::ceil(size.width() * pixelRatio)),
                       static_cast<int>(std::ceil(size.height() * pixelRatio))),
                 QImage::Format_ARGB32_Premultiplied);
    // Kept at one pixel per pixel (see paintEvent); drawn at the ratio.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.scale(pixelRatio, pixelRatio);
        const QRectF paper = paperRect();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Without room around the paper the window is cut to it (no
        // compositor), and nothing of a shadow would show: none is made.
        for (int which = 1; which >= 0 && options_.margin > 0; --which) {
            const ShadowLook& look = kShadows[which];
            const QImage shadow = shadowImage(which, pixelRatio);
            // Has to equal the pad in shadowImage(). The image is stretched over this rectangle,
            // so a different value would scale the shadow and shift it against the paper.
            const qreal pad = std::ceil(3 * look.blurRadius / 2) + 1;
            painter.drawImage(QRectF(paper.left() - pad, paper.top() - pad + look.offsetY, paper.width() + 2 * pad,
                                     paper.height() + 2 * pad),
                              shadow);
        }
        painter.setRenderHint(QPainter::Antialiasing);
        // Painted last, so the paper covers the shadows and only what reaches past its edge is
        // seen.
        painter.fillPath(drawing::TornPaper{10, 5}.path(paper), paletteOf(this).surface);
    }
    background_ = {image, size, pixelRatio, dark};
    return background_.image;
}

void ReceiptView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qreal ratio = pixelRatioOf(painter);
    const QImage& ground = background(ratio);
    // The inside of the paper is one flat colour; only the edges, with the
    // teeth and the shadows, come from the image made once for this size.
    const QRectF paper = paperRect();
    // One point more than the teeth need, so the inside is plain surface colour throughout.
    const qreal edge = 6;  // the teeth reach 5 points in
    const QRectF inside(paper.left(), paper.top() + edge, paper.width(), paper.height() - 2 * edge);
    // Everything here is done pixel for pixel: under the painter's scale to
    // the device, the fill and the copies would take Qt's scaled (and far
    // slower) paths.
    painter.scale(1 / ratio, 1 / ratio);
    // At a ratio of 2 the scale above is one half, so a unit is now one device pixel and the
    // points are multiplied by the ratio. Rounding outwards leaves no gap between this fill and
    // the strips.
    painter.fillRect(QRectF(inside.topLeft() * ratio, inside.size() * ratio).toAlignedRect(),
                     paletteOf(this).surface);
    const qreal w = width();
    const qreal h = height();
    // Top, bottom, left and right of the inside, in points. Without a margin the left and right
    // strips have no width and are skipped below.
    const QRectF strips[] = {
        QRectF(0, 0, w, inside.top()),
        QRectF(0, inside.bottom(), w, h - inside.bottom()),
        QRectF(0, inside.top(), inside.left(), inside.height()),
        QRectF(inside.right(), inside.top(), w - inside.right(), inside.height()),
    };
    for (const QRectF& strip : strips) {
        if (strip.isEmpty()) continue;
        const QRect source = QRectF(strip.topLeft() * ratio, strip.size() * ratio).toAlignedRect();
        // The ground has no pixel ratio of its own, so the same pixel rectangle serves as source
        // and as target.
        painter.drawImage(source.topLeft(), ground, source);
    }
}

// ---------------------------------------------------------------- CopyToast

CopyToast::CopyToast(QWidget* parent) : QWidget(parent) {
    // The toast lies over the foot of the receipt; clicks go through it to the controls beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

QFont CopyToast::font() { return monospaced(10, QFont::DemiBold); }

void CopyToast::setText(const QString& text) {
    text_ = text;
    setAccessibleName(text);
    update();
}

void CopyToast::setMaximumCapsuleWidth(qreal width) {
    maximumWidth_ = width;
    update();
}

QString CopyToast::shownText() const {
    const QFontMetricsF metrics(font());
    // Shortened in the middle, so a long project name loses letters there while the closing
    // "copied" stays readable.
    return metrics.elidedText(text_, Qt::ElideMiddle, std::max<qreal>(0, maximumWidth_ - 2 * kTextInset));
}

QSizeF CopyToast::capsuleSize() const {
    const QFontMetricsF metrics(font());
    // Measures the shortened text, so the capsule keeps to its maximum width. The 12 is 6 points
    // above and 6 below the line, which paintEvent() relies on.
    return QSizeF(std::ceil(metrics.horizontalAdvance(shownText())) + 2 * kTextInset, std::ceil(metrics.height()) + 12);
}

QSizeF CopyToast::frameSize() const {
    const QSizeF pill = capsuleSize();
    // The ring goes round all four sides; kSlide is added to the height alone, as room for the
    // capsule to start lower down.
    return QSizeF(pill.width() + 2 * kRing, pill.height() + 2 * kRing + kSlide);
}

void CopyToast::setPresence(qreal presence) {
    presence_ = presence;
    // At 0 the widget is hidden altogether, so a finished fade-out leaves nothing to paint.
    setVisible(presence_ > 0);
    update();
}

void CopyToast::present(bool shown, int milliseconds, bool slide) {
    const qreal target = shown ? 1 : 0;
    slide_ = slide;
    // The same target with nothing running needs no animation. Both sides are raised by 1 because
    // qFuzzyCompare() does not work against 0.
    if (qFuzzyCompare(target_ + 1, target + 1) && (animation_ == nullptr || animation_->state() != QAbstractAnimation::Running)) {
        target_ = target;
        setPresence(target);
        return;
    }
    target_ = target;
    if (animation_ != nullptr) animation_->stop();
    if (milliseconds <= 0) {
        setPresence(target);
        return;
    }
    if (animation_ == nullptr) {
        animation_ = new QVariantAnimation(this);
        animation_->setEasingCurve(easeOut());
        connect(animation_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { setPresence(value.toReal()); });
    }
    animation_->setDuration(milliseconds);
    // Starts from where the toast is now: turned back at 0.4, it fades from 0.4 to 0 without a
    // jump.
    animation_->setStartValue(presence_);
    animation_->setEndValue(target);
    animation_->start();
}

void CopyToast::paintEvent(QPaintEvent*) {
    if (presence_ <= 0) return;
    const drawing::Theme::Palette& palette = paletteOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(presence_);
    const QSizeF size = capsuleSize();
    // Sliding in from 4 points below its place.
    const qreal offset = slide_ ? (1 - presence_) * kSlide : 0;
    const QRectF capsule(kRing, kRing + offset, size.width(), size.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.surface);
    // Drawn in the paper's colour under the capsule, it leaves a rim that sets the toast off from
    // the text behind it.
    const QRectF ring = capsule.adjusted(-kRing, -kRing, kRing, kRing);
    painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    painter.setBrush(palette.ink);
    painter.drawRoundedRect(capsule, size.height() / 2, size.height() / 2);
    painter.setFont(font());
    painter.setPen(palette.surface);
    const QFontMetricsF metrics(font());
    // drawText() takes the baseline, so the ascent is added to the 6 points of padding at the top.
    painter.drawText(QPointF(capsule.left() + kTextInset, capsule.top() + 6 + metrics.ascent()), shownText());
}

}  // namespace tovik::views
