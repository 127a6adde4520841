// The folder watch through inotify.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_map>

#include "watch/tree_watch.h"

namespace tovik::watch {

namespace {

// IN_ONLYDIR makes the watch fail on anything but a folder, so a plain file in a root's place is
// treated as a missing root.
constexpr uint32_t kRootMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// There is no IN_MOVE_SELF here: a project folder that is renamed is reported by its root's watch,
// as IN_MOVED_FROM and IN_MOVED_TO.
constexpr uint32_t kFolderMask = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR;
// The folder that holds a missing root: told when the root comes back.
constexpr uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

enum class Kind { root, folder, parent };

struct Watched {
    Kind kind;
    std::string path;  // the watched folder
    std::string root;  // for a parent: the root it waits for
};

// File systems whose changes made elsewhere (on the server, the other
// side of a share, another system) inotify never hears of: a root on one is
// polled. The values are the kernel's file system magic numbers.
const char* withoutNotifications(const std::string& path) {
    struct statfs info;
    if (::statfs(path.c_str(), &info) != 0) return nullptr;
    // The cast lets values with the top bit set, such as 0xFF534D42, match where the field is a
    // signed 32-bit word.
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x6969: return "NFS";
        case 0x517B: return "SMB";
        case 0xFF534D42: return "CIFS";
        case 0xFE534D42: return "SMB2";
        case 0x65735546: return "FUSE";
        case 0x01021997: return "9P";
        case 0x00C36400: return "Ceph";
        case 0x5346414F: return "AFS";
        case 0x73757245: return "Coda";
        default: return nullptr;
    }
}

// Gives "/a" for "/a/b", "/" for "/a" and "." for a bare "a", so there is a folder to watch in
// each case.
std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The watch is in one of two states: watching, with an open `fd` and the maps filled, or polling,
// with `fd` at -1, the maps empty and `snapshot` in use. startPolling() is the one way across, and
// nothing leads back. Because any add() may take it, callers look at `polling` afterwards before
// they go on.
struct TreeWatch::Impl {
    std::vector<std::string> roots;
    size_t maxWatches;
    int fd = -1;
    bool polling = false;
    std::optional<std::string> notice;
    Snapshot snapshot;  // while polling
    // Holds the watches of all three kinds, parents included, and turns an event's descriptor back
    // into a path. The map below has roots and folders only, and its size is what counts against
    // `maxWatches`.
    std::unordered_map<int, Watched> byDescriptor;
    std::unordered_map<std::string, int> folderDescriptors;  // root and folder paths
    std::set<std::string> missingRoots;

    size_t folderCount() const { return folderDescriptors.size(); }

    void startPolling(std::string why) {
        // Closing the inotify descriptor ends its watches too, so they need not be removed one by
        // one.
        if (fd >= 0) ::close(fd);
        fd = -1;
        byDescriptor.clear();
        folderDescriptors.clear();
        missingRoots.clear();
        polling = true;
        notice = "tovik: " + why + "; checking the transcripts every " + std::to_string(kPollMs / 1000) +
                 " s instead";
        // This is the baseline for the first poll(): what changed before it will not show up as a
        // difference, which is why readEvents() and poll() report all the roots when the switch
        // happens under them.
        snapshot = snapshotOf(roots);
    }

    // Adds a watch; false once the watch must give way to the poll.
    bool add(const std::string& path, uint32_t mask, Watched watched, int* descriptor = nullptr) {
        if (polling) return false;
        // Parent watches pass the limit freely. With a limit of 3, one root and two folders fit,
        // and a third folder starts the poll.
        if (watched.kind != Kind::parent && folderCount() >= maxWatches) {
            startPolling("more than " + std::to_string(maxWatches) + " project folders to watch");
            return false;
        }
        const int wd = ::inotify_add_watch(fd, path.c_str(), mask);
        if (wd < 0) {
            if (errno == ENOSPC) {
                startPolling("the system's limit of file watches is reached (fs.inotify.max_user_watches)");
                return false;
            }
            return true;  // gone or unreadable: nothing to watch there
        }
        byDescriptor[wd] = std::move(watched);
        if (descriptor) *descriptor = wd;
        return true;
    }

    void addFolder(const std::string& path) {
        // `wd` stays -1 when add() returns true without having made a watch, as for a folder that
        // has just gone; such a folder is not recorded.
        int wd = -1;
        if (add(path, kFolderMask, {Kind::folder, path, {}}, &wd) && wd >= 0) folderDescriptors[path] = wd;
    }

    void removeFolder(const std::string& path) {
        auto it = folderDescriptors.find(path);
        if (it == folderDescriptors.end()) return;
        ::inotify_rm_watch(fd, it->second);
        // The kernel still queues an IN_IGNORED for the removed watch. With the entry gone,
        // readEvents() finds no such descriptor and passes over it.
        byDescriptor.erase(it->second);
        folderDescriptors.erase(it);
    }

    // Watches a root and its project folders; a missing root is waited for
    // in the folder that would hold it.
    void addRoot(const std::string& root) {
        // A missing root fails statfs() and gives nullptr here, so it goes on to be waited for
        // below.
        if (const char* kind = withoutNotifications(root)) {
            startPolling(root + " is on a file system (" + kind + ") that does not tell of changes made elsewhere");
            return;
        }
        int wd = -1;
        if (!add(root, kRootMask, {Kind::root, root, {}}, &wd)) return;
        if (wd < 0) {
            missingRoots.insert(root);
            // If the parent is missing as well, no watch is made, and the root is found again only
            // by poll(), which needsPoll() keeps asking for while `missingRoots` is not empty.
            add(parentOf(root), kParentMask, {Kind::parent, parentOf(root), root});
            return;
        }
        missingRoots.erase(root);
        folderDescriptors[root] = wd;
        std::vector<std::string> folders;
        // The root is listed only after its own watch is in place, so a folder made in between is
        // in the listing, in an event, or in both. Listing first would leave a gap in which a new
        // folder goes unnoticed.
        const int dfd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return;
        if (DIR* dir = ::fdopendir(dfd)) {
            while (struct dirent* item = ::readdir(dir)) {
                if (item->d_name[0] == '.') continue;
                struct stat info;
                if (::fstatat(dfd, item->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode))
                    folders.push_back(root + "/" + item->d_name);
            }
            ::closedir(dir);
        } else {
            ::close(dfd);
        }
        for (const auto& folder : folders) {
            addFolder(folder);
            if (polling) return;
        }
    }

    // A root went: its folders' watches go with it.
    void loseRoot(const std::string& root) {
        // The paths are collected first because removeFolder() erases from the map this loop
        // walks. The added "/" keeps a root "/a/b" from taking "/a/bc" with it.
        std::vector<std::string> gone;
        for (const auto& [path, wd] : folderDescriptors)
            if (path == root || path.starts_with(root + "/")) gone.push_back(path);
        for (const auto& path : gone) removeFolder(path);
        missingRoots.insert(root);
        add(parentOf(root), kParentMask, {Kind::parent, parentOf(root), root});
    }
};

TreeWatch::TreeWatch(std::vector<std::string> roots, size_t maxWatches) : impl_(std::make_unique<Impl>()) {
    impl_->roots = std::move(roots);
    impl_->maxWatches = maxWatches;
    // IN_NONBLOCK is what lets readEvents() read until the queue is empty: the last read() fails
    // instead of waiting.
    impl_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl_->fd < 0) {
        impl_->startPolling(std::string("no file watch (") + std::strerror(errno) + ")");
        return;
    }
    for (const auto& root : impl_->roots) {
        impl_->addRoot(root);
        // startPolling() has taken a snapshot of all the roots, so the remaining ones need no
        // watch.
        if (impl_->polling) return;
    }
}

TreeWatch::~TreeWatch() {
    if (impl_->fd >= 0) ::close(impl_->fd);
}

// The value can turn to -1 during readEvents() or poll(), when the watch gives way to polling and
// the descriptor is closed. Ask again after each of them before waiting on it.
int TreeWatch::fd() const { return impl_->fd; }
bool TreeWatch::polling() const { return impl_->polling; }
size_t TreeWatch::watchCount() const { return impl_->polling ? 0 : impl_->folderCount(); }
bool TreeWatch::needsPoll() const { return impl_->polling || !impl_->missingRoots.empty(); }

std::optional<std::string> TreeWatch::takeNotice() {
    auto notice = std::move(impl_->notice);
    // A moved-from optional still holds a value, so without the reset a second call would return
    // an emptied notice.
    impl_->notice.reset();
    return notice;
}

std::vector<std::string> TreeWatch::readEvents() {
    Impl& d = *impl_;
    std::vector<std::string> changed;
    if (d.polling || d.fd < 0) return changed;
    // The events are read in place through a cast, hence the alignment. Each has a variable
    // length, its header plus `len` bytes of padded name.
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(d.fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            // The position moves on before the event is handled, so that each `continue` below
            // goes to the next event.
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            // This comes before the lookup because an overflow event belongs to no watch: its
            // descriptor is -1.
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: everything may have changed.
                for (const auto& root : d.roots) changed.push_back(root);
                continue;
            }
            auto it = d.byDescriptor.find(event->wd);
            if (it == d.byDescriptor.end()) continue;
            if (event->mask & IN_IGNORED) {
                // The watch ended (its folder went, or it was removed).
                const Watched watched = it->second;
                d.byDescriptor.erase(it);
                auto folder = d.folderDescriptors.find(watched.path);
                // The descriptor must match too: the path may already have a newer watch, which
                // the end of an old one must not remove. For a parent watch nothing matches its
                // descriptor here, and only its entry in `byDescriptor` goes.
                if (folder != d.folderDescriptors.end() && folder->second == event->wd) {
                    d.folderDescriptors.erase(folder);
                    if (watched.kind == Kind::root) {
                        d.loseRoot(watched.path);
                        changed.push_back(watched.path);
                    }
                }
                continue;
            }
            // A copy, not a reference: the calls below erase entries of `byDescriptor`, this one
            // included, while its paths are still needed.
            const Watched watched = it->second;
            const std::string name = event->len > 0 ? std::string(event->name) : std::string();
            switch (watched.kind) {
                case Kind::root: {
                    // An inotify watch follows the folder itself and not its path, so after a move
                    // it would go on reporting under the old name. It is dropped, and the root's
                    // path is waited for instead.
                    if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                        d.removeFolder(watched.path);
                        d.loseRoot(watched.path);
                        changed.push_back(watched.path);
                        break;
                    }
                    if (name.empty() || name[0] == '.') break;
                    const std::string path = watched.path + "/" + name;
                    if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                        // The name may be that of a plain file; removeFolder() then finds no watch
                        // and does nothing, but the path is reported all the same.
                        d.removeFolder(path);
                        changed.push_back(path);
                    } else if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                        struct stat info;
                        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                            d.removeFolder(path);  // a stale watch of the same name
                            d.addFolder(path);
                            // Reporting the folder itself covers transcripts written into it
                            // before its watch was in place, for which no event comes.
                            changed.push_back(path);
                        }
                    }
                    break;
                }
                case Kind::folder:
                    if (event->mask & IN_DELETE_SELF) {
                        changed.push_back(watched.path);
                        break;
                    }
                    // The name is empty when the event is about the folder itself, such as a
                    // change of its attributes.
                    if (!name.empty() && name[0] != '.' && isTranscriptName(name))
                        changed.push_back(watched.path + "/" + name);
                    break;
                case Kind::parent:
                    // Other names in the parent are ignored, and so is this one if poll() has
                    // already brought the root back.
                    if (name == baseName(watched.root) && d.missingRoots.count(watched.root)) {
                        ::inotify_rm_watch(d.fd, event->wd);
                        d.addRoot(watched.root);
                        changed.push_back(watched.root);
                    }
                    break;
            }
            // The descriptor is closed and the maps are cleared, so the events left in the buffer
            // can no longer be matched to paths.
            if (d.polling) break;
        }
        if (d.polling) break;
    }
    if (d.polling) {
        // The watch gave way to the poll midway: the first poll compares
        // with the tree as it is now, so this change counts as one.
        changed.assign(d.roots.begin(), d.roots.end());
    }
    // One write can bring several events for a file, such as IN_MODIFY and then IN_CLOSE_WRITE.
    // unique() drops only neighbours, so the sort has to come first.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return changed;
}

std::vector<std::string> TreeWatch::poll() {
    Impl& d = *impl_;
    std::vector<std::string> changed;
    if (d.polling) {
        Snapshot now = snapshotOf(d.roots);
        changed = differences(d.snapshot, now);
        // The new reading becomes the next baseline, so each difference is reported once.
        d.snapshot = std::move(now);
        return changed;
    }
    // A root that came back where its parent could not be watched (it was
    // missing too).
    const std::vector<std::string> missing(d.missingRoots.begin(), d.missingRoots.end());
    // The loop runs over a copy because addRoot() changes `missingRoots`.
    for (const auto& root : missing) {
        struct stat info;
        if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        d.addRoot(root);
        changed.push_back(root);
        // The snapshot has just been taken, so later polls cannot tell what changed before it; all
        // the roots are reported instead.
        if (d.polling) return std::vector<std::string>(d.roots.begin(), d.roots.end());
    }
    return changed;
}

}  // namespace tovik::watch
