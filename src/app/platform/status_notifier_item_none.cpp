/*
 * Stubs the tray item: setters discard their arguments, queries give fixed answers and no signal
 * is emitted, so isShown() stays false even after setShown(true).
 */
#include "app/platform/status_notifier_item.h"

// Where no desktop takes StatusNotifierItems, the item is never available
// and Qt's own tray icon serves.
namespace tovik::app::platform {

// Empty, but unique_ptr can delete d_ only where this type is complete, so it must precede the
// destructor.
struct StatusNotifierItem::Private {};

// The menu is ignored and d_ stays null; a method added here must not dereference it.
StatusNotifierItem::StatusNotifierItem(QMenu*, QObject* parent) : QObject(parent) {}
StatusNotifierItem::~StatusNotifierItem() = default;
void StatusNotifierItem::hostsChanged() {}
void StatusNotifierItem::nameOwnerChanged(const QString&, const QString&, const QString&) {}
bool StatusNotifierItem::hostAvailable() const { return false; }
void StatusNotifierItem::setShown(bool) {}
bool StatusNotifierItem::isShown() const { return false; }
QString StatusNotifierItem::serviceName() const { return {}; }
void StatusNotifierItem::setToolTip(const QString&, const QString&) {}
void StatusNotifierItem::setIcon(const QString&, const QString&, const QIcon&) {}
bool StatusNotifierItem::canNotify() { return false; }
bool StatusNotifierItem::notify(const QString&, const QString&, int) { return false; }

}  // namespace tovik::app::platform
