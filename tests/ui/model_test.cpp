#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "model/tovik_model.h"

using tovik::Day;
using tovik::Statement;
using tovik::model::LoadControl;
using tovik::model::Services;
using tovik::model::TovikModel;

namespace {

constexpr const char* kToday = "2026-12-15";

// Extractions that block until the test opens their gate, so the test decides
// in which order loads finish. Each result is marked with its key so the test
// can tell which load was applied.
class Gates {
public:
    Gates() {
        // Every blocked extraction holds a pool thread; a small machine's
        // default would leave later loads queued behind them.
        QThreadPool* pool = &TovikModel::loadPool();
        pool->setMaxThreadCount(std::max(pool->maxThreadCount(), 8));
    }

    ~Gates() {
        openAll();
        TovikModel::loadPool().waitForDone();
    }

    void open(const std::string& key) {
        std::lock_guard lock(mutex_);
        opened_[key] = true;
        changed_.notify_all();
    }

    void openAll() {
        std::lock_guard lock(mutex_);
        all_ = true;
        changed_.notify_all();
    }

    std::vector<std::string> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

    Services services(std::string today = kToday) {
        Services services;
        services.day = [this](const std::string& date, LoadControl& control) {
            wait(date, &control);
            std::lock_guard lock(mutex_);
            if (!notice_.empty()) control.notice = notice_;
            Day day = Day::empty(date);
            tovik::Project project;
            project.name = "from " + date;
            day.projects.push_back(project);
            return day;
        };
        services.statement = [this](const std::string& from, const std::string& to, LoadControl& control) {
            wait(from + ".." + to, &control);
            Statement statement;
            statement.from = from;
            statement.to = to;
            return statement;
        };
        services.today = [this, today] {
            std::lock_guard lock(mutex_);
            return today_.empty() ? today : today_;
        };
        services.putOnClipboard = [this](const QString& text) { clipboard.push_back(text); };
        return services;
    }

    // Whether the running load of `key` has been told to stop.
    bool stopAsked(const std::string& key) {
        std::lock_guard lock(mutex_);
        const auto found = controls_.find(key);
        return found != controls_.end() && found->second->stopped();
    }

    // Loads end early once told to stop, as the real extraction does.
    std::vector<std::string> endedEarly() {
        std::lock_guard lock(mutex_);
        return endedEarly_;
    }

    // What the day loads say besides their result from now on.
    void setNotice(const std::string& notice) {
        std::lock_guard lock(mutex_);
        notice_ = notice;
    }

    // From now on a load told to stop ends at once, as the real extraction
    // does; otherwise it waits for its gate like any other.
    void endWhenStopped() {
        std::lock_guard lock(mutex_);
        endOnStop_ = true;
    }

    void setToday(const std::string& today) {
        std::lock_guard lock(mutex_);
        today_ = today;
    }

    std::vector<QString> clipboard;

private:
    void wait(const std::string& key, const LoadControl* control = nullptr) {
        std::unique_lock lock(mutex_);
        asked_.push_back(key);
        if (control != nullptr) controls_[key] = control;
        while (!all_ && !opened_[key]) {
            if (endOnStop_ && control != nullptr && control->stopped()) {
                endedEarly_.push_back(key);
                break;
            }
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
        if (control != nullptr) controls_.erase(key);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, bool> opened_;
    std::vector<std::string> asked_;
    std::map<std::string, const LoadControl*> controls_;
    std::vector<std::string> endedEarly_;
    std::string notice_;
    bool endOnStop_ = false;
    std::string today_;
    bool all_ = false;
};

// Lets `busy` tasks of the pool remain blocked and delivers what the others
// handed back to the main thread. A task counts as done only after it has
// posted its result, so once the count has dropped the result is queued.
void settle(int busy) {
    QTRY_COMPARE_WITH_TIMEOUT(TovikModel::loadPool().activeThreadCount(), busy, 5000);
    QCoreApplication::processEvents();
}

std::string shownProject(const TovikModel& model) {
    return model.day().projects.empty() ? std::string() : model.day().projects.front().name;
}

}  // namespace

// Two day loads overlap; whichever finishes first, only the later one is
// used, and the model is loading until that one is in.
TEST(ModelLoads, OnlyTheLatestDayLoadIsUsedWhicheverFinishesFirst) {
    for (const bool laterFinishesFirst : {true, false}) {
        SCOPED_TRACE(laterFinishesFirst ? "later load finishes first" : "earlier load finishes first");
        Gates gates;
        TovikModel model(gates.services());
        QSignalSpy dayChanges(&model, &TovikModel::dayChanged);

        model.load("2026-12-10");
        model.load("2026-12-11");
        EXPECT_EQ(model.date(), "2026-12-11");  // the new date shows at once
        EXPECT_TRUE(model.isLoading());
        EXPECT_EQ(model.loadToken(), 2);
        EXPECT_TRUE(model.day().projects.empty());  // the old day stays meanwhile

        const std::string first = laterFinishesFirst ? "2026-12-11" : "2026-12-10";
        const std::string second = laterFinishesFirst ? "2026-12-10" : "2026-12-11";
        gates.open(first);
        settle(1);
        if (laterFinishesFirst) {
            EXPECT_EQ(shownProject(model), "from 2026-12-11");
            EXPECT_FALSE(model.isLoading());
        } else {
            EXPECT_TRUE(model.day().projects.empty()) << "a stale day was applied";
            EXPECT_TRUE(model.isLoading()) << "loading ended before the latest load";
        }
        gates.open(second);
        settle(0);
        EXPECT_EQ(shownProject(model), "from 2026-12-11");
        EXPECT_EQ(model.day().date, "2026-12-11");
        EXPECT_FALSE(model.isLoading());
        EXPECT_EQ(dayChanges.count(), 1);
    }
}

TEST(ModelLoads, OnlyTheLatestStatementLoadIsUsedAndDayLoadsAreApart) {
    for (const bool laterFinishesFirst : {true, false}) {
        SCOPED_TRACE(laterFinishesFirst ? "later load finishes first" : "earlier load finishes first");
        Gates gates;
        TovikModel model(gates.services());
        model.loadStatement(7);
        gates.setToday("2026-12-16");  // the clock moves between the two loads
        model.loadStatement(7);
        model.load();  // a day load in between has its own token
        EXPECT_TRUE(model.statementLoading());
        EXPECT_EQ(model.statementToken(), 2);
        EXPECT_EQ(model.loadToken(), 1);

        const std::string older = "2026-12-09..2026-12-15";
        const std::string newer = "2026-12-10..2026-12-16";
        gates.open(model.date());
        settle(2);
        EXPECT_FALSE(model.isLoading());
        EXPECT_TRUE(model.statementLoading());

        gates.open(laterFinishesFirst ? newer : older);
        settle(1);
        if (laterFinishesFirst) {
            ASSERT_TRUE(model.statement().has_value());
            EXPECT_EQ(model.statement()->from, "2026-12-10");
            EXPECT_FALSE(model.statementLoading());
        } else {
            EXPECT_FALSE(model.statement().has_value()) << "a stale statement was applied";
            EXPECT_TRUE(model.statementLoading());
        }
        gates.open(laterFinishesFirst ? older : newer);
        settle(0);
        ASSERT_TRUE(model.statement().has_value());
        EXPECT_EQ(model.statement()->from, "2026-12-10");
        EXPECT_EQ(model.statement()->to, "2026-12-16");
        EXPECT_FALSE(model.statementLoading());
    }
}

TEST(ModelLoads, StatementOfSevenDaysEndsToday) {
    Gates gates;
    gates.openAll();
    TovikModel model(gates.services());
    model.loadStatement(7);
    settle(0);
    EXPECT_EQ(gates.asked(), std::vector<std::string>{"2026-12-09..2026-12-15"});
    model.loadStatement(1);
    settle(0);
    EXPECT_EQ(gates.asked().back(), "2026-12-15..2026-12-15");
}

// A result that comes back after its model is gone goes nowhere (the
// sanitizer build would catch a write into the deleted model), while another
// model's loads go on.
TEST(ModelLoads, ResultsForAModelThatIsGoneAreDropped) {
    Gates gates;
    auto gone = std::make_unique<TovikModel>(gates.services());
    TovikModel kept(gates.services());
    gone->load("2026-12-01");
    gone->loadStatement(7);
    kept.load("2026-12-02");
    gone.reset();
    gates.openAll();
    settle(0);
    EXPECT_EQ(shownProject(kept), "from 2026-12-02");
    EXPECT_FALSE(kept.isLoading());
}

// Showing the panel again and again while a slow day loads must not start
// the same reading over: a load of the date that is already loading is not
// started again, and its result ends the loading.
TEST(ModelLoads, ADateAlreadyLoadingIsNotLoadedAgain) {
    Gates gates;
    TovikModel model(gates.services());
    QSignalSpy dayChanges(&model, &TovikModel::dayChanged);
    for (int press = 0; press < 12; ++press) model.load();
    model.load(kToday);
    EXPECT_EQ(model.loadToken(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!gates.asked().empty(), 5000);
    QTest::qWait(50);
    EXPECT_EQ(gates.asked(), std::vector<std::string>{kToday});
    EXPECT_TRUE(model.isLoading());
    gates.open(kToday);
    settle(0);
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(shownProject(model), std::string("from ") + kToday);
    EXPECT_EQ(dayChanges.count(), 1);
    // Once it is in, the next reload reads again.
    model.load();
    EXPECT_EQ(model.loadToken(), 2);
    settle(0);
    EXPECT_EQ(gates.asked().size(), 2u);
}

// A load whose result can no longer be used is told to stop and ends early;
// going back to its date starts that date afresh.
TEST(ModelLoads, ALoadNoLongerWantedIsStopped) {
    Gates gates;
    gates.endWhenStopped();
    TovikModel model(gates.services());
    model.load("2026-12-10");
    QTRY_VERIFY_WITH_TIMEOUT(!gates.asked().empty(), 5000);
    model.load("2026-12-11");
    QTRY_VERIFY_WITH_TIMEOUT(gates.endedEarly() == std::vector<std::string>{"2026-12-10"}, 5000);
    EXPECT_FALSE(gates.stopAsked("2026-12-11"));
    model.load("2026-12-10");  // back: the stopped load's result is gone, so it is read again
    EXPECT_EQ(model.loadToken(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(gates.endedEarly().size() == 2u, 5000);
    EXPECT_EQ(gates.endedEarly().back(), "2026-12-11");
    gates.open("2026-12-10");
    settle(0);
    EXPECT_EQ(shownProject(model), "from 2026-12-10");
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(gates.asked(), (std::vector<std::string>{"2026-12-10", "2026-12-11", "2026-12-10"}));

    // An older statement load is stopped the same way.
    model.loadStatement(7);
    QTRY_VERIFY_WITH_TIMEOUT(gates.asked().size() == 4u, 5000);
    model.loadStatement(7);
    QTRY_VERIFY_WITH_TIMEOUT(gates.endedEarly().size() == 3u, 5000);
    EXPECT_EQ(gates.endedEarly().back(), "2026-12-09..2026-12-15");
    gates.openAll();
    settle(0);
    EXPECT_FALSE(model.statementLoading());
}

// The reload of a show: only a day older than the given age is read again,
// and not while it is being read.
TEST(ModelLoads, AReloadOnShowReadsOnlyADayOlderThanGiven) {
    Gates gates;
    gates.openAll();
    TovikModel model(gates.services());
    model.loadIfOlderThan(60000);  // nothing read yet
    settle(0);
    EXPECT_EQ(gates.asked().size(), 1u);
    model.loadIfOlderThan(60000);
    EXPECT_EQ(model.loadToken(), 1);
    QTest::qWait(120);
    model.loadIfOlderThan(100);
    EXPECT_EQ(model.loadToken(), 2);
    model.loadIfOlderThan(100);  // being read
    EXPECT_EQ(model.loadToken(), 2);
    settle(0);
    model.step(-1);  // another date: today's day is no longer the one held
    settle(0);
    model.step(+1);
    EXPECT_EQ(model.loadToken(), 4);
    settle(0);
    model.loadIfOlderThan(60000);
    EXPECT_EQ(model.loadToken(), 4);
    EXPECT_EQ(gates.asked().size(), 4u);
}

// Quitting while loads run: every model's loads are told to stop and the
// load threads end within the time given.
TEST(ModelLoads, QuittingStopsTheLoadsAndWaitsForThem) {
    Gates gates;
    gates.endWhenStopped();
    TovikModel first(gates.services());
    auto second = std::make_unique<TovikModel>(gates.services());
    first.load("2026-12-01");
    second->loadStatement(7);
    QTRY_VERIFY_WITH_TIMEOUT(gates.asked().size() == 2u, 5000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(TovikModel::stopAllLoadsAndWait(5000));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(TovikModel::loadPool().activeThreadCount(), 0);
    EXPECT_EQ(gates.endedEarly().size(), 2u);
    // A model that goes away stops its own loads.
    second->load("2026-12-02");
    QTRY_VERIFY_WITH_TIMEOUT(gates.asked().size() == 3u, 5000);
    second.reset();
    QTRY_VERIFY_WITH_TIMEOUT(gates.endedEarly().size() == 3u, 5000);
    QCoreApplication::processEvents();
}

// Whether the shown day is a result for the shown date, so that the view
// can tell "still reading" from "nothing logged"; and the load's notice.
TEST(ModelLoads, TheShownDayIsKnownToBeReadOrNotAndCarriesTheNotice) {
    Gates gates;
    TovikModel model(gates.services());
    EXPECT_FALSE(model.hasDayOfDate());  // the empty day of a model that read nothing
    model.load();
    EXPECT_FALSE(model.hasDayOfDate());
    gates.setNotice("exclude.txt cannot be read");
    gates.open(kToday);
    settle(0);
    EXPECT_TRUE(model.hasDayOfDate());
    EXPECT_EQ(model.notice(), "exclude.txt cannot be read");
    model.step(-1);
    EXPECT_FALSE(model.hasDayOfDate());  // yesterday is loading; today's day is still held
    gates.setNotice("");
    QSignalSpy notices(&model, &TovikModel::noticeChanged);
    gates.open("2026-12-14");
    settle(0);
    EXPECT_TRUE(model.hasDayOfDate());
    EXPECT_TRUE(model.notice().isEmpty());
    EXPECT_EQ(notices.count(), 1);
    // Fixed data counts as read.
    TovikModel still(Day::empty("2026-12-01"), std::nullopt, gates.services());
    EXPECT_TRUE(still.hasDayOfDate());
}

TEST(ModelDates, StartsOnTodayWithTheEmptyDay) {
    Gates gates;
    TovikModel model(gates.services());
    EXPECT_EQ(model.date(), kToday);
    EXPECT_EQ(model.day().date, kToday);
    EXPECT_TRUE(model.day().projects.empty());
    EXPECT_EQ(model.day().from, "--:--");
    EXPECT_FALSE(model.isLoading());
    EXPECT_FALSE(model.copied().has_value());
    EXPECT_FALSE(model.statement().has_value());
    EXPECT_EQ(model.loadToken(), 0);
    EXPECT_TRUE(gates.asked().empty());  // nothing loads by itself
}

TEST(ModelDates, StepNeverPassesToday) {
    struct Case {
        std::string shown;
        int days;
        std::string expected;  // the shown date afterwards
        bool loads;
    };
    const Case cases[] = {
        {"2026-12-15", +1, "2026-12-15", false},  // today: no future days
        {"2026-12-15", -1, "2026-12-14", true},
        {"2026-12-14", +1, "2026-12-15", true},
        {"2026-12-13", +3, "2026-12-13", false},  // would pass today
        {"2026-01-01", -1, "2025-12-31", true},
        {"2024-02-28", +1, "2024-02-29", true},
        {"not a date", -1, "not a date", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown + " by " + std::to_string(c.days));
        Gates gates;
        gates.openAll();
        TovikModel model(Day::empty(c.shown), std::nullopt, gates.services());
        model.step(c.days);
        EXPECT_EQ(model.date(), c.expected);
        EXPECT_EQ(model.loadToken(), c.loads ? 1 : 0);
        settle(0);
        if (c.loads) {
            EXPECT_EQ(model.day().date, c.expected);
        }
    }
}

TEST(ModelDates, StepBackAndForthReturnsToTodayAndFollowsTheClock) {
    Gates gates;
    gates.openAll();
    TovikModel model(gates.services());
    EXPECT_TRUE(model.isToday());
    EXPECT_FALSE(model.canGoForward());
    model.step(-1);
    EXPECT_EQ(model.date(), "2026-12-14");
    EXPECT_FALSE(model.isToday());
    EXPECT_TRUE(model.canGoForward());
    model.step(+1);
    EXPECT_EQ(model.date(), kToday);
    EXPECT_TRUE(model.isToday());
    EXPECT_FALSE(model.canGoForward());
    settle(0);

    // After midnight the shown date is yesterday until someone moves it.
    gates.setToday("2026-12-16");
    EXPECT_FALSE(model.isToday());
    EXPECT_TRUE(model.canGoForward());
    model.step(+1);
    EXPECT_EQ(model.date(), "2026-12-16");
    settle(0);
}

TEST(ModelDates, LoadWithoutADateReloadsTheShownOne) {
    Gates gates;
    gates.openAll();
    TovikModel model(gates.services());
    QSignalSpy dateChanges(&model, &TovikModel::dateChanged);
    model.load();
    settle(0);
    model.load("2026-12-01");
    settle(0);
    model.load();
    settle(0);
    EXPECT_EQ(gates.asked(), (std::vector<std::string>{kToday, "2026-12-01", "2026-12-01"}));
    EXPECT_EQ(dateChanges.count(), 1);
}

// The label goes 1.6 s after its own copy; a copy with another label keeps
// its full time.
TEST(ModelCopy, LabelStaysForItsOwnTimeAfterAnotherLabel) {
    Gates gates;
    TovikModel model(gates.services());
    QElapsedTimer clock;
    clock.start();
    model.copy("day text", "Day copied");
    EXPECT_EQ(model.copied(), QString("Day copied"));
    QTest::qWait(400);
    model.copy("alpha\n", "alpha copied");
    const qint64 secondCopy = clock.elapsed();
    EXPECT_EQ(model.copied(), QString("alpha copied"));
    // The first copy's timer passes without clearing the later label.
    QTest::qWait(1700 - static_cast<int>(secondCopy));
    EXPECT_EQ(model.copied(), QString("alpha copied"));
    QTRY_VERIFY_WITH_TIMEOUT(!model.copied().has_value(), 1500);
    EXPECT_GE(clock.elapsed() - secondCopy, TovikModel::kCopiedMilliseconds - 20);
    EXPECT_EQ(gates.clipboard, (std::vector<QString>{"day text", "alpha\n"}));
}

TEST(ModelCopy, SameLabelTwiceIsClearedByTheFirstTimer) {
    Gates gates;
    TovikModel model(gates.services());
    QSignalSpy copiedChanges(&model, &TovikModel::copiedChanged);
    QElapsedTimer clock;
    clock.start();
    model.copy("one", "Statement copied");
    QTest::qWait(700);
    model.copy("two", "Statement copied");
    QTRY_VERIFY_WITH_TIMEOUT(!model.copied().has_value(), 1500);
    const qint64 cleared = clock.elapsed();
    EXPECT_GE(cleared, TovikModel::kCopiedMilliseconds - 20);
    EXPECT_LT(cleared, TovikModel::kCopiedMilliseconds + 650) << "the second copy's timer cleared it";
    EXPECT_EQ(copiedChanges.count(), 2);  // shown once, cleared once
    EXPECT_EQ(gates.clipboard.back(), "two");
}

TEST(ModelCopy, TheDesktopClipboardGetsThePlainText) {
    Services services = Services::system();
    services.day = nullptr;
    TovikModel model(services);
    model.copy("api-gateway\n  • Fix it\n", "api-gateway copied");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "api-gateway\n  • Fix it\n");
    EXPECT_EQ(model.copied(), QString("api-gateway copied"));
}
