#include "core/cloud/scanner.h"

#include <xxhash.h>

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/utils/paths.h"

namespace kestrova::cloud::scanner {

namespace {

using models::dedup::DuplicateGroup;
using models::node::FLAG_DIR;
using models::node::NO_NODE;
using models::node::Node;
using models::node::NodeArena;
using providers::CloudItem;

constexpr uint64_t PROGRESS_STEP = 1000;
constexpr size_t INITIAL_STACK = 256;

// A name as one path component of the tree.
std::string component_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return "Untitled";
    if (name.find('/') == std::string::npos) return name;
    std::string out;
    for (const char c : name) {
        if (c == '/') {
            out += "\u2215";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// name with " (n)" before its extension: the text after the last dot, when that dot does not
// start the name.
std::string numbered(const std::string& name, uint64_t n) {
    const size_t dot = name.rfind('.');
    const std::string counter = " (" + std::to_string(n) + ")";
    if (dot == std::string::npos || dot == 0) return name + counter;
    return name.substr(0, dot) + counter + name.substr(dot);
}

// Where the walk places each item: its name in its folder, made unique.
class Names {
  public:
    // The name under which name can go into the folder at folder_path, and the full path;
    // the path is taken.
    std::pair<std::string, std::string> claim(const std::string& folder_path, const std::string& name) {
        std::string path = utils::path_join(folder_path, name);
        if (used_.insert(path).second) return {name, std::move(path)};
        // Counters already passed for this clash are taken: start after the last one.
        uint64_t& last = last_counter_[path];
        while (true) {
            std::string candidate = numbered(name, ++last);
            std::string candidate_path = utils::path_join(folder_path, candidate);
            if (used_.insert(candidate_path).second) return {std::move(candidate), std::move(candidate_path)};
        }
    }
    void take(const std::string& path) { used_.insert(path); }

  private:
    std::unordered_set<std::string> used_;
    std::unordered_map<std::string, uint64_t> last_counter_;
};

struct Pending {
    uint32_t item;         // position in the list
    uint32_t parent;       // node id
    uint32_t folder_path;  // index into the walk's folder paths
    uint32_t depth;
};

size_t root_position(const std::vector<CloudItem>& items) {
    std::optional<size_t> last_parentless;
    for (size_t i = items.size(); i-- > 0;) {
        if (items[i].parent_id) continue;
        if (items[i].is_dir) return i;
        if (!last_parentless) last_parentless = i;
    }
    return last_parentless.value_or(0);
}

// Folders hold the sums of their subtrees. Nodes come parent first, so one backward pass
// adds every node into its parent after its own children were added into it.
void total_folders(NodeArena& arena) {
    for (size_t i = arena.nodes.size(); i-- > 1;) {
        const Node c = arena.nodes[i];
        arena.nodes[c.parent].add_totals_of(c);
    }
}

struct HashGroup {
    const std::string* hash;
    std::vector<std::string> paths;
    uint64_t size = 0;  // the first file's
};

std::vector<DuplicateGroup> duplicate_groups(std::vector<HashGroup> groups) {
    std::vector<DuplicateGroup> out;
    for (HashGroup& g : groups) {
        if (g.paths.size() < 2) continue;
        const XXH128_hash_t h = XXH3_128bits(g.hash->data(), g.hash->size());
        out.push_back(DuplicateGroup{.hash = {h.low64, h.high64}, .paths = std::move(g.paths), .size = g.size});
    }
    auto wasted = [](const DuplicateGroup& g) {
        uint64_t w;
        return __builtin_mul_overflow(g.size, uint64_t{g.paths.size() - 1}, &w) ? ~uint64_t{0} : w;
    };
    std::stable_sort(out.begin(), out.end(),
                     [&](const DuplicateGroup& a, const DuplicateGroup& b) { return wasted(a) > wasted(b); });
    return out;
}

}  // namespace

CloudTree build_arena(std::string_view display_name, const std::vector<CloudItem>& items,
                      const BuildProgress& progress) {
    CloudTree tree;
    if (items.empty()) {
        tree.arena = NodeArena::with_capacity(1);
        return tree;
    }

    std::unordered_map<std::string_view, std::vector<uint32_t>> children;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].parent_id) children[*items[i].parent_id].push_back(static_cast<uint32_t>(i));
    }
    // Each id's children are placed once, under the first folder of that id: a listing whose
    // ids repeat cannot make the walk go round.
    std::unordered_set<std::string_view> expanded;
    auto children_of = [&](const std::string& id) -> const std::vector<uint32_t>* {
        if (!expanded.insert(id).second) return nullptr;
        const auto it = children.find(id);
        return it == children.end() ? nullptr : &it->second;
    };

    NodeArena& arena = tree.arena;
    arena = NodeArena::with_capacity(items.size());
    const size_t root_pos = root_position(items);
    const CloudItem& root_item = items[root_pos];
    std::vector<std::string> folder_paths{std::string(CLOUD_ROOT_PREFIX) + std::string(display_name)};
    Names names;
    names.take(folder_paths[0]);
    Node root;
    root.name_id = arena.append_name(component_name(root_item.name));
    root.flags = FLAG_DIR;  // whatever the item was, the root holds the tree
    root.dirs = 1;
    arena.push(root, folder_paths[0]);
    if (progress) progress(1);

    std::vector<Pending> stack;
    stack.reserve(INITIAL_STACK);
    auto push_children = [&](const std::string& id, uint32_t parent, uint32_t folder_path, uint32_t depth) {
        if (const auto* list = children_of(id)) {
            for (const uint32_t pos : *list) stack.push_back({pos, parent, folder_path, depth});
        }
    };
    // Through repeated ids an item, even the root, could otherwise be reached a second time.
    std::vector<bool> placed(items.size(), false);
    placed[root_pos] = true;
    push_children(root_item.id, arena.root, 0, 1);

    std::vector<HashGroup> groups;
    std::unordered_map<std::string_view, size_t> group_of_hash;
    while (!stack.empty()) {
        const Pending next = stack.back();
        stack.pop_back();
        if (placed[next.item]) continue;
        placed[next.item] = true;
        const CloudItem& item = items[next.item];
        auto [name, path] = names.claim(folder_paths[next.folder_path], component_name(item.name));

        Node n;
        n.size = item.is_dir ? 0 : item.size;
        n.name_id = arena.append_name(name);
        n.parent = next.parent;
        n.depth = static_cast<uint16_t>(std::min<uint32_t>(next.depth, 0xFFFF));
        n.flags = item.is_dir ? FLAG_DIR : 0;
        n.dirs = item.is_dir ? 1 : 0;
        const uint32_t id = arena.push(n, path);
        arena.link_child(next.parent, id);
        if (!item.remote_ref.empty()) tree.refs.emplace(path, item.remote_ref);

        if (item.is_dir) {
            folder_paths.push_back(std::move(path));
            push_children(item.id, id, static_cast<uint32_t>(folder_paths.size() - 1), next.depth + 1);
        } else if (item.content_hash) {
            auto [it, fresh] = group_of_hash.try_emplace(*item.content_hash, groups.size());
            if (fresh) groups.push_back({&*item.content_hash, {}, item.size});
            groups[it->second].paths.push_back(std::move(path));
        }
        if (progress && arena.size() % PROGRESS_STEP == 0) progress(arena.size());
    }
    if (progress) progress(arena.size());

    total_folders(arena);
    arena.deduplicate_names();
    tree.duplicates = duplicate_groups(std::move(groups));
    return tree;
}

}  // namespace kestrova::cloud::scanner
