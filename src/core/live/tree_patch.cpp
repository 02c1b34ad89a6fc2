#include "core/live/tree_patch.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/scanner/fs.h"
#include "core/utils/paths.h"
#include "core/utils/pool.h"
#include "core/utils/saturating.h"

namespace kestrova::live::tree_patch {

namespace {

using models::node::FLAG_ADDED;
using models::node::FLAG_DIR;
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

class Patcher {
  public:
    explicit Patcher(NodeArena& t) : t_(t) {}

    std::optional<AppliedChange> apply(const FsChange& c) {
        if (below_walked(c.path)) return std::nullopt;
        const auto name = utils::file_name(c.path);
        const auto parent_path = utils::parent_path(c.path);
        if (!name || !parent_path) return std::nullopt;
        const std::optional<uint32_t> parent = live_folder(*parent_path);
        if (!parent) return std::nullopt;
        auto& kids = children_of(*parent);
        const auto found = kids.find(std::string(*name));
        const uint32_t existing = found == kids.end() ? NO_NODE : found->second;
        if (c.removed) return remove(existing, c.path);
        if (c.is_dir) return add_folder(*parent, *name, existing, c.path);
        return set_file(*parent, *name, existing, c);
    }

  private:
    bool below_walked(std::string_view path) const {
        if (walked_.empty()) return false;
        for (auto p = utils::parent_path(path); p; p = utils::parent_path(*p)) {
            if (walked_.count(std::string(*p))) return true;
        }
        return false;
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
            for (uint32_t c : t_.children(parent)) {
                auto [slot, fresh] = it->second.try_emplace(std::string(t_.disk_name_of(c)), c);
                // A live entry wins over a removed one of the same name.
                if (!fresh && !(t_.nodes[c].flags & FLAG_REMOVED)) slot->second = c;
            }
        }
        return it->second;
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
        const Node n = t_.nodes[id];
        take_away(n.parent, share_of(n));
        t_.nodes[id].size = 0;
        t_.nodes[id].flags = static_cast<uint8_t>(n.flags | FLAG_REMOVED);
        return AppliedChange{ChangeKind::Removed, path, 0, n.is_dir()};
    }

    // Takes id out of the tree: out of its parent's list, its folders out of the index, its
    // share out of the ancestors when it still counted.
    void detach(uint32_t id, const std::string& path) {
        const Node n = t_.nodes[id];
        const uint32_t parent = n.parent;
        if (!(n.flags & FLAG_REMOVED)) take_away(parent, share_of(n));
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
    }

    uint32_t add_leaf(uint32_t parent, std::string_view name, uint64_t size) {
        const uint16_t pdepth = t_.nodes[parent].depth;
        Node n;
        n.size = size;
        n.name_id = t_.append_disk_name(static_cast<uint32_t>(t_.nodes.size()), name);
        n.parent = parent;
        n.depth = pdepth >= 65534 ? 65535 : static_cast<uint16_t>(pdepth + 1);
        n.flags = FLAG_ADDED;
        const uint32_t id = t_.push(n, {});
        t_.link_child(parent, id);
        add_up(parent, {size, 1, 0});
        return id;
    }

    std::optional<AppliedChange> set_file(uint32_t parent, std::string_view name, uint32_t existing,
                                          const FsChange& c) {
        if (existing != NO_NODE && !t_.nodes[existing].is_dir()) {
            const Node n = t_.nodes[existing];
            if (n.flags & FLAG_REMOVED) {
                t_.nodes[existing].size = c.size;
                t_.nodes[existing].flags = static_cast<uint8_t>((n.flags & ~FLAG_REMOVED) | FLAG_ADDED);
                add_up(parent, {c.size, 1, 0});
                return AppliedChange{ChangeKind::Added, c.path, c.size, false};
            }
            if (n.size == c.size) return std::nullopt;
            take_away(parent, {n.size, 0, 0});
            add_up(parent, {c.size, 0, 0});
            t_.nodes[existing].size = c.size;
            return AppliedChange{ChangeKind::Resized, c.path, c.size, false};
        }
        if (existing != NO_NODE) detach(existing, c.path);
        children_of(parent)[std::string(name)] = add_leaf(parent, name, c.size);
        return AppliedChange{ChangeKind::Added, c.path, c.size, false};
    }

    std::optional<AppliedChange> add_folder(uint32_t parent, std::string_view name, uint32_t existing,
                                            const std::string& path) {
        std::optional<NodeStats> before;
        if (existing != NO_NODE) {
            const Node old = t_.nodes[existing];
            if (old.is_dir() && !(old.flags & FLAG_REMOVED)) before = share_of(old);
            detach(existing, path);
        }
        walked_.insert(path);
        if (scanner::fs::is_bundle_path(path)) {
            const uint64_t size = scanner::fs::walk_size(path).size;
            children_of(parent)[std::string(name)] = add_leaf(parent, name, size);
            return AppliedChange{ChangeKind::Added, path, size, false};
        }
        NodeArena sub = utils::pool::global().execute([&] {
            scanner::fs::ScanConfig config;
            return scanner::fs::scan_subtree(path, config);
        });
        Node top = sub.nodes[sub.root];
        top.flags = static_cast<uint8_t>(top.flags | FLAG_ADDED);
        sub.nodes[sub.root] = top;
        const auto id = static_cast<uint32_t>(t_.nodes.size() + sub.root);
        const uint32_t pdepth = t_.nodes[parent].depth;
        t_.merge_child(parent, std::move(sub), static_cast<uint16_t>(std::min<uint32_t>(pdepth + 1, 65535)));
        const NodeStats share = share_of(top);
        add_up(parent, share);
        children_of(parent)[std::string(name)] = id;
        folders_.clear();
        if (before && *before == share) return std::nullopt;
        return AppliedChange{ChangeKind::Added, path, top.size, true};
    }

    NodeArena& t_;
    std::unordered_map<std::string, uint32_t> folders_;  // path -> live folder id, or NO_NODE
    std::unordered_map<uint32_t, std::unordered_map<std::string, uint32_t>> children_;
    std::unordered_set<std::string> walked_;  // folders walked by this call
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

std::vector<AppliedChange> apply_changes(NodeArena& tree, const std::vector<FsChange>& changes) {
    Patcher patcher(tree);
    std::vector<AppliedChange> applied;
    for (const FsChange& c : changes) {
        if (auto a = patcher.apply(c)) applied.push_back(std::move(*a));
    }
    return applied;
}

}  // namespace kestrova::live::tree_patch
