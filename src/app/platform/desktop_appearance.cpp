/*
 * Keeps the desktop's colour scheme in scheme_ and reports when the answer to prefersDark() flips.
 * The constructor subscribes to changes, arranges a read for whenever the portal appears on the
 * bus, and reads once at once if it already runs. Replies and signals alike are decoded by
 * schemeFrom; those that arrive after construction go through take, which decides whether to call
 * the listener.
 */
#include "app/platform/desktop_appearance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>

namespace tovik::app::platform {

namespace {

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr auto kGroup = "org.freedesktop.appearance";
constexpr auto kKey = "color-scheme";
// A running portal answers at once; the first show waits no longer than this.
constexpr int kReadTimeoutMs = 500;

}  // namespace

DesktopAppearance::DesktopAppearance(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the scheme stays at noPreference.
    if (!bus.isConnected()) return;
    // Subscribed before the first read, so that a switch made in between is not lost.
    bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                       QString::fromLatin1(kSettingsInterface), QStringLiteral("Read"));
    read << QString::fromLatin1(kGroup) << QString::fromLatin1(kKey);
    // Never started for this: a portal that runs is asked before the
    // receipt is first drawn, so it opens in the desktop's style; one that
    // comes later (started by the desktop, or for the hot key) is asked when
    // it comes.
    read.setAutoStartService(false);
    auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(kPortalService), bus,
                                            QDBusServiceWatcher::WatchForRegistration, this);
    // Asynchronous, unlike the read below, because the event loop may be running by now and must
    // not be held up.
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this, read] {
        auto* call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(read, kReadTimeoutMs), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            const QDBusMessage reply = done->reply();
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                take(schemeFrom(reply.arguments().first()));
        });
    });
    const QDBusReply<bool> running = bus.interface()->isServiceRegistered(QString::fromLatin1(kPortalService));
    if (!running.isValid() || !running.value()) return;
    const QDBusMessage reply = bus.call(read, QDBus::Block, kReadTimeoutMs);
    // Set directly rather than through take: no listener can be registered before the constructor
    // returns.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        scheme_ = schemeFrom(reply.arguments().first());
}

DesktopAppearance::Scheme DesktopAppearance::schemeFrom(const QVariant& value) {
    QVariant inner = value;
    // Unwraps at most three layers, which covers the extra variant and still ends on any input.
    for (int depth = 0; depth < 3 && inner.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        inner = inner.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = inner.toUInt(&ok);
    // A number beyond the known values, such as 3, counts as no preference instead of becoming an
    // invalid enum value.
    if (!ok || number > static_cast<uint>(Scheme::preferLight)) return Scheme::noPreference;
    return static_cast<Scheme>(number);
}

void DesktopAppearance::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != QLatin1String(kGroup) || key != QLatin1String(kKey)) return;
    take(schemeFrom(value.variant()));
}

void DesktopAppearance::take(Scheme scheme) {
    const bool wasDark = prefersDark();
    scheme_ = scheme;
    // Going from noPreference to preferLight changes scheme_ but not prefersDark(), so the
    // listener is not called.
    if (prefersDark() != wasDark && changed_) changed_();
}

}  // namespace tovik::app::platform
