#include "model/tovik_model.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <set>
#include <utility>

#include "extract/day_names.h"

namespace tovik::model {

namespace {

// Runs `work` on the loads' thread pool and hands its result to `apply` on
// the main thread, unless the model is gone by then. The application object
// is the context of the hand-over: it outlives every model, and it waits for
// the pool's tasks before it goes, so the posted call always has a target.
template <typename Result, typename Work, typename Apply>
void runInBackground(TovikModel* model, int priority, Work work, Apply apply) {
    QPointer<TovikModel> guard(model);
    TovikModel::loadPool().start(
        [guard, work = std::move(work), apply = std::move(apply)]() mutable {
            Result result = work();
            QObject* context = QCoreApplication::instance();
            if (context == nullptr) return;
            QMetaObject::invokeMethod(
                context,
                [guard, apply = std::move(apply), result = std::move(result)]() mutable {
                    if (guard) apply(*guard, std::move(result));
                },
                Qt::QueuedConnection);
        },
        priority);
}

// The models that exist, so that quitting can stop all their loads. Main
// thread only.
std::set<TovikModel*>& liveModels() {
    static std::set<TovikModel*> models;
    return models;
}

}  // namespace

QThreadPool& TovikModel::loadPool() {
    // Never destroyed; quitting stops the loads and waits for its threads
    // to end (stopAllLoadsAndWait).
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(2);
        created->setObjectName(QStringLiteral("tovik-loads"));
        return created;
    }();
    return *pool;
}

TovikModel::TovikModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    date_ = services_.today ? services_.today() : extract::todayName();
    day_ = Day::empty(date_);
    liveModels().insert(this);
}

TovikModel::TovikModel(Day day, std::optional<Statement> statement, Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      day_(std::move(day)),
      date_(day_.date),
      statement_(std::move(statement)),
      dayLoaded_(true) {
    liveModels().insert(this);
}

TovikModel::~TovikModel() {
    stopLoads();
    liveModels().erase(this);
}

void TovikModel::stopLoads() {
    if (dayLoad_) dayLoad_->control->stop = true;
    if (statementLoad_) statementLoad_->stop = true;
}

bool TovikModel::stopAllLoadsAndWait(int waitMs) {
    for (TovikModel* model : liveModels()) model->stopLoads();
    // Waiting also ends the pool's threads, so none is left at exit.
    return loadPool().waitForDone(waitMs);
}

void TovikModel::setDate(const std::string& date) {
    if (date == date_) return;
    date_ = date;
    emit dateChanged();
    emit changed();
}

void TovikModel::setLoading(bool loading) {
    if (loading == isLoading_) return;
    isLoading_ = loading;
    emit isLoadingChanged();
    emit changed();
}

void TovikModel::setStatementLoading(bool loading) {
    if (loading == statementLoading_) return;
    statementLoading_ = loading;
    emit statementLoadingChanged();
    emit changed();
}

void TovikModel::setCopied(std::optional<QString> label) {
    if (label == copied_) return;
    copied_ = std::move(label);
    emit copiedChanged();
    emit changed();
}

void TovikModel::load(std::optional<std::string> date) {
    if (date) setDate(*date);
    // The date's load is running: what it brings is what is wanted.
    if (dayLoad_ && dayLoad_->date == date_) return;
    // Another date's load is running: its result would be dropped.
    if (dayLoad_) dayLoad_->control->stop = true;
    dayLoad_.reset();
    const int64_t token = ++loadToken_;
    setLoading(true);
    if (!services_.day) return;  // nothing to load from: stays loading
    auto control = std::make_shared<LoadControl>();
    dayLoad_ = RunningLoad{date_, control};
    runInBackground<Day>(
        this, kDayPriority, [extract = services_.day, date = date_, control] { return extract(date, *control); },
        [token, control](TovikModel& model, Day day) { model.applyDay(token, std::move(day), control->notice, control->note); });
}

void TovikModel::loadIfOlderThan(qint64 maxAgeMs) {
    if (hasDayOfDate() && dayAge_.isValid() && !dayAge_.hasExpired(maxAgeMs)) return;
    load();
}

void TovikModel::applyDay(int64_t token, Day day, const std::string& notice, const std::string& note) {
    if (token != loadToken_) return;  // a newer load is on its way
    dayLoad_.reset();
    day_ = std::move(day);
    dayLoaded_ = true;
    dayAge_.start();
    const QString noticeText = QString::fromStdString(notice);
    const bool noticeMoved = noticeText != notice_;
    notice_ = noticeText;
    const QString noteText = QString::fromStdString(note);
    const bool noteMoved = noteText != note_;
    note_ = noteText;
    emit dayChanged();
    if (noticeMoved) emit noticeChanged();
    if (noteMoved) emit noteChanged();
    emit changed();
    setLoading(false);
}

void TovikModel::step(int days) {
    const std::optional<std::string> target = extract::addDays(date_, days);
    if (!target) return;
    if (today() < *target) return;  // never a day that has not come yet
    load(*target);
}

void TovikModel::loadStatement(int days) {
    const std::string to = today();
    const std::optional<std::string> from = extract::addDays(to, 1 - static_cast<int64_t>(days));
    if (!from) return;
    const int64_t token = ++statementToken_;
    setStatementLoading(true);
    // Only the newest statement is used: an older one still running stops.
    if (statementLoad_) statementLoad_->stop = true;
    statementLoad_.reset();
    if (!services_.statement) return;
    auto control = std::make_shared<LoadControl>();
    statementLoad_ = control;
    runInBackground<Statement>(
        this, kStatementPriority,
        [extract = services_.statement, from = *from, to, control] { return extract(from, to, *control); },
        [token](TovikModel& model, Statement statement) {
            model.applyStatement(token, std::move(statement));
        });
}

void TovikModel::applyStatement(int64_t token, Statement statement) {
    if (token != statementToken_) return;
    statementLoad_.reset();
    statement_ = std::move(statement);
    emit statementChanged();
    emit changed();
    setStatementLoading(false);
}

void TovikModel::copy(const QString& text, const QString& label, int milliseconds) {
    if (services_.putOnClipboard) services_.putOnClipboard(text);
    say(label, milliseconds);
}

void TovikModel::say(const QString& label, int milliseconds) {
    setCopied(label);
    // Only this label is cleared: a later one keeps its own full time.
    QTimer::singleShot(milliseconds, this, [this, label] {
        if (copied_ == label) setCopied(std::nullopt);
    });
}

std::string TovikModel::today() const {
    return services_.today ? services_.today() : extract::todayName();
}

bool TovikModel::isToday() const { return date_ == today(); }

bool TovikModel::canGoForward() const { return date_ < today(); }

}  // namespace tovik::model
