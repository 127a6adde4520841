#pragma once

#include <QString>

// Starting Tovik when the user logs in, through the freedesktop autostart
// folder: an entry ${XDG_CONFIG_HOME:-~/.config}/autostart/tovik.desktop that
// runs this executable. Its TryExec names the executable too, so that a
// desktop skips the entry once the program has been removed.
namespace tovik::app {

class LoginItem {
public:
    // The entry at `path` that starts `executable`.
    LoginItem(QString path, QString executable);

    // The user's entry for the running executable.
    static LoginItem forThisProgram();
    static QString defaultPath();

    const QString& path() const { return path_; }

    // There is an entry and it is not switched off with Hidden=true. Whose
    // program it starts does not matter: there is one entry per user.
    bool enabled() const;

    // Writes the entry (atomically) or removes it. On failure `error` says
    // why, in the system's words.
    bool setEnabled(bool on, QString* error);

    // The program that the entry starts, when the entry is on and is
    // Tovik's own: one [Desktop Entry] group holding only the keys Tovik
    // writes, and an Exec that is one quoted program. Empty otherwise (no
    // entry, switched off, edited by hand or written by another program).
    QString ownTarget() const;

    // Run at every start: while the entry is on and Tovik's own, it is
    // pointed at this executable, so that login starts the program that ran
    // last rather than one since moved or removed. One exception: a program
    // run from a build tree (the Qt module beside it) leaves alone an entry
    // that starts an installed Tovik that is still there. Returns false
    // only when a needed rewrite failed (`error` says why).
    bool followProgram(QString* error);

    // The whole entry as written.
    QString entryText() const;

private:
    QString path_;
    QString executable_;
};

// `program` as the one command word of a desktop entry's Exec key: quoted,
// with the characters special inside quotes escaped, "%" doubled for the
// field codes, and then the string escapes of the entry's values applied.
QString execQuoted(const QString& program);

// `value` with the escapes of a desktop entry's string values: backslash,
// line feed, tab and carriage return.
QString entryString(const QString& value);

// Whether `executable` runs from a build tree: the Qt module lies beside it
// (an installed one finds it in the library folder instead).
bool runsFromBuildTree(const QString& executable);

}  // namespace tovik::app
