// The inotify watcher. Map of this file:
//   kWatchMask … is_within      what is asked of the kernel; path helpers
//   SlotIndex                   a hash set of slot numbers, 4 bytes an entry
//   WatchTable                  the watched folders as a tree of (parent, name) links
//   InotifyWatcher              watch/unwatch, the walk that adds watches, the reader thread
//                               and the translation of inotify events into FsEvents
#include "platform/inotify.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/long_path.h"
#include "platform/memory.h"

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
    if (prefix.empty()) return path.empty();
    if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
    return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Vectors and strings grow by half, not double: the table of a large tree lives as long as
// the watch.
template <typename C>
void make_room(C& c, size_t more) {
    if (c.size() + more > c.capacity()) c.reserve(c.size() + std::max(more, c.size() / 2 + 16));
}

// Open addressing over slot numbers, linear probing, erase by backward shift. An entry is the
// slot alone: its key is whatever the caller hashes of the slot's node, so 4 bytes an entry.
// Equal keys may repeat (two watches can share a path for a moment): lookups see every one.
class SlotIndex {
  public:
    // Calls f(slot) for every entry whose key hashes to hash (and some that merely share its
    // probe run) until f returns true.
    template <typename F>
    void for_each(uint64_t hash, F&& f) const {
        if (size_ == 0) return;
        for (size_t i = home(hash); cells_[i] != kNone; i = next(i)) {
            if (f(cells_[i])) return;
        }
    }

    // hash_of(slot) gives the hash of any entry (needed when the cells are laid out anew).
    template <typename HashOf>
    void insert(uint32_t slot, uint64_t hash, HashOf&& hash_of) {
        if ((size_ + 1) * 8 > cells_.size() * 7) {
            rehash(size_ + 1, hash_of);
        }
        size_t i = home(hash);
        while (cells_[i] != kNone) i = next(i);
        cells_[i] = slot;
        ++size_;
    }

    template <typename HashOf>
    void erase(uint32_t slot, uint64_t hash, HashOf&& hash_of) {
        if (size_ == 0) return;
        size_t i = home(hash);
        for (;; i = next(i)) {
            if (cells_[i] == kNone) return;
            if (cells_[i] == slot) break;
        }
        // Later members of the probe run move back so that lookups never stop early.
        size_t hole = i;
        for (size_t j = next(i); cells_[j] != kNone; j = next(j)) {
            const size_t h = home(hash_of(cells_[j]));
            const bool in_range = hole <= j ? (h > hole && h <= j) : (h > hole || h <= j);
            if (!in_range) {
                cells_[hole] = cells_[j];
                hole = j;
            }
        }
        cells_[hole] = kNone;
        --size_;
        if (size_ == 0) {
            // Not `cells_ = {}`: that assigns an empty list and keeps the capacity.
            std::vector<uint32_t>().swap(cells_);
        } else if (size_ * 4 < cells_.size() && cells_.size() > 64) {
            rehash(size_, hash_of);
        }
    }

    // Lays the cells out for n entries, slots 0 … n-1 (after the table renumbered them).
    template <typename HashOf>
    void rebuild(uint32_t n, HashOf&& hash_of) {
        cells_.assign(cells_for(n), kNone);
        size_ = 0;
        for (uint32_t s = 0; s < n; ++s) insert(s, hash_of(s), hash_of);
    }

  private:
    // About 1.6 cells an entry after a rehash; any count, not only powers of two.
    static size_t cells_for(size_t n) { return std::max<size_t>(16, n + n * 5 / 8); }

    size_t home(uint64_t hash) const {
        const uint64_t mixed = hash * 0x9E3779B97F4A7C15ULL;
        return static_cast<size_t>((static_cast<unsigned __int128>(mixed) * cells_.size()) >> 64);
    }
    size_t next(size_t i) const { return i + 1 == cells_.size() ? 0 : i + 1; }

    template <typename HashOf>
    void rehash(size_t n, HashOf&& hash_of) {
        std::vector<uint32_t> old =
            std::exchange(cells_, std::vector<uint32_t>(cells_for(n), kNone));
        for (const uint32_t s : old) {
            if (s == kNone) continue;
            size_t i = home(hash_of(s));
            while (cells_[i] != kNone) i = next(i);
            cells_[i] = s;
        }
    }

    std::vector<uint32_t> cells_;
    size_t size_ = 0;
};

// The watched folders as a tree. Each watch holds its parent, its own name and the recursive
// flag instead of its full path: a tree of 17,000 folders costs a third of the memory, a
// folder renamed inside the tree is one link changed whatever lies below it, and a full path
// is spelled out only when an event needs it. A root is a folder watched on its own (or one
// whose parent's watch went first) and is named by its full path.
//
// Slot numbers are valid until tidy() renumbers them: hold a wd across anything else.
class WatchTable {
    struct Node {
        int32_t wd;       // -1: a free slot, whose next links the free list
        uint32_t parent;  // kNone for a root
        uint32_t first_child;
        uint32_t next, prev;  // siblings, roots among roots
        uint32_t name_off;    // in names_
        uint32_t name_len : 31;
        uint32_t recursive : 1;  // folders appearing inside get their own watch
    };
    static_assert(sizeof(Node) == 28);

    static uint64_t wd_hash(int wd) { return static_cast<uint32_t>(wd); }
    static uint64_t child_hash(uint32_t parent, std::string_view name) {
        uint64_t h = 0xcbf29ce484222325ULL ^ parent;
        for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
        return h;
    }
    uint64_t child_hash(uint32_t slot) const { return child_hash(nodes_[slot].parent, name(slot)); }
    auto wd_hash_of() const {
        return [this](uint32_t s) { return wd_hash(nodes_[s].wd); };
    }
    auto child_hash_of() const {
        return [this](uint32_t s) { return child_hash(s); };
    }

  public:
    uint32_t find(int wd) const {
        uint32_t found = kNone;
        wds_.for_each(wd_hash(wd), [&](uint32_t s) {
            if (nodes_[s].wd != wd) return false;
            found = s;
            return true;
        });
        return found;
    }
    bool recursive(uint32_t slot) const { return nodes_[slot].recursive; }
    uint32_t parent(uint32_t slot) const { return nodes_[slot].parent; }
    std::string_view name(uint32_t slot) const {
        return std::string_view(names_).substr(nodes_[slot].name_off, nodes_[slot].name_len);
    }

    // The full path of slot, into out.
    void path_of(uint32_t slot, std::string& out) const {
        chain_.clear();
        for (uint32_t s = slot; s != kNone; s = nodes_[s].parent) chain_.push_back(s);
        out.clear();
        for (size_t i = chain_.size(); i-- > 0;) {
            if (i + 1 != chain_.size() && (out.empty() || out.back() != '/')) out.push_back('/');
            out.append(name(chain_[i]));
        }
    }

    // Puts wd under parent as name (parent kNone: a root, name its full path). A wd already
    // present takes the new flag and, unless it already has that path, moves there: the kernel
    // gives the same folder the same wd, and the last path it was reached by wins. kNone when
    // the move would make the watch its own ancestor (a folder mounted inside itself).
    uint32_t place(int wd, uint32_t parent, std::string_view name, bool recursive) {
        uint32_t s = find(wd);
        if (s == kNone) {
            s = allocate();
            nodes_[s] = Node{wd, kNone, kNone, kNone, kNone, 0, 0, recursive};
            set_name(s, name);
            link(s, parent);
            wds_.insert(s, wd_hash(wd), wd_hash_of());
            children_.insert(s, child_hash(s), child_hash_of());
            ++live_;
            return s;
        }
        nodes_[s].recursive = recursive;
        if (parent != kNone) {
            if (nodes_[s].parent == parent && this->name(s) == name) return s;
        } else {
            path_of(s, scratch_);
            if (scratch_ == name) return s;
        }
        return move(s, parent, name) ? s : kNone;
    }

    // Re-links slot under parent as name, all below it following. False (nothing changed) when
    // parent is slot or lies below it. name must not point into the table.
    bool move(uint32_t slot, uint32_t parent, std::string_view name) {
        for (uint32_t p = parent; p != kNone; p = nodes_[p].parent) {
            if (p == slot) return false;
        }
        children_.erase(slot, child_hash(slot), child_hash_of());
        unlink(slot);
        garbage_ += nodes_[slot].name_len;
        set_name(slot, name);
        link(slot, parent);
        children_.insert(slot, child_hash(slot), child_hash_of());
        return true;
    }

    // Every watch whose full path is path, found by walking its components down from the
    // roots it lies in.
    void resolve(std::string_view path, std::vector<uint32_t>& out) const {
        out.clear();
        std::vector<uint32_t> level, below;
        for (uint32_t r = root_head_; r != kNone; r = nodes_[r].next) {
            const std::string_view top = name(r);
            if (!is_within(path, top)) continue;
            level.assign(1, r);
            if (path.size() > top.size()) {
                std::string_view rest = path.substr(top.size() + (top.back() == '/' ? 0 : 1));
                for (;;) {
                    const size_t cut = rest.find('/');
                    const std::string_view part = rest.substr(0, cut);
                    below.clear();
                    for (const uint32_t p : level) {
                        children_.for_each(child_hash(p, part), [&](uint32_t c) {
                            if (nodes_[c].parent == p && name(c) == part) below.push_back(c);
                            return false;
                        });
                    }
                    level.swap(below);
                    if (level.empty() || cut == std::string_view::npos) break;
                    rest.remove_prefix(cut + 1);
                }
            }
            out.insert(out.end(), level.begin(), level.end());
        }
    }

    template <typename F>
    void for_each_root(F&& f) const {
        for (uint32_t r = root_head_; r != kNone; r = nodes_[r].next) f(r);
    }

    // Erases slot and every watch below it, calling on_wd(wd) for each; returns how many.
    template <typename F>
    size_t erase_subtree(uint32_t slot, F&& on_wd) {
        if (nodes_[slot].wd < 0) return 0;
        std::vector<uint32_t> order{slot};
        for (size_t i = 0; i < order.size(); ++i) {
            for (uint32_t c = nodes_[order[i]].first_child; c != kNone; c = nodes_[c].next)
                order.push_back(c);
        }
        unlink(slot);
        for (const uint32_t s : order) {
            on_wd(nodes_[s].wd);
            release(s);
        }
        return order.size();
    }

    // Erases slot alone. Its folder is gone, so normally so are its subfolders' watches; one
    // still open somewhere outlives it, and until its own IN_DELETE_SELF it stays here as a
    // root under the full path it had, which is the path its events keep reporting.
    void erase_one(uint32_t slot) {
        std::vector<std::pair<uint32_t, std::string>> orphans;
        for (uint32_t c = nodes_[slot].first_child; c != kNone; c = nodes_[c].next) {
            path_of(c, scratch_);
            orphans.emplace_back(c, scratch_);
        }
        for (const auto& [c, path] : orphans) move(c, kNone, path);
        unlink(slot);
        release(slot);
    }

    // Renumbers the watches when most slots or most name bytes are dead, and gives everything
    // back once no watch is left. Call it once a change is complete: slots change.
    void tidy() {
        if (live_ == 0) {
            *this = WatchTable();
            return;
        }
        const bool sparse = nodes_.size() > 256 && live_ * 2 < nodes_.size();
        const bool wasteful = garbage_ > 64 * 1024 && garbage_ * 2 > names_.size();
        if (sparse || wasteful) renumber();
    }

    // Drops the spare capacity of a walk that just ended.
    void shrink() {
        if (nodes_.capacity() > nodes_.size() + nodes_.size() / 8) nodes_.shrink_to_fit();
        if (names_.capacity() > names_.size() + names_.size() / 8) names_.shrink_to_fit();
    }

  private:
    uint32_t allocate() {
        if (free_head_ != kNone) return std::exchange(free_head_, nodes_[free_head_].next);
        make_room(nodes_, 1);
        nodes_.push_back(Node{});
        return static_cast<uint32_t>(nodes_.size() - 1);
    }

    void set_name(uint32_t slot, std::string_view name) {
        make_room(names_, name.size());
        nodes_[slot].name_off = static_cast<uint32_t>(names_.size());
        nodes_[slot].name_len = static_cast<uint32_t>(name.size());
        names_.append(name);
    }

    uint32_t& head(uint32_t parent) {
        return parent == kNone ? root_head_ : nodes_[parent].first_child;
    }

    void link(uint32_t slot, uint32_t parent) {
        Node& n = nodes_[slot];
        uint32_t& first = head(parent);
        n.parent = parent;
        n.prev = kNone;
        n.next = first;
        if (first != kNone) nodes_[first].prev = slot;
        first = slot;
    }

    void unlink(uint32_t slot) {
        const Node& n = nodes_[slot];
        if (n.prev != kNone) {
            nodes_[n.prev].next = n.next;
        } else {
            head(n.parent) = n.next;
        }
        if (n.next != kNone) nodes_[n.next].prev = n.prev;
    }

    // Forgets slot (already unlinked, or inside a subtree that goes whole).
    void release(uint32_t slot) {
        children_.erase(slot, child_hash(slot), child_hash_of());
        wds_.erase(slot, wd_hash(nodes_[slot].wd), wd_hash_of());
        garbage_ += nodes_[slot].name_len;
        nodes_[slot].wd = -1;
        nodes_[slot].next = std::exchange(free_head_, slot);
        --live_;
    }

    void renumber() {
        std::vector<uint32_t> to(nodes_.size(), kNone);
        uint32_t n = 0;
        for (size_t s = 0; s < nodes_.size(); ++s) {
            if (nodes_[s].wd >= 0) to[s] = n++;
        }
        const auto map = [&](uint32_t s) { return s == kNone ? kNone : to[s]; };
        std::vector<Node> nodes;
        nodes.reserve(n);
        std::string names;
        names.reserve(names_.size() - garbage_);
        for (size_t s = 0; s < nodes_.size(); ++s) {
            Node x = nodes_[s];
            if (x.wd < 0) continue;
            x.parent = map(x.parent);
            x.first_child = map(x.first_child);
            x.next = map(x.next);
            x.prev = map(x.prev);
            x.name_off = static_cast<uint32_t>(names.size());
            names.append(name(static_cast<uint32_t>(s)));
            nodes.push_back(x);
        }
        root_head_ = map(root_head_);
        free_head_ = kNone;
        nodes_.swap(nodes);
        names_.swap(names);
        garbage_ = 0;
        wds_.rebuild(n, wd_hash_of());
        children_.rebuild(n, child_hash_of());
    }

    std::vector<Node> nodes_;
    std::string names_;   // every name, back to back; a renamed or erased watch leaves its bytes
    size_t garbage_ = 0;  // bytes of names_ no watch uses
    size_t live_ = 0;
    uint32_t free_head_ = kNone;
    uint32_t root_head_ = kNone;
    SlotIndex wds_;                        // by wd
    SlotIndex children_;                   // by (parent, name), roots included
    mutable std::vector<uint32_t> chain_;  // path_of's walk up, reused
    std::string scratch_;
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
        {
            std::lock_guard lock(mu_);
            table_.shrink();
        }
        // Walking a large tree left freed folder lists, paths and readdir buffers in this
        // thread's heap: they go back to the system rather than staying the window's for good.
        if (recursive) release_free_memory();
        return err ? std::error_code(err, std::generic_category()) : std::error_code();
    }

    std::error_code unwatch(const std::string& path) override {
        if (drop_within(trimmed(path)) == 0) {
            return std::error_code(ENOENT, std::generic_category());
        }
        return {};
    }

  private:
    // Folders a walk keeps open above the one it is in (see add_tree).
    static constexpr size_t kMaxOpenAbove = 16;

    // Watches top and, when recursive, every folder below it on top's device. top goes under
    // the watch top_parent (a wd; -1 makes it a root). With found, every entry met below top
    // is also reported as created. Returns the error of top itself (0 when it is watched).
    int add_tree(const std::string& top, bool recursive, std::vector<FsEventOrError>* found,
                 int top_parent = -1) {
        // A folder to watch and the wd of its parent's watch: a wd, not a slot, as the lock
        // is let go between folders.
        struct Pending {
            std::string path;
            int parent;
        };
        std::vector<Pending> stack{{top, top_parent}};
        // The folders last walked into, deepest last, each still open: a folder is opened
        // inside its parent when the parent is one of them (always along a chain), so depth
        // does not make every open resolve the whole path again. Only the deepest few stay
        // open; a folder whose parent was closed is opened by its path.
        struct Open {
            int wd;
            int fd;
        };
        std::vector<Open> open_above;
        const auto close_above = [&](size_t keep) {
            while (open_above.size() > keep) {
                ::close(open_above.back().fd);
                open_above.pop_back();
            }
        };
        bool is_top = true;
        dev_t device = 0;
        int top_error = 0;
        while (!stack.empty()) {
            const std::string dir = std::move(stack.back().path);
            const int parent_wd = stack.back().parent;
            stack.pop_back();
            const bool was_top = std::exchange(is_top, false);
            size_t above = open_above.size();
            while (above > 0 && open_above[above - 1].wd != parent_wd) --above;
            int dfd;
            constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            if (!was_top && above > 0) {
                // Leaves the parent the deepest of them: the rest were walked and are done.
                close_above(above);
                const std::string_view name = std::string_view(dir).substr(dir.rfind('/') + 1);
                dfd = ::openat(open_above.back().fd, std::string(name).c_str(), kOpenFolder);
                if (dfd < 0) dfd = -errno;
            } else {
                close_above(0);
                dfd = open_path(dir.c_str(), dir.size(), kOpenFolder);
            }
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
            int wd;
            {
                std::lock_guard lock(mu_);
                // A path the system takes in one call is watched by name; a deeper one through
                // the folder already open (checked to be a folder, not a link), whose name in
                // /proc leads to it.
                wd =
                    fits_one_call(dir.size())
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
                // A parent whose watch went meanwhile leaves this one a root under its full path.
                const uint32_t parent = parent_wd < 0 ? kNone : table_.find(parent_wd);
                const std::string_view name =
                    parent == kNone ? std::string_view(dir)
                                    : std::string_view(dir).substr(dir.rfind('/') + 1);
                // Already watched right there, below as well: an earlier walk (from the event
                // of a folder above, as a chain is made one level at a time) reported what it
                // held, and the watch has reported every change since. Walking it again would
                // report and walk the rest of the chain once per level.
                const uint32_t known = table_.find(wd);
                if (recursive && known != kNone && table_.recursive(known) &&
                    parent != kNone && table_.parent(known) == parent && table_.name(known) == name) {
                    ::close(dfd);
                    continue;
                }
                if (table_.place(wd, parent, name, recursive) == kNone) {
                    // Already watched above itself (a folder mounted inside itself): the walk
                    // would never end.
                    ::close(dfd);
                    continue;
                }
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
            bool has_folders = false;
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
                if (is_dir) {
                    stack.push_back({std::move(child), wd});
                    has_folders = true;
                }
            }
            // Kept open for its sub-folders, which come next.
            const int kept = has_folders ? ::fcntl(::dirfd(d), F_DUPFD_CLOEXEC, 0) : -1;
            ::closedir(d);
            if (kept >= 0) {
                if (open_above.size() == kMaxOpenAbove) {
                    ::close(open_above.front().fd);
                    open_above.erase(open_above.begin());
                }
                open_above.push_back({wd, kept});
            }
        }
        close_above(0);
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
        std::vector<uint32_t> tops;
        table_.resolve(prefix, tops);
        // Folders below prefix watched on their own are roots of their own.
        table_.for_each_root([&](uint32_t r) {
            const std::string_view name = table_.name(r);
            if (name.size() > prefix.size() && is_within(name, prefix)) tops.push_back(r);
        });
        size_t dropped = 0;
        for (const uint32_t top : tops) {
            dropped += table_.erase_subtree(top, [&](int wd) { ::inotify_rm_watch(fd_, wd); });
        }
        table_.tidy();
        return dropped;
    }

    // A folder moved inside the tree keeps its watches: it moves under the watch of its new
    // parent (to_parent, the wd that reported the move) as to_name, and what lies below follows.
    void retarget(const std::string& from, int to_parent, std::string_view to_name,
                  const std::string& to) {
        std::lock_guard lock(mu_);
        std::vector<uint32_t> moved;
        table_.resolve(from, moved);
        // Folders below from watched on their own are roots named by their full paths.
        std::vector<std::pair<uint32_t, std::string>> renamed;
        table_.for_each_root([&](uint32_t r) {
            const std::string_view name = table_.name(r);
            if (name.size() > from.size() && is_within(name, from)) {
                renamed.emplace_back(r, to + std::string(name.substr(from.size())));
            }
        });
        for (const auto& [r, name] : renamed) table_.move(r, kNone, name);
        const uint32_t parent = table_.find(to_parent);
        for (const uint32_t s : moved) {
            if (parent == kNone || !table_.move(s, parent, to_name)) table_.move(s, kNone, to);
        }
        table_.tidy();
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
            if (const uint32_t s = table_.find(e.wd); s != kNone) {
                table_.erase_one(s);
                table_.tidy();
                out.emplace_back(FsEventError{"a folder's inotify watch was lost", true});
            }
            return;
        }
        bool recursive;
        {
            std::lock_guard lock(mu_);
            const uint32_t s = table_.find(e.wd);
            if (s == kNone) return;
            table_.path_of(s, dir_);
            recursive = table_.recursive(s);
            if (e.mask & IN_DELETE_SELF) {
                table_.erase_one(s);  // its IN_IGNORED follows and is expected
                table_.tidy();
            }
        }
        if (e.mask & IN_DELETE_SELF) {
            out.push_back(event(FsEventKind::Remove, {dir_}));
            return;
        }
        if (e.mask & IN_MOVE_SELF) {
            out.push_back(event(FsEventKind::Rename, {dir_}));
            return;
        }
        if (e.len == 0 || e.name[0] == '\0') return;
        const std::string_view name(e.name);
        std::string path = join(dir_, name);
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
            if (is_dir && recursive) add_tree(path, true, &out, e.wd);
        } else if (e.mask & IN_DELETE) {
            out.push_back(event(FsEventKind::Remove, {std::move(path)}));
        } else if (e.mask & IN_MOVED_FROM) {
            move_from_ = MoveFrom{std::move(path), e.cookie, is_dir};
        } else if (e.mask & IN_MOVED_TO) {
            if (move_from_) {
                MoveFrom m = std::move(*move_from_);
                move_from_.reset();
                if (m.is_dir) retarget(m.path, e.wd, name, path);
                out.push_back(event(FsEventKind::Rename, {std::move(m.path), std::move(path)}));
            } else {
                // Moved in from outside: watch it, but like a rename it is reported alone.
                if (is_dir && recursive) add_tree(path, true, nullptr, e.wd);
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
        // On the heap: a thread_local array would be part of the static TLS that every thread
        // of the process gets and has zeroed, each of the scan pool's threads included.
        const std::unique_ptr<char[]> buffer(new char[kReadBufferBytes]);  // aligned for any event
        char* const buf = buffer.get();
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
            const ssize_t n = ::read(fd_, buf, kReadBufferBytes);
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
            if (static_cast<size_t>(n) < kReadBufferBytes / 2) {
                pollfd wake{wake_fd_, POLLIN, 0};
                if (::poll(&wake, 1, kGatherMs) > 0) return;
            }
        }
    }

    const int fd_;
    const int wake_fd_;
    FsEventCallback callback_;
    std::mutex mu_;  // guards table_ and limit_warned_
    WatchTable table_;
    bool limit_warned_ = false;
    std::optional<MoveFrom> move_from_;  // reader thread only
    std::string dir_;                    // reader thread only: the path of the event's watch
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
