#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>
#include <memory>

class QMenu;

namespace tovik::app::platform {

// The tray item as the desktops that draw tray items themselves take it: a
// StatusNotifierItem on the session bus, with its menu exported over
// dbusmenu, so the desktop draws the icon in its own colours and opens the
// menu at the icon. Where the platform has no such desktops the item is never
// available and the application uses Qt's tray icon.
class StatusNotifierItem : public QObject {
    Q_OBJECT

public:
    // `menu` is the menu to export; it must outlive the item.
    explicit StatusNotifierItem(QMenu* menu, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether a desktop shows such items now: a watcher runs and a host has
    // registered with it. Follows the desktop (hostAvailabilityChanged).
    bool hostAvailable() const;
    // Puts the item on the bus and registers it with the watcher (again
    // whenever a new watcher comes), or takes it off.
    void setShown(bool shown);
    bool isShown() const;
    // The bus name the item is registered under; empty while not shown.
    QString serviceName() const;

    void setToolTip(const QString& title, const QString& text);
    // The icon by name, in `themePath` (a folder with the icon in it or an
    // icon theme's root), so that the desktop draws and recolours it as it
    // does its own; with an empty name, `drawn` goes over as pixels.
    void setIcon(const QString& name, const QString& themePath, const QIcon& drawn);

    // Whether a notification service runs (or is started on demand).
    static bool canNotify();
    // Sends a notification from Tovik; false when no service takes them.
    static bool notify(const QString& title, const QString& body, int milliseconds);

signals:
    void hostAvailabilityChanged(bool available);
    // A host that opens no menu itself asked for the menu at this point of
    // the screen.
    void contextMenuRequested(const QPoint& at);

private slots:
    void hostsChanged();
    void itemUnregistered(const QString& item);
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

public:
    struct Private;

private:
    std::unique_ptr<Private> d_;
};

}  // namespace tovik::app::platform
