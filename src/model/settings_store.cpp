#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "model/settings.h"

namespace tovik::model::settings {

namespace {

const Key* const kKeys[] = {&panelTopLeft, &panelOrigin, &loginItemOffered, &desktopShortcutSeen, &lastPrintedDay,
                            &keepHistory, &historyFolder};

// A text value as Qt's INI reader reads it back: in quotes, with its
// backslashes and quotes escaped, and a leading "@" doubled (Qt would take
// "@Point(1 2)" for a point).
QByteArray quoted(const QString& text) {
    QByteArray out = "\"";
    // The loop adds the text's own "@", which makes two: the text @a"b comes out as "@@a\"b".
    if (text.startsWith(QLatin1Char('@'))) out += '@';
    for (const char c : text.toUtf8()) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // The cast matters for UTF-8 bytes from 0x80 up: as a signed char they would be
            // negative and turn into spaces.
            default: out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return out + '"';
}

QByteArray valueText(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool() ? "true" : "false";
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        return text.isEmpty() ? QByteArray() : quoted(text);
    }
    return quoted(value.toString());
}

// Larger than any settings file of ours: the keys are a handful of short
// texts.
constexpr qint64 kLargestFile = 16 << 20;

// The file's bytes, or why they were not read.
std::optional<QString> readBounded(int fd, QByteArray& content) {
    struct stat info;
    // Swapped for something else after the check.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return QStringLiteral("it is not a regular file");
    const QString tooLarge = QStringLiteral("it is larger than 16 MiB");
    if (info.st_size > kLargestFile) return tooLarge;
    // Room for the size it has, and more as it grows while being read, up
    // to one byte past the limit.
    content.resize(std::min<qint64>(std::max<qint64>(info.st_size + 1, 4096), kLargestFile + 1));
    qsizetype held = 0;
    while (true) {
        if (held == content.size()) {
            if (content.size() > kLargestFile) break;
            content.resize(std::min<qint64>(2 * content.size(), kLargestFile + 1));
        }
        const ssize_t got = ::read(fd, content.data() + held, static_cast<size_t>(content.size() - held));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return QString::fromLocal8Bit(std::strerror(errno));
        if (got == 0) break;
        held += got;
    }
    if (held > kLargestFile) return tooLarge;
    content.resize(held);
    return std::nullopt;
}

// Whether a text is an INI file at all: UTF-8 without NUL bytes, each line
// blank, a comment, a [section] or a key=value (a line that ends in a
// backslash goes on in the next).
bool readsAsSettings(const QByteArray& content) {
    if (content.contains('\0')) return false;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(content);
    if (decoder.hasError()) return false;
    bool continued = false;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        const bool wasContinued = continued;
        qsizetype backslashes = 0;
        for (qsizetype i = line.size() - (line.endsWith(QLatin1Char('\r')) ? 2 : 1); i >= 0 && line[i] == QLatin1Char('\\'); --i)
            ++backslashes;
        continued = backslashes % 2 == 1;
        if (wasContinued) continue;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && !line.first(equals).trimmed().isEmpty()) continue;
        return false;
    }
    return true;
}

}  // namespace

Store::Store() = default;

Store::Store(QString path) : path_(std::move(path)) {
    const QByteArray file = QFile::encodeName(path_);
    struct stat info;
    if (::stat(file.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            state_ = State::fresh;
        } else {
            state_ = State::unknown;
            problem_ = QString::fromLocal8Bit(std::strerror(errno));
        }
        return;
    }
    state_ = State::unknown;
    if (S_ISDIR(info.st_mode)) {
        problem_ = QStringLiteral("it is a folder");
        return;
    }
    // A pipe would block the start until someone writes to it; a device
    // may never end.
    if (!S_ISREG(info.st_mode)) {
        problem_ = QStringLiteral("it is not a regular file");
        return;
    }
    const int fd = ::open(file.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem_ = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    QByteArray content;
    const std::optional<QString> unread = readBounded(fd, content);
    ::close(fd);
    if (unread) {
        problem_ = *unread;
        return;
    }
    // Qt's reader takes almost anything without complaint (random bytes
    // read as a file without keys), so the text is checked first.
    if (!readsAsSettings(content)) {
        setAside(QStringLiteral("it does not read as settings"));
        return;
    }
    const QSettings reader(path_, QSettings::IniFormat);
    if (reader.status() != QSettings::NoError) {
        setAside(QStringLiteral("Qt could not read it"));
        return;
    }
    for (const Key* key : kKeys) {
        const QString name = QString::fromLatin1(key->name);
        if (!reader.contains(name)) continue;
        // The file holds texts; each key keeps the type of its default.
        QVariant value = reader.value(name);
        if (key->fallback().typeId() == QMetaType::Bool) value = value.toBool();
        else value = value.toString();
        values_[name] = value;
    }
    state_ = State::read;
}

void Store::setAside(const QString& why) {
    // Kept under a name of its own, never deleted nor written over: the
    // first free one of tovik.conf.damaged, tovik.conf.damaged-2, ...
    const QByteArray file = QFile::encodeName(path_);
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString aside = path_ + QStringLiteral(".damaged") +
                              (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt));
        const QByteArray asideFile = QFile::encodeName(aside);
        // A second name that never replaces a file, then the first goes.
        bool moved = ::link(file.constData(), asideFile.constData()) == 0;
        if (!moved && errno == EEXIST) continue;
        if (moved) {
            moved = ::unlink(file.constData()) == 0;
            if (!moved) ::unlink(asideFile.constData());
        } else {
            // A file system without hard links (or a link in the place of
            // the file): renamed, once nothing has the name.
            struct stat taken;
            if (::lstat(asideFile.constData(), &taken) == 0) continue;
            moved = errno == ENOENT && ::rename(file.constData(), asideFile.constData()) == 0;
        }
        if (!moved) break;
        state_ = State::setAside;
        problem_ = why + QStringLiteral("; it is kept as ") + aside;
        // There was a file, so this is no first start: starting at login
        // was offered then. The rest is not known and reads as defaults.
        values_[QString::fromLatin1(loginItemOffered.name)] = true;
        save();
        return;
    }
    state_ = State::unknown;
    problem_ = why + QStringLiteral(", and it could not be kept aside: ") + QString::fromLocal8Bit(std::strerror(errno));
}

Store::~Store() {
    // Pending text is written first. Then `ending_` is set under the lock, so that the writer
    // cannot miss it between testing its condition and going to sleep.
    flush();
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
}

QString Store::userPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tovik/tovik.conf");
}

std::unique_ptr<Store> Store::openUser() {
    return std::make_unique<Store>(userPath());
}

QVariant Store::read(const Key& key) const {
    const auto found = values_.find(QString::fromLatin1(key.name));
    return found != values_.end() ? found->second : key.fallback();
}

void Store::write(const Key& key, const QVariant& value) {
    QVariant& held = values_[QString::fromLatin1(key.name)];
    // The same value again (the panel's place noted at every hide and at
    // the quit) costs no write, and a quit waits for no disk.
    if (held.isValid() && held == value) return;
    held = value;
    save();
}

void Store::remove(const Key& key) {
    if (values_.erase(QString::fromLatin1(key.name)) == 0) return;
    save();
}

void Store::save() {
    // An unreadable file is left as it is; a store in memory has none.
    if (state_ == State::unknown || state_ == State::memory) return;
    QByteArray text = fileText(values_);
    {
        std::lock_guard lock(mutex_);
        // Replaces a text still waiting: of three quick writes perhaps only the last reaches the
        // disk, and it contains the other two changes.
        pending_ = std::move(text);
        if (!writer_.joinable()) writer_ = std::thread([this] { writeLoop(); });
    }
    wake_.notify_all();
}

void Store::writeLoop() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return pending_.has_value() || ending_; });
        if (!pending_) return;
        writePending(lock);
    }
}

void Store::flush() {
    std::unique_lock lock(mutex_);
    // Whatever the writer is busy with is older than what is pending.
    wake_.wait(lock, [this] { return !writing_; });
    if (!pending_) return;
    writePending(lock);
}

void Store::writePending(std::unique_lock<std::mutex>& lock) {
    // The disk is written without the lock, so that a write from the
    // owner's thread never waits for it.
    QByteArray text = std::move(*pending_);
    // A moved-from optional still counts as holding a value; without the reset the writer would
    // take it for new text.
    pending_.reset();
    writing_ = true;
    lock.unlock();
    writeFile(text);
    lock.lock();
    writing_ = false;
    wake_.notify_all();
}

bool Store::writeFile(const QByteArray& text) const {
    const QFileInfo info(path_);
    QDir().mkpath(info.absolutePath());
    // In the same folder, because `rename` cannot cross file systems. `mkstemp` fills in the X's
    // in place, so this array then holds the real name for `rename` and `unlink`.
    QByteArray temporary = QFile::encodeName(path_) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    bool ok = true;
    for (qsizetype done = 0; ok && done < text.size();) {
        const ssize_t wrote = ::write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) ok = false;
        else done += wrote;
    }
    // Synced before the rename, so that the name does not move to contents a power cut could still
    // lose. The call stands left of `&&` so that it also runs after a failed write, as does the
    // close.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temporary.constData(), QFile::encodeName(path_).constData()) == 0;
    if (!ok) ::unlink(temporary.constData());
    return ok;
}

// Qt's INI format keeps keys without a group in [General]. Names go out unescaped, so they must
// need no escaping, like the letters and dots of the present keys. A stored true gives the line
// tovik.loginItemOffered=true.
QByteArray Store::fileText(const std::map<QString, QVariant>& values) {
    QByteArray text = "[General]\n";
    for (const auto& [name, value] : values) text += name.toUtf8() + '=' + valueText(value) + '\n';
    return text;
}

}  // namespace tovik::model::settings
