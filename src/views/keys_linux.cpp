#include <QKeySequence>

#include "views/look.h"

namespace tovik::views {

// The Command key of the shortcuts is the Super (Meta) key here.
Qt::KeyboardModifier commandModifier() { return Qt::MetaModifier; }

QString hotKeyText() {
    return keyText(QKeyCombination(Qt::ControlModifier | Qt::AltModifier | commandModifier(), Qt::Key_C));
}

QString keyText(QKeyCombination key) {
    // Qt's own text ("Meta+Ctrl+Alt+C") follows no desktop's manuals; this
    // is the order the README and the desktops' key settings use.
    QString text;
    const Qt::KeyboardModifiers held = key.keyboardModifiers();
    for (const auto& [modifier, name] : {std::pair{Qt::ControlModifier, "Control-"}, std::pair{Qt::AltModifier, "Alt-"},
                                         std::pair{Qt::ShiftModifier, "Shift-"}, std::pair{Qt::MetaModifier, "Super-"}})
        if (held & modifier) text += QLatin1String(name);
    return text + QKeySequence(key.key()).toString(QKeySequence::PortableText);
}

}  // namespace tovik::views
