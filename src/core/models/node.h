// The size tree of one scan: fixed-size node records linked by 32-bit ids, every name packed
// into one byte buffer, and a hash index of folders by path.
//
// A tree is built by one thread, then shared read-only (std::shared_ptr<const NodeArena>).
// Later changes go to a copy that replaces the published tree. No internal locking.
//
// Limits (what bounds a tree, and who enforces it):
// - Nodes: at most MAX_NODES (2^31 = 2,147,483,648), root included. Ids are 32-bit with
//   NO_NODE reserved, so the arena itself could index 2^32 - 1; the walk keeps its records,
//   folder numbers, name references and final name ids below 2^31 (the top bit of each
//   32-bit word marks something else there), and live changes stop at the same count.
// - Names: the walk logs every name as it meets it, before equal names are merged, with 5 to
//   7 bytes of its own, in at most MAX_NAME_LOG_BYTES (2 GiB). With names of 14 bytes on
//   average that is about 110 million entries: on real volumes this limit comes first. The
//   finished tree's distinct names must stay below 4 GiB (32-bit end offsets), which the
//   log's limit already ensures.
// - Children of one folder: no limit of their own beyond the node count.
// - files and dirs of a folder: 32-bit, saturating at 4,294,967,295 (never reached below
//   MAX_NODES). depth: 16-bit, saturating at 65535 (deeper entries are kept, their depth
//   reads 65535).
// A walk that reaches a limit stops cleanly: the tree holds what it took, consistent, and
// stats.truncated is set (see scanner::fs::scan_root_frac).
//
// Memory: a finished tree costs about 50 bytes per entry (39 of record, ~9 of names and
// their offsets, ~1.5 of folder index); a whole scan peaks near 63 bytes per entry. A tree
// at the name limit (~110 million entries) therefore takes about 5 GiB, its scan peaking
// near 6.5 GiB; one at MAX_NODES (names of a byte or two) over 100 GiB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/utils/flat_map.h"
#include "core/utils/pod_vector.h"

namespace kestrova::models::node {

inline constexpr uint32_t NO_NODE = 0xFFFFFFFFu;
// The most nodes of a tree, root included (above).
inline constexpr uint64_t MAX_NODES = uint64_t{1} << 31;
// The most bytes of names a walk logs, each name as met plus 5 to 7 bytes (above).
inline constexpr uint64_t MAX_NAME_LOG_BYTES = uint64_t{1} << 31;

inline constexpr uint8_t FLAG_DIR = 1;
inline constexpr uint8_t FLAG_REMOVED = 2;
inline constexpr uint8_t FLAG_ADDED = 4;
// Size on disk: a file whose inode has another name in the same tree (only one of the names
// counts its blocks), so a change to it cannot be patched in place.
inline constexpr uint8_t FLAG_LINKED = 8;

// Modification times: seconds since 1970, saturating (earlier -> 0, past 2106 -> UINT32_MAX);
// 0 means unknown (a saved scan or an export without times).
inline constexpr uint32_t NO_TIME = 0;
uint32_t to_mtime(int64_t seconds);

// One entry of the tree. Packed: 39 bytes, the same layout saved scans use on disk.
// In an array of nodes the fields are not aligned: read them by value and never bind a
// reference or pointer to one. std::min, std::max, push_back, emplace_back, json values and
// gtest's EXPECT_EQ all take references; hand them a copy (uint64_t{n.size}, +n.size).
#pragma pack(push, 1)
struct Node {
    uint64_t size = 0;  // bytes; a folder holds the sum over its subtree
    uint32_t name_id = 0;
    uint32_t parent = NO_NODE;
    uint32_t first_child = NO_NODE;   // most recently linked child
    uint32_t next_sibling = NO_NODE;  // next older sibling
    uint32_t files = 0;               // folders: leaf entries anywhere below
    uint32_t dirs = 0;                // folders: folders in the subtree including itself
    uint16_t depth = 0;               // saturates at 65535
    uint8_t flags = 0;
    // Last modification (to_mtime); a folder holds the newest of its own and its subtree's.
    uint32_t mtime = NO_TIME;

    bool is_dir() const { return (flags & FLAG_DIR) != 0; }
    // Adds a finished child's totals to this folder's, saturating: its size, and its files
    // and folders when it is a folder, else one file; its time when newer.
    void add_totals_of(const Node& child);
    friend bool operator==(const Node&, const Node&) = default;
};
#pragma pack(pop)
static_assert(sizeof(Node) == 39);

struct ScanStats {
    uint64_t dirs_scanned = 0;
    uint64_t bulk_reads = 0;
    uint64_t unreadable_dirs = 0;
    // Size on disk: files met that have more than one name (inside the tree or not). Not
    // saved with a scan.
    uint64_t linked_files = 0;
    // The walk stopped at a limit (MAX_NODES, MAX_NAME_LOG_BYTES or a smaller one it was
    // given): the tree holds only part of the folder, with totals of that part. Not saved
    // with a scan.
    bool truncated = false;
    // The walk was cancelled and kept what it had walked: the tree holds only part of the
    // folder, with totals of that part, and is never cached or saved. Not saved with a scan.
    bool cancelled = false;
    friend bool operator==(const ScanStats&, const ScanStats&) = default;
};

struct NodeStats {
    uint64_t size = 0;
    uint64_t files = 0;
    uint64_t dirs = 0;
    NodeStats& operator+=(const NodeStats& o) {  // wraps, as a plain sum of totals
        size += o.size;
        files += o.files;
        dirs += o.dirs;
        return *this;
    }
    friend bool operator==(const NodeStats&, const NodeStats&) = default;
};

// The key of a path in the folder index: SipHash-1-3 (zero key) over the path's pieces
// back to back, followed by a running total of their lengths, so that paths differing only
// in repeated or trailing separators or "." pieces share a key.
uint64_t path_key(std::string_view path);

class NodeArena;

// Iterates a node's children from the most recently linked to the oldest.
class ChildIter {
public:
    ChildIter(const NodeArena* arena, uint32_t next) : arena_(arena), next_(next) {}
    uint32_t operator*() const { return next_; }
    ChildIter& operator++();
    bool operator!=(const ChildIter& o) const { return next_ != o.next_; }
    bool operator==(const ChildIter& o) const { return next_ == o.next_; }
    ChildIter begin() const { return *this; }
    ChildIter end() const { return ChildIter(arena_, NO_NODE); }

private:
    const NodeArena* arena_;
    uint32_t next_;
};

class NodeArena {
public:
    utils::PodVector<Node> nodes;
    utils::PodVector<char> names;        // UTF-8 names back to back
    utils::PodVector<uint32_t> name_ends;  // exclusive end offset of each name
    std::string root_path;
    utils::FlatU64Map dir_index;  // path_key of a folder's path -> its id
    uint32_t root = 0;
    ScanStats stats;
    // The bytes on disk of the names that are not valid UTF-8 (node id -> raw name). Their
    // entries in `names` hold the lossy form (U+FFFD), which is what is shown and saved; these
    // are what reaches the disk. Filled only for such names, so it is almost always empty.
    // Saved scans do not keep it.
    std::unordered_map<uint32_t, std::string> raw_names;

    NodeArena() = default;
    // Room for n nodes, 16 name bytes each, and a folder index for n / 8 (at least 64).
    static NodeArena with_capacity(size_t n);

    // Copying is deliberate and whole: use clone() so that it shows.
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;
    NodeArena(NodeArena&&) noexcept = default;
    NodeArena& operator=(NodeArena&&) noexcept = default;
    NodeArena clone() const;

    bool empty() const { return nodes.empty(); }
    size_t size() const { return nodes.size(); }

    // Appends a name; returns its id.
    uint32_t append_name(std::string_view name);
    // Appends node (every field set by the caller, its name already appended) and returns its
    // id. A folder enters the index under path; a folder without parent also sets root_path.
    uint32_t push(const Node& node, std::string_view path);
    // Links child at the head of parent's list.
    void link_child(uint32_t parent, uint32_t child);

    // The node's name; empty when its bytes are not valid UTF-8.
    std::string_view name_of(uint32_t id) const;
    std::string_view name_bytes(uint32_t name_id) const;
    // The node's name as it is on disk: its raw name when it has one, else name_of.
    std::string_view disk_name_of(uint32_t id) const;
    // Gives node id the on-disk name raw: its lossy form is appended as its name, and raw
    // goes into raw_names when the two differ. Returns the name id.
    uint32_t append_disk_name(uint32_t id, std::string_view raw);
    ChildIter children(uint32_t id) const { return ChildIter(this, nodes[id].first_child); }
    // The node's path as it is on disk (root_path, then disk names): what every file
    // operation, the folder index and the reclaim queue use. Show it through display_path.
    std::string path_of(uint32_t id) const;
    // The folder at path (component-wise, on-disk bytes), if it is in the index.
    std::optional<uint32_t> find(std::string_view path) const;
    // The entry at path, file or folder: find(), else the folder above it and a walk of that
    // folder's children comparing on-disk names.
    std::optional<uint32_t> locate(std::string_view path) const;

    // Live changes. Each returns whether the tree changed (or the detached id). add_path adds
    // nothing to a tree of MAX_NODES nodes. Times follow: an entry added or brought back
    // raises its ancestors' to its own; one removed that held an ancestor's time has that
    // ancestor's recomputed from what remains (refresh_times).
    bool add_path(std::string_view path, uint64_t size, bool is_dir, uint32_t mtime = NO_TIME);
    bool mark_removed(std::string_view path);
    std::optional<uint32_t> remove_path(std::string_view path);
    void resurrect_removed(uint32_t id, uint64_t size, uint32_t mtime = NO_TIME);

    // Raises the time of every folder above id (not id itself) to mtime where it is older.
    void raise_times(uint32_t id, uint32_t mtime);
    // Recomputes, from folder up to the root, each folder's time as the newest of its live
    // children's, after an entry of time gone left folder. Stops at the first folder whose
    // time gone did not make (there nothing changes, nor above), so a removal costs a pass
    // over children only where it held the newest time.
    void refresh_times(uint32_t folder, uint32_t gone);

    // Grafts sub (consumed) under parent, shifting its ids and name offsets; depths grow by
    // depth_add. Sizes and counters of parent and its ancestors are left to the caller.
    void merge_child(uint32_t parent, NodeArena&& sub, uint16_t depth_add);

    // Lets equal names share one entry; new ids in order of first appearance.
    void deduplicate_names();

private:
    void add_to_ancestors(uint32_t id, uint64_t size);
    void subtract_from_ancestors(uint32_t id, uint64_t size);
    void decrement_parent_count(uint32_t id);
};

inline ChildIter& ChildIter::operator++() {
    next_ = arena_->nodes[next_].next_sibling;
    return *this;
}

}  // namespace kestrova::models::node
