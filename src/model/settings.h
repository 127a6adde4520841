#pragma once

#include <QString>
#include <QVariant>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "extract/history.h"

// The user settings of the application, all in one place: every key with its
// default. Nothing else is kept between launches.
namespace tovik::model::settings {

struct Key {
    const char* name;
    QVariant (*fallback)();
};

// Top-left corner of the receipt panel, as the desktop's point text ("{x, y}",
// y counted upwards from the primary screen's bottom); none at first. The
// corner stays put when the receipt changes height.
inline const Key panelTopLeft{"tovik.panel.topLeft", [] { return QVariant(QString()); }};
// Where earlier versions kept the panel's bottom-left corner, in the same
// form. Read once, when there is no top-left corner yet, then removed.
inline const Key panelOrigin{"tovik.panel.origin", [] { return QVariant(QString()); }};
// Whether starting at login has been offered once.
inline const Key loginItemOffered{"tovik.loginItemOffered", [] { return QVariant(false); }};
// Whether a toggle has come from outside (`tovik --toggle`, which the README
// tells people to bind in their desktop's keyboard settings): the menu then
// no longer asks for a key.
inline const Key desktopShortcutSeen{"tovik.desktopShortcutSeen", [] { return QVariant(false); }};
// The date whose print-out the receipt played last.
inline const Key lastPrintedDay{"tovik.lastPrintedDay", [] { return QVariant(QString()); }};
// Whether Tovik keeps its own history of what it reads (and reads it back).
// The command line reads and writes this key too, without Qt
// (extract::historyChoice, `tovik --history=off|on`).
inline const Key keepHistory{extract::kKeepHistoryKey, [] { return QVariant(true); }};
// The folder of the history's stores; empty for the default one
// (~/.local/share/Tovik/history). $TOVIK_HISTORY_DIR outranks it.
inline const Key historyFolder{extract::kHistoryFolderKey, [] { return QVariant(QString()); }};

// The settings file, read once when opened and held in memory. Reading a
// setting never touches the file. Writing one changes the memory at once
// and hands the file's new text to a writer thread, so the caller never
// waits for the disk; the file holds only the keys above, written to a new
// file that then replaces the old one, so it stays small and whole.
//
// A file that is there but cannot be read (no permission, a folder, a pipe
// or a device in its place, a file too large to be ours) leaves the store
// unknown: every setting reads as its default, which must not be taken for
// a first launch (`known`), and nothing is ever written over the file.
// A file that reads but is no settings file (random bytes, which Qt's
// reader takes for a file without keys) is set aside under a name of its
// own and a new one started, again not as a first launch. Opening never
// blocks: a pipe in the file's place is not opened at all.
class Store {
public:
    enum class State {
        fresh,    // no file yet: a first launch
        read,     // read from the file
        unknown,   // the file is there but could not be read; left alone
        setAside,  // the file was no settings file: kept aside, a new one begun
        memory,    // no file at all (still images, tests)
    };

    // The store at `path`, read now.
    explicit Store(QString path);
    // A store in memory only.
    Store();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The user's own store: ${XDG_CONFIG_HOME:-~/.config}/tovik/tovik.conf.
    static std::unique_ptr<Store> openUser();
    static QString userPath();

    State state() const { return state_; }
    // Whether what is read is what the user chose (or the defaults of a
    // first launch), rather than defaults standing in for an unreadable file.
    bool known() const { return state_ != State::unknown && state_ != State::setAside; }
    const QString& path() const { return path_; }
    // Why the file could not be read, when it could not (and where it was
    // kept, when it was set aside).
    const QString& problem() const { return problem_; }

    QVariant read(const Key& key) const;
    void write(const Key& key, const QVariant& value);
    // Drops the key, so that it reads as its default again.
    void remove(const Key& key);

    // Writes what is pending now, on the calling thread, and waits for the
    // writer. For the end of the process. Safe to call from any thread,
    // also while the writer is busy.
    void flush();

    // The file's text for the given values, as Qt's INI reader reads it.
    static QByteArray fileText(const std::map<QString, QVariant>& values);

private:
    void save();
    void setAside(const QString& why);
    void writeLoop();
    // Writes the pending text; `lock` holds mutex_ and holds it again after.
    void writePending(std::unique_lock<std::mutex>& lock);
    bool writeFile(const QByteArray& text) const;

    QString path_;
    State state_ = State::memory;
    QString problem_;
    // Touched on the owner's thread only.
    std::map<QString, QVariant> values_;

    // Between the owner and the writer thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<QByteArray> pending_;  // the newest text not yet written
    bool writing_ = false;
    bool ending_ = false;
    std::thread writer_;
};

inline QVariant read(const Store& store, const Key& key) {
    return store.read(key);
}

inline void write(Store& store, const Key& key, const QVariant& value) {
    store.write(key, value);
}

inline void remove(Store& store, const Key& key) {
    store.remove(key);
}

// The user's own settings store (~/.config/tovik/tovik.conf on Linux).
inline std::unique_ptr<Store> openUserStore() {
    return Store::openUser();
}

}  // namespace tovik::model::settings
