#include "platform/long_path.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/descriptors.h"

namespace kestrova::platform {

namespace {

// A folder on the way only has to be passed through: O_PATH needs no read permission on it,
// as the one call with the whole path would not.
constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Straight to the system, as DirHandle does: the walk's pool threads are never cancelled.
int sys_openat(int dirfd, const char* path, int flags) {
    return static_cast<int>(::syscall(SYS_openat, dirfd, path, flags, 0));
}
void sys_close(int fd) {
    ::syscall(SYS_close, fd);
    note_closed();
}

// Opens the leading folders of a path that does not fit one call until what is left of it
// does. Returns the descriptor of the last folder reached, with rest pointing at the remainder
// inside path, or -errno.
int open_leading(const char* path, size_t len, const char*& rest) {
    // On the heap: the walks that get here may already be deep in recursion.
    std::string piece;
    int dirfd = AT_FDCWD;
    size_t pos = 0;
    while (!fits_one_call(len - pos)) {
        // The longest piece that ends with a '/' and fits, that '/' included.
        const void* slash = ::memrchr(path + pos, '/', PATH_MAX - 1);
        if (slash == nullptr) {  // only a run of over 4 KiB without a separator
            if (dirfd != AT_FDCWD) sys_close(dirfd);
            return -ENAMETOOLONG;
        }
        const size_t end = static_cast<size_t>(static_cast<const char*>(slash) - path) + 1;
        piece.assign(path + pos, end - pos);
        const int fd = sys_openat(dirfd, piece.c_str(), kStepFlags);
        const int err = errno;
        if (dirfd != AT_FDCWD) sys_close(dirfd);
        if (fd < 0) return -err;
        dirfd = fd;
        pos = end;
        // A '/' left at the front would make the rest absolute; repeated ones mean one.
        while (pos < len && path[pos] == '/') ++pos;
    }
    // Nothing left: the path ended with '/', so it names the folder reached.
    rest = pos < len ? path + pos : ".";
    return dirfd;
}

}  // namespace

int open_path(const char* path, size_t len, int flags) {
    if (fits_one_call(len)) {
        const int fd = sys_openat(AT_FDCWD, path, flags);
        return fd < 0 ? -errno : fd;
    }
    const char* rest = nullptr;
    const int dirfd = open_leading(path, len, rest);
    if (dirfd < 0) return dirfd;
    const int fd = sys_openat(dirfd, rest, flags);
    const int err = errno;
    sys_close(dirfd);
    return fd < 0 ? -err : fd;
}

int statx_path(const char* path, size_t len, int flags, unsigned mask, struct statx& out) {
    if (fits_one_call(len)) return ::statx(AT_FDCWD, path, flags, mask, &out) == 0 ? 0 : errno;
    const char* rest = nullptr;
    const int dirfd = open_leading(path, len, rest);
    if (dirfd < 0) return -dirfd;
    const int err = ::statx(dirfd, rest, flags, mask, &out) == 0 ? 0 : errno;
    sys_close(dirfd);
    return err;
}

StatCursor::~StatCursor() { pop_to(0); }

void StatCursor::pop_to(size_t size) {
    while (folders_.size() > size) {
        if (folders_.back().fd >= 0) sys_close(folders_.back().fd);
        folders_.pop_back();
    }
}

int StatCursor::stat(const std::string& path, int flags, unsigned mask, struct statx& out) {
    constexpr size_t kKept = 16;
    const size_t slash = path.rfind('/');
    const std::string_view parent =
        slash == std::string::npos || slash == 0 ? std::string_view() : std::string_view(path).substr(0, slash);
    // The deepest kept folder that is the parent; those below it are done with.
    size_t at = folders_.size();
    while (at > 0 && (parent.empty() || folders_[at - 1].path != parent)) --at;
    int err;
    if (at > 0) {
        pop_to(at);
        Folder& dir = folders_.back();
        if (dir.fd < 0) {
            // Opened inside its own parent when that is kept too.
            const std::string_view name = std::string_view(dir.path).substr(dir.path.rfind('/') + 1);
            dir.fd = folders_.size() > 1 && folders_[folders_.size() - 2].fd >= 0
                         ? sys_openat(folders_[folders_.size() - 2].fd, std::string(name).c_str(), kStepFlags)
                         : open_path(dir.path.c_str(), dir.path.size(), kStepFlags);
            if (dir.fd < 0) dir.fd = -1;
        }
        err = dir.fd >= 0 ? (::statx(dir.fd, path.c_str() + slash + 1, flags, mask, &out) == 0 ? 0 : errno)
                          : statx_path(path.c_str(), path.size(), flags, mask, out);
    } else {
        pop_to(0);
        err = statx_path(path.c_str(), path.size(), flags, mask, out);
    }
    if (err == 0 && S_ISDIR(out.stx_mode)) {
        if (folders_.size() == kKept) {
            if (folders_.front().fd >= 0) sys_close(folders_.front().fd);
            folders_.erase(folders_.begin());
        }
        folders_.push_back({path, -1});
    }
    return err;
}

}  // namespace kestrova::platform
