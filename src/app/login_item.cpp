/*
 * Manages one desktop entry in the autostart folder, whose presence makes the desktop start a
 * program at login. The file itself is the only state: enabled parses it afresh on each call, and
 * setEnabled writes it whole or deletes it. The text comes from entryText, which passes the
 * program path through execQuoted for Exec but through entryString alone for TryExec, since
 * TryExec holds a plain path and not a command line.
 */
#include "app/login_item.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tovik::app {

LoginItem::LoginItem(QString path, QString executable)
    : path_(std::move(path)), executable_(std::move(executable)) {}

QString LoginItem::defaultPath() {
    // GenericConfigLocation is $XDG_CONFIG_HOME when set, else ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/tovik.desktop");
}

LoginItem LoginItem::forThisProgram() {
    return LoginItem(defaultPath(), QCoreApplication::applicationFilePath());
}

bool LoginItem::enabled() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return false;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('[')) {
            // Keys count only inside the main group, so a Hidden line under another header is
            // passed over.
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

QString LoginItem::entryText() const {
    // Both values go in through one arg call, so a %2 inside the program path is not taken for a
    // placeholder.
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
        // exists follows links and is false for a dangling one, which still has to be removed.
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
    // The text goes to a temporary file that commit renames into place, so a failed write leaves
    // an earlier entry as it was.
    QSaveFile file(path_);
    if (file.open(QIODevice::WriteOnly) && file.write(entryText().toUtf8()) >= 0 && file.commit()) return true;
    if (error) *error = file.errorString();
    return false;
}

// The order of the steps matters: /opt/a$b is first quoted to "/opt/a\$b", and the string escapes
// then double the backslash, giving "/opt/a\\$b".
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
