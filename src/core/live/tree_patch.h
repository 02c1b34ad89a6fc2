// Live changes applied to a size tree. A change says what one path is now (a file of some
// length, a folder, or nothing); applying it makes the tree say the same, with the sizes and
// the file and folder counts of every ancestor following, so that a patched tree totals what
// a fresh scan of the same disk would.
//
// Works on a private copy (NodeArena::clone) on one thread; no locking.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/models/node.h"
#include "core/models/size_basis.h"

namespace kestrova::live::tree_patch {

// One live change, as seen by lstat when a burst of events settled.
struct FsChange {
    std::string path;
    uint64_t size = 0;     // an existing file's length, otherwise 0
    bool removed = false;  // nothing is there now (or nothing the scan would count)
    bool is_dir = false;   // a folder is there now: it is walked whole when applied
    uint64_t allocated = 0;  // an existing file's allocated bytes (size on disk)
    uint64_t links = 1;      // an existing file's number of names
    uint32_t mtime = 0;      // what is there now: its modification time (models::node::to_mtime)
    friend bool operator==(const FsChange&, const FsChange&) = default;
};

enum class ChangeKind : uint8_t {
    Added,    // the entry appeared (a folder with everything inside it)
    Removed,  // the entry and everything inside it left the totals
    Resized,  // a file kept its place and got another length
};

// A change as it altered a tree.
struct AppliedChange {
    ChangeKind kind = ChangeKind::Added;
    std::string path;
    uint64_t size = 0;    // Added, Resized: the entry's size now (a folder's: its subtree's)
    bool is_dir = false;  // the entry is a folder (Removed: was one)
    friend bool operator==(const AppliedChange&, const AppliedChange&) = default;
};

// Removals first, then the rest; each group by the number of path components, fewer first,
// otherwise as given (stable). Parents so come before their children.
void order_changes(std::vector<FsChange>& changes);

using models::size_basis::SizeBasis;

struct PatchOutcome {
    std::vector<AppliedChange> applied;  // the changes that altered the tree, in order
    // The tree was altered (also when only folders' own bytes or entries' times moved).
    bool changed = false;
    // The tree could not be patched exactly (size on disk: a hard-linked file changed,
    // appeared or went, whose inode may be counted at another name; or a walk ran out of
    // descriptors): only a rescan is exact.
    bool needs_rescan = false;
};

// Applies changes, in the order given, to tree (made under basis) and says what they did.
// Every change needs its parent folder live in the tree (not marked removed, nor inside a
// removed folder); others are skipped.
// - Removal: the live entry at path is marked removed (FLAG_REMOVED, size 0) and its size and
//   counts leave every ancestor. Nothing when there is none.
// - File: a live file there takes the new size (Resized, or nothing when equal); a removed
//   one comes back (Added); a folder there is dropped and the file added (Added). The size is
//   the length, or under OnDisk the allocated bytes.
// - Folder: whatever is there is dropped (detached; its size leaves the ancestors), and the
//   folder is walked with the scanner's subtree scan and grafted with its real totals
//   (Added; nothing reported when a live folder there had the same totals). A folder with a
//   bundle's name becomes one leaf of its whole size, as in a scan. Changes below a folder
//   walked earlier in the same call are skipped: the walk already saw them.
// - A change inside a bundle leaf: the bundle is measured again (Resized when its size
//   changed), once per call.
// - Times: a file takes the change's time (a change of time alone alters the tree but is no
//   AppliedChange), a walked folder the walk's; each ancestor's time follows (raised to a
//   newer one, recomputed from what remains where a removed or older entry held it); and
//   each folder that held a change takes its own time as it is now when that is newer.
// - OnDisk also: each folder that held a change gets its own allocated bytes looked up again
//   (a folder's listing grows with its entries), and a file with more than one name (an
//   added one, one marked FLAG_LINKED, or one inside a removed or walked folder) asks for a
//   rescan; the rest is still applied.
// - A walk (of a new folder or bundle) that runs out of descriptors leaves its change
//   unapplied and asks for a rescan: the tree never takes a folder measured short.
// Cost: linear in the changes (a parent's children are indexed by name once per call) plus
// the walks of new folders.
PatchOutcome apply_changes(models::node::NodeArena& tree, const std::vector<FsChange>& changes,
                           SizeBasis basis = SizeBasis::Apparent);

}  // namespace kestrova::live::tree_patch
