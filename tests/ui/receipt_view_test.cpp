/*
 * Drives the receipt view through its model, then checks texts, colours, sizes, scrolling, copying
 * and the print-out animation. A fixture joins a fake set of services, a settings file in a
 * temporary folder, a real model and a real view; tests put days into the harness by date, ask the
 * model to load or step, and read the result from named child widgets. Loads run on a thread pool,
 * so a test calls settle() before it looks at what a load brought, while checks made straight
 * after a step or click look at the state before that load is done. The picture test at the end
 * goes round the fixture and renders a day directly.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

#include "demo/demo_data.h"
#include "export/export_images.h"
#include "extract/work_items.h"
#include "golden.h"
#include "model_harness.h"
#include "model/settings.h"
#include "model/tovik_model.h"
#include "output/text_output.h"
#include "views/receipt_view.h"

// The receipt view driven through its model and found by object names, as a
// user (or assistive technology) meets it.
namespace tovik {
namespace {

using model::Services;
using model::TovikModel;
using views::LineRow;
using views::ReceiptView;
using views::Role;
using views::SectionHeading;
using views::SymbolButton;
using views::TextUnit;

using testing::fixedDemoDay;
using testing::kToday;

// Builds one line of work with a single file and a single edit. Leaving the title as nullopt gives
// an untitled line. The hour slot is fixed at 9 whatever start says, so the two need not agree.
WorkItem item(std::optional<std::string> title, std::string start, std::string file = "main.cpp") {
    WorkItem w;
    w.title = std::move(title);
    w.start = std::move(start);
    w.activity.files.insert(file);
    w.activity.edits = 1;
    w.activity.hours[9] = 1;
    return w;
}

Day dayWith(const std::string& date, std::vector<std::pair<std::string, int>> projects) {
    Day day = Day::empty(date);
    int n = 0;
    for (auto& [name, count] : projects) {
        Project project;
        project.name = name;
        for (int i = 0; i < count; ++i, ++n)
            project.items.push_back(item("Line " + std::to_string(n) + " of " + name, "10:00"));
        day.projects.push_back(project);
    }
    return day;
}

// Fixes the harness's date to kToday, so results do not depend on the day the tests run.
struct Harness : testing::ModelHarness {
    Harness() : ModelHarness(kToday) {}
};

// The member order matters, since members are destroyed in reverse: the view goes first, then the
// model and the settings store it was given as raw pointers, then the folder that holds the
// settings file, and the harness last.
struct Fixture {
    Harness harness;
    QTemporaryDir folder;
    std::unique_ptr<model::settings::Store> settings;
    std::unique_ptr<TovikModel> model;
    std::unique_ptr<ReceiptView> view;

    // Shows the given day without loading it. The day is also stored in the harness under its
    // date, so that a later reload or a step back to it finds the same content. Any settings
    // pointer in the options is replaced by the fixture's own store.
    explicit Fixture(const Day& day, ReceiptView::Options options = {}) {
        settings = std::make_unique<model::settings::Store>(folder.filePath("settings.ini"));
        options.settings = settings.get();
        // With no limit asked for, 2000 leaves room for the demo day without scrolling. Tests
        // about scrolling pass a small limit of their own.
        if (!options.middleLimit) options.middleLimit = 2000;
        harness.days[day.date] = day;
        model = std::make_unique<TovikModel>(day, std::nullopt, harness.services());
        view = std::make_unique<ReceiptView>(model.get(), options);
        // Pinned to light because colours are compared with the light palette; an unspecified
        // scheme would follow the desktop the tests run on.
        view->setColorScheme(drawing::ColorScheme::light);
    }

    // Finds one widget at any depth by object name and type. A missing one is recorded as a
    // failure and returned as null; ASSERT cannot be used here because it needs a function that
    // returns void. Tests that must stop on null assert it themselves.
    template <typename T = QWidget>
    T* child(const char* name) const {
        T* found = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Unlike child(), finding nothing is no failure here: the list is simply empty, which the
    // empty day test relies on.
    template <typename T = QWidget>
    QList<T*> children(const char* name) const {
        return view->findChildren<T*>(QString::fromLatin1(name));
    }

    // Rows in the order they stand on the paper.
    QList<LineRow*> rows() const {
        QList<LineRow*> found = children<LineRow>("lineRow");
        // findChildren follows the widget tree, which need not match the order on the paper. The y
        // positions are mapped to the window so that rows compare correctly even under different
        // parents.
        std::sort(found.begin(), found.end(),
                  [](QWidget* a, QWidget* b) { return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y(); });
        return found;
    }
    QList<SectionHeading*> headings() const {
        QList<SectionHeading*> found = children<SectionHeading>("projectHeading");
        // Sorted by window position for the same reason as the rows, so that index i means the
        // i-th project from the top.
        std::sort(found.begin(), found.end(),
                  [](QWidget* a, QWidget* b) { return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y(); });
        return found;
    }

    // Waits up to five seconds for running loads to end, then handles pending events. Call it
    // after a load and before checking loaded content, and before starting another load that
    // should not overlap.
    void settle() {
        QTRY_COMPARE_WITH_TIMEOUT(model::TovikModel::loadPool().activeThreadCount(), 0, 5000);
        // An idle pool says only that the workers are finished; what they queued for this thread
        // still has to be delivered.
        QCoreApplication::processEvents();
    }
};

// ------------------------------------------------------------------ content

TEST(ReceiptContent, DemoDayShowsItsProjectsAndLinesInOrder) {
    const Day day = fixedDemoDay();
    Fixture f(day);
    const drawing::Theme::Palette& light = drawing::Theme::light;

    EXPECT_EQ(f.child<TextUnit>("productName")->text(), "TOVIK");
    EXPECT_EQ(f.child<TextUnit>("shownDate")->text(), "Tue, Dec 15 2026");

    const auto headings = f.headings();
    // ASSERT rather than EXPECT, since the loop below indexes four headings and must not run with
    // fewer.
    ASSERT_EQ(headings.size(), 4);
    const char* names[] = {"api-gateway", "checkout-flow", "docs-site", "infra"};
    // A project with a single line shows no count, hence the two empty entries. The counts 3, 2, 1
    // and 1 add up to the seven rows checked further down.
    const char* counts[] = {"\u00D73", "\u00D72", "", ""};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(headings[i]->nameUnit()->text(), names[i]);
        // A hidden count unit is compared as an empty text, so whatever it may still hold does not
        // matter.
        EXPECT_EQ(headings[i]->countUnit()->isHidden() ? QString() : headings[i]->countUnit()->text(), counts[i]);
        QAbstractButton* copy = headings[i]->trailingButton();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->accessibleName(), QString("Copy ") + names[i]);
        EXPECT_EQ(copy->toolTip(), QString("Copy ") + names[i]);
    }

    // Every line in project order, then item order, with the untitled ones
    // named from their work and drawn quieter.
    struct Expected {
        std::optional<std::string> title;
        const char* start;
    };
    // Flattens the projects into one list, so that items[i] is the work behind rows[i]. The
    // pointers reach into day, which is const and outlives them.
    std::vector<const WorkItem*> items;
    for (const Project& project : day.projects)
        for (const WorkItem& w : project.items) items.push_back(&w);
    const auto rows = f.rows();
    ASSERT_EQ(rows.size(), 7);
    ASSERT_EQ(items.size(), 7u);
    // A nullptr marks an untitled line, whose expected text is computed from its activity instead
    // of written out here.
    const char* titled[] = {"Add rate limiting to the public endpoints", nullptr, "Fix the flaky auth integration test",
                            "Debug the failed webhook retry", nullptr, "Rewrite the getting-started guide", nullptr};
    const char* starts[] = {"09:14", "11:26", "15:41", "10:22", "13:50", "12:31", "16:40"};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const LineRow* row = rows[i];
        EXPECT_EQ(row->content().start, starts[i]);
        if (titled[i] != nullptr) {
            EXPECT_EQ(row->content().text, titled[i]);
            EXPECT_EQ(row->bulletRole(), Role::accent);
            EXPECT_EQ(row->textRole(), Role::ink);
        } else {
            // The same function that names untitled work gives the expected text, so a change in
            // its wording does not break this test.
            EXPECT_EQ(row->content().text, QString::fromStdString(extract::lineName(items[static_cast<size_t>(i)]->activity)));
            EXPECT_EQ(row->bulletRole(), Role::faint);
            EXPECT_EQ(row->textRole(), Role::mid);
        }
        EXPECT_FALSE(row->shownLines().isEmpty());
        EXPECT_LE(row->shownLines().size(), 2);
    }
    // The long title wraps onto a second line rather than running over.
    EXPECT_EQ(rows[0]->shownLines().size(), 2);

    EXPECT_EQ(f.child<TextUnit>("endOfDay")->text(), "END OF DAY");
    EXPECT_EQ(f.child<TextUnit>("itemCount")->text(), "7 items");
    const auto* strip = f.child<views::HourStrip>("hourStrip");
    // The strip gives its hours as a vector, so the day's hours are copied into one for the
    // comparison.
    EXPECT_EQ(strip->hours(), std::vector<int64_t>(day.activity.hours.begin(), day.activity.hours.end()));
    EXPECT_EQ(strip->accessibleName(), "Activity by hour");
    EXPECT_EQ(f.child<QAbstractButton>("copyAllButton")->accessibleName(), "Copy the whole day");
    EXPECT_TRUE(f.child("emptyState")->isHidden());
    // Seven lines stay below the fixture's limit of 2000, so there is no scrolling and no fade at
    // the bottom.
    EXPECT_FALSE(f.view->isScrolling());
    EXPECT_TRUE(f.child("bottomFade")->isHidden());
    // Colours come from the palette in effect.
    EXPECT_EQ(f.child<TextUnit>("shownDate")->color(), light.ink);
    EXPECT_EQ(f.child<TextUnit>("itemCount")->color(), light.mid);
}

TEST(ReceiptContent, EmptyDayShowsTheStampAndTheRightMessage) {
    struct Case {
        const char* date;
        const char* message;
    };
    // The message depends on whether the empty day is today: today still invites work, while a
    // past day just states that there was none.
    for (const Case& c : {Case{kToday, "Use Claude Code today and it prints here."},
                          Case{"2026-12-01", "No Claude Code sessions on this day."}}) {
        SCOPED_TRACE(c.date);
        Fixture f(Day::empty(c.date));
        EXPECT_FALSE(f.child("emptyState")->isHidden());
        EXPECT_EQ(f.child<TextUnit>("emptyTitle")->text(), "Nothing logged yet");
        EXPECT_EQ(f.child<TextUnit>("emptyMessage")->text(), c.message);
        const auto* stamp = f.child<views::StampUnit>("emptyStamp");
        EXPECT_EQ(stamp->stamp().mood, drawing::Stamp::Mood::dozing);
        EXPECT_EQ(stamp->stamp().ink, drawing::Theme::light.accent);
        EXPECT_EQ(stamp->size(), QSize(78, 88));
        EXPECT_TRUE(f.rows().isEmpty());
        EXPECT_TRUE(f.headings().isEmpty());
        EXPECT_EQ(f.child<TextUnit>("itemCount")->text(), "0 items");
    }
}

TEST(ReceiptContent, CountsFollowTheNumberOfLines) {
    Fixture f(dayWith(kToday, {{"alpha", 1}, {"beta", 2}}));
    const auto headings = f.headings();
    ASSERT_EQ(headings.size(), 2);
    // The count unit exists for each project and is hidden for a single line, so it can be asked
    // for without a null check.
    EXPECT_TRUE(headings[0]->countUnit()->isHidden());  // one line: no count
    EXPECT_EQ(headings[1]->countUnit()->text(), "\u00D72");
    EXPECT_EQ(f.child<TextUnit>("itemCount")->text(), "3 items");
    f.model->load("2026-12-14");
    f.harness.days["2026-12-14"] = dayWith("2026-12-14", {{"gamma", 1}});
    f.settle();
    EXPECT_EQ(f.child<TextUnit>("itemCount")->text(), "1 item");
}

TEST(ReceiptContent, LongProjectNamesAreCutInTheMiddle) {
    const std::string name = "a-very-long-project-folder-name-that-goes-on-and-on-and-ends-here";
    Fixture f(dayWith(kToday, {{name, 1}}));
    const TextUnit* unit = f.headings().at(0)->nameUnit();
    // shownLines() is the text as laid out, after cutting; the ends of the name must survive
    // around the ellipsis, U+2026.
    const QString shown = unit->shownLines().at(0);
    EXPECT_TRUE(shown.startsWith("a-very")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("here")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
}

// --------------------------------------------------------------- navigation

TEST(ReceiptNavigation, NextIsDimmedOnTodayAndStepsBackAndForth) {
    Fixture f(Day::empty(kToday));
    auto* next = f.child<SymbolButton>("nextDayButton");
    auto* previous = f.child<SymbolButton>("previousDayButton");
    // Today is the last day that can be shown, so there is nothing to step forward to.
    EXPECT_FALSE(next->isEnabled());
    EXPECT_DOUBLE_EQ(next->opacity(), SymbolButton::kDimmed);
    EXPECT_TRUE(previous->isEnabled());
    EXPECT_DOUBLE_EQ(previous->opacity(), 1.0);
    EXPECT_EQ(next->accessibleName(), "Next day");
    EXPECT_EQ(next->toolTip(), "Next day");
    EXPECT_EQ(previous->toolTip(), "Previous day");

    // A disabled button drops the click, so the date must stay where it is.
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(f.model->date(), kToday);

    // The date, its label and the next button change at once, before the new day has been read;
    // settle() comes only after these checks.
    QTest::mouseClick(previous, Qt::LeftButton);
    EXPECT_EQ(f.model->date(), "2026-12-14");
    EXPECT_EQ(f.child<TextUnit>("shownDate")->text(), "Mon, Dec 14 2026");
    EXPECT_TRUE(next->isEnabled());
    EXPECT_DOUBLE_EQ(next->opacity(), 1.0);
    f.settle();

    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(f.model->date(), kToday);
    EXPECT_FALSE(next->isEnabled());
    f.settle();
}

TEST(ReceiptNavigation, RefreshIsDimmedWhileLoading) {
    Fixture f(Day::empty(kToday));
    auto* refresh = f.child<SymbolButton>("refreshButton");
    EXPECT_EQ(refresh->accessibleName(), "Refresh");
    // Held loads keep the model in its loading state for as long as the checks below need it.
    f.harness.holdLoads = true;
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_TRUE(f.model->isLoading());
    EXPECT_FALSE(refresh->isEnabled());
    // The dimming is polled because the opacity may take a moment to reach its end value, while
    // isEnabled() must have changed already.
    QTRY_COMPARE_WITH_TIMEOUT(refresh->opacity(), SymbolButton::kDimmed, 1000);
    QTest::mouseClick(refresh, Qt::LeftButton);  // cannot be pressed meanwhile
    // The token still stands at 1 after the second press, so only the first one started a load.
    EXPECT_EQ(f.model->loadToken(), 1);
    f.harness.holdLoads = false;
    f.settle();
    EXPECT_TRUE(refresh->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(refresh->opacity(), 1.0, 1000);
}

TEST(ReceiptNavigation, HideButtonAsksToHide) {
    Fixture f(Day::empty(kToday));
    // The spy has to exist before the click, as it counts only signals emitted after it is
    // connected.
    QSignalSpy hides(f.view.get(), &ReceiptView::hideRequested);
    auto* hide = f.child<SymbolButton>("hideButton");
    EXPECT_EQ(hide->accessibleName(), "Hide the receipt");
    EXPECT_TRUE(hide->toolTip().startsWith("Hide  ")) << hide->toolTip().toStdString();
    EXPECT_TRUE(hide->toolTip().endsWith("C"));
    QTest::mouseClick(hide, Qt::LeftButton);
    EXPECT_EQ(hides.count(), 1);
}

// -------------------------------------------------------------------- copy

TEST(ReceiptCopy, ProjectAndWholeDayGoToTheClipboardWithTheirLabels) {
    const Day day = fixedDemoDay();
    Fixture f(day);
    auto* toast = f.child<views::CopyToast>("copyToast");
    EXPECT_FALSE(toast->isPresented());

    QTest::mouseClick(f.headings().at(1)->trailingButton(), Qt::LeftButton);
    // Copies land in the harness's list, one entry per copy, and not on the desktop's clipboard.
    // The sizes therefore count copies: 1 after the project, 2 after the whole day, and still 2
    // after the click on a row.
    ASSERT_EQ(f.harness.clipboard.size(), 1u);
    EXPECT_EQ(f.harness.clipboard.back(), QString::fromStdString(output::projectText(day.projects[1], false)));
    EXPECT_TRUE(f.harness.clipboard.back().startsWith("checkout-flow\n"));
    EXPECT_EQ(f.model->copied(), QString("checkout-flow copied"));
    EXPECT_TRUE(toast->isPresented());
    EXPECT_EQ(toast->text(), "checkout-flow copied");

    QTest::mouseClick(f.child<QAbstractButton>("copyAllButton"), Qt::LeftButton);
    EXPECT_EQ(f.harness.clipboard.back(), QString::fromStdString(output::dayText(day, false)));
    EXPECT_EQ(toast->text(), "Day copied");

    // Line rows take no clicks: the smallest thing to copy is a project.
    QTest::mouseClick(f.rows().at(0), Qt::LeftButton);
    EXPECT_EQ(f.harness.clipboard.size(), 2u);
}

TEST(ReceiptCopy, TheToastStaysOnThePaperAndShortensALongNameInTheMiddle) {
    const std::string longName = "code-an-extraordinarily-long-project-name-that-goes-on-and-on-and-on/ends-here";
    struct Case {
        std::string name;
        bool shortened;
    } const cases[] = {{"alpha", false}, {longName, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(dayWith(kToday, {{c.name, 2}}));
        // Shown first, so that the layout has been applied and the geometry measured below is the
        // real one.
        f.view->show();
        auto* toast = f.child<views::CopyToast>("copyToast");
        QTest::mouseClick(f.headings().at(0)->trailingButton(), Qt::LeftButton);
        ASSERT_TRUE(toast->isPresented());
        EXPECT_EQ(toast->text(), QString::fromStdString(c.name) + " copied");
        const QString shown = toast->shownText();
        // The start of the name and " copied" stay; the cut is in between.
        EXPECT_EQ(shown.contains(QChar(0x2026)), c.shortened) << shown.toStdString();
        // The first four characters, "alph" or "code", must survive the cut in both cases.
        EXPECT_TRUE(shown.startsWith(QString::fromStdString(c.name.substr(0, 4)))) << shown.toStdString();
        // The cut may take the space before "copied" with it, so the shortened text is only
        // required to end in the word itself.
        EXPECT_TRUE(shown.endsWith(c.shortened ? "copied" : " copied")) << shown.toStdString();
        // The pill with its ring lies within the paper's padding.
        const QRectF paper = f.view->paperRect().adjusted(ReceiptView::kPadding, 0, -ReceiptView::kPadding, 0);
        const QSizeF capsule = toast->capsuleSize();
        // The pill is centred in the toast widget, which may be wider. For a capsule of width w it
        // reaches from centre - w/2 - kRing to centre + w/2 + kRing, hence the ring is subtracted
        // once on the left and added twice to the width.
        const QRectF pill(QPointF(toast->geometry().center().x() - capsule.width() / 2 - views::CopyToast::kRing,
                                  toast->geometry().top()),
                          QSizeF(capsule.width() + 2 * views::CopyToast::kRing, capsule.height()));
        EXPECT_TRUE(paper.contains(pill)) << pill.left() << " " << pill.right();
        EXPECT_GE(toast->geometry().left(), paper.left());
        EXPECT_LE(toast->geometry().right(), paper.right());
        // Every character drawn is a whole one: the text fits its pill.
        EXPECT_LE(QFontMetricsF(views::CopyToast::font()).horizontalAdvance(shown),
                  capsule.width() - 2 * views::CopyToast::kTextInset + 0.01);
    }
}

TEST(ReceiptCopy, ShortcutCopiesTheShownDayWhileTheWindowIsActive) {
    // A day other than today, so the text that is copied proves that the shutcut takes the day on
    // show.
    Fixture f(fixedDemoDay("2026-12-10"));
    f.view->show();
    f.view->activateWindow();
    // A window shortcut fires only in the active window, so the test stops here if the window does
    // not become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.view.get()));
    QTest::keyClick(f.view.get(), Qt::Key_C, Qt::ShiftModifier | views::commandModifier());
    ASSERT_EQ(f.harness.clipboard.size(), 1u);
    EXPECT_TRUE(f.harness.clipboard.back().startsWith("Thu, Dec 10 2026")) << f.harness.clipboard.back().toStdString();
    EXPECT_EQ(f.model->copied(), QString("Day copied"));
}

// ------------------------------------------------------------------ middle

TEST(ReceiptMiddle, HeightLimitFollowsTheScreen) {
    // A height of 875 gives 575, which is 300 less. Taking the same 300 from 600 would leave 300,
    // yet 320 is expected, so a low screen is not cut by the full amount. Without a known screen
    // height the limit is 600.
    EXPECT_EQ(views::middleHeightLimit(875.0), 575);
    EXPECT_EQ(views::middleHeightLimit(600.0), 320);
    EXPECT_EQ(views::middleHeightLimit(std::nullopt), 600);
}

TEST(ReceiptMiddle, LongDayScrollsFadesAndMakesRowsAsTheyComeIntoView) {
    ReceiptView::Options options;
    options.middleLimit = 320;
    Fixture f(dayWith(kToday, {{"alpha", 150}, {"beta", 150}}), options);
    EXPECT_TRUE(f.view->isScrolling());
    EXPECT_FALSE(f.child("bottomFade")->isHidden());
    const auto* scroll = f.child<QScrollArea>("middleScroll");
    EXPECT_EQ(scroll->height(), 320);

    views::ProjectList* list = f.view->projectList();
    // Headings are entries too: 150 + 150 lines and 2 headings make 302.
    EXPECT_EQ(list->entryCount(), 302);
    const int early = list->builtRowCount();
    EXPECT_GT(early, 10);
    EXPECT_LT(early, 100) << "rows far below the fold were made up front";

    // Moving the bar must build the rows that come into view right away, as no events are
    // processed before the next check.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    EXPECT_GT(list->builtRowCount(), early);
    // builtRowCount() includes headings, so both kinds of widget are added up. The sum also shows
    // that the built widgets can be found by name.
    EXPECT_EQ(f.rows().size() + f.headings().size(), list->builtRowCount());

    // The receipt's height is the same as for any other day taller than the
    // limit; a short day gets no scroll area and no fade.
    const int tall = f.view->sizeHint().height();
    // 400 lines against 300: both exceed the limit of 320 pixels, so the height must come out the
    // same.
    f.harness.days["2026-12-14"] = dayWith("2026-12-14", {{"gamma", 400}});
    f.model->load("2026-12-14");
    f.settle();
    EXPECT_EQ(f.view->sizeHint().height(), tall);
    f.harness.days["2026-12-13"] = dayWith("2026-12-13", {{"delta", 2}});
    f.model->load("2026-12-13");
    f.settle();
    EXPECT_FALSE(f.view->isScrolling());
    EXPECT_TRUE(f.child("bottomFade")->isHidden());
    EXPECT_LT(f.view->sizeHint().height(), tall);
}

TEST(ReceiptMiddle, TheSameDayReadAgainKeepsItsScrollPositionAndAnotherDayStartsAtTheTop) {
    ReceiptView::Options options;
    options.middleLimit = 320;
    Fixture f(dayWith(kToday, {{"alpha", 150}, {"beta", 150}}), options);
    auto* scroll = f.child<QScrollArea>("middleScroll");
    scroll->verticalScrollBar()->setValue(900);
    // A scroll bar clamps its value to its range, so this makes sure that 900 was really reached
    // before the test relies on it.
    ASSERT_EQ(scroll->verticalScrollBar()->value(), 900);

    // Today read again with one more line, as while Claude Code writes.
    f.harness.days[kToday] = dayWith(kToday, {{"alpha", 151}, {"beta", 150}});
    // Without an argument, load() reads the shown day again. The extra line brings the entries to
    // 151 + 150 + 2 = 303.
    f.model->load();
    f.settle();
    EXPECT_EQ(f.view->projectList()->entryCount(), 303);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 900);
    EXPECT_FALSE(f.view->isPrinting());

    f.harness.days["2026-12-14"] = dayWith("2026-12-14", {{"gamma", 400}});
    f.model->load("2026-12-14");
    f.settle();
    // This day has more lines than the last one, so 900 would still be a valid position; the 0
    // comes from starting at the top and not from clamping.
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
}

TEST(ReceiptMiddle, SizeFollowsTheContent) {
    Fixture f(Day::empty(kToday));
    QSignalSpy sizes(f.view.get(), &ReceiptView::sizeHintChanged);
    const QSize empty = f.view->sizeHint();
    EXPECT_EQ(empty.width(), 404);
    f.harness.days["2026-12-14"] = fixedDemoDay("2026-12-14");
    f.model->load("2026-12-14");
    f.settle();
    EXPECT_EQ(f.view->sizeHint().width(), 404);
    EXPECT_GT(f.view->sizeHint().height(), empty.height());
    // One change of day reports one new size, with the final size as its argument, so a window
    // that follows the signal resizes once.
    EXPECT_EQ(sizes.count(), 1);
    EXPECT_EQ(sizes.at(0).at(0).toSize(), f.view->sizeHint());
}

TEST(ReceiptContent, ANoteUnderTheRuleOnlyWhenSomeOfTheDayIsFromThePromptHistory) {
    Day partly = fixedDemoDay();
    partly.activity.promptHistorySessions = 2;
    Fixture f(fixedDemoDay());
    // Kept as the baseline: the note must add height when it appears and give back exactly that
    // height when it goes.
    const QSize without = f.view->sizeHint();
    auto* note = f.child<TextUnit>("promptHistoryNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isHidden());

    // The same content under another date, so that the note is the only reason for the paper to
    // grow.
    f.harness.days["2026-12-14"] = [&] {
        Day d = partly;
        d.date = "2026-12-14";
        return d;
    }();
    f.model->load("2026-12-14");
    f.settle();
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), "Some of this day comes from the prompt history only");
    // Between the rule and the first project, and the paper grows by it.
    const auto headings = f.headings();
    ASSERT_FALSE(headings.empty());
    QWidget* date = f.child("shownDate");
    ASSERT_NE(date, nullptr);
    EXPECT_GT(note->y(), date->y() + date->height());
    // The note and the headings may have different parents, so both positions are mapped to the
    // view before they are compared.
    EXPECT_LT(note->mapTo(f.view.get(), QPoint()).y() + note->height(),
              headings.front()->mapTo(f.view.get(), QPoint()).y());
    EXPECT_GT(f.view->sizeHint().height(), without.height());
    EXPECT_EQ(note->shownLines().size(), 1);

    f.model->load(kToday);
    f.settle();
    EXPECT_TRUE(note->isHidden());
    EXPECT_EQ(f.view->sizeHint(), without);
}

// The history could not be used: the day, read from the live files, stands
// as it is, and a line under the rule says so, with the reason as its
// tooltip; the next load that goes well takes it away.
TEST(ReceiptContent, ANoteWhenTheHistoryCouldNotBeUsedAndTheDayStands) {
    Fixture f(fixedDemoDay());
    const size_t rowsBefore = f.rows().size();
    const QSize without = f.view->sizeHint();
    auto* note = f.child<TextUnit>("historyProblemNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isHidden());

    const std::string problem = "history folder /home/ann/sync/tovik cannot be read (Not a directory)";
    // Notes are kept by date like the days, and the next load of that date brings the note along.
    f.harness.notes[kToday] = problem;
    f.model->load(kToday);
    f.settle();
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), "History not used: read from the transcripts alone");
    EXPECT_EQ(note->toolTip().toStdString(), problem);
    EXPECT_EQ(f.rows().size(), rowsBefore) << "the day is shown as it was read";
    EXPECT_EQ(note->shownLines().size(), 1);
    EXPECT_GT(f.view->sizeHint().height(), without.height());
    const auto headings = f.headings();
    ASSERT_FALSE(headings.empty());
    EXPECT_LT(note->mapTo(f.view.get(), QPoint()).y() + note->height(),
              headings.front()->mapTo(f.view.get(), QPoint()).y());

    // On an empty day too, above the empty state.
    f.harness.notes["2026-12-14"] = problem;
    f.model->load("2026-12-14");
    f.settle();
    EXPECT_FALSE(note->isHidden());

    // Clearing removes the notes of both dates, but the view changes only with the load that
    // follows.
    f.harness.notes.clear();
    f.model->load(kToday);
    f.settle();
    EXPECT_TRUE(note->isHidden());
    EXPECT_EQ(f.view->sizeHint(), without);
}

// --------------------------------------------------------------- print-out

TEST(ReceiptPrint, NewDateWithWorkPrintsOnceAndIsRemembered) {
    Fixture f(fixedDemoDay(kToday));
    // Records today as already printed, so that the step back goes to a date that differs from the
    // stored one.
    model::settings::write(*f.settings, model::settings::lastPrintedDay, kToday);
    f.harness.days["2026-12-14"] = fixedDemoDay("2026-12-14");

    f.model->step(-1);
    EXPECT_TRUE(f.view->isPrinting());
    EXPECT_LT(f.view->revealed(), 0.5);
    // Checked while the paper is still coming out: the date is stored when printing starts, not
    // when it ends.
    EXPECT_EQ(model::settings::read(*f.settings, model::settings::lastPrintedDay).toString(), "2026-12-14");
    // The timeout is part of the check, as the whole print-out has to be over within 950 ms.
    QTRY_COMPARE_WITH_TIMEOUT(f.view->revealed(), 1.0, 950);
    f.settle();

    // Back to today prints again: only the last printed date is kept.
    f.model->step(+1);
    EXPECT_TRUE(f.view->isPrinting());
    QTRY_COMPARE_WITH_TIMEOUT(f.view->revealed(), 1.0, 950);
    f.settle();

    // Showing the same date again does not.
    f.model->load();
    EXPECT_FALSE(f.view->isPrinting());
    EXPECT_EQ(f.view->revealed(), 1.0);
    f.settle();
}

TEST(ReceiptPrint, OnlyTheNewDayComesOutAndTheSizeSettlesOnce) {
    // Today is short; the day before has far more lines.
    Fixture f(dayWith(kToday, {{"alpha", 1}}));
    model::settings::write(*f.settings, model::settings::lastPrintedDay, kToday);
    f.harness.days["2026-12-14"] = dayWith("2026-12-14", {{"beta", 6}, {"gamma", 5}});
    f.view->show();
    const QSize before = f.view->sizeHint();
    QSignalSpy sizes(f.view.get(), &ReceiptView::sizeHintChanged);

    // While the new day is still being read, nothing of the old one shows.
    f.harness.holdLoads = true;
    f.model->step(-1);
    EXPECT_TRUE(f.view->isPrinting());
    // Long enough for an animation to have visibly begun, so a value still at 0.0 shows that the
    // paper waits for the load.
    QTest::qWait(150);
    EXPECT_EQ(f.view->revealed(), 0.0);
    EXPECT_EQ(sizes.count(), 0);

    // Every frame with paper out shows the new day, at its final size.
    bool oldDayShown = false;
    int sizeChangesWhileOut = 0;
    // Samples every 2 ms, much finer than the animation, to catch a frame in which paper is out
    // while the model still holds the old day.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (f.view->revealed() > 0 && f.model->day().date != "2026-12-14") oldDayShown = true;
    });
    QObject::connect(f.view.get(), &ReceiptView::sizeHintChanged, [&] {
        if (f.view->revealed() > 0) ++sizeChangesWhileOut;
    });
    watch.start(2);
    f.harness.holdLoads = false;
    // More time than a bare print-out gets, because the released load has to finish first.
    QTRY_COMPARE_WITH_TIMEOUT(f.view->revealed(), 1.0, 1500);
    watch.stop();
    f.settle();
    EXPECT_FALSE(oldDayShown);
    EXPECT_EQ(sizeChangesWhileOut, 0);
    // The single size change must fall while no paper is out, which the counter above confirms
    // with its 0.
    EXPECT_EQ(sizes.count(), 1);
    EXPECT_GT(f.view->sizeHint().height(), before.height());
}

TEST(ReceiptPrint, WhenNotToPrint) {
    struct Case {
        const char* what;
        bool leavingEmptyDay;
        bool animate;
        bool reduceMotion;
    };
    // Each case has one reason not to print and is otherwise set up to do so: the first leaves an
    // empty day, the second turns animation off in the options, the third asks for reduced motion
    // through the environment.
    for (const Case& c : {Case{"leaving a day without work", true, true, false},
                          Case{"still image", false, false, false},
                          Case{"reduced motion", false, true, true}}) {
        SCOPED_TRACE(c.what);
        // Set before the fixture is built, so it is in place whether the view reads it when
        // created or when stepping.
        if (c.reduceMotion) qputenv("TOVIK_REDUCE_MOTION", "1");
        ReceiptView::Options options;
        options.animateReveal = c.animate;
        Fixture f(c.leavingEmptyDay ? Day::empty(kToday) : fixedDemoDay(kToday), options);
        f.harness.days["2026-12-14"] = fixedDemoDay("2026-12-14");
        f.model->step(-1);
        EXPECT_FALSE(f.view->isPrinting());
        EXPECT_EQ(f.view->revealed(), 1.0);
        // A day that was shown without printing is not recorded as printed.
        EXPECT_EQ(model::settings::read(*f.settings, model::settings::lastPrintedDay).toString(), "");
        f.settle();
        // The environment belongs to the whole process, so the variable is removed again or later
        // tests would not animate.
        qunsetenv("TOVIK_REDUCE_MOTION");
    }
}

TEST(ReceiptPrint, FirstShowNeverPrintsTheInitialEmptyDay) {
    Fixture f(Day::empty(kToday));
    f.view->show();
    EXPECT_FALSE(f.view->isPrinting());
    EXPECT_EQ(f.view->revealed(), 1.0);
}

// ---------------------------------------------------------------- schemes

TEST(ReceiptScheme, FollowsTheDesktopUnlessForced) {
    Fixture f(fixedDemoDay());
    // Gives up the light scheme forced by the fixture, so that the view follows the application's
    // palette.
    f.view->setColorScheme(drawing::ColorScheme::unspecified);
    const TextUnit* date = f.child<TextUnit>("shownDate");
    // The palette is shared by the whole program; it is kept here and put back below so that later
    // tests start from the same colours.
    const QPalette original = QApplication::palette();

    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    QApplication::setPalette(dark);
    // The change of palette may reach the view through the event loop, so the scheme is polled and
    // not compared at once.
    QTRY_COMPARE_WITH_TIMEOUT(f.view->colorScheme(), drawing::ColorScheme::dark, 1000);
    EXPECT_EQ(date->color(), drawing::Theme::dark.ink);
    EXPECT_EQ(f.rows().at(0)->bulletRole(), Role::accent);

    QApplication::setPalette(original);
    QTRY_COMPARE_WITH_TIMEOUT(date->color(), drawing::Theme::light.ink, 1000);

    // The application is back on its original palette, so dark ink can now come only from the
    // forced scheme.
    f.view->setColorScheme(drawing::ColorScheme::dark);
    EXPECT_EQ(date->color(), drawing::Theme::dark.ink);
}

// ----------------------------------------------------------------- pictures

// The receipt of the demo day, fully printed, as `tovik --shot --demo`
// writes it. Text may move by a pixel with another FreeType build, so the
// text tolerance applies.
TEST(ReceiptImage, DemoDayInBothSchemes) {
    const Day day = fixedDemoDay("2026-12-15");
    for (const auto& [scheme, name] : {std::pair{drawing::ColorScheme::light, "receipt_light"},
                                       std::pair{drawing::ColorScheme::dark, "receipt_dark"}}) {
        const QImage image = exporting::renderReceipt(day, scheme);
        // The paper is 404 wide with a margin of 28 on both sides, 460 in all. The size is taken
        // in device-independent units, so a picture rendered at a higher pixel ratio gives the
        // same number.
        EXPECT_EQ(image.deviceIndependentSize().width(), 404 + 2 * 28);
        EXPECT_TRUE(testing::matchesGolden(image, name, testing::kTextTolerance));
    }
}

}  // namespace
}  // namespace tovik
