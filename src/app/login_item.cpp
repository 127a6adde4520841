/*
 * Keeps the desktop entry that starts the program at login: reports whether it is on, writes or
 * removes it, and keeps it pointing at the right program. The file itself is the only state, read
 * afresh on each call. Writing passes the program's path through two layers of escaping, and
 * reading undoes them in the reverse order. An entry is rewritten on the program's own initiative
 * only when everything in it looks like what is written here; otherwise it is left as it stands.
 */
#include "app/login_item.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <optional>

#include "module/ui_module.h"

namespace tovik::app {

LoginItem::LoginItem(QString path, QString executable)
    : path_(std::move(path)), executable_(std::move(executable)) {}

QString LoginItem::defaultPath() {
    // GenericConfigLocation is $XDG_CONFIG_HOME when set, else ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/tovik.desktop");
}

// Needs the QCoreApplication to exist already, since the executable's path is asked of it.
LoginItem LoginItem::forThisProgram() {
    return LoginItem(defaultPath(), QCoreApplication::applicationFilePath());
}

// On means the file can be read and its main group has no Hidden=true, the desktop entry's way of
// saying "treat as deleted". A Hidden key in another group does not count.
bool LoginItem::enabled() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return false;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) continue;
        if (line.left(equals).trimmed() == "Hidden" && line.mid(equals + 1).trimmed() == "true") return false;
    }
    return true;
}

// Exec is a command line and gets quoting as well as escapes; TryExec is a bare path and gets the
// escapes only. Both go into one arg() call, which fills the places in a single pass: with two
// calls, a "%2" inside the first path would be replaced too.
QString LoginItem::entryText() const {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Tovik\n"
               "Comment=Today's Claude Code work as a till receipt\n"
               "Exec=%1\n"
               "TryExec=%2\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n")
        .arg(execQuoted(executable_), entryString(executable_));
}

bool LoginItem::setEnabled(bool on, QString* error) {
    if (!on) {
        QFile file(path_);
        // exists() follows links, so a link whose target is gone looks missing; the second test
        // lets it be removed as well. With nothing there, the entry is off already and that counts
        // as success.
        if (!file.exists() && !QFileInfo(path_).isSymLink()) return true;
        if (file.remove()) return true;
        if (error) *error = file.errorString();
        return false;
    }
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("Cannot create the folder %1").arg(folder);
        return false;
    }
    // QSaveFile writes beside the entry and puts the new text in place only on commit, so a failed
    // write leaves the old entry whole.
    QSaveFile file(path_);
    if (file.open(QIODevice::WriteOnly) && file.write(entryText().toUtf8()) >= 0 && file.commit()) return true;
    if (error) *error = file.errorString();
    return false;
}

namespace {

// The inverse of entryString; nothing when an escape is not one of the
// entry's.
std::optional<QString> unescapedString(const QString& value) {
    QString plain;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\') {
            plain += value[i];
            continue;
        }
        // A backslash at the very end escapes nothing, so the value is refused.
        if (++i == value.size()) return std::nullopt;
        switch (value[i].unicode()) {
            case '\\': plain += u'\\'; break;
            case 'n': plain += u'\n'; break;
            case 't': plain += u'\t'; break;
            case 'r': plain += u'\r'; break;
            case 's': plain += u' '; break;
            default: return std::nullopt;
        }
    }
    return plain;
}

// The program of an Exec value that is one quoted word, as execQuoted
// writes it; nothing for anything else (arguments, a bare word).
std::optional<QString> quotedProgram(const QString& exec) {
    const std::optional<QString> value = unescapedString(exec);
    // The size is checked because a lone quote both starts and ends with one.
    if (!value || value->size() < 2 || !value->startsWith(u'"') || !value->endsWith(u'"')) return std::nullopt;
    QString program;
    for (qsizetype i = 1; i + 1 < value->size(); ++i) {
        QChar c = (*value)[i];
        if (c == u'"') return std::nullopt;
        if (c == u'\\') {
            c = (*value)[++i];
            // Reaching the last character here means the backslash escaped the closing quote, so
            // the word never ends.
            if (i + 1 == value->size() || (c != u'"' && c != u'`' && c != u'$' && c != u'\\')) return std::nullopt;
        } else if (c == u'%') {
            // Only "%%" is taken, as one percent sign; a field code such as "%f" means the entry
            // passes arguments.
            if (i + 2 == value->size() || (*value)[++i] != u'%') return std::nullopt;
        }
        program += c;
    }
    return program;
}

}  // namespace

// Gives the program the entry starts, or an empty string unless the whole file could have been
// written here. One unknown key, a second group or a line without "=" is enough to refuse it.
// Hidden is not among the known keys, so an entry switched off that way is never taken over.
QString LoginItem::ownTarget() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // The keys Tovik has written into the entry, in this version or before.
    static const QStringList kOwnKeys = {"Type", "Name", "Comment", "Exec", "TryExec", "Terminal",
                                         "X-GNOME-Autostart-enabled"};
    bool inMainGroup = false;
    std::optional<QString> exec;
    QString name;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            if (line != QStringLiteral("[Desktop Entry]") || inMainGroup) return {};
            inMainGroup = true;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inMainGroup || equals < 0) return {};
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (!kOwnKeys.contains(key)) return {};
        if (key == QStringLiteral("Exec")) exec = quotedProgram(value);
        if (key == QStringLiteral("Name")) name = value;
        if (key == QStringLiteral("Exec") && !exec) return {};
    }
    if (!exec || name != QStringLiteral("Tovik")) return {};
    return *exec;
}

// An empty target covers a missing entry too, so a login start that was turned off is not brought
// back. True means nothing had to be done or the write succeeded.
bool LoginItem::followProgram(QString* error) {
    const QString target = ownTarget();
    if (target.isEmpty()) return true;
    if (target == executable_) {
        // The same program: brought up to the current form if it differs.
        QFile file(path_);
        if (file.open(QIODevice::ReadOnly) && file.readAll() == entryText().toUtf8()) return true;
    } else if (runsFromBuildTree(executable_) && !runsFromBuildTree(target) && QFileInfo(target).isExecutable()) {
        return true;
    }
    return setEnabled(true, error);
}

// The sign of a build tree is the interface module's file lying in the same folder as the
// executable.
bool runsFromBuildTree(const QString& executable) {
    return QFileInfo::exists(QFileInfo(executable).absolutePath() + u'/' + QLatin1String(module::kUiModuleFile));
}

// For /opt/a$b the quoting gives "/opt/a\$b" and the string escapes then double the backslash:
// "/opt/a\\$b". A backslash in the path therefore ends up as four.
QString execQuoted(const QString& program) {
    // Inside double quotes a backslash must precede ", `, $ and itself.
    QString quoted = QStringLiteral("\"");
    for (QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // "%" starts a field code; "%%" is a plain percent sign.
    quoted.replace(u'%', QStringLiteral("%%"));
    // The value is read as a string first: its own escapes come last.
    return entryString(quoted);
}

// Escaping line breaks keeps the value on its own line, so a path holding one cannot begin another
// key.
QString entryString(const QString& value) {
    QString escaped;
    for (QChar c : value) {
        switch (c.unicode()) {
            case '\\': escaped += QStringLiteral("\\\\"); break;
            case '\n': escaped += QStringLiteral("\\n"); break;
            case '\t': escaped += QStringLiteral("\\t"); break;
            case '\r': escaped += QStringLiteral("\\r"); break;
            default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace tovik::app
