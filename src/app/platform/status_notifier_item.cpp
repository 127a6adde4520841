/*
 * Shows a menu as a tray item on the session bus: one exported object answers for the icon and
 * tooltip, another for the menu, and a watcher service tells tray hosts where to find them. The
 * adaptors and the menu's event filter share one private state, which they reach through a plain
 * pointer. Showing the item exports both objects, claims a bus name and then registers with the
 * watcher; hiding it undoes this. A change in the menu passes from the event filter to a single
 * delayed layout announcement, hosts fetch the layout in answer, and their clicks come back as ids
 * that are looked up in the live menu. Whether a host exists is worked out from the watcher's own
 * answer and from the host names seen on the bus. The notification calls at the end use none of
 * this state.
 */
#include "app/platform/status_notifier_item.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEvent>
#include <QHash>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QtEndian>
#include <unistd.h>

namespace tovik::app::platform {

// One picture of an icon: width, height and ARGB32 pixels in network order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    // Four bytes a pixel, row after row with no padding, so the length is width * height * 4: a 16
    // by 16 picture takes 1024 bytes.
    QByteArray pixels;
};
using SniPixmaps = QList<SniPixmap>;

// Goes over the bus as (sa(iiay)ss). The stream operators below write the fields in this order, so
// the order is part of the protocol.
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString text;
};

// A menu item with its properties and, for the root, its children.
struct MenuLayout {
    // 0 is the root; the menu's items count from 1.
    int id = 0;
    // Holds what differs from the protocol's defaults. An item without "enabled" or "visible" is
    // enabled and visible.
    QVariantMap properties;
    QList<MenuLayout> children;
};

struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

// Names the properties of one item that went back to their defaults, as (ias). The signature of
// ItemsPropertiesUpdated needs the type.
struct MenuRemovedProperties {
    int id = 0;
    QStringList names;
};
using MenuRemovedPropertiesList = QList<MenuRemovedProperties>;

}  // namespace tovik::app::platform

// The macro specialises a Qt template, so it has to stand outside the namespace, and before the
// first use of these types as metatypes.
Q_DECLARE_METATYPE(tovik::app::platform::SniPixmap)
Q_DECLARE_METATYPE(tovik::app::platform::SniToolTip)
Q_DECLARE_METATYPE(tovik::app::platform::MenuLayout)
Q_DECLARE_METATYPE(tovik::app::platform::MenuItemProperties)
Q_DECLARE_METATYPE(tovik::app::platform::MenuRemovedProperties)

using namespace tovik::app::platform;

// These operators sit in the global namespace, where argument-dependent lookup finds them through
// QDBusArgument. Each pair must read and write the same fields in the same order, since that order
// gives the D-Bus signature, here (iiay).
QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.pixels;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.pixels;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}
// Written as (ia{sv}av). A D-Bus signature can't contain itself, so each child is wrapped in a
// variant rather than nested as a plain structure.
QDBusArgument& operator<<(QDBusArgument& argument, const MenuLayout& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    // The element type is given explicitly so that an item without children still writes a
    // well-formed empty array of variants.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const MenuLayout& child : item.children) argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}
// Unwraps each child from its variant and reads it with this same operator, down to items whose
// array is empty. Children are appended, so the item passed in should start without any.
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuLayout& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        item.children.push_back(qdbus_cast<MenuLayout>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const MenuItemProperties& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuItemProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const MenuRemovedProperties& item) {
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuRemovedProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

namespace tovik::app::platform {

namespace {

constexpr auto kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr auto kWatcherPath = "/StatusNotifierWatcher";
constexpr auto kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr auto kItemPath = "/StatusNotifierItem";
// ItemAdaptor::menu() announces this path and setShown() exports the menu there; both must use the
// same one.
constexpr auto kMenuPath = "/MenuBar";
constexpr auto kNotificationsService = "org.freedesktop.Notifications";
// Each host owns a bus name that starts with this, so hosts can be followed by comparing prefixes.
constexpr auto kHostPrefix = "org.kde.StatusNotifierHost-";

// Runs its body once per process, through the static's initialiser, however many items are made.
// Element types come before the lists and structures that hold them, because the signature of a
// container is built from that of its elements.
void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<MenuLayout>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        qDBusRegisterMetaType<MenuRemovedProperties>();
        qDBusRegisterMetaType<MenuRemovedPropertiesList>();
        // The type of the "shortcut" property that propertiesOf() puts into a variant.
        qDBusRegisterMetaType<QList<QStringList>>();
        // The adaptors' signatures name the lists by these names.
        qRegisterMetaType<SniPixmaps>("tovik::app::platform::SniPixmaps");
        qRegisterMetaType<MenuItemPropertiesList>("tovik::app::platform::MenuItemPropertiesList");
        qRegisterMetaType<MenuRemovedPropertiesList>("tovik::app::platform::MenuRemovedPropertiesList");
        return true;
    }();
    (void)done;
}

// Renders the icon at several sizes so that a host can pick the one nearest its panel. A null icon
// gives an empty list.
SniPixmaps pixmapsOf(const QIcon& icon) {
    SniPixmaps pixmaps;
    if (icon.isNull()) return pixmaps;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) continue;
        // The size is taken from the image, not from the request: QIcon may return a smaller
        // picture than it was asked for, and the header must agree with the bytes.
        SniPixmap pixmap{image.width(), image.height(), {}};
        pixmap.pixels.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<quint32*>(pixmap.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            // The protocol wants the bytes in the order A, R, G, B on any machine. The pixel
            // 0x80FF0000 becomes 80 FF 00 00, where a little-endian machine would otherwise store
            // 00 00 FF 80.
            for (int x = 0; x < image.width(); ++x) *out++ = qToBigEndian(line[x]);
        }
        pixmaps.push_back(pixmap);
    }
    return pixmaps;
}

// dbusmenu's names of the keys, in the order Tovik writes them.
QStringList shortcutNames(const QKeySequence& keys) {
    QStringList names;
    if (keys.isEmpty()) return names;
    // Just the first combination of a sequence is used. Ctrl+Shift+Q gives "Control", "Shift",
    // "Q".
    const QKeyCombination key = keys[0];
    const Qt::KeyboardModifiers held = key.keyboardModifiers();
    if (held & Qt::ControlModifier) names << QStringLiteral("Control");
    if (held & Qt::AltModifier) names << QStringLiteral("Alt");
    if (held & Qt::ShiftModifier) names << QStringLiteral("Shift");
    if (held & Qt::MetaModifier) names << QStringLiteral("Super");
    // The key is turned into text without its modifiers, which are already in the list.
    // PortableText keeps the name the same in every language.
    names << QKeySequence(key.key()).toString(QKeySequence::PortableText);
    return names;
}

}  // namespace

class ItemAdaptor;
class MenuAdaptor;

// State shared by the item, its two adaptors and the menu's event filter. Timers and pending calls
// that capture it use the item as their context object, so they are dropped when the item is
// destroyed.
struct StatusNotifierItem::Private {
    StatusNotifierItem* item = nullptr;
    // The menu may be deleted before the item. The pointer then turns null, and the code that uses
    // it tests for that first.
    QPointer<QMenu> menu;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusServiceWatcher* watcher = nullptr;
    // What the application asked for. It can be true while onBus is false, when there is no
    // session bus or a registration failed.
    bool shown = false;
    // Both objects are exported and the service name is owned. Registration with the watcher and
    // layout announcements depend on it.
    bool onBus = false;
    bool hostAvailable = false;
    QString service;
    QString toolTipTitle;
    QString toolTipText;
    QString iconName;
    QString iconThemePath;
    // Filled when iconName is empty; setIcon() keeps one or the other.
    SniPixmaps pixmaps;
    ItemAdaptor* itemAdaptor = nullptr;
    MenuAdaptor* menuAdaptor = nullptr;
    QObject* itemObject = nullptr;
    QObject* menuObject = nullptr;
    // Stable ids of the menu's items: an event for a removed item finds none.
    QHash<QAction*, int> ids;
    // Starts at 1 because 0 means the root in the menu protocol. It only goes up, so a late event
    // for a removed item doesn't hit one that was added afterwards under a new number.
    int nextId = 1;
    // Sent with each layout and each announcement, which lets a host tell whether the layout it
    // holds is the current one.
    uint revision = 1;
    // True from the first change of a burst until its announcement goes out.
    bool layoutPending = false;
    // Cleared by AboutToShow() before it lets the application update the menu, set by
    // menuChanged(), then returned to the host.
    bool changedSinceShown = false;
    // The watcher (its unique name) the item was last registered with, or
    // is being: one registration per watcher, unless the watcher drops the
    // item while it is shown.
    QString registeredWith;
    // GNOME's AppIndicator extension drops an item now and then as it sets
    // it up (when its news of the item's bus name comes after the item's
    // properties, it clears them and gives up), which left the top bar
    // without Tovik's icon after the extension restarted, as it does at
    // every unlock of the screen. The item is registered again, a few times
    // at most for one watcher.
    int registeredAgain = 0;
    static constexpr int kRegisterAgainAtMost = 5;
    static constexpr int kRegisterAgainAfterMs = 200;

    // The hosts' own names on the bus. A watcher may go on saying a host is
    // registered after the host has gone (kded's does): once hosts have
    // been seen by name, one of them must be there.
    QSet<QString> hostNames;
    // Stays true once set. Until a host name has been seen, hostNamed() is true and the watcher's
    // word is enough; after that, an empty hostNames means no host, whatever the watcher says.
    bool hostNamesSeen = false;
    bool hostNamed() const { return !hostNamesSeen || !hostNames.isEmpty(); }

    void askHost();
    void setHost(bool available);
    void registerWithWatcher();
    int idOf(QAction* action);
    QAction* actionOf(int id) const;
    QVariantMap propertiesOf(QAction* action);
    MenuLayout layout();
    void menuChanged();
};

// org.kde.StatusNotifierItem
class ItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(tovik::app::platform::SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(tovik::app::platform::SniPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(tovik::app::platform::SniPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(tovik::app::platform::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // The adaptor becomes a child of the exported object: it is exported along with it and deleted
    // with it.
    ItemAdaptor(QObject* object, StatusNotifierItem::Private* d) : QDBusAbstractAdaptor(object), d_(d) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("tovik"); }
    QString title() const { return QStringLiteral("Tovik"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    // The getters read the shared state at the time of the call, so a setter has to store its new
    // values before it emits the matching signal.
    QString iconThemePath() const { return d_->iconThemePath; }
    QString iconName() const { return d_->iconName; }
    SniPixmaps iconPixmap() const { return d_->pixmaps; }
    QString empty() const { return {}; }
    SniPixmaps noPixmaps() const { return {}; }
    // Carries either the icon's name or its pixmaps, never both, in the same way as the item
    // itself.
    SniToolTip toolTip() const { return {d_->iconName, d_->iconName.isEmpty() ? d_->pixmaps : SniPixmaps(), d_->toolTipTitle, d_->toolTipText}; }
    // The host opens the exported menu on any click, at the icon.
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QString::fromLatin1(kMenuPath)); }

public slots:
    // The menu is the item's only action: a host that asks for another is
    // told there is none, and opens the exported menu at the icon, as it
    // does for items that offer nothing but a menu.
    void Activate(int x, int y, const QDBusMessage& message) {
        (void)x;
        (void)y;
        // Stops Qt from sending its automatic empty reply, so the error below is the one answer
        // the host gets.
        message.setDelayedReply(true);
        d_->bus.send(message.createErrorReply(QDBusError::NotSupported,
                                              QStringLiteral("Tovik's item is its menu (ItemIsMenu)")));
    }
    void ContextMenu(int x, int y) { emit d_->item->contextMenuRequested(QPoint(x, y)); }
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}

signals:
    // Emitting one of these on the adaptor sends it over the bus. Those without an argument tell
    // the host to read the matching property again.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    void NewIconThemePath(const QString& path);
    void NewMenu();

private:
    StatusNotifierItem::Private* d_;
};

// com.canonical.dbusmenu
class MenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    MenuAdaptor(QObject* object, StatusNotifierItem::Private* d) : QDBusAbstractAdaptor(object), d_(d) {}

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // Parent 0 marks the whole menu as changed, so callers need not work out which item it was.
    // The revision must be raised before this is called.
    void layoutUpdated() { emit LayoutUpdated(d_->revision, 0); }

public slots:
    // Returns the revision, with the layout as second output argument. The menu has one level, so
    // depth is ignored, and items come with all their properties. Parent 0 gives the root with its
    // children; the id of a child gives that child alone.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   tovik::app::platform::MenuLayout& layout) {
        (void)recursionDepth;
        (void)propertyNames;
        const MenuLayout whole = d_->layout();
        if (parentId == 0) {
            layout = whole;
        } else {
            // The answer for an id that is no longer in the menu: an item with that id and nothing
            // in it.
            layout = MenuLayout{parentId, {}, {}};
            for (const MenuLayout& child : whole.children)
                if (child.id == parentId) layout = child;
        }
        return d_->revision;
    }
    // Answers in the order of the ids asked for and leaves out those that match no item, so the
    // list may be shorter than the request.
    tovik::app::platform::MenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                                    const QStringList& propertyNames) {
        MenuItemPropertiesList list;
        for (int id : ids) {
            QVariantMap properties;
            if (id == 0) properties = d_->layout().properties;
            else if (QAction* action = d_->actionOf(id)) properties = d_->propertiesOf(action);
            else continue;
            // An empty list of names asks for all properties. Otherwise the rest are removed:
            // asking for "label" on a disabled item drops its "enabled" entry.
            if (!propertyNames.isEmpty())
                for (auto it = properties.begin(); it != properties.end();)
                    it = propertyNames.contains(it.key()) ? std::next(it) : properties.erase(it);
            list.push_back({id, properties});
        }
        return list;
    }
    QDBusVariant GetProperty(int id, const QString& name) {
        QAction* action = d_->actionOf(id);
        return QDBusVariant(action != nullptr ? d_->propertiesOf(action).value(name) : QVariant());
    }
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp) {
        (void)data;
        (void)timestamp;
        if (id == 0 && eventId == QLatin1String("opened")) {
            // The host draws the menu itself and the QMenu isn't opened, so its signal is emitted
            // by hand to let the application bring the items up to date.
            if (d_->menu) emit d_->menu->aboutToShow();
            return;
        }
        if (eventId != QLatin1String("clicked")) return;
        QAction* action = d_->actionOf(id);
        // The host may act on an old layout: the item can have been removed or disabled since it
        // was drawn. The trigger below uses the action as context, so nothing happens if it is
        // deleted before the timer fires.
        if (action == nullptr || !action->isEnabled() || action->isSeparator()) return;
        // After the host's menu has gone, as a click in Tovik's own would.
        QTimer::singleShot(0, action, &QAction::trigger);
    }
    // Returns true when the host should fetch the layout again before it opens the menu. This
    // works because the menu's action events reach the event filter synchronously: what a directly
    // connected slot adds or changes during aboutToShow() has set the flag by the time it is read.
    bool AboutToShow(int id) {
        if (id != 0 || !d_->menu) return false;
        d_->changedSinceShown = false;
        emit d_->menu->aboutToShow();
        return d_->changedSinceShown;
    }
    // The root is the one entry that can need an update, as no item has a submenu here. Ids that
    // match no item go to the second output; known items are passed over silently.
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        QList<int> updates;
        for (int id : ids) {
            if (id == 0) {
                if (AboutToShow(0)) updates.push_back(0);
            } else if (d_->actionOf(id) == nullptr) {
                idErrors.push_back(id);
            }
        }
        return updates;
    }

signals:
    void ItemsPropertiesUpdated(const tovik::app::platform::MenuItemPropertiesList& updated,
                                const tovik::app::platform::MenuRemovedPropertiesList& removed);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    StatusNotifierItem::Private* d_;
};

// Follows the menu's items being added, removed and changed.
class MenuWatcher : public QObject {
public:
    MenuWatcher(StatusNotifierItem::Private* d, QObject* parent) : QObject(parent), d_(d) {}

protected:
    // Only observes: the event is passed on, so the menu still handles it as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::ActionAdded:
            case QEvent::ActionRemoved:
            case QEvent::ActionChanged: d_->menuChanged(); break;
            default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    StatusNotifierItem::Private* d_;
};

// Gives an action its number the first time it is seen and the same one after that. Three items
// get 1, 2 and 3; if the second is removed and another added, the new one gets 4.
int StatusNotifierItem::Private::idOf(QAction* action) {
    auto found = ids.find(action);
    if (found != ids.end()) return *found;
    const int id = nextId++;
    ids.insert(action, id);
    return id;
}

// Walks the menu's present actions instead of searching the map, whose keys may still point to
// deleted actions until the next clean-up in menuChanged().
QAction* StatusNotifierItem::Private::actionOf(int id) const {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (ids.value(action, -1) == id) return action;
    return nullptr;
}

QVariantMap StatusNotifierItem::Private::propertiesOf(QAction* action) {
    QVariantMap properties;
    // A separator has no label, state or shortcut, so it returns early with its type and, if
    // hidden, its visibility.
    if (action->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        if (!action->isVisible()) properties.insert(QStringLiteral("visible"), false);
        return properties;
    }
    // The text before a tab is the label; after it is the key the menu
    // shows, which goes over as the item's shortcut.
    QString label = action->text().section(QLatin1Char('\t'), 0, 0);
    // A single underscore marks the access key in a dbusmenu label, so real ones are doubled. An
    // action text of "save_as", a tab and "Ctrl+S" gives the label "save__as".
    label.replace(QLatin1Char('_'), QStringLiteral("__"));
    properties.insert(QStringLiteral("label"), label);
    if (!action->isEnabled()) properties.insert(QStringLiteral("enabled"), false);
    if (!action->isVisible()) properties.insert(QStringLiteral("visible"), false);
    if (action->isCheckable()) {
        properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
    }
    // The keys come from the action's own shortcut and aren't parsed from the text after the tab.
    // An action without a shortcut gets no such property.
    const QStringList keys = shortcutNames(action->shortcut());
    // The protocol expects a list of key combinations, each a list of names, hence the outer list
    // with one entry.
    if (!keys.isEmpty()) properties.insert(QStringLiteral("shortcut"), QVariant::fromValue(QList<QStringList>{keys}));
    return properties;
}

// Built afresh from the menu at each call. This is where new items get their ids, so a host has an
// id for whatever it has been shown. Without a menu the root comes back childless.
MenuLayout StatusNotifierItem::Private::layout() {
    MenuLayout root{0, {{QStringLiteral("children-display"), QStringLiteral("submenu")}}, {}};
    if (!menu) return root;
    for (QAction* action : menu->actions()) root.children.push_back({idOf(action), propertiesOf(action), {}});
    return root;
}

void StatusNotifierItem::Private::menuChanged() {
    // Set before the early return: AboutToShow() needs to hear of a change even when an
    // announcement is already waiting.
    changedSinceShown = true;
    if (layoutPending || !onBus) return;
    layoutPending = true;
    // One announcement for a burst of changes.
    QTimer::singleShot(0, item, [this] {
        // Cleared first, so a change that comes after this point queues an announcement of its
        // own. Five items added in one go raise the revision from 1 to 2 and send one signal.
        layoutPending = false;
        ++revision;
        if (menu) {
            // Ids of items no longer in the menu go.
            const QList<QAction*> current = menu->actions();
            for (auto it = ids.begin(); it != ids.end();)
                it = current.contains(it.key()) ? std::next(it) : ids.erase(it);
        }
        // The item may have been hidden between the change and this timer, which leaves no adaptor
        // to announce with.
        if (menuAdaptor != nullptr) menuAdaptor->layoutUpdated();
    });
}

// Asks the watcher without blocking and passes the result to setHost(). A missing bus, an error or
// a timeout counts as no host.
void StatusNotifierItem::Private::askHost() {
    if (!bus.isConnected()) return setHost(false);
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kWatcherService),
                                                      QString::fromLatin1(kWatcherPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QString::fromLatin1(kWatcherInterface) << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* call = new QDBusPendingCallWatcher(bus.asyncCall(get, 5000), item);
    QObject::connect(call, &QDBusPendingCallWatcher::finished, item, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *done;
        // hostNamed() is tested when the reply arrives, so a host that left in the meantime is
        // taken into account.
        setHost(!reply.isError() && reply.value().variant().toBool() && hostNamed());
    });
}

void StatusNotifierItem::Private::setHost(bool available) {
    // Comes before the test for a change on purpose: a new watcher may have replaced the old one
    // while availability stayed true, and it doesn't know the item yet. With the same watcher the
    // call returns early.
    if (available && shown) registerWithWatcher();
    if (available == hostAvailable) return;
    hostAvailable = available;
    emit item->hostAvailabilityChanged(available);
}

void StatusNotifierItem::Private::registerWithWatcher() {
    if (!onBus) return;
    // Resolves the well-known name to the owner's unique one, such as ":1.42". A restarted watcher
    // has a different unique name, and that is how it is told from the one already registered
    // with.
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(QString::fromLatin1(kWatcherService));
    if (!owner.isValid() || owner.value().isEmpty()) return;
    if (owner.value() == registeredWith) return;
    // A different watcher starts with a full count of retries. After itemUnregistered()
    // registeredWith is empty, so the count goes on for a retry with the same watcher.
    if (owner.value() != registeredWith && !registeredWith.isEmpty()) registeredAgain = 0;
    // Stored before the reply arrives, so that further news from the watcher doesn't send a second
    // registration meanwhile.
    registeredWith = owner.value();
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kWatcherService),
                                                       QString::fromLatin1(kWatcherPath),
                                                       QString::fromLatin1(kWatcherInterface),
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << service;
    auto* sent = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), item);
    QObject::connect(sent, &QDBusPendingCallWatcher::finished, item,
                     [this, watcher = owner.value()](QDBusPendingCallWatcher* done) {
                         // The name of the watcher asked is captured, so a late error from one
                         // that has been replaced can't clear the registration with its successor.
                         done->deleteLater();
                         // Refused: the next news from the watcher tries again.
                         if (done->isError() && registeredWith == watcher) registeredWith.clear();
                     });
}

StatusNotifierItem::StatusNotifierItem(QMenu* menu, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>()) {
    // Must come before the adaptors are exported, since Qt needs the signatures of their property
    // and argument types by then.
    registerTypes();
    d_->item = this;
    d_->menu = menu;
    if (menu != nullptr) menu->installEventFilter(new MenuWatcher(d_.get(), this));
    // Without a session bus the object still works as a plain holder of state: hostAvailable()
    // stays false and setShown() exports nothing.
    if (!d_->bus.isConnected()) return;
    // The watcher coming and going (a desktop shell or its tray extension
    // starting and stopping), and hosts registering with it.
    d_->watcher = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), d_->bus,
                                          QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(d_->watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                if (newOwner.isEmpty()) d_->setHost(false);
                else d_->askHost();
            });
    // Subscribing to bus signals takes the slot by its string name, so hostsChanged() must remain
    // a declared slot with this exact signature. The same goes for the two connections below.
    for (const char* change : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        d_->bus.connect(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
                        QString::fromLatin1(kWatcherInterface), QString::fromLatin1(change), this,
                        SLOT(hostsChanged()));
    d_->bus.connect(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
                    QString::fromLatin1(kWatcherInterface), QStringLiteral("StatusNotifierItemUnregistered"), this,
                    SLOT(itemUnregistered(QString)));
    // Hosts coming and going by name.
    d_->bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                    SLOT(nameOwnerChanged(QString, QString, QString)));
    // The names are listed after subscribing to their changes, so a host that starts in between
    // isn't missed. One that is reported twice is held once by the set.
    const QDBusReply<QStringList> names = d_->bus.interface()->registeredServiceNames();
    for (const QString& name : names.value())
        if (name.startsWith(QLatin1String(kHostPrefix))) d_->hostNames.insert(name);
    d_->hostNamesSeen = !d_->hostNames.isEmpty();
    // Known at once: the application decides on its tray at start.
    const QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"))
        << QString::fromLatin1(kWatcherInterface) << QStringLiteral("IsStatusNotifierHostRegistered");
    // The blocking call is made only when the watcher's name is owned, so a desktop without one
    // doesn't hold up the start. It waits two seconds at most, and a failure counts as no host.
    // The field is set directly because nobody can be connected to the signal yet.
    if (d_->bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService))) {
        const QDBusMessage reply = d_->bus.call(get, QDBus::Block, 2000);
        d_->hostAvailable = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                            reply.arguments().first().value<QDBusVariant>().variant().toBool() &&
                            d_->hostNamed();
    }
}

StatusNotifierItem::~StatusNotifierItem() {
    // Takes the item off the bus and deletes the adaptors while the private state they point to
    // still exists.
    setShown(false);
}

void StatusNotifierItem::hostsChanged() {
    d_->askHost();
}

void StatusNotifierItem::itemUnregistered(const QString& item) {
    // Watchers name the item by its bus name, some with its path after it.
    if (!d_->onBus || d_->registeredWith.isEmpty() || item.section(QLatin1Char('/'), 0, 0) != d_->service) return;
    if (d_->registeredAgain >= Private::kRegisterAgainAtMost) return;
    ++d_->registeredAgain;
    // Needed for the retry: registerWithWatcher() returns at once while this still names the
    // present watcher.
    d_->registeredWith.clear();
    QTimer::singleShot(Private::kRegisterAgainAfterMs, this, [this] {
        // The item may have been hidden during the wait.
        if (d_->onBus) d_->registerWithWatcher();
    });
}

void StatusNotifierItem::nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner) {
    (void)oldOwner;
    // The signal comes for each name that changes hands on the bus, so everything but hosts is
    // turned away first.
    if (!name.startsWith(QLatin1String(kHostPrefix))) return;
    if (newOwner.isEmpty()) {
        d_->hostNames.remove(name);
    } else {
        d_->hostNames.insert(name);
        d_->hostNamesSeen = true;
    }
    // Asks again rather than deciding here: the watcher's answer and the set of names must agree.
    // When the last named host leaves, the result is false even if the watcher still reports one.
    d_->askHost();
}

bool StatusNotifierItem::hostAvailable() const {
    return d_->hostAvailable;
}

bool StatusNotifierItem::isShown() const {
    return d_->shown;
}

QString StatusNotifierItem::serviceName() const {
    return d_->onBus ? d_->service : QString();
}

void StatusNotifierItem::setShown(bool shown) {
    if (shown == d_->shown) return;
    // Recorded even without a bus, so isShown() gives the application's wish, not proof that a
    // host displays the item.
    d_->shown = shown;
    if (!d_->bus.isConnected()) return;
    if (shown) {
        d_->itemObject = new QObject(this);
        d_->itemAdaptor = new ItemAdaptor(d_->itemObject, d_.get());
        d_->menuObject = new QObject(this);
        d_->menuAdaptor = new MenuAdaptor(d_->menuObject, d_.get());
        // The process id keeps the names of two running instances apart: process 4242 asks for
        // "org.kde.StatusNotifierItem-4242-1".
        d_->service = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid());
        // The name is claimed last, so whoever sees it appear finds both objects in place. The
        // chain stops at the first failure and leaves onBus false, and registerWithWatcher() then
        // does nothing.
        d_->onBus = d_->bus.registerObject(QString::fromLatin1(kItemPath), d_->itemObject,
                                           QDBusConnection::ExportAdaptors) &&
                    d_->bus.registerObject(QString::fromLatin1(kMenuPath), d_->menuObject,
                                           QDBusConnection::ExportAdaptors) &&
                    d_->bus.registerService(d_->service);
        d_->registerWithWatcher();
    } else {
        d_->registeredWith.clear();
        d_->registeredAgain = 0;
        if (d_->onBus) d_->bus.unregisterService(d_->service);
        // Done whatever onBus says, because a show that failed halfway may have exported one of
        // the objects.
        d_->bus.unregisterObject(QString::fromLatin1(kItemPath));
        d_->bus.unregisterObject(QString::fromLatin1(kMenuPath));
        d_->onBus = false;
        // The adaptors are children of these objects and go with them. Their pointers are cleared
        // below because the setters and the delayed layout announcement test them for null.
        delete d_->itemObject;
        delete d_->menuObject;
        d_->itemObject = d_->menuObject = nullptr;
        d_->itemAdaptor = nullptr;
        d_->menuAdaptor = nullptr;
    }
}

void StatusNotifierItem::setToolTip(const QString& title, const QString& text) {
    // Repeated calls with the same text cause no bus traffic. Texts set while the item is hidden
    // are kept and read by the host once it is shown.
    if (title == d_->toolTipTitle && text == d_->toolTipText) return;
    d_->toolTipTitle = title;
    d_->toolTipText = text;
    if (d_->itemAdaptor != nullptr) emit d_->itemAdaptor->NewToolTip();
}

void StatusNotifierItem::setIcon(const QString& name, const QString& themePath, const QIcon& drawn) {
    d_->iconName = name;
    const bool newPath = themePath != d_->iconThemePath;
    d_->iconThemePath = themePath;
    // A named icon wins, and the drawn one is then not rendered at all. The drawn icon is the
    // fallback for an empty name.
    d_->pixmaps = name.isEmpty() ? pixmapsOf(drawn) : SniPixmaps();
    if (d_->itemAdaptor == nullptr) return;
    // Sent before NewIcon, so the host already has the folder when it looks up the new name.
    if (newPath) emit d_->itemAdaptor->NewIconThemePath(themePath);
    emit d_->itemAdaptor->NewIcon();
}

bool StatusNotifierItem::canNotify() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusConnectionInterface* names = bus.interface();
    // A running daemon is enough. Failing that, one the bus can start on demand will do, since the
    // call in notify() starts it.
    if (names->isServiceRegistered(QString::fromLatin1(kNotificationsService))) return true;
    const QDBusReply<QStringList> activatable = names->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(QString::fromLatin1(kNotificationsService));
}

// True means the request was sent, not that it was displayed: the reply isn't awaited, so a
// refusal by the daemon goes unnoticed.
bool StatusNotifierItem::notify(const QString& title, const QString& body, int milliseconds) {
    if (!canNotify()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kNotificationsService), QStringLiteral("/org/freedesktop/Notifications"),
        QString::fromLatin1(kNotificationsService), QStringLiteral("Notify"));
    // The name the notification is filed under is the program's as people
    // read it; the desktop entry gives the daemon its icon and settings.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("tovik")}};
    // The order and types must match the signature susssasa{sv}i, hence the explicit uint. An id
    // of 0 asks for a new notification instead of replacing an earlier one, and the empty list
    // means no action buttons.
    call << QStringLiteral("Tovik") << uint(0) << QStringLiteral("tovik") << title << body << QStringList() << hints
         << milliseconds;
    bus.asyncCall(call, 5000);
    return true;
}

}  // namespace tovik::app::platform

#include "status_notifier_item.moc"
