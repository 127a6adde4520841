/*
 * Turns a written shortcut into one Qt key with its modifiers. The text is brought to a single
 * form joined by "+" or "-", every part but the last is matched as a modifier, and Qt's own parser
 * reads the last. Whatever fails on the way gives nothing, never a partial result.
 */
#include "app/key_description.h"

#include <QKeySequence>
#include <QRegularExpression>
#include <QStringList>

namespace tovik::app {

std::optional<QKeyCombination> readKeyDescription(const QString& described) {
    QString text = described.trimmed();
    // GTK's accelerators: each modifier in angle brackets, then the key.
    text.replace(QLatin1Char('>'), QLatin1Char('+')).remove(QLatin1Char('<'));
    // "+" and "-" join the parts; a last part of its own is the key itself
    // ("Ctrl++", "Control--").
    QStringList parts = text.split(QRegularExpression(QStringLiteral("[+-]")));
    // "Ctrl++" splits into "Ctrl", "" and "": two empty parts at the end mean the key is the
    // separator itself, taken back from the text's last character. "Ctrl+" leaves only one and is
    // refused below.
    if (parts.size() >= 2 && parts.last().isEmpty() && parts[parts.size() - 2].isEmpty()) {
        parts.removeLast();
        parts.last() = text.right(1);
    }
    if (parts.isEmpty() || parts.last().trimmed().isEmpty()) return std::nullopt;
    Qt::KeyboardModifiers held;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString name = parts[i].trimmed().toLower();
        if (name == u"ctrl" || name == u"control" || name == u"primary") held |= Qt::ControlModifier;
        else if (name == u"alt" || name == u"mod1" || name == u"option") held |= Qt::AltModifier;
        else if (name == u"shift") held |= Qt::ShiftModifier;
        else if (name == u"meta" || name == u"super" || name == u"logo" || name == u"win" || name == u"mod4")
            held |= Qt::MetaModifier;
        else return std::nullopt;
    }
    const QString keyName = parts.last().trimmed();
    const QKeySequence key = QKeySequence::fromString(keyName.size() == 1 ? keyName.toUpper() : keyName,
                                                      QKeySequence::PortableText);
    // A comma can make Qt read several keys, so exactly one is accepted.
    if (key.count() != 1 || key[0].keyboardModifiers() != Qt::NoModifier || key[0].key() == Qt::Key_unknown)
        return std::nullopt;
    return QKeyCombination(held, key[0].key());
}

}  // namespace tovik::app
