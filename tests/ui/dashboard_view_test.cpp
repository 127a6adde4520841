/*
 * Drives a dashboard widget through its model and checks the figures, rows, messages and layout it
 * ends up with, then compares rendered pictures with stored ones. A harness supplies the model's
 * services, so a test decides what a load returns and whether loads are held back, and can count
 * the loads and read the clipboard. Loads run on a thread pool and hand their results in through
 * the event queue, so a test has to settle after showing the view or changing the date, before it
 * reads anything.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

#include "demo/demo_data.h"
#include "export/export_images.h"
#include "golden.h"
#include "model_harness.h"
#include "model/tovik_model.h"
#include "output/text_output.h"
#include "../support/record_builders.h"
#include "views/dashboard_view.h"

// The dashboard driven through its model and read back by object names.
namespace tovik {
namespace {

using model::Services;
using model::TovikModel;
using views::DashboardView;
using views::FigureTile;
using views::ProjectBar;
using views::ProjectRow;
using views::StatementRow;
using views::TextUnit;

using testing::fixedDemoDay;
using testing::kToday;

Project projectWith(const std::string& name, int items, int64_t tokensOut) {
    std::vector<WorkItem> lines;
    for (int i = 0; i < items; ++i) lines.push_back(testing::makeItem(name + " line " + std::to_string(i)));
    Activity activity;
    activity.tokensOut = tokensOut;
    return testing::makeProject(name, std::move(lines), activity);
}

Day dayOf(const std::string& date, std::vector<Project> projects) {
    Day day = Day::empty(date);
    // Must run before the move below, which takes the contents of `projects` and would leave
    // nothing to merge.
    for (Project& p : projects) day.activity.mergeFrom(p.activity);
    day.projects = std::move(projects);
    return day;
}

struct Harness : testing::ModelHarness {
    Harness() : ModelHarness(kToday) {}
};

// Members are destroyed in reverse order: first the view, which holds a plain pointer to the
// model, then the model, which uses the harness's services. Reordering them would leave one of
// them pointing at a destroyed object.
struct Fixture {
    Harness harness;
    std::unique_ptr<TovikModel> model;
    std::unique_ptr<DashboardView> view;

    // A model already holding `day` (and `statement`, when given).
    explicit Fixture(const Day& day, std::optional<Statement> statement = std::nullopt) {
        // Loads held back here must not take every thread of the loads'
        // pool, or later loads would queue behind them.
        QThreadPool* pool = &model::TovikModel::loadPool();
        // Only raises the limit: a pool allowing 4 threads goes to 8, one allowing 16 keeps its
        // 16.
        pool->setMaxThreadCount(std::max(pool->maxThreadCount(), 8));
        // The harness gets the same day and statement as the model, so a reload of that date
        // brings back what is already shown. Tests may still change both afterwards, since a load
        // takes them from the harness when it runs.
        harness.days[day.date] = day;
        harness.statement = statement;
        model = std::make_unique<TovikModel>(day, statement, harness.services());
        view = std::make_unique<DashboardView>(model.get());
        view->setColorScheme(drawing::ColorScheme::light);
    }

    // Appearing can itself start loads, for a day without projects or a missing statement, so this
    // settles before the test reads anything.
    void show() {
        view->show();
        settle();
    }
    // Lets the loads that are not held back finish and hand in their results.
    void settle() {
        // Held loads would not finish, so waiting for them would only use up the five seconds. A
        // test that releases them must clear `holdLoads` before it calls this.
        if (!harness.holdLoads) model::TovikModel::loadPool().waitForDone(5000);
        // The first pass delivers the results posted by the pool's threads; the second handles
        // events which that delivery posted in turn.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    template <typename T = QWidget>
    T* child(const char* name) const {
        // Both the name and the type T must match. A miss records a failure but does not stop the
        // test, and the null is passed on, which is why tile() and copyShown() check the pointer
        // again.
        T* found = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString tile(const char* name) const {
        FigureTile* found = child<FigureTile>(name);
        return found != nullptr ? found->value() : QString();
    }
    // Children of a kind, top to bottom.
    template <typename T>
    QList<T*> inOrder(const char* name) const {
        QList<T*> found = view->findChildren<T*>(QString::fromLatin1(name));
        // Positions are mapped into the view because y() alone is relative to each widget's own
        // parent. findChildren follows the object tree, which need not be the order on screen.
        std::sort(found.begin(), found.end(), [this](QWidget* a, QWidget* b) {
            return a->mapTo(view.get(), QPoint()).y() < b->mapTo(view.get(), QPoint()).y();
        });
        return found;
    }
    // An empty result means no message is showing, whether the box is missing, hidden or has no
    // text in it. isHidden() looks at the box's own flag, so this also works before the view is
    // first shown, when isVisible() would be false for everything.
    QString message(const char* box) const {
        QWidget* found = view->findChild<QWidget*>(QString::fromLatin1(box));
        if (found == nullptr || found->isHidden()) return QString();
        auto* text = found->findChild<TextUnit*>(QStringLiteral("messageText"));
        return text != nullptr ? text->text() : QString();
    }
    bool copyShown() const {
        auto* button = child<QAbstractButton>("copyStatementButton");
        // Asks whether the button would be visible if the view were, so a hidden parent inside the
        // view counts but the view's own state does not.
        return button != nullptr && button->isVisibleTo(view.get());
    }
};

// ------------------------------------------------------------- short counts

TEST(ShortCount, TableOfCounts) {
    // Halves of a thousand go to the even neighbour: 1.5 and 2.5 both give 2K, 3.5 gives 4K. The
    // unit is picked from the unrounded count, so 999999 stays in thousands as 1000K although it
    // rounds up to a million.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0"},         {-5, "-5"},         {999, "999"},         {1000, "1K"},
        {1499, "1K"},     {1500, "2K"},       {2500, "2K"},         {3500, "4K"},
        {412000, "412K"}, {999499, "999K"},   {999999, "1000K"},    {1000000, "1.0M"},
        {1260000, "1.3M"}, {2000000, "2.0M"}, {1960000, "2.0M"},    {123456789, "123.5M"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(views::shortCount(count), QString::fromLatin1(text)) << count;
}

// --------------------------------------------------------------------- day

TEST(DashboardDay, DemoDayFiguresRowsAndBars) {
    Fixture f(fixedDemoDay());
    f.show();
    EXPECT_EQ(f.child<TextUnit>("shownDate")->text(), "Tue, Dec 15 2026");
    EXPECT_EQ(f.tile("dayTokens"), "2.0M");  // 1 960 000 output tokens
    EXPECT_EQ(f.tile("dayFiles"), "18");
    EXPECT_EQ(f.tile("dayEdits"), "115");  // 111 edits and 4 writes
    EXPECT_EQ(f.tile("dayCommands"), "252");
    EXPECT_EQ(f.tile("dayProjects"), "4");

    const QList<ProjectRow*> rows = f.inOrder<ProjectRow>("projectRow");
    ASSERT_EQ(rows.size(), 4);
    // Rows are not sorted by tokens: the busiest project, checkout-flow, comes second.
    const char* names[] = {"api-gateway", "checkout-flow", "docs-site", "infra"};
    const char* items[] = {"3 items", "2 items", "1 item", "1 item"};
    const char* tokens[] = {"833K", "857K", "174K", "96K"};
    // The labels are rounded, but the 1e-9 tolerance below holds the bars to exact shares, 833000
    // / 857000 ≈ 0.972 for the first. The four token figures add up to the 1960K behind the day's
    // tile.
    const double share[] = {833.0 / 857, 1, 174.0 / 857, 96.0 / 857};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i]->name(), names[i]);
        EXPECT_EQ(rows[i]->itemsUnit()->text(), items[i]);
        EXPECT_EQ(rows[i]->tokensUnit()->text(), tokens[i]);
        // The bar spans the row; its fill is the project's share of the
        // busiest project (checkout-flow).
        const ProjectBar* bar = rows[i]->bar();
        EXPECT_EQ(bar->width(), rows[i]->width());
        EXPECT_NEAR(bar->fillWidth() / bar->width(), share[i], 1e-9) << names[i];
    }
    EXPECT_EQ(rows[0]->width(), DashboardView::kWidth - 2 * DashboardView::kPadding);
    EXPECT_EQ(f.message("dayMessage"), "");
}

TEST(DashboardDay, BarsAgainstTheBusiestProject) {
    Fixture f(dayOf(kToday, {projectWith("big", 2, 10000), projectWith("half", 1, 5000),
                             projectWith("idle", 1, 0)}));
    f.show();
    const QList<ProjectRow*> rows = f.inOrder<ProjectRow>("projectRow");
    ASSERT_EQ(rows.size(), 3);
    const qreal w = rows[0]->bar()->width();
    EXPECT_DOUBLE_EQ(rows[0]->bar()->fillWidth(), w);
    EXPECT_DOUBLE_EQ(rows[1]->bar()->fillWidth(), w / 2);
    // A project without tokens has a share of 0 but still gets a stub of a bar.
    EXPECT_DOUBLE_EQ(rows[2]->bar()->fillWidth(), ProjectBar::kMinimumFill);
    EXPECT_EQ(rows[0]->itemsUnit()->text(), "2 items");
    EXPECT_EQ(rows[1]->itemsUnit()->text(), "1 item");

    // With the busiest below 2 tokens the scale is 1: one token fills it.
    EXPECT_DOUBLE_EQ(ProjectBar::fillWidth(1, 1, 300), 300);
    // The scale of at least 1 also keeps this from dividing 0 by 0: the share is 0 and the minimum
    // fill of 2 remains.
    EXPECT_DOUBLE_EQ(ProjectBar::fillWidth(0, 0, 300), 2);
    EXPECT_DOUBLE_EQ(ProjectBar::fillWidth(1, 3, 300), 100);
}

TEST(DashboardDay, TilesShareTheirRowEqually) {
    Fixture f(fixedDemoDay(), demo::demoStatement());
    f.show();
    for (const char* row : {"dayFigures", "statementFigures"}) {
        auto* tiles = f.child<views::TileRow>(row);
        ASSERT_NE(tiles, nullptr);
        const auto& list = tiles->tiles();
        ASSERT_GE(list.size(), 4u);
        EXPECT_EQ(tiles->width(), DashboardView::kWidth - 2 * DashboardView::kPadding);
        // Widths are whole pixels, so a row that does not divide evenly leaves some tiles a pixel
        // wider than others.
        for (const FigureTile* t : list) EXPECT_NEAR(t->width(), list.front()->width(), 1) << row;
        EXPECT_EQ(list.front()->x(), 0);
        // QRect::right() is the last pixel inside the rectangle, x + width - 1, so one is added to
        // get the edge.
        EXPECT_EQ(list.back()->geometry().right() + 1, tiles->width());
        for (size_t i = 1; i < list.size(); ++i)
            EXPECT_NEAR(list[i]->x() - (list[i - 1]->geometry().right() + 1), 10, 1) << row;
    }
}

TEST(DashboardDay, EmptyDaySaysWhetherItIsStillReading) {
    Fixture f(Day::empty(kToday));
    // Has to be set before show(), which starts the reload; otherwise the load would finish inside
    // settle() and the reading message would be gone.
    f.harness.holdLoads = true;
    f.show();  // appearing with no projects reloads the shown day
    EXPECT_TRUE(f.model->isLoading());
    EXPECT_EQ(f.message("dayMessage"), "Reading transcripts…");
    for (const char* tile : {"dayTokens", "dayFiles", "dayEdits", "dayCommands", "dayProjects"})
        EXPECT_EQ(f.tile(tile), "0") << tile;
    EXPECT_TRUE(f.inOrder<ProjectRow>("projectRow").isEmpty());
    f.harness.holdLoads = false;
    f.settle();
    EXPECT_FALSE(f.model->isLoading());
    // The reload returned the same empty day, so only the end of loading changes the message.
    EXPECT_EQ(f.message("dayMessage"), "Nothing logged yet today.");
    const auto& hours = f.child<views::HourStrip>("hourStrip")->hours();
    EXPECT_TRUE(std::all_of(hours.begin(), hours.end(), [](int64_t h) { return h == 0; }));
}

TEST(DashboardDay, FollowsTheDateTheReceiptStepsTo) {
    Fixture f(fixedDemoDay());
    // Added after the model was built, which works because the day is fetched only when the model
    // steps to it.
    f.harness.days["2026-12-14"] = dayOf("2026-12-14", {projectWith("yesterday", 1, 1500)});
    f.show();
    f.model->step(-1);
    f.settle();
    EXPECT_EQ(f.child<TextUnit>("shownDate")->text(), "Mon, Dec 14 2026");
    // 1500 tokens, rounded half to even.
    EXPECT_EQ(f.tile("dayTokens"), "2K");
    EXPECT_EQ(f.tile("dayProjects"), "1");
    const QList<ProjectRow*> rows = f.inOrder<ProjectRow>("projectRow");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->name(), "yesterday");
    EXPECT_EQ(rows[0]->itemsUnit()->text(), "1 item");
}

// --------------------------------------------------------------- statement

TEST(DashboardStatement, FirstShowingBuildsItThenKeepsIt) {
    Fixture f(fixedDemoDay());
    f.harness.statement = demo::demoStatement();
    f.harness.holdLoads = true;
    // Read before the view has been shown, so no statement load has been asked for yet and the box
    // holds its placeholder.
    EXPECT_EQ(f.message("statementMessage"), "\u2014");
    EXPECT_FALSE(f.copyShown());
    f.show();
    EXPECT_EQ(f.harness.dayLoads, 0);  // the day has projects: no reload
    EXPECT_EQ(f.message("statementMessage"), "Building statement…");
    EXPECT_FALSE(f.copyShown());

    f.harness.holdLoads = false;
    f.settle();
    EXPECT_EQ(f.harness.statementLoads, 1);
    EXPECT_EQ(f.message("statementMessage"), "");
    EXPECT_TRUE(f.copyShown());
    EXPECT_EQ(f.tile("weekActiveDays"), "4");
    EXPECT_EQ(f.tile("weekTokens"), "7.8M");  // four demo days of 1 960 000
    // Four days of 115 edits, the sum the day's tile shows.
    EXPECT_EQ(f.tile("weekEdits"), "460");
    // A project seen on several days counts once.
    EXPECT_EQ(f.tile("weekProjects"), "4");
    const QList<StatementRow*> rows = f.inOrder<StatementRow>("statementRow");
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0]->name(), "api-gateway");
    EXPECT_EQ(rows[0]->count(), "3");

    // Shown again: the statement stays as it was loaded.
    f.view->hide();
    // The view is hidden first because showing a visible widget again does nothing and would not
    // test a second appearance.
    f.show();
    EXPECT_EQ(f.harness.statementLoads, 1);
    EXPECT_TRUE(f.copyShown());
}

TEST(DashboardNotes, TheDayAndTheWeekSayWhenSomeOfThemIsFromThePromptHistory) {
    Statement week = demo::demoStatement();
    {
        Fixture f(fixedDemoDay(), week);
        f.show();
        EXPECT_EQ(f.message("dayPromptHistoryNote"), "");
        EXPECT_EQ(f.message("statementPromptHistoryNote"), "");
    }
    Day partly = fixedDemoDay();
    // One session from the prompt history is enough to bring up the note.
    partly.activity.promptHistorySessions = 1;
    week.activity.promptHistorySessions = 3;
    Fixture f(partly, week);
    f.show();
    EXPECT_EQ(f.message("dayPromptHistoryNote"), "Some of this day comes from Claude Code\u2019s prompt history only.");
    EXPECT_EQ(f.message("statementPromptHistoryNote"),
              "Some of these days come from Claude Code\u2019s prompt history only.");
    // After the day's rows and the week's rows.
    const QList<ProjectRow*> rows = f.inOrder<ProjectRow>("projectRow");
    ASSERT_FALSE(rows.empty());
    QWidget* note = f.child("dayPromptHistoryNote");
    ASSERT_NE(note, nullptr);
    // Mapped into the view, since the note and the rows may have different parents.
    EXPECT_GT(note->mapTo(f.view.get(), QPoint()).y(), rows.back()->mapTo(f.view.get(), QPoint()).y());
}

TEST(DashboardStatement, ListsTheFirstEightGroups) {
    // Twelve projects with 1 to 12 lines: the groups run from the most
    // lines down, so the rows are p11 to p04.
    std::vector<Project> projects;
    for (int i = 0; i < 12; ++i) {
        char name[8];
        // The zero padding makes the names sort as text in the same order as the numbers.
        std::snprintf(name, sizeof name, "p%02d", i);
        projects.push_back(projectWith(name, i + 1, 100));
    }
    Day day = dayOf("2026-12-14", projects);
    Statement statement{"2026-12-09", kToday, {day}, day.activity};
    Fixture f(fixedDemoDay(), statement);
    f.show();
    const QList<StatementRow*> rows = f.inOrder<StatementRow>("statementRow");
    ASSERT_EQ(rows.size(), 8);
    // Row 0 is p11 with 12 lines and row 7 is p04 with 5; p03 and below are left out.
    for (int i = 0; i < 8; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "p%02d", 11 - i);
        EXPECT_EQ(rows[i]->name(), name);
        EXPECT_EQ(rows[i]->count(), QString::number(12 - i));
    }
    // The tile counts all twelve projects, not just the eight listed.
    EXPECT_EQ(f.tile("weekProjects"), "12");
    EXPECT_EQ(f.tile("weekActiveDays"), "1");
    // A statement handed to the model at the start is used as it is, without a load.
    EXPECT_EQ(f.harness.statementLoads, 0);
}

TEST(DashboardStatement, CopyPutsThePlainStatementOnTheClipboard) {
    const Statement statement = demo::demoStatement();
    Fixture f(fixedDemoDay(), statement);
    f.show();
    ASSERT_TRUE(f.copyShown());
    auto* button = f.child<QAbstractButton>("copyStatementButton");
    EXPECT_EQ(button->accessibleName(), "Copy the 7-day statement");
    QTest::mouseClick(button, Qt::LeftButton);
    // Exactly one entry, so a click that copied twice would fail too.
    ASSERT_EQ(f.harness.clipboard.size(), 1u);
    EXPECT_EQ(f.harness.clipboard[0], QString::fromStdString(output::statementText(statement, false)));
    EXPECT_EQ(f.model->copiedText(), "Statement copied");
}

// ------------------------------------------------------------------ layout

TEST(DashboardLayout, FixedPageThatScrollsWithAnIndicator) {
    Fixture f(fixedDemoDay(), demo::demoStatement());
    f.show();
    EXPECT_EQ(f.view->size(), QSize(460, 580));
    // The demo day and statement are a little taller than the page.
    QScrollBar* bar = f.view->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    auto* indicator = f.child<views::ScrollIndicator>("scrollIndicator");
    EXPECT_TRUE(indicator->isVisible());
    bar->setValue(bar->maximum());
    // The indicator has to follow a move made on the scroll bar itself.
    EXPECT_EQ(indicator->value(), bar->maximum());
    EXPECT_LE(indicator->handleRect().bottom(), indicator->height());
    // Nothing is cut at the trailing edge: the last statement row ends inside
    // the page's padding.
    const QList<StatementRow*> rows = f.inOrder<StatementRow>("statementRow");
    ASSERT_FALSE(rows.isEmpty());
    // Measured in the viewport while scrolled to the end, which the next checks rely on: at the
    // top this row would lie lower by the scrolled distance.
    const QRect last(rows.back()->mapTo(f.view->viewport(), QPoint()), rows.back()->size());
    EXPECT_LE(last.bottom(), f.view->viewport()->height() - DashboardView::kPadding);
    EXPECT_LE(last.right(), 460 - DashboardView::kPadding);
}

// ----------------------------------------------------------------- pictures

// The demo dashboard as `tovik --shot --dash --demo` writes it. Text may move
// by a pixel with another FreeType build, so up to 2 % of the pixels may
// differ by more than 2 in a channel (the text tolerance).
TEST(DashboardImage, DemoDashboardInBothSchemes) {
    const Day day = fixedDemoDay();
    const Statement statement = demo::demoStatement();
    for (const auto& [scheme, name] : {std::pair{drawing::ColorScheme::light, "dashboard_light"},
                                       std::pair{drawing::ColorScheme::dark, "dashboard_dark"}}) {
        const QImage image = exporting::renderDashboard(day, statement, scheme);
        // The size is in device-independent pixels, so it holds at any scale factor of the image.
        EXPECT_EQ(image.deviceIndependentSize(), QSizeF(460, 580));
        const drawing::Theme::Palette& palette = drawing::Theme::palette(scheme);
        // Two points in the page's margin, near the top and bottom left, must match the scheme's
        // surface colour exactly, without the tolerance the picture comparison allows.
        EXPECT_EQ(QColor(image.pixel(0, 0)), palette.surface);
        EXPECT_EQ(QColor(image.pixel(10, image.height() - 10)), palette.surface);
        EXPECT_TRUE(testing::matchesGolden(image, name, testing::kTextTolerance));
    }
}

}  // namespace
}  // namespace tovik
