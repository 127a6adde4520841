#include <QKeySequence>

#include "views/look.h"

namespace tovik::views {

// The Command key of the shortcuts is the Super (Meta) key here.
Qt::KeyboardModifier commandModifier() { return Qt::MetaModifier; }

QString hotKeyText() {
    return nativeText(QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::AltModifier | commandModifier(), Qt::Key_C)));
}

}  // namespace tovik::views
