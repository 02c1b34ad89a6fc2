// Two trees of one folder compared: what grew, what shrank, what is new and what is gone.
//
// Entries are matched by path below the two roots (the roots themselves always match, so a
// folder saved under another path still compares): a child of two matched folders matches
// the child of the same on-disk name (NodeArena::disk_name_of, so a name that is not valid
// UTF-8 compares by its bytes) and the same kind, folder or not. A folder replaced by a file
// (or a file by a folder) is therefore a new entry and a removed one. Entries a live change
// marked removed count as absent in either tree.
//
// One walk over both trees at once, a folder pair at a time: the old folder's children go into
// a small open-addressed table (reused from folder to folder) and the new folder's children
// are looked up in it. No path is built for an entry except for the few that are listed, so
// the cost is one hash and one name comparison per entry and the memory 4 bytes per entry
// of the new tree (the match array) plus the lists.
//
// Where growth is. A grown entry is "a place of growth" when no single child accounts for
// LOCATE_SHARE (80 %) or more of its growth; otherwise the growth is located further down, at
// that child, and the entry itself is not listed. A child accounts for its own growth if it is
// matched, for its whole size if it is new. Shrinking is located the same way, a removed
// child accounting for its whole old size. A file that grew, or shrank, is always a place. So
// a folder that grew because one sub-folder grew points at that sub-folder (or deeper), and a
// folder that grew because of many small new files is listed itself. The root is never
// listed: the total says what it did.
//
// Pruned trees (core/history keeps only files of at least some size): with
// Options::min_file_size set, a file below that size that is absent from the other tree is
// neither new nor removed but unrecorded (UNRECORDED in old_id, unchanged for change_of); its
// bytes still count in its folders' sizes.
//
// Thread-safety: compare reads the two trees only; call it on any thread while both stay
// alive and unchanged. A Comparison is a plain value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/models/node.h"

namespace kestrova::compare {

// The share of a folder's growth (or shrinking) that one child must hold for the growth to
// be located at the child.
inline constexpr double LOCATE_SHARE = 0.8;

// old_id of a file too small to be in the other, pruned tree (Options::min_file_size).
inline constexpr uint32_t UNRECORDED = 0xFFFFFFFEu;

struct Options {
    size_t limit = 20;           // bounds each of the four lists
    uint64_t min_file_size = 0;  // files below it may be missing from either tree (above)
};

// How an entry of the new tree changed.
enum class Change : uint8_t { Unchanged, Grown, Shrunk, New };

// What a listed entry did.
enum class EntryKind : uint8_t { Grown, Shrunk, New, Removed };

// One listed entry.
struct Entry {
    EntryKind kind = EntryKind::Grown;
    std::string path;      // on-disk path in its own tree (the new one; for a removed entry, the old)
    uint64_t old_size = 0;  // 0 for a new entry
    uint64_t new_size = 0;  // 0 for a removed entry
    bool is_dir = false;
    uint32_t node = models::node::NO_NODE;  // its id in the new tree (the old one when removed)
    // Its newest modification time in its own tree (seconds since 1970, 0 unknown): among equal
    // changes the newest comes first.
    uint32_t mtime = 0;
    // new_size - old_size, saturating at the int64 range.
    int64_t delta() const;
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Comparison {
    uint64_t old_total = 0;  // the roots' sizes
    uint64_t new_total = 0;
    // Indexed by the new tree's node ids: the matching node of the old tree, NO_NODE for a
    // new entry (and for the new tree's removed or detached nodes), or UNRECORDED.
    std::vector<uint32_t> old_id;
    // The old tree's entries with no match, only the topmost of each removed subtree, in walk
    // order. Their sizes are the old tree's.
    std::vector<uint32_t> removed;
    uint64_t removed_bytes = 0;  // their total
    uint64_t new_count = 0;      // topmost new entries
    uint64_t new_bytes = 0;      // their total

    // Each list largest first (by |delta|), then by path; at most `limit` entries.
    std::vector<Entry> grown;         // places of growth (above), matched entries only
    std::vector<Entry> shrunk;        // places of shrinking, matched entries only
    std::vector<Entry> added;         // topmost new entries
    std::vector<Entry> removed_list;  // topmost removed entries

    int64_t total_delta() const;
};

// Compares old_tree with new_tree.
Comparison compare(const models::node::NodeArena& old_tree, const models::node::NodeArena& new_tree,
                   const Options& options = {});

// How node id of new_tree changed under comparison c (made from old_tree and new_tree).
Change change_of(const Comparison& c, const models::node::NodeArena& old_tree,
                 const models::node::NodeArena& new_tree, uint32_t id);

// The new size minus the old one of node id (its whole size when new), saturating.
int64_t delta_of(const Comparison& c, const models::node::NodeArena& old_tree,
                 const models::node::NodeArena& new_tree, uint32_t id);

// Every listed entry of c in one list, largest change first (by |delta|), then by path; at
// most limit entries. What kestrova-cli diff prints.
std::vector<Entry> largest_changes(const Comparison& c, size_t limit);

}  // namespace kestrova::compare
