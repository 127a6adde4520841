/*
 * Exercises the settings store on real files in temporary folders, one folder to a test. A test
 * puts a file in place or leaves it out, opens a Store on the path, reads and writes keys through
 * the functions in settings, then checks the result on disk by raw bytes, by inode or by a second
 * Store. The order matters: only after a flush or the end of the store's life does a test look at
 * the file, because until then a value may be in memory alone. The store's state tells the cases
 * apart: fresh, read, unknown or setAside.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <iostream>
#include <random>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "model/settings.h"
#include "support/ordinary_user.h"

using tovik::model::settings::Store;
namespace settings = tovik::model::settings;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so compare the result
// with content that is not empty.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// What is written reads back the same, through the store and through Qt's
// own reader of the format, texts that Qt would take for something else
// included.
TEST(SettingsStore, WhatIsWrittenReadsBackTheSame) {
    QTemporaryDir folder;
    // The folder "tovik" does not exist yet, so the first write has to create it as well as the
    // file.
    const QString path = folder.filePath("tovik/tovik.conf");
    // In Qt's INI format an unquoted comma makes a list and a leading @ marks an encoded type, so
    // "{1012, 263}" and "@Point(12 34)" come back as text only if written quoted or escaped.
    const std::vector<QString> texts = {"{1012, 263}", "@Point(12 34)", "a \"quoted\" \\ path", "caf\u00e9, \u2026",
                                        "", "2026-12-18"};
    // The file stays from one text to the next, so the empty text must replace the "café" value
    // before it, not merely be left out.
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        {
            // No flush here: the store's end alone must bring both values to disk, since the path
            // is opened again right after the block.
            Store store(path);
            settings::write(store, settings::panelOrigin, text);
            settings::write(store, settings::loginItemOffered, true);
            EXPECT_EQ(settings::read(store, settings::panelOrigin).toString(), text);  // at once, from memory
        }
        const Store again(path);
        EXPECT_EQ(again.state(), Store::State::read);
        EXPECT_EQ(settings::read(again, settings::panelOrigin).toString(), text);
        EXPECT_TRUE(settings::read(again, settings::loginItemOffered).toBool());
        const QSettings qt(path, QSettings::IniFormat);
        // The keys are spelt out here, not taken from the settings constants, so renaming a key in
        // the file fails the test.
        EXPECT_EQ(qt.value("tovik.panel.origin").toString(), text);
        EXPECT_TRUE(qt.value("tovik.loginItemOffered").toBool());
    }
}

TEST(SettingsStore, AFirstLaunchIsKnownAndReadsTheDefaults) {
    QTemporaryDir folder;
    // Neither the folder "none" nor the file exists. That counts as known, because nothing was
    // there to be missed.
    const Store store(folder.filePath("none/tovik.conf"));
    EXPECT_EQ(store.state(), Store::State::fresh);
    EXPECT_TRUE(store.known());
    EXPECT_FALSE(settings::read(store, settings::loginItemOffered).toBool());
    EXPECT_EQ(settings::read(store, settings::panelOrigin).toString(), "");
}

// A store that is there and cannot be read is unknown, not a first launch:
// it reads as defaults, is never written over, and opening it never blocks
// (a pipe with no writer would block an open for reading forever).
TEST(SettingsStore, WhatCannotBeReadIsUnknownAndLeftAlone) {
    QTemporaryDir folder;
    const QString path = folder.filePath("tovik.conf");
    const QByteArray file = QFile::encodeName(path);
    struct Case {
        const char* what;
        std::function<void()> make;
        // Root reads a file whatever its mode, so a case that rests on permission bits proves
        // nothing when run as root.
        bool needsOrdinaryUser = false;
    };
    // The lambdas hold path and file by reference and run later, in the loop. An ASSERT that fails
    // inside one returns from that lambda only; the lstat after the call stops the test if nothing
    // was made.
    const std::vector<Case> cases = {
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(path)); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.constData(), 0600), 0); }},
        {"a link to itself", [&] { ASSERT_EQ(::symlink("tovik.conf", file.constData()), 0); }},
        {"an endless device", [&] { ASSERT_EQ(::symlink("/dev/zero", file.constData()), 0); }},
        {"endless random bytes", [&] { ASSERT_EQ(::symlink("/dev/urandom", file.constData()), 0); }},
        {"larger than any settings file",
         [&] {
             QFile out(path);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             out.write("[General]\ntovik.loginItemOffered=true\n");
             // Grows the file to 17 × 1,048,576 = 17,825,792 bytes, the added part being zeros. It
             // still begins with valid settings, so a store that read just the start would report
             // loginItemOffered as true and fail below.
             ASSERT_TRUE(out.resize(17 << 20));
         }},
        {"no read permission",
         [&] {
             QFile out(path);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             out.write("[General]\ntovik.loginItemOffered=true\n");
             out.close();
             // Mode 0200 lets the owner write but not read, so an unchanged file shows that the
             // store held back, not that the system stopped it.
             ASSERT_EQ(::chmod(file.constData(), 0200), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first call clears the folder case, the unlink the others; whichever does not apply
        // changes nothing. Unlink removes a link itself, never the device it points to.
        QDir(path).removeRecursively();
        ::unlink(file.constData());
        c.make();
        struct stat before {};
        // lstat looks at the link, not its target; a plain stat would fail on the link to itself.
        ASSERT_EQ(::lstat(file.constData(), &before), 0);
        {
            tovik::testing::OrdinaryUser user(folder.path().toStdString());
            if (c.needsOrdinaryUser && !user.active()) {
                std::cout << "skipped: cannot act as an ordinary user: " << user.why() << "\n";
                continue;
            }
            // Declared after user, the store is destroyed before it, so its last work is still
            // done while user exists.
            Store store(path);
            EXPECT_EQ(store.state(), Store::State::unknown);
            EXPECT_FALSE(store.known());
            EXPECT_FALSE(store.problem().isEmpty());
            EXPECT_FALSE(settings::read(store, settings::loginItemOffered).toBool());
            settings::write(store, settings::panelOrigin, "{1, 2}");
            // The new value is served from memory for as long as the store lives, though it must
            // never reach the disk.
            EXPECT_EQ(settings::read(store, settings::panelOrigin).toString(), "{1, 2}");
            store.flush();
        }
        struct stat after {};
        ASSERT_EQ(::lstat(file.constData(), &after), 0);
        // A file replaced by renaming another over it has a new inode; one written in place would
        // show in the size. Both are checked, as either way would lose the user's file.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        // QDir::System is needed for pipes and broken links to be listed at all; without it those
        // cases would count 0 entries instead of 1.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1)
            << "no stray temporary file";
    }
}

// A file that Qt's reader takes without complaint but that is no settings
// file (random bytes read as a file without keys) is not a first launch:
// it is kept aside under a name of its own, never deleted, and a new file
// begun that says the first launch is past. What reads as an INI file is
// read as before.
TEST(SettingsStore, WhatIsNoSettingsFileIsKeptAsideAndNotAFirstLaunch) {
    QTemporaryDir folder;
    const QString path = folder.filePath("tovik.conf");
    QByteArray random(4096, '\0');
    // The standard fixes the sequence of mt19937 for a given seed, so the same 4096 bytes are
    // tested on every run.
    std::mt19937 bytes(33);
    for (char& c : random) c = static_cast<char>(bytes());
    struct Case {
        const char* what;
        QByteArray content;
        bool setAside;
    };
    // The NUL case passes its length, 10 + 28 + 2 = 40 bytes. Without it the array would end at
    // the NUL, leaving 38 bytes that are a valid settings file.
    const std::vector<Case> cases = {
        {"4 KB of random bytes", random, true},
        {"a NUL byte", QByteArray("[General]\ntovik.loginItemOffered=true\n\0\n", 40), true},
        {"not UTF-8", "[General]\ntovik.panel.topLeft=\"\xff\xfe\"\n", true},
        {"a line of no key", "[General]\ntovik.loginItemOffered=true\nsome words\n", true},
        {"no key before the sign", "[General]\n=true\n", true},
        {"comments, sections, blank lines and CRLF",
         "; a comment\r\n# another\r\n\r\n[General]\r\ntovik.loginItemOffered=true\r\n[Other]\r\nx = 1\r\n", false},
        {"a value that goes on in the next line", "[General]\nother=one \\\ntwo\ntovik.loginItemOffered=true\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Files set aside by the previous case must go too, or ".damaged" would be taken and the
        // first start would not get the name expected.
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(folder.filePath(name));
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.content);
        }
        // A damaged file is tried twice. The second start puts the same content back while
        // ".damaged" still exists, so the store must choose ".damaged-2" and leave the first copy
        // alone.
        for (int start = 1; start <= (c.setAside ? 2 : 1); ++start) {
            SCOPED_TRACE(start);
            if (start == 2) {
                QFile out(path);
                ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
                out.write(c.content);
            }
            const QString aside = path + (start == 1 ? ".damaged" : ".damaged-2");
            {
                Store store(path);
                if (!c.setAside) {
                    EXPECT_EQ(store.state(), Store::State::read);
                    // An empty file is read, not fresh, yet holds no key, so the default false is
                    // expected; the other accepted contents all set the key to true.
                    EXPECT_EQ(settings::read(store, settings::loginItemOffered).toBool(), !c.content.isEmpty());
                    continue;
                }
                EXPECT_EQ(store.state(), Store::State::setAside);
                EXPECT_FALSE(store.known());
                EXPECT_TRUE(store.problem().contains(aside)) << store.problem().toStdString();
                EXPECT_TRUE(settings::read(store, settings::loginItemOffered).toBool()) << "taken for a first launch";
                settings::write(store, settings::panelTopLeft, "{5, 6}");
                store.flush();
            }
            if (!c.setAside) continue;
            EXPECT_EQ(contentOf(aside), c.content) << "the file was not kept whole";
            // The first store is gone by now, so the true read here comes from the new file: the
            // store must have saved it, though the test wrote only panelTopLeft.
            const Store next(path);
            EXPECT_EQ(next.state(), Store::State::read);
            EXPECT_TRUE(next.known());
            EXPECT_TRUE(settings::read(next, settings::loginItemOffered).toBool());
            EXPECT_EQ(settings::read(next, settings::panelTopLeft).toString(), "{5, 6}");
        }
    }
}

// Writing what is already there touches no file: the quit, which notes the
// panel's place once more, never waits for the disk when nothing moved.
TEST(SettingsStore, WritingTheSameValueAgainWritesNothing) {
    QTemporaryDir folder;
    const QString path = folder.filePath("tovik.conf");
    const QByteArray file = QFile::encodeName(path);
    Store store(path);
    settings::write(store, settings::panelTopLeft, "{1, 2}");
    store.flush();
    struct stat first {};
    ASSERT_EQ(::stat(file.constData(), &first), 0);
    settings::write(store, settings::panelTopLeft, "{1, 2}");
    store.flush();
    struct stat again {};
    ASSERT_EQ(::stat(file.constData(), &again), 0);
    // An equal inode proves that nothing was written only if a real write changes it; the check
    // after "{3, 4}" shows that it does.
    EXPECT_EQ(again.st_ino, first.st_ino) << "the file was written again";
    settings::write(store, settings::panelTopLeft, "{3, 4}");
    store.flush();
    struct stat moved {};
    ASSERT_EQ(::stat(file.constData(), &moved), 0);
    EXPECT_NE(moved.st_ino, first.st_ino);
    EXPECT_EQ(settings::read(Store(path), settings::panelTopLeft).toString(), "{3, 4}");
}

// A settings file swollen with keys that are not ours (9.5 MB of them) is
// read once; the first write leaves only our keys, so every later write is
// small.
TEST(SettingsStore, WritesHoldOnlyTheKeysInUse) {
    QTemporaryDir folder;
    const QString path = folder.filePath("tovik.conf");
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("[General]\ntovik.loginItemOffered=true\ntovik.panel.origin=\"{10, 20}\"\n");
        const QByteArray junk = "junk" + QByteArray(200, 'x') + "=" + QByteArray(200, 'y') + "\n";
        // The number in front keeps the keys distinct. At about 411 bytes a line this makes some
        // 23,000 lines, well under the 17 MB that the store refuses in the test above.
        for (int i = 0; out.size() < 9'500'000; ++i) out.write(QByteArray::number(i) + junk);
    }
    Store store(path);
    ASSERT_EQ(store.state(), Store::State::read);
    EXPECT_EQ(settings::read(store, settings::panelOrigin).toString(), "{10, 20}");
    settings::write(store, settings::panelOrigin, "{30, 40}");
    store.flush();
    // Compared byte for byte, quotes and line order included. The loginItemOffered line was not
    // written here, so it must have been carried over from the old file.
    EXPECT_EQ(contentOf(path).toStdString(),
              "[General]\ntovik.loginItemOffered=true\ntovik.panel.origin=\"{30, 40}\"\n");
}
