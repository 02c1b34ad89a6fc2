#include "platform/inotify.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/long_path.h"

namespace kestrova::platform {

namespace {

// Name changes and content writes; no metadata (IN_ATTRIB). The kernel merges identical
// events queued back to back, so a file written in many small pieces costs few IN_MODIFY.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_MODIFY | IN_CLOSE_WRITE |
                                IN_ONLYDIR | IN_DONT_FOLLOW;

// The kernel queues both halves of a rename in one go, so a MOVED_FROM whose MOVED_TO is not
// in the same read is followed by it at once or never (the entry left the watched tree).
constexpr int kPairWaitMs = 20;

constexpr size_t kReadBufferBytes = 64 * 1024;

// The pause after a read that did not fill half the buffer. Far below the kernel's queue
// limit at any rate a burst reaches (16384 events by default).
constexpr int kGatherMs = 10;

std::string join(std::string_view base, std::string_view name) {
    std::string out(base);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// path without trailing separators ("/" stays).
std::string trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// path is prefix or lies below it.
bool is_within(std::string_view path, std::string_view prefix) {
    if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
    return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

struct Watch {
    std::string path;  // the folder as it is named now
    bool recursive;    // folders appearing inside get their own watch
};

// A MOVED_FROM waiting for its MOVED_TO.
struct MoveFrom {
    std::string path;
    uint32_t cookie;
    bool is_dir;
};

FsEvent event(FsEventKind kind, std::vector<std::string> paths) {
    return FsEvent{kind, std::move(paths)};
}

class InotifyWatcher final : public FsWatcher {
  public:
    InotifyWatcher(int fd, int wake_fd, FsEventCallback callback)
        : fd_(fd), wake_fd_(wake_fd), callback_(std::move(callback)) {}

    // Starts the reader; false when no thread could be created.
    bool start() {
        try {
            reader_ = std::thread([this] { read_loop(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    ~InotifyWatcher() override {
        if (reader_.joinable()) {
            const uint64_t one = 1;
            ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
            (void)ignored;
            reader_.join();
        }
        ::close(fd_);
        ::close(wake_fd_);
    }

    std::error_code watch(const std::string& path, bool recursive) override {
        const int err = add_tree(trimmed(path), recursive, nullptr);
        return err ? std::error_code(err, std::generic_category()) : std::error_code();
    }

    std::error_code unwatch(const std::string& path) override {
        if (drop_within(trimmed(path)) == 0) {
            return std::error_code(ENOENT, std::generic_category());
        }
        return {};
    }

  private:
    // Watches top and, when recursive, every folder below it on top's device. With found,
    // every entry met below top is also reported as created. Returns the error of top
    // itself (0 when it is watched).
    int add_tree(const std::string& top, bool recursive, std::vector<FsEventOrError>* found) {
        std::vector<std::string> stack{top};
        bool is_top = true;
        dev_t device = 0;
        int top_error = 0;
        while (!stack.empty()) {
            const std::string dir = std::move(stack.back());
            stack.pop_back();
            const bool was_top = std::exchange(is_top, false);
            const int dfd = open_path(dir.c_str(), dir.size(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dfd < 0) {
                if (was_top) top_error = -dfd;
                continue;
            }
            struct stat st;
            if (::fstat(dfd, &st) != 0 || (!was_top && st.st_dev != device)) {
                // Another file system mounted here: the scan does not cross into it either.
                ::close(dfd);
                continue;
            }
            if (was_top) device = st.st_dev;
            {
                std::lock_guard lock(mu_);
                // A path the system takes in one call is watched by name; a deeper one through
                // the folder already open (checked to be a folder, not a link), whose name in
                // /proc leads to it.
                const int wd = fits_one_call(dir.size())
                                   ? ::inotify_add_watch(fd_, dir.c_str(), kWatchMask)
                                   : ::inotify_add_watch(fd_, ("/proc/self/fd/" + std::to_string(dfd)).c_str(),
                                                         kWatchMask & ~IN_DONT_FOLLOW);
                if (wd < 0) {
                    const int err = errno;
                    ::close(dfd);
                    if (was_top) top_error = err;
                    if (err == ENOSPC) {
                        warn_limit_locked(top);
                        return top_error;
                    }
                    continue;
                }
                watches_[wd] = Watch{dir, recursive};
            }
            if (!recursive) {
                ::close(dfd);
                break;
            }
            DIR* d = ::fdopendir(dfd);
            if (!d) {
                ::close(dfd);
                continue;
            }
            while (const dirent* ent = ::readdir(d)) {
                const std::string_view name(ent->d_name);
                if (name == "." || name == "..") continue;
                bool is_dir = ent->d_type == DT_DIR;
                if (ent->d_type == DT_UNKNOWN) {
                    struct stat cs;
                    if (::fstatat(::dirfd(d), ent->d_name, &cs, AT_SYMLINK_NOFOLLOW) != 0) continue;
                    is_dir = S_ISDIR(cs.st_mode);
                }
                std::string child = join(dir, name);
                if (found) found->push_back(event(FsEventKind::Create, {child}));
                if (is_dir) stack.push_back(std::move(child));
            }
            ::closedir(d);
        }
        return top_error;
    }

    void warn_limit_locked(const std::string& top) {
        if (limit_warned_) return;
        limit_warned_ = true;
        std::fprintf(stderr,
                     "kestrova: the inotify watch limit (fs.inotify.max_user_watches) is reached; "
                     "live updates cover only part of %s\n",
                     top.c_str());
    }

    // Removes the watches of prefix and of every folder below it; returns how many.
    size_t drop_within(const std::string& prefix) {
        std::lock_guard lock(mu_);
        size_t dropped = 0;
        for (auto it = watches_.begin(); it != watches_.end();) {
            if (is_within(it->second.path, prefix)) {
                ::inotify_rm_watch(fd_, it->first);
                it = watches_.erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
        return dropped;
    }

    // A folder moved inside the tree keeps its watches; only their paths change.
    void retarget(const std::string& from, const std::string& to) {
        std::lock_guard lock(mu_);
        for (auto& [wd, w] : watches_) {
            if (is_within(w.path, from)) w.path = to + w.path.substr(from.size());
        }
    }

    std::optional<Watch> lookup(int wd) {
        std::lock_guard lock(mu_);
        const auto it = watches_.find(wd);
        if (it == watches_.end()) return std::nullopt;
        return it->second;
    }

    // The MOVED_FROM had no MOVED_TO: the entry left the watched tree.
    void resolve_move_out(std::vector<FsEventOrError>& out) {
        if (!move_from_) return;
        MoveFrom m = std::move(*move_from_);
        move_from_.reset();
        if (m.is_dir) drop_within(m.path);
        out.push_back(event(FsEventKind::Rename, {std::move(m.path)}));
    }

    void handle(const inotify_event& e, std::vector<FsEventOrError>& out) {
        if (move_from_ && !((e.mask & IN_MOVED_TO) && e.cookie == move_from_->cookie)) {
            resolve_move_out(out);
        }
        if (e.mask & IN_Q_OVERFLOW) {
            out.emplace_back(FsEventError{"inotify event queue overflowed; changes were lost", true});
            return;
        }
        if (e.mask & IN_IGNORED) {
            // A watch still in the table was not given up by us, and its folder was not
            // deleted (that erased it already): it was unmounted or otherwise lost, and what
            // happens below it is no longer seen.
            std::lock_guard lock(mu_);
            if (watches_.erase(e.wd) != 0) {
                out.emplace_back(FsEventError{"a folder's inotify watch was lost", true});
            }
            return;
        }
        const std::optional<Watch> w = lookup(e.wd);
        if (!w) return;
        if (e.mask & IN_DELETE_SELF) {
            {
                std::lock_guard lock(mu_);
                watches_.erase(e.wd);  // its IN_IGNORED follows and is expected
            }
            out.push_back(event(FsEventKind::Remove, {w->path}));
            return;
        }
        if (e.mask & IN_MOVE_SELF) {
            out.push_back(event(FsEventKind::Rename, {w->path}));
            return;
        }
        if (e.len == 0 || e.name[0] == '\0') return;
        std::string path = join(w->path, std::string_view(e.name));
        const bool is_dir = (e.mask & IN_ISDIR) != 0;
        if (e.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
            // A file written just after it was created or written (in what this read
            // delivers) is already reported: its watcher looks the path up later anyway.
            if (is_dir || (last_written_wd_ == e.wd && last_written_ == path)) return;
            last_written_wd_ = e.wd;
            last_written_ = path;
            out.push_back(event(FsEventKind::Modify, {std::move(path)}));
        } else if (e.mask & IN_CREATE) {
            if (!is_dir) {
                last_written_wd_ = e.wd;
                last_written_ = path;
            }
            out.push_back(event(FsEventKind::Create, {path}));
            // Whatever was created inside before its watch took hold would be lost: report it.
            if (is_dir && w->recursive) add_tree(path, true, &out);
        } else if (e.mask & IN_DELETE) {
            out.push_back(event(FsEventKind::Remove, {std::move(path)}));
        } else if (e.mask & IN_MOVED_FROM) {
            move_from_ = MoveFrom{std::move(path), e.cookie, is_dir};
        } else if (e.mask & IN_MOVED_TO) {
            if (move_from_) {
                MoveFrom m = std::move(*move_from_);
                move_from_.reset();
                if (m.is_dir) retarget(m.path, path);
                out.push_back(event(FsEventKind::Rename, {std::move(m.path), std::move(path)}));
            } else {
                // Moved in from outside: watch it, but like a rename it is reported alone.
                if (is_dir && w->recursive) add_tree(path, true, nullptr);
                out.push_back(event(FsEventKind::Rename, {std::move(path)}));
            }
        }
    }

    void deliver(std::vector<FsEventOrError>& out) {
        for (auto& e : out) callback_(std::move(e));
        out.clear();
        last_written_wd_ = -1;
        last_written_.clear();
    }

    void read_loop() {
        alignas(inotify_event) static thread_local char buf[kReadBufferBytes];
        std::vector<FsEventOrError> out;
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            const int ready = ::poll(fds, 2, move_from_ ? kPairWaitMs : -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                callback_(FsEventError{std::string("poll: ") + std::strerror(errno)});
                return;
            }
            if (fds[1].revents) return;
            if (ready == 0) {
                resolve_move_out(out);
                deliver(out);
                continue;
            }
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                callback_(FsEventError{std::string("read: ") + std::strerror(errno)});
                return;
            }
            for (ssize_t off = 0; off < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
                handle(*e, out);
                off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
            deliver(out);
            // Changes are gathered for seconds downstream anyway: a short pause lets a burst
            // pile up in the kernel's queue, so that one read (and one wake-up of the
            // consumer) takes hundreds of events instead of a few.
            if (static_cast<size_t>(n) < sizeof buf / 2) {
                pollfd wake{wake_fd_, POLLIN, 0};
                if (::poll(&wake, 1, kGatherMs) > 0) return;
            }
        }
    }

    const int fd_;
    const int wake_fd_;
    FsEventCallback callback_;
    std::mutex mu_;  // guards watches_ and limit_warned_
    std::unordered_map<int, Watch> watches_;
    bool limit_warned_ = false;
    std::optional<MoveFrom> move_from_;  // reader thread only
    int last_written_wd_ = -1;           // reader thread only: the last file reported as
    std::string last_written_;           // created or written in the pending delivery
    std::thread reader_;
};

}  // namespace

std::unique_ptr<FsWatcher> create_inotify_watcher(FsEventCallback callback) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) {
        ::close(fd);
        return nullptr;
    }
    auto watcher = std::make_unique<InotifyWatcher>(fd, wake_fd, std::move(callback));
    if (!watcher->start()) return nullptr;
    return watcher;
}

}  // namespace kestrova::platform
