/*
 * Gives each Place one running instance and carries short requests to it over a Unix socket in a
 * private folder. The application calls claim(), which takes a file lock and then listens;
 * acceptPeer(), readRequest() and acknowledge() serve one connection. The other side calls send(),
 * which connects, writes one request and waits for the acknowledgement. Both sides check the
 * folder's owner and mode and the user id at the far end of the connection. Requests and answers
 * are packets of exactly kMessageSize bytes, and the lock, not the socket file, decides which
 * process is the instance.
 */
#include "instance/instance_channel.h"

#include "instance/socket_address.h"

#include <fcntl.h>
#include <pwd.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace tovik::instance {

namespace {

constexpr std::string_view kPrefix = "tovik1 ";
constexpr std::string_view kDone = "done";

struct Word {
    Verb verb;
    std::string_view text;
};
// Both encode() and decode() go through this table: a verb without a row encodes to the blank
// Message, which decode() does not recognise.
constexpr Word kWords[] = {
    {Verb::show, "show"},
    {Verb::hide, "hide"},
    {Verb::toggle, "toggle"},
    {Verb::handOver, "hand-over"},
    {Verb::dashboard, "dashboard"},
};

// The caller must keep prefix and word within kMessageSize, as neither copy checks it. The longest
// words here need 7 + 9 = 16 bytes; what follows the word keeps the Message's initial value.
Message padded(std::string_view word) {
    Message message{};
    std::memcpy(message.data(), kPrefix.data(), kPrefix.size());
    std::memcpy(message.data() + kPrefix.size(), word.data(), word.size());
    return message;
}

// The size is compared first, so a short buffer is never read past its end. The padding counts
// too: a right word followed by stray bytes does not match.
bool same(const Message& message, const char* bytes, std::size_t size) {
    return size == kMessageSize && std::memcmp(message.data(), bytes, kMessageSize) == 0;
}

// Closes a descriptor at the end of a scope unless released.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Closes the descriptor held so far before taking the other's, which is left at -1, so each
    // descriptor has one owner and is closed once.
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// An address for the place's socket, with the folder it may be reached
// through held open until the address has been used.
struct Address {
    sockaddr_un address{};
    Descriptor folder;
};

bool addressOf(const Place& place, Address& out) {
    int folderFd = -1;
    const bool ok = socketAddress(place.folder, "socket", out.address, folderFd);
    // Taken over before the result is known, so a folder opened by socketAddress() is closed even
    // when it fails; -1 means there is none to close.
    out.folder = Descriptor(folderFd);
    return ok;
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as no limit at all. A remainder under
// one millisecond counts as 0.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on the descriptor until the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        // The time left is worked out anew on each round, so a run of signals cannot stretch the
        // wait past the deadline. A hang-up or error also counts as ready; the send or recv that
        // follows reports it.
        const int ready = ::poll(&entry, 1, millisecondsLeft(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

Message encode(Verb verb) {
    for (const Word& word : kWords)
        if (word.verb == verb) return padded(word.text);
    return Message{};
}

std::optional<Verb> decode(const char* bytes, std::size_t size) {
    if (bytes == nullptr) return std::nullopt;
    for (const Word& word : kWords)
        if (same(padded(word.text), bytes, size)) return word.verb;
    return std::nullopt;
}

Message acknowledgement() {
    return padded(kDone);
}

bool isAcknowledgement(const char* bytes, std::size_t size) {
    return bytes != nullptr && same(acknowledgement(), bytes, size);
}

// Expects a status from lstat(), so that a symbolic link fails as not being a folder. Mode 0750
// fails the first mode test (0750 & 077 = 050), and 0500 passes that one but fails the second.
std::optional<std::string> folderProblem(const struct stat& status, uid_t uid) {
    if (!S_ISDIR(status.st_mode)) return std::string("it is not a folder");
    if (status.st_uid != uid) return std::string("it belongs to another user");
    if ((status.st_mode & 077) != 0) return std::string("others may enter it (its mode is not 0700)");
    if ((status.st_mode & 0700) != 0700) return std::string("its owner may not use it (its mode is not 0700)");
    return std::nullopt;
}

// Tries the runtime folder, then the user's folder under runUserRoot, then the cache; relative
// paths are ignored. With uid 1000, root "/run/user" and no runtimeDir, a private /run/user/1000
// gives /run/user/1000/tovik. Otherwise home "/home/u" on host "box" gives
// /home/u/.cache/tovik-box. Nothing is created here, and the result is empty only when no absolute
// home can be found.
std::optional<Place> placeFor(const char* runtimeDir, uid_t uid, const std::string& runUserRoot,
                              const char* cacheHome, const char* home) {
    std::string folder;
    if (runtimeDir != nullptr && runtimeDir[0] == '/') {
        folder = runtimeDir;
    } else {
        const std::string systemd = runUserRoot + "/" + std::to_string(uid);
        struct stat status {};
        if (::lstat(systemd.c_str(), &status) == 0 && !folderProblem(status, uid)) folder = systemd;
    }
    if (!folder.empty()) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        folder += "/tovik";
    } else {
        // The user's own cache, named after the machine: a home shared
        // between machines holds one channel for each.
        std::string cache;
        if (cacheHome != nullptr && cacheHome[0] == '/') {
            cache = cacheHome;
        } else {
            std::string base = home != nullptr && home[0] == '/' ? std::string(home) : std::string();
            if (base.empty()) {
                if (const passwd* entry = ::getpwuid(uid); entry != nullptr && entry->pw_dir != nullptr &&
                                                           entry->pw_dir[0] == '/')
                    base = entry->pw_dir;
            }
            if (base.empty()) return std::nullopt;
            while (base.size() > 1 && base.back() == '/') base.pop_back();
            cache = base + "/.cache";
        }
        while (cache.size() > 1 && cache.back() == '/') cache.pop_back();
        char host[256] = {};
        // The last byte of the zeroed buffer is withheld from gethostname(), so the name stays
        // terminated. A slash in it would turn one folder name into two, hence the fallback.
        if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0' || std::strchr(host, '/') != nullptr)
            std::strcpy(host, "localhost");
        folder = cache + "/tovik-" + host;
    }
    Place place;
    place.folder = folder;
    place.socket = place.folder + "/socket";
    place.lock = place.folder + "/lock";
    return place;
}

std::optional<Place> currentPlace() {
    return placeFor(std::getenv("XDG_RUNTIME_DIR"), ::getuid(), "/run/user", std::getenv("XDG_CACHE_HOME"),
                    std::getenv("HOME"));
}

std::optional<std::string> prepareFolder(const std::string& path, uid_t uid) {
    // A missing parent (a cache folder not made yet) is made private too.
    if (::mkdir(path.c_str(), 0700) != 0 && errno == ENOENT) {
        const size_t slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0) ::mkdir(path.substr(0, slash).c_str(), 0700);
    }
    // Runs even after the first mkdir() succeeded and then gets EEXIST, which is accepted: the
    // checks below decide whether the existing folder will do. Only one missing parent level is
    // made, so a deeper gap ends here with ENOENT.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot make " + path + ": " + std::strerror(errno);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "cannot read " + path + ": " + std::strerror(errno);
    if (std::optional<std::string> problem = folderProblem(status, uid)) return path + ": " + *problem;
    return std::nullopt;
}

bool peerIs(int fd, uid_t uid) {
#ifdef SO_PEERCRED
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return false;
    return credentials.uid == uid;
#else
    uid_t peer = 0;
    gid_t group = 0;
    return ::getpeereid(fd, &peer, &group) == 0 && peer == uid;
#endif
}

// The order matters: folder, lock, old socket file, new socket. Failures before the lock is held
// leave lockFd unset; after that, every return hands the lock to the caller, who stays the one
// instance while that descriptor is open, even if listening failed.
Claim claim(const Place& place) {
    Claim result;
    const uid_t uid = ::getuid();
    if (std::optional<std::string> problem = prepareFolder(place.folder, uid)) {
        result.problem = *problem;
        return result;
    }
    Descriptor lock(::open(place.lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0) {
        result.problem = "cannot open " + place.lock + ": " + std::strerror(errno);
        return result;
    }
    struct stat status {};
    if (::fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != uid) {
        result.problem = place.lock + ": not a file of this user";
        return result;
    }
    int locked;
    // LOCK_NB makes a held lock return at once with EWOULDBLOCK, which is how another running
    // instance is noticed.
    do locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno == EWOULDBLOCK) {
            result.outcome = Claim::Outcome::running;
        } else {
            result.problem = "cannot lock " + place.lock + ": " + std::strerror(errno);
        }
        return result;
    }

    // The lock is ours: this is the one instance, whether or not it can
    // listen.
    result.outcome = Claim::Outcome::deaf;
    // Whatever socket file is there belongs to no running instance.
    if (::unlink(place.socket.c_str()) != 0 && errno != ENOENT) {
        result.problem = "cannot replace " + place.socket + ": " + std::strerror(errno);
        result.lockFd = lock.release();
        return result;
    }
    Address address;
    if (!addressOf(place, address)) {
        result.problem = place.socket + ": the path is too long for a socket";
        result.lockFd = lock.release();
        return result;
    }
    Descriptor listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // The mode is narrowed between bind() and listen(), so it is already 0600 when the first
    // connection can be accepted.
    if (listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address.address), sizeof address.address) != 0 ||
        ::chmod(place.socket.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0) {
        result.problem = "cannot listen on " + place.socket + ": " + std::strerror(errno);
        result.lockFd = lock.release();
        return result;
    }
    result.outcome = Claim::Outcome::claimed;
    result.lockFd = lock.release();
    result.listenFd = listener.release();
    return result;
}

// Returns a non-blocking descriptor the caller must close, or -1 with errno set. A peer of another
// user is closed unread and reported as EPERM.
int acceptPeer(int listenFd, uid_t uid) {
    int fd;
    do fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (!peerIs(fd, uid)) {
        ::close(fd);
        // Set after close(), which may itself change errno.
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Never waits. No packet yet, a closed connection, a wrong length and an unknown word all give the
// same empty result.
std::optional<Verb> readRequest(int fd) {
    // One byte more than a message: with MSG_TRUNC the kernel reports the
    // packet's real length, and a longer packet is discarded whole.
    char buffer[kMessageSize + 1];
    ssize_t size;
    do size = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
    while (size < 0 && errno == EINTR);
    if (size != static_cast<ssize_t>(kMessageSize)) return std::nullopt;
    return decode(buffer, kMessageSize);
}

bool acknowledge(int fd) {
    const Message answer = acknowledgement();
    ssize_t sent;
    // MSG_NOSIGNAL turns a peer that has already gone into an EPIPE error instead of a SIGPIPE
    // that would end the process.
    do sent = ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(answer.size());
}

namespace {

enum class Attempt { answered, dropped, failed };

// One connection and its request. `dropped`: the application closed the
// connection without an answer, as it does with more waiting than it
// serves at once.
Attempt sendOnce(const Place& place, const Message& request, Clock::time_point deadline, uid_t uid,
                 SendResult& result) {
    Address address;
    if (!addressOf(place, address)) {
        result = SendResult::notRunning;
        return Attempt::failed;
    }
    Descriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // From here on each failure counts as noAnswer unless a branch below names a more exact
    // result.
    result = SendResult::noAnswer;
    if (socket.get() < 0) return Attempt::failed;
    for (;;) {
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.address), sizeof address.address) == 0)
            break;
        if (errno == EINTR) continue;
        if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) {
            result = SendResult::notRunning;
            return Attempt::failed;
        }
        // A full backlog: the application is busy; try again until the deadline.
        if (errno == EAGAIN && millisecondsLeft(deadline) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // A socket of another kind (a stream listening there), or one this
        // user may not write to.
        if (errno == EPROTOTYPE || errno == EACCES || errno == EPERM) result = SendResult::notAChannel;
        return Attempt::failed;
    }
    // The address is no longer needed once connected, so the folder is let go before the wait for
    // an answer.
    address.folder = Descriptor();
    // Checked before anything is sent, so a listener of another user never receives the request.
    if (!peerIs(socket.get(), uid)) {
        result = SendResult::foreignPeer;
        return Attempt::failed;
    }

    for (;;) {
        const ssize_t sent = ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(request.size())) break;
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno == EAGAIN && waitFor(socket.get(), POLLOUT, deadline)) continue;
        if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) return Attempt::dropped;
        return Attempt::failed;
    }
    // The spare byte exposes an overlong packet: it fills kMessageSize + 1 bytes, and that size
    // fails the comparison.
    char answer[kMessageSize + 1];
    for (;;) {
        if (!waitFor(socket.get(), POLLIN, deadline)) return Attempt::failed;
        const ssize_t size = ::recv(socket.get(), answer, sizeof answer, MSG_DONTWAIT);
        if (size < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A size of 0 is the far end closing without an answer, which send() retries; a wrong
        // answer is final.
        if (size == 0 || (size < 0 && errno == ECONNRESET)) return Attempt::dropped;
        if (size > 0 && isAcknowledgement(answer, static_cast<std::size_t>(size))) {
            result = SendResult::acted;
            return Attempt::answered;
        }
        return Attempt::failed;
    }
}

}  // namespace

// One deadline covers all attempts, connecting and waiting included. At least one attempt is made
// even with a timeout of 0, provided the folder exists and passes the check.
SendResult send(const Place& place, Verb verb, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const uid_t uid = ::getuid();
    struct stat status {};
    if (::lstat(place.folder.c_str(), &status) != 0) return SendResult::notRunning;
    if (folderProblem(status, uid)) return SendResult::refused;
    const Message request = encode(verb);
    SendResult result = SendResult::noAnswer;
    // Dropped unanswered: the application had more connections waiting
    // than it serves at once (a flood of silent ones, say). It cuts those
    // off within a second, so the request is sent again, a little later
    // each time, until the time allowed runs out.
    for (int pause = 10; sendOnce(place, request, deadline, uid, result) == Attempt::dropped; pause = std::min(pause * 2, 200)) {
        result = SendResult::noAnswer;
        if (millisecondsLeft(deadline) <= pause) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    return result;
}

}  // namespace tovik::instance
