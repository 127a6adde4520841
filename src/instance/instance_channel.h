#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>

// The one running tray application and the commands sent to it.
//
// The running application holds an exclusive flock on a lock file and
// listens on a Unix socket beside it, in a folder only its user may enter:
// $XDG_RUNTIME_DIR/tovik. The lock, not the socket file, says whether one
// runs: the kernel drops it with the process, so a socket file left by a
// crash never keeps a new start from claiming the place. Every message is
// one packet of a fixed small size; anything else is dropped unread. Both
// ends check the other's user through the kernel (SO_PEERCRED).
//
// Plain POSIX: the command line uses it without Qt, the application wraps
// the server end in its event loop.
namespace tovik::instance {

// What a command asks of the running application. `handOver` is what a
// second start without arguments sends: show the panel.
enum class Verb : unsigned char { show, hide, toggle, handOver, dashboard };

// Every request and every answer is one packet of exactly this many bytes.
inline constexpr std::size_t kMessageSize = 16;
using Message = std::array<char, kMessageSize>;

Message encode(Verb verb);
// The verb of a well-formed request, or nothing: the size, the prefix, the
// word and the zero padding must all be exact.
std::optional<Verb> decode(const char* bytes, std::size_t size);
// What the application answers once it has acted.
Message acknowledgement();
bool isAcknowledgement(const char* bytes, std::size_t size);

// Where the channel lives for one user.
struct Place {
    std::string folder;
    std::string socket;
    std::string lock;
};

// $XDG_RUNTIME_DIR/tovik when the variable holds an absolute path. Without
// it (a key binding started by a bare launcher, a cron job), the runtime
// folder systemd makes for every logged-in user, /run/user/<uid>, when it
// is there and is the user's own. Else a folder in the user's own cache,
// ${XDG_CACHE_HOME:-~/.cache}/tovik-<host>, where no other user can make
// anything (a shared folder such as /tmp is never used: anyone could take
// the name first). Both ends of the channel use this rule, so they meet
// when their environments differ in the runtime variable alone. Nothing
// when there is no home to fall back on.
std::optional<Place> placeFor(const char* runtimeDir, uid_t uid, const std::string& runUserRoot = "/run/user",
                              const char* cacheHome = nullptr, const char* home = nullptr);
std::optional<Place> currentPlace();

// Why a folder with this status is not a safe home for the channel, or
// nothing when it is: a real folder (not a link), owned by `uid`, that no
// one else may read, write or enter.
std::optional<std::string> folderProblem(const struct stat& status, uid_t uid);

// Makes the folder (mode 0700) when it is missing, then checks it as
// `folderProblem` does. Returns the problem, or nothing when it is usable.
std::optional<std::string> prepareFolder(const std::string& path, uid_t uid);

// Whether the process at the other end of a connected Unix socket runs as
// `uid`, as the kernel recorded it when the connection was made.
bool peerIs(int fd, uid_t uid);

// --- The application's end ---------------------------------------------------

struct Claim {
    enum class Outcome {
        claimed,      // this process is the one instance; it owns both descriptors
        deaf,         // it is the one instance (it owns the lock) but cannot listen; `problem` says why
        running,      // another process holds the lock
        unavailable,  // the folder or lock cannot be used, so one instance cannot be made sure of
    };
    Outcome outcome = Outcome::unavailable;
    int lockFd = -1;    // held (flock) for the life of the process
    int listenFd = -1;  // non-blocking, close-on-exec
    std::string problem;
};

// Takes the lock and, when it is free, replaces any socket file left behind
// and listens on a fresh one (a path too long for a socket address is
// reached through its folder where the system allows it). Both descriptors are close-on-exec, so a
// program the application starts never inherits the lock.
Claim claim(const Place& place);

// Accepts one waiting connection. Returns its descriptor (non-blocking,
// close-on-exec), or -1 with errno EAGAIN when none waits, EPERM when the
// peer was another user (that connection is closed at once), or another
// error of accept().
int acceptPeer(int listenFd, uid_t uid);

// Reads the one request of a connection that has something to read. A
// packet of another size, an unknown word or a closed connection give
// nothing; the caller then closes the connection.
std::optional<Verb> readRequest(int fd);

// Sends the acknowledgement without waiting; a peer that does not read it
// does not hold the application up.
bool acknowledge(int fd);

// --- The command's end ---------------------------------------------------------

enum class SendResult {
    acted,       // the application acted and said so
    notRunning,   // no application listens (no socket, or a stale one)
    noAnswer,     // it did not answer within the time allowed
    refused,      // the folder is not this user's own private folder
    foreignPeer,  // what listens there runs as another user
    notAChannel,  // a socket of another kind, or one this user may not use, is in the socket's place
};

// Sends one request and waits at most `timeoutMs` in all for the answer. A
// connection that the application drops unanswered (busy with others) is
// tried again within that time.
SendResult send(const Place& place, Verb verb, int timeoutMs);

}  // namespace tovik::instance
