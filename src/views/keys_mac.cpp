#include <QKeySequence>

#include "views/look.h"

namespace tovik::views {

// Qt's Control modifier is the Command key on macOS.
Qt::KeyboardModifier commandModifier() { return Qt::ControlModifier; }

// Option, Control, Command and C, in the order the menu bar writes them.
QString hotKeyText() { return QStringLiteral("\u2325\u2303\u2318C"); }

QString keyText(QKeyCombination key) { return QKeySequence(key).toString(QKeySequence::NativeText); }

}  // namespace tovik::views
