#include "model/tovik_model.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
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

}  // namespace

QThreadPool& TovikModel::loadPool() {
    // Never destroyed: a load still running at exit is left to the system
    // rather than waited for.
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
}

TovikModel::TovikModel(Day day, std::optional<Statement> statement, Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      day_(std::move(day)),
      date_(day_.date),
      statement_(std::move(statement)) {}

TovikModel::~TovikModel() = default;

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
    const int64_t token = ++loadToken_;
    setLoading(true);
    if (!services_.day) return;  // nothing to load from: stays loading
    runInBackground<Day>(
        this, kDayPriority, [extract = services_.day, date = date_] { return extract(date); },
        [token](TovikModel& model, Day day) { model.applyDay(token, std::move(day)); });
}

void TovikModel::applyDay(int64_t token, Day day) {
    if (token != loadToken_) return;  // a newer load is on its way
    day_ = std::move(day);
    emit dayChanged();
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
    if (!services_.statement) return;
    runInBackground<Statement>(
        this, kStatementPriority,
        [extract = services_.statement, from = *from, to] { return extract(from, to); },
        [token](TovikModel& model, Statement statement) {
            model.applyStatement(token, std::move(statement));
        });
}

void TovikModel::applyStatement(int64_t token, Statement statement) {
    if (token != statementToken_) return;
    statement_ = std::move(statement);
    emit statementChanged();
    emit changed();
    setStatementLoading(false);
}

void TovikModel::copy(const QString& text, const QString& label) {
    if (services_.putOnClipboard) services_.putOnClipboard(text);
    setCopied(label);
    // Only this copy's label is cleared: a later copy with another label
    // keeps its own full time.
    QTimer::singleShot(kCopiedMilliseconds, this, [this, label] {
        if (copied_ == label) setCopied(std::nullopt);
    });
}

std::string TovikModel::today() const {
    return services_.today ? services_.today() : extract::todayName();
}

bool TovikModel::isToday() const { return date_ == today(); }

bool TovikModel::canGoForward() const { return date_ < today(); }

}  // namespace tovik::model
