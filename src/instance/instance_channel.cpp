#include "instance/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
constexpr Word kWords[] = {
    {Verb::show, "show"},
    {Verb::hide, "hide"},
    {Verb::toggle, "toggle"},
    {Verb::handOver, "hand-over"},
    {Verb::dashboard, "dashboard"},
};

Message padded(std::string_view word) {
    Message message{};
    std::memcpy(message.data(), kPrefix.data(), kPrefix.size());
    std::memcpy(message.data() + kPrefix.size(), word.data(), word.size());
    return message;
}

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
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on the descriptor until the deadline.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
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

std::optional<std::string> folderProblem(const struct stat& status, uid_t uid) {
    if (!S_ISDIR(status.st_mode)) return std::string("it is not a folder");
    if (status.st_uid != uid) return std::string("it belongs to another user");
    if ((status.st_mode & 077) != 0) return std::string("others may enter it (its mode is not 0700)");
    if ((status.st_mode & 0700) != 0700) return std::string("its owner may not use it (its mode is not 0700)");
    return std::nullopt;
}

Place placeFor(const char* runtimeDir, uid_t uid, const std::string& runUserRoot) {
    std::string base;
    if (runtimeDir != nullptr && runtimeDir[0] == '/') {
        base = runtimeDir;
    } else {
        const std::string systemd = runUserRoot + "/" + std::to_string(uid);
        struct stat status {};
        if (::lstat(systemd.c_str(), &status) == 0 && !folderProblem(status, uid)) base = systemd;
    }
    Place place;
    if (base.empty()) {
        // Shared with every user: the name is only a convention, the checks
        // of the folder's owner and mode are what keep others out.
        place.folder = "/tmp/tovik-" + std::to_string(uid);
    } else {
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        place.folder = base + "/tovik";
    }
    place.socket = place.folder + "/socket";
    place.lock = place.folder + "/lock";
    return place;
}

Place currentPlace() {
    return placeFor(std::getenv("XDG_RUNTIME_DIR"), ::getuid());
}

std::optional<std::string> prepareFolder(const std::string& path, uid_t uid) {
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

Claim claim(const Place& place) {
    Claim result;
    const uid_t uid = ::getuid();
    if (std::optional<std::string> problem = prepareFolder(place.folder, uid)) {
        result.problem = *problem;
        return result;
    }
    sockaddr_un address{};
    if (!fillAddress(place.socket, address)) {
        result.problem = place.socket + ": the path is too long for a socket";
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

    // The lock is ours, so whatever socket file is there belongs to no
    // running instance.
    if (::unlink(place.socket.c_str()) != 0 && errno != ENOENT) {
        result.problem = "cannot replace " + place.socket + ": " + std::strerror(errno);
        return result;
    }
    Descriptor listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(place.socket.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0) {
        result.problem = "cannot listen on " + place.socket + ": " + std::strerror(errno);
        return result;
    }
    result.outcome = Claim::Outcome::claimed;
    result.lockFd = lock.release();
    result.listenFd = listener.release();
    return result;
}

int acceptPeer(int listenFd, uid_t uid) {
    int fd;
    do fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (!peerIs(fd, uid)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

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
    do sent = ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(answer.size());
}

SendResult send(const Place& place, Verb verb, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const uid_t uid = ::getuid();
    struct stat status {};
    if (::lstat(place.folder.c_str(), &status) != 0) return SendResult::notRunning;
    if (folderProblem(status, uid)) return SendResult::refused;
    sockaddr_un address{};
    if (!fillAddress(place.socket, address)) return SendResult::notRunning;

    Descriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return SendResult::noAnswer;
    for (;;) {
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
        if (errno == EINTR) continue;
        if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) return SendResult::notRunning;
        // A full backlog: the application is busy; try again until the deadline.
        if (errno == EAGAIN && millisecondsLeft(deadline) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (errno == EPROTOTYPE || errno == EACCES || errno == EPERM) return SendResult::refused;
        return SendResult::noAnswer;
    }
    if (!peerIs(socket.get(), uid)) return SendResult::refused;

    const Message request = encode(verb);
    for (;;) {
        const ssize_t sent = ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(request.size())) break;
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno == EAGAIN && waitFor(socket.get(), POLLOUT, deadline)) continue;
        return SendResult::noAnswer;
    }
    char answer[kMessageSize + 1];
    for (;;) {
        if (!waitFor(socket.get(), POLLIN, deadline)) return SendResult::noAnswer;
        const ssize_t size = ::recv(socket.get(), answer, sizeof answer, MSG_DONTWAIT);
        if (size < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return size >= 0 && isAcknowledgement(answer, static_cast<std::size_t>(size)) ? SendResult::acted
                                                                                     : SendResult::noAnswer;
    }
}

}  // namespace tovik::instance
