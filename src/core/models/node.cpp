/*
 * Keeps one scan's tree as an array of records tied by 32-bit ids, and changes it in place as
 * entries come and go. Names are appended first, then the record that refers to them, then the
 * link to its parent. Path lookups go through a hash index of folders and rebuild the path found
 * to confirm it, while files are reached through their folder's child list. Live changes carry
 * sizes and times up the parent links, so those links must stay intact until the ancestors are
 * updated.
 */
#include "core/models/node.h"

#include <bit>
#include <limits>
#include <vector>

#include <xxhash.h>

#include "core/utils/paths.h"
#include "core/utils/saturating.h"
#include "core/utils/siphash.h"
#include "core/utils/utf8.h"

namespace kestrova::models::node {

// A time of exactly 0 seconds reads as unknown, the same as a negative one, because NO_TIME is 0.
uint32_t to_mtime(int64_t seconds) {
    if (seconds <= 0) return NO_TIME;
    if (seconds >= int64_t{0xFFFFFFFF}) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(seconds);
}

void Node::add_totals_of(const Node& child) {
    size = utils::sat_add(size, child.size);
    if (child.mtime > mtime) mtime = child.mtime;
    if (child.is_dir()) {
        files = utils::sat_add32(files, child.files);
        // child.dirs already counts the child itself, so no extra 1 is added here, unlike for a
        // file.
        dirs = utils::sat_add32(dirs, child.dirs);
    } else {
        files = utils::sat_add32(files, 1);
    }
}

namespace {

uint32_t sat_inc32(uint32_t a) { return a == 0xFFFFFFFFu ? a : a + 1; }

uint32_t floor_dec32(uint32_t a) { return a == 0 ? 0 : a - 1; }

}  // namespace

uint64_t path_key(std::string_view path) {
    utils::SipHasher13 h(0, 0);
    uint64_t t = 0;
    utils::for_each_piece(path, [&](std::string_view piece) {
        h.update(piece);
        // The rotation makes the total depend on the order of the lengths. "ab/c" and "a/bc" feed
        // the same bytes, but lengths 2, 1 end in 2^62 + 2^61 and lengths 1, 2 in 2^63 + 2^60, so
        // their hash inputs differ.
        t = std::rotr(t + piece.size(), 2);
    });
    unsigned char tail[8];
    // Written low byte first by shifts, so the key does not depend on the machine's byte order.
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<unsigned char>(t >> (8 * i));
    h.update(tail, 8);
    return h.finish();
}

NodeArena NodeArena::with_capacity(size_t n) {
    NodeArena a;
    a.nodes.reserve(n);
    a.names.reserve(16 * n);
    a.name_ends.reserve(n);
    a.dir_index.reserve(n >= 520 ? n / 8 : 64);
    return a;
}

// Copies member by member: a field added to the class must be added here too, or clones silently
// lose it.
NodeArena NodeArena::clone() const {
    NodeArena a;
    a.nodes = nodes;
    a.names = names;
    a.name_ends = name_ends;
    a.root_path = root_path;
    a.dir_index = dir_index;
    a.root = root;
    a.stats = stats;
    a.raw_names = raw_names;
    return a;
}

// An id is the name's position in name_ends. The end offset is cut to 32 bits, so the buffer must
// stay below 4 GiB.
uint32_t NodeArena::append_name(std::string_view name) {
    names.append(name.data(), name.size());
    name_ends.push_back(static_cast<uint32_t>(names.size()));
    return static_cast<uint32_t>(name_ends.size() - 1);
}

// Neither links the node to its parent's list nor touches totals; callers do both. A second folder
// with the same key takes over the index entry.
uint32_t NodeArena::push(const Node& node, std::string_view path) {
    const auto id = static_cast<uint32_t>(nodes.size());
    if (node.flags & FLAG_DIR) {
        dir_index.insert_or_assign(path_key(path), id);
        if (node.parent == NO_NODE) root_path.assign(path);
    }
    nodes.push_back(node);
    return id;
}

void NodeArena::link_child(uint32_t parent, uint32_t child) {
    nodes[child].next_sibling = nodes[parent].first_child;
    nodes[parent].first_child = child;
}

std::string_view NodeArena::name_bytes(uint32_t name_id) const {
    if (name_id >= name_ends.size()) return {};
    // A name starts where the one before it ends: with "ab" and "c" the ends are 2 and 3, so id 1
    // covers bytes 2 to 3.
    const uint32_t begin = name_id == 0 ? 0 : name_ends[name_id - 1];
    return std::string_view(names.data() + begin, name_ends[name_id] - begin);
}

std::string_view NodeArena::name_of(uint32_t id) const {
    const std::string_view s = name_bytes(nodes[id].name_id);
    return utils::is_valid_utf8(s) ? s : std::string_view();
}

std::string_view NodeArena::disk_name_of(uint32_t id) const {
    // The empty test spares nearly every tree a hash lookup per name.
    if (!raw_names.empty()) {
        if (const auto it = raw_names.find(id); it != raw_names.end()) return it->second;
    }
    return name_bytes(nodes[id].name_id);
}

// id must be the one the node has or will get from push, since raw_names is keyed by node and not
// by name.
uint32_t NodeArena::append_disk_name(uint32_t id, std::string_view raw) {
    if (utils::is_valid_utf8(raw)) return append_name(raw);
    raw_names.insert_or_assign(id, std::string(raw));
    return append_name(utils::to_utf8_lossy(raw));
}

std::string NodeArena::path_of(uint32_t id) const {
    std::vector<uint32_t> chain;
    // Climbs from the entry to the root, so the names come out deepest first and are joined in
    // reverse. The root's own name is not used; root_path stands for it.
    for (uint32_t cur = id; cur != root && cur != NO_NODE; cur = nodes[cur].parent) {
        chain.push_back(cur);
    }
    std::string out = root_path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const std::string_view name = disk_name_of(*it);
        // No second separator after a root such as "/": its child "usr" gives "/usr", not "//usr".
        if (!out.empty() && out.back() != '/') out.push_back('/');
        out.append(name);
    }
    return out;
}

std::optional<uint32_t> NodeArena::find(std::string_view path) const {
    const auto id = dir_index.find(path_key(path));
    if (!id || *id >= nodes.size()) return std::nullopt;
    // Two different paths could share a 64-bit key, so a hit counts only when the path rebuilt
    // from the node matches.
    if (!utils::paths_equal(path_of(*id), path)) return std::nullopt;
    return id;
}

std::optional<uint32_t> NodeArena::locate(std::string_view path) const {
    if (auto id = find(path)) return id;
    const auto name = utils::file_name(path);
    const auto parent_path = utils::parent_path(path);
    if (!name || !parent_path) return std::nullopt;
    const auto parent = find(*parent_path);
    if (!parent) return std::nullopt;
    for (uint32_t c : children(*parent)) {
        // Entries marked removed are still linked, so they can be returned too; callers check the
        // flag.
        if (disk_name_of(c) == *name) return c;
    }
    return std::nullopt;
}

void NodeArena::add_to_ancestors(uint32_t id, uint64_t size) {
    for (uint32_t p = nodes[id].parent; p != NO_NODE; p = nodes[p].parent) {
        nodes[p].size = utils::sat_add(nodes[p].size, size);
    }
}

void NodeArena::subtract_from_ancestors(uint32_t id, uint64_t size) {
    for (uint32_t p = nodes[id].parent; p != NO_NODE; p = nodes[p].parent) {
        nodes[p].size = utils::floor_sub(nodes[p].size, size);
    }
}

void NodeArena::decrement_parent_count(uint32_t id) {
    const uint32_t p = nodes[id].parent;
    if (p == NO_NODE) return;
    if (nodes[id].is_dir()) {
        nodes[p].dirs = floor_dec32(nodes[p].dirs);
    } else {
        nodes[p].files = floor_dec32(nodes[p].files);
    }
}

void NodeArena::raise_times(uint32_t id, uint32_t mtime) {
    // Starts at the parent: the entry's own time is the caller's to set. An unknown mtime (0)
    // stops at the first folder.
    for (uint32_t p = nodes[id].parent; p != NO_NODE; p = nodes[p].parent) {
        if (nodes[p].mtime >= mtime) return;  // then so is every folder above it
        nodes[p].mtime = mtime;
    }
}

void NodeArena::refresh_times(uint32_t folder, uint32_t gone) {
    // gone stays the same all the way up, as each ancestor may have taken its time from that
    // entry. If a folder held 100 from it and the newest left is 80, the folder drops to 80 and
    // the climb goes on; if another entry also has 100, it stops there.
    for (uint32_t p = folder; p != NO_NODE && gone != NO_TIME; p = nodes[p].parent) {
        const uint32_t held = nodes[p].mtime;
        if (held > gone) return;
        uint32_t newest = NO_TIME;
        for (uint32_t c : children(p)) {
            const Node n = nodes[c];
            if (!(n.flags & FLAG_REMOVED) && n.mtime > newest) newest = n.mtime;
        }
        // A folder's own time is not kept apart from its entries': the newest remaining entry
        // stands for it, and an emptied folder keeps the time it had.
        if (newest == NO_TIME) return;
        nodes[p].mtime = newest;
        if (newest >= gone) return;
    }
}

bool NodeArena::add_path(std::string_view path, uint64_t size, bool is_dir, uint32_t mtime) {
    const auto name = utils::file_name(path);
    const auto parent_path = utils::parent_path(path);
    if (!name || !parent_path) return false;
    const auto parent = find(*parent_path);
    if (!parent) return false;
    for (uint32_t c : children(*parent)) {
        if (disk_name_of(c) != *name) continue;
        // A removed entry keeps its place in the list, so the same name is revived instead of
        // being added twice. A live entry of that name makes the call return false.
        if (nodes[c].flags & FLAG_REMOVED) {
            resurrect_removed(c, size, mtime);
            return true;
        }
        return false;
    }
    if (nodes.size() >= MAX_NODES) return false;  // ids would run out
    const uint16_t pdepth = nodes[*parent].depth;
    Node n;
    n.size = size;
    // nodes.size() is the id push will hand out below, so nothing may be pushed between the two.
    n.name_id = append_disk_name(static_cast<uint32_t>(nodes.size()), *name);
    n.parent = *parent;
    // At depth 65535 adding 1 would wrap to 0 in 16 bits, so the depth stays at the limit.
    n.depth = pdepth >= 65534 ? 65535 : static_cast<uint16_t>(pdepth + 1);
    n.flags = static_cast<uint8_t>(FLAG_ADDED | (is_dir ? FLAG_DIR : 0));
    n.mtime = mtime;
    const uint32_t id = push(n, path);
    link_child(*parent, id);
    add_to_ancestors(id, size);
    raise_times(id, mtime);
    // Taken only after push, which may move the array and leave an earlier reference dangling.
    Node& p = nodes[*parent];
    if (is_dir) {
        p.dirs = sat_inc32(p.dirs);
    } else {
        p.files = sat_inc32(p.files);
    }
    return true;
}

// Expects an entry whose size has already left its ancestors, as mark_removed leaves it; on a live
// entry the size would be counted twice.
void NodeArena::resurrect_removed(uint32_t id, uint64_t size, uint32_t mtime) {
    Node& n = nodes[id];
    n.size = size;
    // The folder and linked bits survive: flags 3 (folder, removed) become 5 (folder, added).
    n.flags = static_cast<uint8_t>((n.flags & ~(FLAG_REMOVED | FLAG_ADDED)) | FLAG_ADDED);
    // Without a new time the entry keeps the one it had before removal, which is then raised to
    // its ancestors again.
    if (mtime != NO_TIME) n.mtime = mtime;
    add_to_ancestors(id, size);
    raise_times(id, n.mtime);
    const uint32_t p = n.parent;
    if (p == NO_NODE) return;
    if (n.is_dir()) {
        nodes[p].dirs = sat_inc32(nodes[p].dirs);
    } else {
        nodes[p].files = sat_inc32(nodes[p].files);
    }
}

// The node stays linked with its flag set, so ids do not change and add_path can revive it. A
// second call returns false, so nothing is subtracted twice.
bool NodeArena::mark_removed(std::string_view path) {
    const auto id = locate(path);
    if (!id) return false;
    if (nodes[*id].flags & FLAG_REMOVED) return false;
    // Must come before the size is cleared, as the ancestors lose the size the entry still holds.
    subtract_from_ancestors(*id, nodes[*id].size);
    decrement_parent_count(*id);
    nodes[*id].size = 0;
    nodes[*id].flags |= FLAG_REMOVED;
    // The flag must be set by now: refresh_times skips flagged children, and would otherwise find
    // the departed entry's time again.
    refresh_times(nodes[*id].parent, nodes[*id].mtime);
    return true;
}

// Detaches the entry but leaves its records in the array, so other ids stay valid; the returned id
// still leads to its former children.
std::optional<uint32_t> NodeArena::remove_path(std::string_view path) {
    const auto found = locate(path);
    if (!found) return std::nullopt;
    const uint32_t id = *found;
    if (nodes[id].is_dir()) {
        std::vector<uint32_t> stack{id};
        while (!stack.empty()) {
            const uint32_t cur = stack.back();
            stack.pop_back();
            // path_of climbs the parent links, so the index is cleaned while the subtree is still
            // attached. The explicit stack keeps deep trees off the call stack.
            if (nodes[cur].is_dir()) dir_index.erase(path_key(path_of(cur)));
            for (uint32_t c : children(cur)) stack.push_back(c);
        }
    }
    const uint32_t p = nodes[id].parent;
    if (p != NO_NODE) {
        if (nodes[p].first_child == id) {
            nodes[p].first_child = nodes[id].next_sibling;
        } else {
            // The list is singly linked, so the older neighbour is joined to the sibling before
            // id, which has to be searched for.
            for (uint32_t c = nodes[p].first_child; c != NO_NODE; c = nodes[c].next_sibling) {
                if (nodes[c].next_sibling == id) {
                    nodes[c].next_sibling = nodes[id].next_sibling;
                    break;
                }
            }
        }
        subtract_from_ancestors(id, nodes[id].size);
        // Every folder above loses what the entry counted: a folder its whole subtree.
        const bool dir = nodes[id].is_dir();
        const uint32_t files = dir ? nodes[id].files : 1;
        const uint32_t dirs = dir ? nodes[id].dirs : 0;
        for (uint32_t a = p; a != NO_NODE; a = nodes[a].parent) {
            nodes[a].files = nodes[a].files > files ? nodes[a].files - files : 0;
            nodes[a].dirs = nodes[a].dirs > dirs ? nodes[a].dirs - dirs : 0;
        }
        // Runs after the unlinking, so the entry is no longer among the children whose times are
        // compared.
        refresh_times(p, nodes[id].mtime);
    }
    nodes[id].parent = NO_NODE;
    nodes[id].next_sibling = NO_NODE;
    nodes[id].size = 0;
    return id;
}

void NodeArena::merge_child(uint32_t parent, NodeArena&& sub, uint16_t depth_add) {
    if (sub.nodes.empty()) return;
    // The three bases are the sizes before anything is appended; taken later, they would shift
    // sub's ids and offsets too far.
    const auto base = static_cast<uint32_t>(nodes.size());
    const auto name_base = static_cast<uint32_t>(name_ends.size());
    const auto byte_base = static_cast<uint32_t>(names.size());

    names.append(sub.names.data(), sub.names.size());
    name_ends.reserve(name_ends.size() + sub.name_ends.size());
    // Ends are offsets into the joined buffer: with 100 bytes already here, an end of 5 becomes
    // 105.
    for (uint32_t e : sub.name_ends) name_ends.push_back(e + byte_base);

    sub.dir_index.for_each([&](uint64_t key, uint32_t id) { dir_index.insert_or_assign(key, id + base); });
    for (auto& [id, raw] : sub.raw_names) raw_names.insert_or_assign(id + base, std::move(raw));

    nodes.reserve(nodes.size() + sub.nodes.size());
    // NO_NODE is passed through, as adding base would wrap it into a valid-looking id.
    const auto shift = [base](uint32_t id) { return id == NO_NODE ? NO_NODE : id + base; };
    for (uint32_t i = 0; i < sub.nodes.size(); ++i) {
        Node n = sub.nodes[i];
        n.name_id += name_base;
        n.parent = i == sub.root ? parent : shift(n.parent);
        n.first_child = shift(n.first_child);
        n.next_sibling = shift(n.next_sibling);
        // Added in 32 bits so that the sum can be capped before it is narrowed.
        const uint32_t d = uint32_t{n.depth} + depth_add;
        n.depth = static_cast<uint16_t>(d > 65535 ? 65535 : d);
        nodes.push_back(n);
    }
    // Comes after the copy, since it writes to the grafted root's record and replaces its sibling
    // link.
    link_child(parent, base + sub.root);
    sub = NodeArena();
}

// Builds a new buffer and a table from old name id to new, then rewrites the nodes. Names "a",
// "b", "a" give the table 0, 1, 0. raw_names is keyed by node id and needs no change.
void NodeArena::deduplicate_names() {
    const size_t count = name_ends.size();
    utils::PodVector<char> new_names;
    utils::PodVector<uint32_t> new_ends;
    utils::PodVector<uint32_t> remap;
    remap.resize_uninitialized(count);
    utils::FlatU64Map seen(count / 4);
    for (size_t k = 0; k < count; ++k) {
        const std::string_view s = name_bytes(static_cast<uint32_t>(k));
        const uint64_t h = XXH3_64bits(s.data(), s.size());
        const auto hit = seen.find(h);
        if (hit) {
            const uint32_t b = *hit == 0 ? 0 : new_ends[*hit - 1];
            // Equal hashes are not proof of equal names, so the bytes are compared before an entry
            // is shared.
            if (std::string_view(new_names.data() + b, new_ends[*hit] - b) == s) {
                remap[k] = *hit;
                continue;
            }
        }
        const auto id = static_cast<uint32_t>(new_ends.size());
        new_names.append(s.data(), s.size());
        new_ends.push_back(static_cast<uint32_t>(new_names.size()));
        // On a collision the first name keeps the slot; the other gets an entry of its own at each
        // appearance, which costs space but never mixes names.
        if (!hit) seen.insert_or_assign(h, id);
        remap[k] = id;
    }
    for (Node& n : nodes) {
        if (n.name_id < count) n.name_id = remap[n.name_id];
    }
    new_names.shrink_to_fit();
    new_ends.shrink_to_fit();
    // The old buffer is replaced only here, because the views read in the loop point into it.
    names = std::move(new_names);
    name_ends = std::move(new_ends);
}


}  // namespace kestrova::models::node
