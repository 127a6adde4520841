#pragma once

#include <QKeyCombination>
#include <QString>
#include <optional>

namespace tovik::app {

// The one key a desktop's description names, in the forms desktops write
// keys: "Meta+Ctrl+Alt+C" (KDE and Qt), "<Control><Alt><Super>c" (GTK),
// "Ctrl+Alt+Super+C" (portals), "Control-Alt-Super-C" (Tovik's own).
// Nothing when it names no single key or a modifier it does not know, so
// the caller keeps the desktop's words.
std::optional<QKeyCombination> readKeyDescription(const QString& described);

}  // namespace tovik::app
