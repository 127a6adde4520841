#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "records/records.h"

// The one observable object behind every window: the shown date and its day,
// the week's statement, the loading flags and the copy feedback. Extraction
// runs on Qt's global thread pool; results come back to the main thread and
// are used only while they belong to the latest load.
class QThreadPool;

namespace tovik::model {

// What a running load sees of the model, and what it has to say besides
// its result. Shared between the model (main thread) and the load.
struct LoadControl {
    // Set on the main thread once the result can no longer be used (a load
    // of another date took its place, the model is gone, the program
    // quits): the load may end early with whatever it has.
    std::atomic<bool> stop{false};
    // Written by the load before it ends, read on the main thread with its
    // result: something the user must be told about that result.
    std::string notice;
    // Likewise, something to say beside a result that stands as it is (the
    // history could not be used: the day is read from the live files).
    std::string note;

    bool stopped() const { return stop.load(std::memory_order_relaxed); }
};

// What the model needs from the outside world, so tests can control it.
struct Services {
    // The day of a day name, and the statement of a range; run off the main
    // thread, so they must not touch the model.
    std::function<Day(const std::string& date, LoadControl& control)> day;
    std::function<Statement(const std::string& from, const std::string& to, LoadControl& control)> statement;
    // Today's day name, asked for at every use.
    std::function<std::string()> today;
    // Replaces the clipboard's content by one plain text.
    std::function<void(const QString& text)> putOnClipboard;

    // The transcripts, the clock and the desktop's clipboard.
    static Services system();
};

class TovikModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool statementLoading READ statementLoading NOTIFY statementLoadingChanged)
    Q_PROPERTY(QString copied READ copiedText NOTIFY copiedChanged)
    Q_PROPERTY(QString date READ dateText NOTIFY dateChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(QString note READ note NOTIFY noteChanged)

public:
    // How long a copy's feedback label stays up.
    static constexpr int kCopiedMilliseconds = 1600;
    // Queue priorities on the thread pool: a day the user is looking at goes
    // before the dashboard's statement.
    static constexpr int kDayPriority = 1;
    static constexpr int kStatementPriority = 0;

    // Today's empty day; nothing is loaded until `load` is called.
    explicit TovikModel(Services services = Services::system(), QObject* parent = nullptr);
    // Fixed data, for still images: the day's date is shown.
    TovikModel(Day day, std::optional<Statement> statement,
               Services services = Services::system(), QObject* parent = nullptr);
    ~TovikModel() override;

    const Day& day() const { return day_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& copied() const { return copied_; }
    QString copiedText() const { return copied_.value_or(QString()); }
    const std::string& date() const { return date_; }
    QString dateText() const { return QString::fromStdString(date_); }
    const std::optional<Statement>& statement() const { return statement_; }
    bool statementLoading() const { return statementLoading_; }
    int64_t loadToken() const { return loadToken_; }
    int64_t statementToken() const { return statementToken_; }
    // Whether `day` is the result of a load of the shown date (and not the
    // empty day of a model that has read nothing yet, or the previous
    // date's day while the shown one loads).
    bool hasDayOfDate() const { return day_.date == date_ && dayLoaded_; }
    // What the user must be told about the shown day (the list of hidden
    // projects could not be read, so nothing is shown); empty when all is
    // well.
    const QString& notice() const { return notice_; }
    // Said beside the shown day, which stands: empty when all went well.
    const QString& note() const { return note_; }

    // Loads the shown date again unless its day was read less than
    // `maxAgeMs` ago (or is being read): showing the panel again and again
    // does not read the same day over and over.
    void loadIfOlderThan(qint64 maxAgeMs);

    // Shows `date` when given and loads the shown date in the background.
    // A load of the same date that is still running is not started again:
    // its result is the one wanted. A running load of another date is told
    // to stop, since its result can no longer be used.
    void load(std::optional<std::string> date = std::nullopt);
    // Shows the date `days` away and loads it; never moves past today, and
    // does nothing when the shown date is not a date.
    void step(int days);
    // Loads the statement of the last `days` days, today included.
    void loadStatement(int days);
    // Puts `text` on the clipboard and shows `label` for 1.6 seconds, or
    // for `milliseconds`.
    void copy(const QString& text, const QString& label, int milliseconds = kCopiedMilliseconds);
    // Shows `label` where a copy's label goes, for `milliseconds`, without
    // touching the clipboard: a short note on the receipt.
    void say(const QString& label, int milliseconds);

    bool isToday() const;
    bool canGoForward() const;

    // The threads the loads run on. Not Qt's global pool: its raster engine
    // splits large fills and image scaling across that pool and waits for
    // them on the main thread, so a day and a statement loading there on a
    // two-core machine would freeze drawing until they finish.
    static QThreadPool& loadPool();

    // Tells this model's running loads to stop; their results are dropped.
    void stopLoads();
    // Tells every model's loads to stop and waits up to `waitMs` for the
    // load threads to end (the program is quitting). Whether they did.
    static bool stopAllLoadsAndWait(int waitMs);

signals:
    void dayChanged();
    void isLoadingChanged();
    void copiedChanged();
    void dateChanged();
    void statementChanged();
    void statementLoadingChanged();
    void noticeChanged();
    void noteChanged();
    // Any of the above; views that redraw wholesale listen to this one.
    void changed();

private:
    std::string today() const;
    void setDate(const std::string& date);
    void setLoading(bool loading);
    void setStatementLoading(bool loading);
    void setCopied(std::optional<QString> label);
    void applyDay(int64_t token, Day day, const std::string& notice, const std::string& note);
    void applyStatement(int64_t token, Statement statement);

    // The latest day load while it runs.
    struct RunningLoad {
        std::string date;
        std::shared_ptr<LoadControl> control;
    };

    Services services_;
    Day day_;
    bool isLoading_ = false;
    std::optional<QString> copied_;
    std::string date_;
    std::optional<Statement> statement_;
    bool statementLoading_ = false;
    int64_t loadToken_ = 0;
    int64_t statementToken_ = 0;
    bool dayLoaded_ = false;
    // Since the shown day was applied (invalid before the first load).
    QElapsedTimer dayAge_;
    QString notice_;
    QString note_;
    std::optional<RunningLoad> dayLoad_;
    std::shared_ptr<LoadControl> statementLoad_;
};

}  // namespace tovik::model
