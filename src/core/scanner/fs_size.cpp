// walk_size: a folder's totals without building nodes, at any depth.
//
// The walk is a loop over an explicit stack of levels, one per folder on the way down, each
// holding the names of its sub-folders still to measure; native stack use does not grow with
// the depth. It holds one open folder (two while it steps to the next): a sub-folder is opened
// relative to the folder above it, and a level it returns to is reopened through "..", checked
// to be the same folder (device and inode), so that no path is looked up again however deep it
// lies. Only when that check fails (the tree was moved meanwhile) is the level reopened by its
// path, which may be of any length.
//
// Wide folders near the top are measured in parallel: a folder with several sub-folders hands
// each to its own walk on the pool, opened relative to it, up to kFanOutNesting such hand-offs
// deep; below that a walk goes on alone. The hand-off waits in isolation, so a thread never
// runs another walk's work on top of its own and holds at most one open folder per hand-off.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/task_arena.h>

#include "core/scanner/fs.h"
#include "core/scanner/fs_internal.h"
#include "core/utils/paths.h"
#include "core/utils/pool.h"
#include "platform/descriptors.h"
#include "platform/listing.h"

namespace kestrova::scanner::fs {

using namespace internal;

namespace {

// Hand-offs to the pool nested at most this deep; each costs one open folder and a few
// hundred bytes of native stack while its walks run.
constexpr int kFanOutNesting = 4;
// A folder hands its sub-folders out when it has at least this many.
constexpr size_t kFanOutDirs = 2;

// A folder on the way down.
struct Level {
    uint64_t device = 0, inode = 0;  // to know it again when coming back up
    size_t path_len = 0;              // its path is the walk's path up to here
    std::string names;                // its sub-folders still to measure, each NUL-terminated
    size_t next = 0;                  // where the next of them starts in names
};

class SizeWalk {
public:
    SizeWalk(SizeBasis basis, int nesting) : on_disk_(basis == SizeBasis::OnDisk), nesting_(nesting) {}

    // Totals of the folder at path, open as top (taken over). An error only when descriptors
    // ran out.
    utils::Result<NodeStats, ScanError> run(std::string path, platform::DirHandle& top) {
        path_ = std::move(path);
        buffer_.reset(new char[platform::kListingBufferBytes]);
        int cur = 0;    // dirs_[cur] is the open folder
        size_t at = 0;  // its level (one past the last when it is a folder without a level)
        dirs_[cur] = std::move(top);
        if (!enter(dirs_[cur])) return failure();
        while (!levels_.empty()) {
            const size_t depth = levels_.size() - 1;
            Level& level = levels_.back();
            if (level.next == level.names.size()) {
                levels_.pop_back();
                if (!levels_.empty()) path_.resize(levels_.back().path_len);
                continue;
            }
            // Back to this level's folder: it is above the open one, or lost track of.
            if (lost_ || at > depth) {
                const bool back = lost_ ? reopen(depth, dirs_[cur]) : climb(at, depth, cur);
                if (error_) return failure();
                at = depth;
                lost_ = !back;
                if (!back) {  // moved away meanwhile: what it still held is out of reach
                    level.next = level.names.size();
                    continue;
                }
            }
            const char* name = level.names.data() + level.next;
            level.next += std::strlen(name) + 1;
            const size_t len = path_.size();
            path_ = utils::path_join(path_, name);
            platform::DirHandle& child = dirs_[cur ^ 1];
            if (const int e = child.open_at(dirs_[cur].fd(), name)) {
                if (platform::lacks_descriptors(e)) return shortage(path_, e);
                total_.dirs += 1;  // a folder that cannot be listed
                path_.resize(len);
                continue;
            }
            if (!enter(child)) return failure();
            if (levels_.size() == depth + 1) {
                // Nothing left below it: the walk stays where it was.
                child.close();
                path_.resize(len);
                continue;
            }
            // Down into it; the folder above is let go, and found again through "..".
            dirs_[cur].close();
            cur ^= 1;
            at = depth + 1;
        }
        return total_;
    }

private:
    // Lists the open folder dir, at path_: its files and own bytes go into the totals, its
    // sub-folders to the pool (a wide folder near the top) or into a new level. False when
    // descriptors ran out below it.
    bool enter(platform::DirHandle& dir) {
        total_.dirs += 1;
        if (is_volumes_folder(path_)) return true;  // other volumes: each measured on its own
        std::string names;
        size_t count = 0;
        if (!list(dir, names, count)) return true;  // a folder that cannot be listed
        if (on_disk_) total_.size += dir.allocated();
        if (count == 0) return true;
        if (nesting_ < kFanOutNesting && count >= kFanOutDirs) return fan_out(dir, names, count);
        Level level;
        level.device = dir.device();
        level.inode = dir.inode();
        level.path_len = path_.size();
        level.names = std::move(names);
        levels_.push_back(std::move(level));
        return true;
    }

    // Reads the whole listing of dir: its files into the totals, the names of its sub-folders
    // on its device into names. False when it cannot be read.
    bool list(platform::DirHandle& dir, std::string& names, size_t& count) {
        char* const buf = buffer_.get();
        NodeStats files;
        for (;;) {
            const long n = dir.read_batch(buf, platform::kListingBufferBytes);
            if (n < 0) return false;
            if (n == 0) break;
            platform::for_each_entry(buf, n, [&](const platform::RawEntry& e) {
                if (e.type == platform::EntryType::Other && !on_disk_) return;
                platform::EntryStat st;
                // Gone or inaccessible since the listing: skipped.
                if (platform::stat_at(dir.fd(), e.name.data(), st, on_disk_) != 0) return;
                if (st.type == platform::EntryType::Other) {
                    // A link's or FIFO's blocks are its folder's, as du counts them.
                    files.size += st.allocated;
                } else if (st.type == platform::EntryType::Regular) {
                    files.size += on_disk_ ? st.allocated : st.size;
                    files.files += 1;
                } else if (st.type == platform::EntryType::Directory && st.device == dir.device()) {
                    names.append(e.name);
                    names.push_back('\0');
                    ++count;
                }
            });
        }
        total_ += files;
        return true;
    }

    // Measures the sub-folders of the open folder dir in parallel, each by its own walk opened
    // relative to dir.
    bool fan_out(const platform::DirHandle& dir, const std::string& names, size_t count) {
        std::vector<const char*> subs;
        subs.reserve(count);
        for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
            subs.push_back(names.data() + at);
        }
        struct Sum {
            NodeStats stats;
            std::optional<ScanError> error;
            void add(const Sum& other) {
                if (error) return;
                if (other.error) {
                    error = other.error;
                } else {
                    stats += other.stats;
                }
            }
        };
        const SizeBasis basis = on_disk_ ? SizeBasis::OnDisk : SizeBasis::Apparent;
        const int nesting = nesting_ + 1;
        const Sum sum = oneapi::tbb::this_task_arena::isolate([&] {
            return oneapi::tbb::parallel_reduce(
                oneapi::tbb::blocked_range<size_t>(0, subs.size(), 1), Sum{},
                [&](const oneapi::tbb::blocked_range<size_t>& r, Sum acc) {
                    for (size_t i = r.begin(); i != r.end() && !acc.error; ++i) {
                        std::string sub = utils::path_join(path_, subs[i]);
                        platform::DirHandle handle;
                        if (const int e = handle.open_at(dir.fd(), subs[i])) {
                            if (platform::lacks_descriptors(e)) {
                                acc.error = ScanError::io(utils::display_path(sub), platform::os_error_text(e));
                            } else {
                                acc.stats.dirs += 1;  // a folder that cannot be listed
                            }
                            continue;
                        }
                        SizeWalk walk(basis, nesting);
                        auto measured = walk.run(std::move(sub), handle);
                        if (measured) {
                            acc.stats += measured.value();
                        } else {
                            acc.error = measured.error();
                        }
                    }
                    return acc;
                },
                [](Sum a, const Sum& b) {
                    a.add(b);
                    return a;
                });
        });
        if (sum.error) {
            error_ = sum.error;
            return false;
        }
        total_ += sum.stats;
        return true;
    }

    // Opens into dir the folder of `level` by its path; true when it is still that folder.
    bool reopen(size_t level, platform::DirHandle& dir) {
        const Level& l = levels_[level];
        const std::string path = path_.substr(0, l.path_len);
        if (const int e = dir.open(path, level == 0)) {
            if (platform::lacks_descriptors(e)) error_ = io_error(path, e);
            return false;
        }
        return dir.device() == l.device && dir.inode() == l.inode;
    }

    // Moves the open folder dirs_[cur] up from level `at` to level `to`, through "..". False
    // when the folder reached is not the level's (and cannot be reopened by its path).
    bool climb(size_t at, size_t to, int& cur) {
        while (at > to) {
            platform::DirHandle& up = dirs_[cur ^ 1];
            const int e = up.open_at(dirs_[cur].fd(), "..");
            dirs_[cur].close();
            cur ^= 1;
            --at;
            const Level& l = levels_[at];
            if (e == 0 && up.device() == l.device && up.inode() == l.inode) continue;
            if (e != 0 && platform::lacks_descriptors(e)) {
                error_ = io_error(path_.substr(0, l.path_len), e);
                return false;
            }
            // Not the folder it came from (the tree was moved meanwhile): by its path.
            return reopen(to, dirs_[cur]);
        }
        return true;
    }

    static ScanError io_error(const std::string& path, int e) {
        return ScanError::io(utils::display_path(path), platform::os_error_text(e));
    }
    static utils::Result<NodeStats, ScanError> shortage(const std::string& path, int e) {
        return utils::err(io_error(path, e));
    }
    utils::Result<NodeStats, ScanError> failure() {
        if (error_) return utils::err(std::move(*error_));
        return total_;
    }

    const bool on_disk_;
    const int nesting_;
    std::string path_;  // of the level being worked on, then of the folder being opened
    std::vector<Level> levels_;
    NodeStats total_;
    platform::DirHandle dirs_[2];
    std::unique_ptr<char[]> buffer_;
    std::optional<ScanError> error_;  // descriptors ran out
    bool lost_ = false;  // the open folder is not known to be any level's
};

}  // namespace

utils::Result<NodeStats, ScanError> try_walk_size(std::string_view dir, SizeBasis basis) {
    if (is_volumes_folder(dir)) return NodeStats{0, 0, 1};
    const std::string path(dir);
    if (path.find('\0') != std::string::npos) return NodeStats{0, 0, 1};
    platform::DirHandle top;
    if (const int e = top.open(path, true)) {
        if (platform::lacks_descriptors(e)) {
            return utils::err(ScanError::io(utils::display_path(path), platform::os_error_text(e)));
        }
        return NodeStats{0, 0, 1};
    }
    return utils::pool::global().execute([&] {
        SizeWalk walk(basis, 0);
        return walk.run(path, top);
    });
}

NodeStats walk_size(std::string_view dir, SizeBasis basis) {
    auto r = try_walk_size(dir, basis);
    return r ? r.value() : NodeStats{0, 0, 1};
}

}  // namespace kestrova::scanner::fs
