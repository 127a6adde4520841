#include "status/shared_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "instance/instance_channel.h"

namespace tovik::status {

namespace {

constexpr const char* kLockName = "/status-line.lock";
constexpr const char* kLastName = "/status-line.last";
// The kept file holds two short lines; anything longer is not ours.
constexpr size_t kLastLimit = 4096;

void sleepMs(int ms) {
    struct timespec pause = {0, static_cast<long>(ms) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

bool writeWhole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// Written to a file of this process's own and renamed into place: a reader
// sees the old line or the new one, never half of one.
void keepLine(const std::string& folder, const std::string& today, const std::string& line) {
    const std::string target = folder + kLastName;
    const std::string temporary = target + "." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const bool written = writeWhole(fd, today + "\n" + line + "\n");
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), target.c_str()) != 0)
        ::unlink(temporary.c_str());
}

}  // namespace

std::optional<std::string> lastLine(const std::string& folder, const std::string& today) {
    const int fd = ::open((folder + kLastName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info;
    std::string content;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()) {
        char buffer[kLastLimit + 1];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer - content.size())) > 0 || (got < 0 && errno == EINTR)) {
            if (got > 0) content.append(buffer, static_cast<size_t>(got));
            if (content.size() > kLastLimit) break;
        }
    }
    ::close(fd);
    if (content.size() > kLastLimit) return std::nullopt;
    const size_t first = content.find('\n');
    if (first == std::string::npos || content.compare(0, first, today) != 0) return std::nullopt;
    const size_t second = content.find('\n', first + 1);
    if (second == std::string::npos || second == first + 1) return std::nullopt;
    return content.substr(first + 1, second - first - 1);
}

std::string sharedLine(const SharedLine& place, const std::function<std::string()>& make, Answer* answer) {
    auto said = [answer](Answer what) {
        if (answer) *answer = what;
    };
    if (instance::prepareFolder(place.folder, ::getuid())) {
        said(Answer::made);
        return make();
    }
    const int lock =
        ::open((place.folder + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        said(Answer::made);
        return make();
    }
    auto makeAndKeep = [&] {
        std::string line = make();
        keepLine(place.folder, place.today, line);
        ::close(lock);  // and with it the lock
        said(Answer::made);
        return line;
    };
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) return makeAndKeep();

    // Another one reads: its last line will do.
    if (auto line = lastLine(place.folder, place.today)) {
        ::close(lock);
        said(Answer::shared);
        return *line;
    }
    // It has none of today yet: wait for the one it is making.
    for (int waited = 0; waited < place.waitMs; waited += 10) {
        sleepMs(10);
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0) continue;
        if (auto line = lastLine(place.folder, place.today)) {
            ::close(lock);
            said(Answer::waited);
            return *line;
        }
        // It ended without a line (it was killed): this one reads.
        return makeAndKeep();
    }
    ::close(lock);
    said(Answer::fallback);
    return kFallbackLine;
}

}  // namespace tovik::status
