#include "core/live/tree_patch.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/scanner/fs.h"
#include "platform/listing.h"
#include "platform/long_path.h"
#include "core/utils/paths.h"
#include "core/utils/pool.h"
#include "core/utils/saturating.h"

namespace kestrova::live::tree_patch {

namespace {

using models::node::FLAG_ADDED;
using models::node::FLAG_DIR;
using models::node::FLAG_LINKED;
using models::node::FLAG_REMOVED;
using models::node::NO_NODE;
using models::node::Node;
using models::node::NodeArena;
using models::node::NodeStats;

size_t component_count(std::string_view path) {
    size_t n = 0;
    utils::for_each_piece(path, [&](std::string_view) { ++n; });
    return n;
}

using utils::floor_sub;
using utils::sat_add;
using utils::sat_add32;

// What a node adds to the totals of each of its ancestors.
NodeStats share_of(const Node& n) {
    if (n.is_dir()) return {n.size, n.files, n.dirs};
    return {n.size, 1, 0};
}

// The folder's own allocated bytes, if it is still a folder there: its listing's blocks and
// those of the links, FIFOs and sockets in it, which a scan under size on disk counts as the
// folder's own.
std::optional<uint64_t> own_allocated(const std::string& path) {
    platform::DirHandle dir;
    if (dir.open(path, false) != 0) return std::nullopt;
    uint64_t own = dir.allocated();
    const std::unique_ptr<char[]> buf(new char[platform::kListingBufferBytes]);
    for (;;) {
        const long n = dir.read_batch(buf.get(), platform::kListingBufferBytes);
        if (n <= 0) break;
        platform::for_each_entry(buf.get(), n, [&](const platform::RawEntry& e) {
            if (e.type != platform::EntryType::Other && e.type != platform::EntryType::Unknown) return;
            platform::EntryStat st;
            if (platform::stat_at(dir.fd(), e.name.data(), st, true) == 0 &&
                st.type == platform::EntryType::Other) {
                own = sat_add(own, st.allocated);
            }
        });
    }
    return own;
}

class Patcher {
  public:
    Patcher(NodeArena& t, SizeBasis basis)
        : t_(t),
          on_disk_(basis == SizeBasis::OnDisk),
          bundles_(!t.empty() && scanner::fs::bundles_below(t.root_path)) {}

    bool needs_rescan() const { return needs_rescan_; }

    std::optional<AppliedChange> apply(const FsChange& c) {
        if (below_walked(c.path)) return std::nullopt;
        const auto name = utils::file_name(c.path);
        const auto parent_path = utils::parent_path(c.path);
        if (!name || !parent_path) return std::nullopt;
        const std::optional<uint32_t> parent = live_folder(*parent_path);
        if (!parent) return remeasure_bundle_above(c.path);
        auto& kids = children_of(*parent);
        const auto found = kids.find(std::string(*name));
        const uint32_t existing = found == kids.end() ? NO_NODE : found->second;
        touched_.insert(*parent);
        if (c.removed) return remove(existing, c.path);
        if (c.is_dir) return add_folder(*parent, *name, existing, c.path, c.mtime);
        return set_file(*parent, *name, existing, c);
    }

  private:
    // A change inside a bundle (shown as one leaf of its whole size): the bundle is measured
    // again, once per call.
    std::optional<AppliedChange> remeasure_bundle_above(const std::string& path) {
        for (auto p = utils::parent_path(path); p; p = utils::parent_path(*p)) {
            if (!bundles_ || !scanner::fs::is_bundle_path(*p)) continue;
            const auto name = utils::file_name(*p);
            const auto holder = utils::parent_path(*p);
            if (!name || !holder) return std::nullopt;
            const std::optional<uint32_t> parent = live_folder(*holder);
            if (!parent) continue;  // a bundle inside a bundle: the outer one is the leaf
            auto& kids = children_of(*parent);
            const auto found = kids.find(std::string(*name));
            if (found == kids.end()) return std::nullopt;
            const Node n = t_.nodes[found->second];
            if (n.is_dir() || (n.flags & FLAG_REMOVED)) return std::nullopt;
            const std::string bundle(*p);
            add_walked(bundle);
            const auto measured =
                scanner::fs::try_walk_size(bundle, on_disk_ ? SizeBasis::OnDisk : SizeBasis::Apparent);
            if (!measured) return out_of_descriptors();
            const uint64_t size = measured.value().size;
            if (size == n.size) return std::nullopt;
            take_away(*parent, {n.size, 0, 0});
            add_up(*parent, {size, 0, 0});
            t_.nodes[found->second].size = size;
            return AppliedChange{ChangeKind::Resized, bundle, size, false};
        }
        return std::nullopt;
    }

    // Whether path lies inside a folder walked by this call. Only the prefixes as long as a
    // walked folder's path are looked up: walking up every ancestor of every change was
    // quadratic in the depth of a chain (and the watcher's paths are plain: one "/" apart).
    bool below_walked(std::string_view path) const {
        for (const size_t n : walked_lengths_) {
            if (n >= path.size()) break;
            if (path[n] == '/' && walked_.count(path.substr(0, n))) return true;
        }
        return false;
    }
    void add_walked(const std::string& path) {
        walked_.insert(path);
        walked_lengths_.insert(path.size());
    }

    bool is_live(uint32_t id) const {
        for (uint32_t cur = id; cur != NO_NODE; cur = t_.nodes[cur].parent) {
            if (t_.nodes[cur].flags & FLAG_REMOVED) return false;
        }
        return true;
    }

    std::optional<uint32_t> live_folder(std::string_view path) {
        const auto [it, inserted] = folders_.try_emplace(std::string(path), NO_NODE);
        if (inserted) {
            const auto id = t_.find(path);
            if (id && t_.nodes[*id].is_dir() && is_live(*id)) it->second = *id;
        }
        if (it->second == NO_NODE) return std::nullopt;
        return it->second;
    }

    // The parent's children by on-disk name, built on first use: one pass per folder per call
    // instead of one per change.
    std::unordered_map<std::string, uint32_t>& children_of(uint32_t parent) {
        const auto [it, inserted] = children_.try_emplace(parent);
        if (inserted) {
            uint64_t held = 0;
            for (uint32_t c : t_.children(parent)) {
                auto [slot, fresh] = it->second.try_emplace(std::string(t_.disk_name_of(c)), c);
                // A live entry wins over a removed one of the same name.
                if (!fresh && !(t_.nodes[c].flags & FLAG_REMOVED)) slot->second = c;
                held = sat_add(held, t_.nodes[c].size);
            }
            // Whatever the folder holds beyond its entries is its own listing's blocks.
            if (on_disk_) own_.emplace_back(parent, floor_sub(t_.nodes[parent].size, held));
        }
        return it->second;
    }

    // Under OnDisk: whether a hard-linked file sits at id or below it.
    bool holds_linked(uint32_t id) const {
        if (!on_disk_) return false;
        std::vector<uint32_t> stack{id};
        while (!stack.empty()) {
            const uint32_t cur = stack.back();
            stack.pop_back();
            const Node n = t_.nodes[cur];
            if (n.flags & FLAG_LINKED) return true;
            if (n.is_dir()) {
                for (uint32_t c : t_.children(cur)) stack.push_back(c);
            }
        }
        return false;
    }

    // Whether id is still part of the tree and counted: reachable from the root through
    // folders none of which is marked removed.
    bool attached(uint32_t id) const {
        uint32_t cur = id;
        for (;;) {
            const Node n = t_.nodes[cur];
            if (n.flags & FLAG_REMOVED) return false;
            if (n.parent == NO_NODE) return cur == t_.root;
            cur = n.parent;
        }
    }

  public:
    // Under OnDisk, once every change is in: each folder a change touched takes its own
    // allocated bytes as they are now.
    bool settle_folders() {
        bool changed = false;
        for (const auto& [id, before] : own_) {
            if (!attached(id)) continue;
            const std::optional<uint64_t> now = own_allocated(t_.path_of(id));
            if (!now || *now == before) continue;
            changed = true;
            if (*now > before) {
                add_up(id, {*now - before, 0, 0});
            } else {
                take_away(id, {before - *now, 0, 0});
            }
        }
        return changed;
    }

    // Once every change is in: each folder a change was made in takes its own time as it is
    // now (an entry added or removed there made it) when that is newer than what it holds.
    bool settle_times() {
        bool changed = false;
        for (const uint32_t id : touched_) {
            if (!attached(id)) continue;
            platform::EntryStat st;
            if (platform::stat_path(t_.path_of(id).c_str(), false, st) != 0) continue;
            const uint32_t now = models::node::to_mtime(st.mtime);
            if (now <= t_.nodes[id].mtime) continue;
            t_.nodes[id].mtime = now;
            t_.raise_times(id, now);
            changed = true;
        }
        return changed || times_changed_;
    }

  private:
    // Entry id, already in the tree, now has time mtime: its ancestors follow.
    void set_time(uint32_t id, uint32_t mtime) {
        const uint32_t before = t_.nodes[id].mtime;
        if (before == mtime || mtime == models::node::NO_TIME) return;  // unchanged, or unknown
        times_changed_ = true;
        t_.nodes[id].mtime = mtime;
        if (mtime > before) {
            t_.raise_times(id, mtime);
        } else {
            t_.refresh_times(t_.nodes[id].parent, before);
        }
    }

    void add_up(uint32_t from, const NodeStats& d) {
        for (uint32_t p = from; p != NO_NODE; p = t_.nodes[p].parent) {
            Node n = t_.nodes[p];
            n.size = sat_add(n.size, d.size);
            n.files = sat_add32(n.files, d.files);
            n.dirs = sat_add32(n.dirs, d.dirs);
            t_.nodes[p] = n;
        }
    }

    void take_away(uint32_t from, const NodeStats& d) {
        for (uint32_t p = from; p != NO_NODE; p = t_.nodes[p].parent) {
            Node n = t_.nodes[p];
            n.size = floor_sub(n.size, d.size);
            n.files = static_cast<uint32_t>(floor_sub(n.files, d.files));
            n.dirs = static_cast<uint32_t>(floor_sub(n.dirs, d.dirs));
            t_.nodes[p] = n;
        }
    }

    std::optional<AppliedChange> remove(uint32_t id, const std::string& path) {
        if (id == NO_NODE || (t_.nodes[id].flags & FLAG_REMOVED)) return std::nullopt;
        if (holds_linked(id)) needs_rescan_ = true;
        const Node n = t_.nodes[id];
        take_away(n.parent, share_of(n));
        t_.nodes[id].size = 0;
        t_.nodes[id].flags = static_cast<uint8_t>(n.flags | FLAG_REMOVED);
        t_.refresh_times(n.parent, n.mtime);
        return AppliedChange{ChangeKind::Removed, path, 0, n.is_dir()};
    }

    // Takes id out of the tree: out of its parent's list, its folders out of the index, its
    // share out of the ancestors when it still counted.
    void detach(uint32_t id, const std::string& path) {
        const Node n = t_.nodes[id];
        const uint32_t parent = n.parent;
        if (!(n.flags & FLAG_REMOVED)) {
            if (holds_linked(id)) needs_rescan_ = true;
            take_away(parent, share_of(n));
        }
        if (t_.nodes[parent].first_child == id) {
            t_.nodes[parent].first_child = n.next_sibling;
        } else {
            for (uint32_t c = t_.nodes[parent].first_child; c != NO_NODE; c = t_.nodes[c].next_sibling) {
                if (t_.nodes[c].next_sibling == id) {
                    t_.nodes[c].next_sibling = n.next_sibling;
                    break;
                }
            }
        }
        if (n.is_dir()) {
            std::vector<std::pair<uint32_t, std::string>> stack{{id, path}};
            while (!stack.empty()) {
                auto [cur, cur_path] = std::move(stack.back());
                stack.pop_back();
                t_.dir_index.erase(models::node::path_key(cur_path));
                for (uint32_t c : t_.children(cur)) {
                    if (t_.nodes[c].is_dir()) stack.emplace_back(c, utils::path_join(cur_path, t_.disk_name_of(c)));
                }
            }
            // Ids looked up below it are gone with it.
            folders_.clear();
        }
        t_.nodes[id].parent = NO_NODE;
        t_.nodes[id].next_sibling = NO_NODE;
        if (!(n.flags & FLAG_REMOVED)) t_.refresh_times(parent, n.mtime);
    }

    // Whether the tree is at its limits (node ids; name offsets stay 32-bit, as the tree's names
    // and one walked folder's each stay below MAX_NAME_LOG_BYTES): new entries are left out,
    // and the tree says it is incomplete.
    bool full() {
        if (t_.nodes.size() < models::node::MAX_NODES && t_.names.size() < models::node::MAX_NAME_LOG_BYTES) {
            return false;
        }
        t_.stats.truncated = true;
        return true;
    }

    uint32_t add_leaf(uint32_t parent, std::string_view name, uint64_t size, uint32_t mtime) {
        const uint16_t pdepth = t_.nodes[parent].depth;
        Node n;
        n.size = size;
        n.name_id = t_.append_disk_name(static_cast<uint32_t>(t_.nodes.size()), name);
        n.parent = parent;
        n.depth = pdepth >= 65534 ? 65535 : static_cast<uint16_t>(pdepth + 1);
        n.flags = FLAG_ADDED;
        n.mtime = mtime;
        const uint32_t id = t_.push(n, {});
        t_.link_child(parent, id);
        add_up(parent, {size, 1, 0});
        t_.raise_times(id, mtime);
        return id;
    }

    std::optional<AppliedChange> set_file(uint32_t parent, std::string_view name, uint32_t existing,
                                          const FsChange& c) {
        const uint64_t size = on_disk_ ? c.allocated : c.size;
        // Another name of this inode may be the one counting its blocks (or start to).
        if (on_disk_ && c.links > 1) needs_rescan_ = true;
        if (existing != NO_NODE && !t_.nodes[existing].is_dir()) {
            const Node n = t_.nodes[existing];
            if (on_disk_ && (n.flags & FLAG_LINKED)) needs_rescan_ = true;
            if (n.flags & FLAG_REMOVED) {
                t_.nodes[existing].size = size;
                t_.nodes[existing].flags = static_cast<uint8_t>((n.flags & ~FLAG_REMOVED) | FLAG_ADDED);
                if (c.mtime != models::node::NO_TIME) t_.nodes[existing].mtime = c.mtime;
                add_up(parent, {size, 1, 0});
                t_.raise_times(existing, t_.nodes[existing].mtime);
                return AppliedChange{ChangeKind::Added, c.path, size, false};
            }
            set_time(existing, c.mtime);
            if (n.size == size) return std::nullopt;
            take_away(parent, {n.size, 0, 0});
            add_up(parent, {size, 0, 0});
            t_.nodes[existing].size = size;
            return AppliedChange{ChangeKind::Resized, c.path, size, false};
        }
        if (full()) return std::nullopt;
        if (existing != NO_NODE) detach(existing, c.path);
        children_of(parent)[std::string(name)] = add_leaf(parent, name, size, c.mtime);
        return AppliedChange{ChangeKind::Added, c.path, size, false};
    }

    // A walk ran out of descriptors: its change is left unapplied, and only a rescan can tell
    // what the tree holds now.
    std::optional<AppliedChange> out_of_descriptors() {
        needs_rescan_ = true;
        return std::nullopt;
    }

    // What was there before goes only once the new folder is measured: a walk that runs out of
    // descriptors leaves the tree as it was.
    void replace(uint32_t existing, const std::string& path, std::optional<NodeStats>& before) {
        if (existing == NO_NODE) return;
        const Node old = t_.nodes[existing];
        if (old.is_dir() && !(old.flags & FLAG_REMOVED)) before = share_of(old);
        detach(existing, path);
    }

    std::optional<AppliedChange> add_folder(uint32_t parent, std::string_view name, uint32_t existing,
                                            const std::string& path, uint32_t mtime) {
        if (full()) return std::nullopt;
        std::optional<NodeStats> before;
        add_walked(path);
        const SizeBasis basis = on_disk_ ? SizeBasis::OnDisk : SizeBasis::Apparent;
        if (bundles_ && scanner::fs::is_bundle_path(path)) {
            const auto measured = scanner::fs::try_walk_size(path, basis);
            if (!measured) return out_of_descriptors();
            replace(existing, path, before);
            const uint64_t size = measured.value().size;
            children_of(parent)[std::string(name)] = add_leaf(parent, name, size, mtime);
            return AppliedChange{ChangeKind::Added, path, size, false};
        }
        // The scanner's own walk: iterative, so a folder of any depth can arrive. It takes no
        // more than the tree has room for.
        const scanner::fs::ScanLimits room{models::node::MAX_NODES - t_.nodes.size(),
                                           models::node::MAX_NAME_LOG_BYTES};
        auto walked = scanner::fs::scan_root_frac(path, {}, {}, basis, room);
        if (!walked && scanner::fs::lacked_descriptors(walked.error())) return out_of_descriptors();
        replace(existing, path, before);
        NodeArena sub;
        if (walked.ok()) {
            sub = std::move(walked).value();
            // Grafted under its parent, its root takes its name on disk.
            sub.nodes[sub.root].name_id = sub.append_disk_name(sub.root, name);
            // Its hard links may have names elsewhere in the tree.
            if (sub.stats.linked_files > 0) needs_rescan_ = true;
            if (sub.stats.truncated) t_.stats.truncated = true;
        } else {
            // Gone or unreadable since it was seen: an empty folder, as a scan shows one it
            // cannot list; a later change says what became of it.
            sub = NodeArena::with_capacity(1);
            Node root;
            root.name_id = sub.append_disk_name(0, name);
            root.flags = FLAG_DIR;
            root.mtime = mtime;
            sub.push(root, path);
        }
        Node top = sub.nodes[sub.root];
        top.flags = static_cast<uint8_t>(top.flags | FLAG_ADDED);
        sub.nodes[sub.root] = top;
        const auto id = static_cast<uint32_t>(t_.nodes.size() + sub.root);
        const uint32_t pdepth = t_.nodes[parent].depth;
        t_.merge_child(parent, std::move(sub), static_cast<uint16_t>(std::min<uint32_t>(pdepth + 1, 65535)));
        const NodeStats share = share_of(top);
        add_up(parent, share);
        t_.raise_times(id, top.mtime);
        children_of(parent)[std::string(name)] = id;
        folders_.clear();
        if (before && *before == share) return std::nullopt;
        return AppliedChange{ChangeKind::Added, path, top.size, true};
    }

    NodeArena& t_;
    const bool on_disk_;
    const bool bundles_;  // packages are leaves here (scanner::fs::bundles_below)
    bool needs_rescan_ = false;
    bool times_changed_ = false;  // an entry's time moved without an AppliedChange
    std::set<uint32_t> touched_;  // folders a change was made in
    std::vector<std::pair<uint32_t, uint64_t>> own_;  // OnDisk: touched folder -> own bytes before
    std::unordered_map<std::string, uint32_t> folders_;  // path -> live folder id, or NO_NODE
    std::unordered_map<uint32_t, std::unordered_map<std::string, uint32_t>> children_;
    std::set<std::string, std::less<>> walked_;  // folders walked by this call
    std::set<size_t> walked_lengths_;            // the lengths of their paths
};

}  // namespace

void order_changes(std::vector<FsChange>& changes) {
    std::vector<std::pair<size_t, size_t>> keys;  // (group and depth, position)
    keys.reserve(changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
        const size_t depth = component_count(changes[i].path);
        keys.emplace_back((changes[i].removed ? 0 : size_t{1} << 32) + depth, i);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<FsChange> out;
    out.reserve(changes.size());
    for (const auto& k : keys) out.push_back(std::move(changes[k.second]));
    changes = std::move(out);
}

PatchOutcome apply_changes(NodeArena& tree, const std::vector<FsChange>& changes, SizeBasis basis) {
    Patcher patcher(tree, basis);
    PatchOutcome out;
    for (const FsChange& c : changes) {
        if (auto a = patcher.apply(c)) out.applied.push_back(std::move(*a));
    }
    out.changed = !out.applied.empty();
    if (basis == SizeBasis::OnDisk && patcher.settle_folders()) out.changed = true;
    if (patcher.settle_times()) out.changed = true;
    out.needs_rescan = patcher.needs_rescan();
    return out;
}

}  // namespace kestrova::live::tree_patch
