#include "platform/remove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "platform/listing.h"

namespace kestrova::platform {

namespace {

// Folders held open at once while emptying a tree. Deeper down, the oldest is closed and
// reopened through ".." from its sub-folder on the way back up, so depth costs no descriptors.
constexpr size_t kMaxOpenFolders = 64;

// Every folder is opened this way: a symbolic link is never followed, not even as the last
// component (the open fails with ELOOP or ENOTDIR instead).
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// What the removal needs to know of one entry, never following a link.
struct Node {
    mode_t mode = 0;
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t mnt_id = 0;
    bool has_mnt_id = false;
    bool has_mount_root = false;  // the kernel said whether it is the root of a mount
    bool mount_root = false;

    bool is_dir() const { return S_ISDIR(mode); }
    bool same_inode(const Node& other) const { return dev == other.dev && ino == other.ino; }
};

int stat_node(int dirfd, const char* name, int flags, Node& out) {
    struct statx sx;
    if (::statx(dirfd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) != 0) {
        return errno;
    }
    out.mode = sx.stx_mode;
    out.dev = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    out.ino = sx.stx_ino;
    out.has_mnt_id = (sx.stx_mask & STATX_MNT_ID) != 0;
    out.mnt_id = sx.stx_mnt_id;
    out.has_mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    out.mount_root = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return 0;
}

// name inside the open folder dirfd.
int stat_entry(int dirfd, const std::string& name, Node& out) {
    return stat_node(dirfd, name.c_str(), 0, out);
}

// The open file itself.
int stat_fd(int fd, Node& out) { return stat_node(fd, "", AT_EMPTY_PATH, out); }

// Whether node belongs to another mount than the folder `within`: by mount id, else by the
// mount-root attribute, else by device (which misses a bind mount of the same device).
bool on_other_mount(const Node& node, const Node& within) {
    if (node.has_mnt_id && within.has_mnt_id) return node.mnt_id != within.mnt_id;
    if (node.has_mount_root && node.mount_root) return true;
    return node.dev != within.dev;
}

// Length of the valid UTF-8 sequence at s[i], or 0 with *bad set to the length of the maximal
// invalid subpart there. The same rule as the size tree's lossy names, which live in the core
// (that platform does not link).
size_t utf8_sequence(std::string_view s, size_t i, size_t* bad) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    size_t k = 1;
    for (; k <= need && i + k < s.size(); ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
    }
    if (k == need + 1) return k;
    *bad = k;
    return 0;
}

// The name as the size tree shows it: each invalid sequence replaced by U+FFFD.
std::string lossy_name(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t bad = 0;
        const size_t n = utf8_sequence(s, i, &bad);
        if (n == 0) {
            out += kReplacementChar;
            i += bad;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

// Whether the folder dirfd holds an entry other than name that the size tree shows under the
// same name: then the tree's name does not tell which of them was queued. Returns 0 or an
// error number.
int find_lossy_twin(int dirfd, std::string_view name, bool& found) {
    found = false;
    const std::string shown = lossy_name(name);
    if (shown.find(kReplacementChar) == std::string::npos) return 0;  // no other name shows so
    // A description of its own: the listing starts at the beginning and leaves dirfd's alone.
    Fd list(::openat(dirfd, ".", kOpenFolder));
    if (!list.valid()) return errno;
    std::vector<char> buf(kListingBufferBytes);
    for (;;) {
        const long n = ::syscall(SYS_getdents64, list.get(), buf.data(), buf.size());
        if (n < 0) return errno;
        if (n == 0) return 0;
        for_each_entry(buf.data(), n, [&](const RawEntry& e) {
            if (e.name != name && lossy_name(e.name) == shown) found = true;
        });
        if (found) return 0;
    }
}

// Refusal text when name (at path, inside dirfd) cannot be told apart from a sibling.
std::optional<std::string> check_unambiguous(int dirfd, std::string_view name,
                                             const std::string& path) {
    bool twin = false;
    if (const int err = find_lossy_twin(dirfd, name, twin); err != 0) return os_error_text(err);
    if (twin) return "ambiguous name (not valid UTF-8): " + path;
    return std::nullopt;
}

// One folder being emptied.
struct Folder {
    std::string name;  // in the folder below it on the stack (the item's own name at the bottom)
    Fd fd;             // closed while deeper folders use up the budget
    Node node;         // what was opened, for checking a reopening
    std::vector<std::string> pending;  // listed and not yet handled
    size_t next = 0;
    // Entries that stay (their removal failed): skipped when the folder is listed again.
    std::unordered_set<std::string> kept;
};

// The walk that removes one item below its open parent folder. Failures are remembered, the
// first one is reported, and everything else still goes.
class Removal {
public:
    Removal(std::string item_path, int parent_fd)
        : item_path_(std::move(item_path)), parent_fd_(parent_fd) {}

    std::optional<std::string> run(const std::string& name, const Node& parent) {
        if (step(parent_fd_, name, parent, true) != Outcome::Entered) return failure_;
        buf_.resize(kListingBufferBytes);
        while (!stack_.empty()) {
            Folder& top = stack_.back();
            if (top.next == top.pending.size() && !refill(top)) {
                if (!finish_top()) break;
                continue;
            }
            const std::string entry = std::move(top.pending[top.next++]);
            // An entry that stays was not pushed: the top is still the folder holding it.
            if (step(top.fd.get(), entry, stack_.front().node, false) == Outcome::Stays) {
                stack_.back().kept.insert(entry);
            }
        }
        return failure_;
    }

private:
    enum class Outcome { Gone, Stays, Entered };

    // The first failure is the one reported.
    void fail(std::string text) {
        if (!failure_) failure_ = std::move(text);
    }
    // An error of the item itself is its plain text; one below it names the entry.
    void fail(const std::string& path, bool is_item, int err) {
        fail(is_item ? os_error_text(err) : path + ": " + os_error_text(err));
    }

    // Path of the folders on the stack above the item, then name unless empty.
    std::string path_below(size_t depth, std::string_view name) const {
        std::string p = item_path_;
        for (size_t i = 1; i <= depth; ++i) {
            p += '/';
            p += stack_[i].name;
        }
        if (!name.empty()) {
            p += '/';
            p.append(name);
        }
        return p;
    }

    // Handles name inside the open folder dirfd, whose mount is that of `within`: anything but
    // a folder is unlinked as the one entry it is; a folder is opened and pushed for emptying.
    // What the entry is now decides: when it turns out to have been swapped since its stat (a
    // folder for a link or a file, or the other way round), it is looked at once more.
    Outcome step(int dirfd, const std::string& name, Node within, bool is_item) {
        const auto path = [&] {
            return is_item ? item_path_ : path_below(stack_.size() - 1, name);
        };
        for (int attempt = 0;; ++attempt) {
            const bool last_try = attempt > 0;
            Node node;
            if (const int err = stat_entry(dirfd, name, node); err != 0) {
                return gone_or_failed(path(), is_item, err);
            }
            if (on_other_mount(node, within)) return mount_found(path(), is_item);
            if (!node.is_dir()) {
                if (::unlinkat(dirfd, name.c_str(), 0) == 0) return Outcome::Gone;
                const int err = errno;
                if (err == EISDIR && !last_try) continue;
                return gone_or_failed(path(), is_item, err);
            }
            Fd folder(::openat(dirfd, name.c_str(), kOpenFolder));
            if (!folder.valid()) {
                const int err = errno;
                if ((err == ELOOP || err == ENOTDIR) && !last_try) continue;
                // A folder that cannot be opened can still go when it is empty.
                if (err != ENOENT && err != ELOOP && err != ENOTDIR &&
                    ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0) {
                    return Outcome::Gone;
                }
                return gone_or_failed(path(), is_item, err);
            }
            Node opened;
            if (const int err = stat_fd(folder.get(), opened); err != 0) {
                return gone_or_failed(path(), is_item, err);
            }
            if (!opened.same_inode(node)) {
                if (!last_try) continue;
                fail("changed while being removed: " + path());
                return Outcome::Stays;
            }
            // Checked on what was opened too: a folder bind-mounted onto itself since the stat
            // keeps its inode, and the open enters the mount.
            if (on_other_mount(opened, within)) return mount_found(path(), is_item);
            push(name, std::move(folder), opened);
            return Outcome::Entered;
        }
    }

    Outcome gone_or_failed(const std::string& path, bool is_item, int err) {
        // Below the item, an entry that vanished is as good as removed; the item itself
        // missing is news for the caller.
        if (err == ENOENT && !is_item) return Outcome::Gone;
        fail(path, is_item, err);
        return Outcome::Stays;
    }

    Outcome mount_found(const std::string& path, bool is_item) {
        fail((is_item ? "is a mount point: " : "holds a mounted file system: ") + path);
        return Outcome::Stays;
    }

    void push(const std::string& name, Fd fd, const Node& node) {
        Folder f;
        f.name = name;
        f.fd = std::move(fd);
        f.node = node;
        stack_.push_back(std::move(f));
        if (stack_.size() - first_open_ > kMaxOpenFolders) stack_[first_open_++].fd.reset();
    }

    // Lists the next entries of the top folder; false at its end. A folder that was reopened
    // lists from its beginning again: entries handled since are gone or kept.
    bool refill(Folder& f) {
        f.pending.clear();
        f.next = 0;
        while (f.pending.empty()) {
            const long n = ::syscall(SYS_getdents64, f.fd.get(), buf_.data(), buf_.size());
            if (n < 0) {
                const int err = errno;
                fail(path_below(stack_.size() - 1, {}), stack_.size() == 1, err);
                return false;
            }
            if (n == 0) return false;
            for_each_entry(buf_.data(), n, [&](const RawEntry& e) {
                if (f.kept.empty() || f.kept.count(std::string(e.name)) == 0) {
                    f.pending.emplace_back(e.name);
                }
            });
        }
        return true;
    }

    // Removes the emptied top folder from the one below it; false when the walk cannot go on.
    bool finish_top() {
        const size_t depth = stack_.size() - 1;
        if (depth > 0 && !stack_[depth - 1].fd.valid() && !reopen_below_top()) {
            stack_.clear();
            return false;
        }
        const int dirfd = depth > 0 ? stack_[depth - 1].fd.get() : parent_fd_;
        const std::string name = std::move(stack_.back().name);
        stack_.pop_back();
        const bool is_item = depth == 0;
        if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0) {
            // Gone is gone: an earlier failure below it was about something that went anyway.
            if (is_item) failure_.reset();
        } else {
            const int err = errno;
            const std::string path = is_item ? item_path_ : path_below(depth - 1, name);
            if (gone_or_failed(path, is_item, err) == Outcome::Stays && !is_item) {
                stack_.back().kept.insert(name);
            }
        }
        return true;
    }

    // Opens the folder below the top one again, through the top one's "..", and makes sure it
    // is the same folder (not one the top folder has been moved into since).
    bool reopen_below_top() {
        const size_t below = stack_.size() - 2;
        Fd up(::openat(stack_.back().fd.get(), "..", kOpenFolder));
        Node node;
        if (!up.valid() || stat_fd(up.get(), node) != 0 || !node.same_inode(stack_[below].node)) {
            fail("changed while being removed: " + path_below(below, {}));
            return false;
        }
        stack_[below].fd = std::move(up);
        first_open_ = below;
        return true;
    }

    const std::string item_path_;
    const int parent_fd_;
    std::vector<Folder> stack_;
    size_t first_open_ = 0;  // folders below it on the stack are closed
    std::vector<char> buf_;
    std::optional<std::string> failure_;
};

}  // namespace

namespace {

// The queued item reached the careful way: its parent folder open, its name in there, and the
// item's stat (never following it) taken after the refusals of remove_permanently.
struct Reached {
    Fd parent_fd;
    Node parent;
    Node item;
    std::string item_path;  // repeated "/" and "." components dropped
    std::string name;
};

std::variant<Reached, std::string> reach_item(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::string("holds a NUL byte");
    if (path.empty() || path.front() != '/') {
        return "not an absolute path: " + std::string(path);
    }
    std::vector<std::string> parts;
    for (size_t pos = 0; pos < path.size();) {
        const size_t end = std::min(path.find('/', pos), path.size());
        const std::string_view part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return "has a \"..\" component: " + std::string(path);
        parts.emplace_back(part);
    }
    if (parts.empty()) return std::string("is the root folder: /");

    // The parent, one folder at a time from "/", through real folders only.
    Fd dir(::open("/", kOpenFolder));
    if (!dir.valid()) return os_error_text(errno);
    std::string prefix;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string& name = parts[i];
        prefix += '/';
        prefix += name;
        if (auto refusal = check_unambiguous(dir.get(), name, prefix)) return *refusal;
        Fd next(::openat(dir.get(), name.c_str(), kOpenFolder));
        if (!next.valid()) {
            const int err = errno;
            Node node;
            if (stat_entry(dir.get(), name, node) == 0 && S_ISLNK(node.mode)) {
                return "goes through a symbolic link: " + prefix;
            }
            return os_error_text(err);
        }
        dir = std::move(next);
    }

    Reached r;
    r.name = parts.back();
    r.item_path = prefix + '/' + r.name;
    if (auto refusal = check_unambiguous(dir.get(), r.name, r.item_path)) return *refusal;
    if (const int err = stat_fd(dir.get(), r.parent); err != 0) return os_error_text(err);
    if (const int err = stat_entry(dir.get(), r.name, r.item); err != 0) return os_error_text(err);
    if (on_other_mount(r.item, r.parent)) return "is a mount point: " + r.item_path;
    r.parent_fd = std::move(dir);
    return r;
}

}  // namespace

std::variant<std::string, ItemRefusal> check_queued_item(std::string_view path) {
    auto reached = reach_item(path);
    if (auto* refusal = std::get_if<std::string>(&reached)) return ItemRefusal{std::move(*refusal)};
    return std::move(std::get<Reached>(reached).item_path);
}

std::optional<std::string> remove_permanently(std::string_view path) {
    auto reached = reach_item(path);
    if (auto* refusal = std::get_if<std::string>(&reached)) return std::move(*refusal);
    Reached& r = std::get<Reached>(reached);
    return Removal(r.item_path, r.parent_fd.get()).run(r.name, r.parent);
}

}  // namespace kestrova::platform
