#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "app/login_item.h"

using tovik::app::execQuoted;
using tovik::app::LoginItem;

namespace {

// Creates missing parent folders and replaces earlier content. The file is closed on return, so
// the text is on hand for whatever reads it next. A failed ASSERT leaves only this helper: the
// calling test is marked as failed but runs on.
void writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A file that cannot be opened reads as empty, so a missing file fails a comparison with expected
// text instead of stopping the test.
QByteArray readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(LoginItem, EnabledWhenTheEntryExistsAndIsNotHidden) {
    QTemporaryDir dir;
    const QString path = dir.filePath("autostart/tovik.desktop");
    const LoginItem item(path, "/usr/bin/tovik");
    EXPECT_FALSE(item.enabled());

    // Only Hidden=true inside the [Desktop Entry] group switches the entry off, with blanks around
    // key and value ignored. An empty file still counts as on, because the entry exists. One item
    // serves all cases, so enabled() has to look at the file again on each call.
    struct Case {
        const char* name;
        const char* text;
        bool enabled;
    } const cases[] = {
        {"plain entry", "[Desktop Entry]\nType=Application\nExec=tovik\n", true},
        {"hidden", "[Desktop Entry]\nExec=tovik\nHidden=true\n", false},
        {"hidden with blanks", "[Desktop Entry]\n Hidden = true \n", false},
        {"hidden false", "[Desktop Entry]\nHidden=false\n", true},
        {"hidden in another group", "[Desktop Entry]\nExec=tovik\n[Desktop Action x]\nHidden=true\n", true},
        {"empty file", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(path, c.text);
        EXPECT_EQ(item.enabled(), c.enabled);
    }
}

TEST(LoginItem, SwitchingOnWritesTheEntryAndOffRemovesIt) {
    QTemporaryDir dir;
    // Neither config nor autostart exists yet, so switching on has to create both folders.
    const QString path = dir.filePath("config/autostart/tovik.desktop");
    LoginItem item(path, "/opt/tovik/bin/tovik");
    QString error;

    ASSERT_TRUE(item.setEnabled(true, &error)) << error.toStdString();
    EXPECT_TRUE(item.enabled());
    const QByteArray text = readText(path);
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    // The leading newline ties the match to the start of a line; without it, "Exec=" would also be
    // found inside "TryExec=".
    EXPECT_TRUE(text.contains("\nExec=\"/opt/tovik/bin/tovik\"\n"));
    EXPECT_TRUE(text.contains("\nTryExec=/opt/tovik/bin/tovik\n"));
    // Written through a temporary file and a rename: nothing left beside it.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // Switching on over an entry the desktop switched off replaces it.
    writeText(path, "[Desktop Entry]\nHidden=true\n");
    // Makes sure the next call starts from an entry that is present but off, not from a missing
    // file.
    ASSERT_FALSE(item.enabled());
    ASSERT_TRUE(item.setEnabled(true, &error));
    EXPECT_TRUE(item.enabled());

    ASSERT_TRUE(item.setEnabled(false, &error));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(item.enabled());
    // Off when already off is no failure.
    EXPECT_TRUE(item.setEnabled(false, &error));
}

TEST(LoginItem, FailuresSayWhy) {
    QTemporaryDir dir;
    // The autostart "folder" is a file: the entry can be neither written
    // nor, as a folder, created. Holds for root as well.
    writeText(dir.filePath("autostart"), "not a folder");
    LoginItem item(dir.filePath("autostart/tovik.desktop"), "/usr/bin/tovik");
    QString error;
    EXPECT_FALSE(item.setEnabled(true, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(item.enabled());

    // A folder where the entry should be cannot be removed as a file.
    QDir().mkpath(dir.filePath("other/tovik.desktop/x"));
    // The path is a folder that itself holds a folder, so it can't be removed as an empty folder
    // either.
    LoginItem blocked(dir.filePath("other/tovik.desktop"), "/usr/bin/tovik");
    // The message from the first failure is still in here and would satisfy the check below even
    // if this call set none.
    error.clear();
    EXPECT_FALSE(blocked.setEnabled(false, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(LoginItem, DefaultPathFollowsXdgConfigHome) {
    QTemporaryDir dir;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    EXPECT_EQ(LoginItem::defaultPath(), dir.path() + "/autostart/tovik.desktop");
    // The variable belongs to the whole process, so later tests would see the changed value. A
    // null array means it was not set before, and it is then removed rather than set to an empty
    // string.
    if (saved.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", saved);
}

// Two layers of escaping add up. A double quote first becomes \" and then \\", and a single
// backslash becomes two and then four. A percent sign is doubled, since a single one starts a
// field code in Exec. Tab and newline are not reserved inside quotes, so they get only the string
// escape, \t or \n with one backslash.
TEST(LoginItem, ExecQuotingEscapesWhatTheDesktopEntryRulesReserve) {
    struct Case {
        const char* path;
        const char* exec;
    } const cases[] = {
        {"/usr/bin/tovik", R"("/usr/bin/tovik")"},
        {"/home/a b/tovik", R"("/home/a b/tovik")"},
        // Inside quotes: \" \` \$ \\ ; then the string escape doubles every
        // backslash.
        {R"(/x/"q"/tovik)", R"("/x/\\"q\\"/tovik")"},
        {"/x/$HOME`id`/tovik", R"("/x/\\$HOME\\`id\\`/tovik")"},
        {R"(/x/back\slash/tovik)", R"("/x/back\\\\slash/tovik")"},
        {"/x/100%u/tovik", R"("/x/100%%u/tovik")"},
        {"/x/tab\there/tovik", R"("/x/tab\there/tovik")"},
        {"/x/line\nbreak/tovik", R"("/x/line\nbreak/tovik")"},
        {"/x/;&|<>*?#()'~/tovik", R"("/x/;&|<>*?#()'~/tovik")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(execQuoted(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec));
    }
}

// TryExec holds a plain path, not a command line: no surrounding quotes, and percent, dollar and
// quote characters stay as they are. A backslash is therefore doubled once here, where Exec needs
// four.
TEST(LoginItem, TryExecNamesTheProgramWithTheStringEscapesOnly) {
    struct Case {
        const char* path;
        const char* tryExec;
    } const cases[] = {
        {"/usr/bin/tovik", "/usr/bin/tovik"},
        {"/home/a b/100%/$x \"q\"/tovik", "/home/a b/100%/$x \"q\"/tovik"},
        {R"(/x/back\slash/tovik)", R"(/x/back\\slash/tovik)"},
        {"/x/line\nbreak\ttab/tovik", R"(/x/line\nbreak\ttab/tovik)"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const LoginItem item(dir.filePath("tovik.desktop"), QString::fromUtf8(c.path));
        const QStringList lines = item.entryText().split(u'\n');
        // Comparing with a list of one also proves that there is exactly one such line. A newline
        // left raw in the path would cut the value short and fail here.
        EXPECT_EQ(lines.filter(QRegularExpression("^TryExec=")),
                  QStringList{QStringLiteral("TryExec=") + QString::fromUtf8(c.tryExec)});
    }
}

// An executable file at `path`, and with `module` the Qt module beside it,
// as in a build tree.
void makeProgram(const QString& path, bool module) {
    writeText(path, "#!/bin/sh\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (module) writeText(QFileInfo(path).absolutePath() + "/libtovik-ui.so", "");
}

TEST(LoginItem, AnEntryThatIsOnFollowsTheProgramThatRuns) {
    QTemporaryDir dir;
    const QString installed = dir.filePath("usr/bin/tovik");
    const QString otherInstalled = dir.filePath("opt/bin/tovik");
    const QString build = dir.filePath("src/build/bin/tovik");
    const QString otherBuild = dir.filePath("old/build/bin/tovik");
    const QString gone = dir.filePath("removed/bin/tovik");
    makeProgram(installed, false);
    makeProgram(otherInstalled, false);
    makeProgram(build, true);
    makeProgram(otherBuild, true);
    const QString path = dir.filePath("autostart/tovik.desktop");
    const QString ours = "ours";  // the entry as Tovik writes it for `target`
    const struct Case {
        const char* name;
        QString target;  // the program of the entry written before the start
        QString text;    // or this text, when not ours
        QString running;
        QString expected;  // the program the entry starts afterwards; empty: text unchanged
    } cases[] = {
        {"installed after a build tree", build, ours, installed, installed},
        {"installed after one removed", gone, ours, installed, installed},
        {"installed after another installed", otherInstalled, ours, installed, installed},
        {"build tree after a removed program", gone, ours, build, build},
        {"build tree after another build tree", otherBuild, ours, build, build},
        {"build tree leaves an installed one alone", installed, ours, build, installed},
        {"the same program", installed, ours, installed, installed},
        {"edited: an argument added", {}, "[Desktop Entry]\nType=Application\nName=Tovik\nExec=\"" + otherInstalled + "\" --x\n", installed, {}},
        {"edited: a key added", {}, "[Desktop Entry]\nType=Application\nName=Tovik\nExec=\"" + otherInstalled + "\"\nX-KDE-autostart-after=panel\n", installed, {}},
        {"switched off by the desktop", {}, "[Desktop Entry]\nType=Application\nName=Tovik\nExec=\"" + otherInstalled + "\"\nHidden=true\n", installed, {}},
        {"another program's", {}, "[Desktop Entry]\nType=Application\nName=Other\nExec=\"" + otherInstalled + "\"\n", installed, {}},
        {"a bare Exec word", {}, "[Desktop Entry]\nType=Application\nName=Tovik\nExec=tovik\n", installed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        if (c.text == ours) {
            ASSERT_TRUE(LoginItem(path, c.target).setEnabled(true, nullptr));
        } else {
            writeText(path, c.text.toUtf8());
        }
        const QByteArray before = readText(path);
        LoginItem item(path, c.running);
        QString error;
        ASSERT_TRUE(item.followProgram(&error)) << error.toStdString();
        if (c.expected.isEmpty()) {
            EXPECT_EQ(readText(path), before);
        } else {
            EXPECT_EQ(readText(path), LoginItem(path, c.expected).entryText().toUtf8());
            EXPECT_EQ(item.ownTarget(), c.expected);
        }
    }

    // An entry of an earlier version (no TryExec) for this very program is
    // brought up to the current form; no entry stays no entry.
    writeText(path, "[Desktop Entry]\nType=Application\nName=Tovik\nExec=\"" + installed.toUtf8() + "\"\nTerminal=false\n");
    ASSERT_TRUE(LoginItem(path, installed).followProgram(nullptr));
    EXPECT_EQ(readText(path), LoginItem(path, installed).entryText().toUtf8());
    QFile::remove(path);
    ASSERT_TRUE(LoginItem(path, installed).followProgram(nullptr));
    EXPECT_FALSE(QFileInfo::exists(path));
}

// The program is read back from Exec exactly as it was quoted, whatever its
// path holds.
TEST(LoginItem, TheOwnTargetIsReadBackFromAnyQuotedPath) {
    QTemporaryDir dir;
    for (const char* program : {"/usr/bin/tovik", R"(/x/"q"/$HOME`id`/back\slash/100%u/tovik)",
                                "/x/line\nbreak\ttab/tovik", "/home/a b/;&|<>*?#()'~/tovik"}) {
        SCOPED_TRACE(program);
        LoginItem item(dir.filePath("tovik.desktop"), QString::fromUtf8(program));
        ASSERT_TRUE(item.setEnabled(true, nullptr));
        EXPECT_EQ(item.ownTarget(), QString::fromUtf8(program));
    }
}

// A desktop's own launcher reads the entry back: the program with special
// characters in its path runs, with no arguments.
TEST(LoginItem, TheEntryStartsTheProgramThroughADesktopLauncher) {
    const QString gio = QStandardPaths::findExecutable("gio");
    if (gio.isEmpty()) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed; the launcher check needs it";
    QTemporaryDir dir;
    // GLib checks that the program exists before it expands "%%", so a "%"
    // is left out here; its escaping is checked above.
    const QString folder = dir.filePath(R"(we ird $HOME "q" 'a' \b;&|`x` (1))");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + "/tovik";
    const QString marker = dir.filePath("ran");
    // The script writes its argument count to the marker file, so "0" shows both that it ran and
    // that the odd path was not split into extra arguments.
    writeText(program, QStringLiteral("#!/bin/sh\necho \"$#\" > '%1'\n").arg(marker).toUtf8());
    // writeText leaves an ordinary file; without the execute permission the launcher could not run
    // it.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    LoginItem item(dir.filePath("autostart/tovik.desktop"), program);
    ASSERT_TRUE(item.setEnabled(true, nullptr));
    QProcess launcher;
    launcher.start(gio, {"launch", item.path()});
    ASSERT_TRUE(launcher.waitForFinished(10000));
    EXPECT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
    // The launcher may exit before the script has run, so the marker is awaited for up to 100 x 50
    // ms, about 5 seconds.
    for (int i = 0; i < 100 && !QFileInfo::exists(marker); ++i) QThread::msleep(50);
    EXPECT_EQ(readText(marker), "0\n");

    // Once the program is gone (the package purged), the launcher refuses
    // the entry instead of starting nothing.
    ASSERT_TRUE(QFile::remove(program));
    // The marker of the first run has to go, or the last check would find it and take it for a
    // second start.
    QFile::remove(marker);
    launcher.start(gio, {"launch", item.path()});
    ASSERT_TRUE(launcher.waitForFinished(10000));
    EXPECT_NE(launcher.exitCode(), 0);
    // Gives a program started by mistake time to write its marker; checking at once could miss it.
    QThread::msleep(200);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

}  // namespace
