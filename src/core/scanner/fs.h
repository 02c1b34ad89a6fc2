// The local file-system walk: turns one folder into a NodeArena.
//
// scan_root_frac is the entry point. It fans out onto the process-wide pool (utils::pool);
// progress is called concurrently from pool threads and must be thread-safe. Folders that
// cannot be listed become empty folder nodes and are counted; only the root can fail the
// walk. Mount points are not crossed; symbolic links, FIFOs, sockets and devices are not
// counted; names that are not UTF-8 are converted lossily.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <string_view>
#include <vector>

#include "core/models/node.h"
#include "core/models/scan_cancel.h"
#include "core/models/size_basis.h"
#include "core/scanner/error.h"
#include "core/utils/result.h"

namespace kestrova::scanner::fs {

using models::node::NodeArena;
using models::node::NodeStats;
using error::ScanError;
using models::size_basis::SizeBasis;
using models::scan_cancel::Cancel;

// Called once per file and once per bundle with its name and size (a bundle's total), as the
// entries are listed: a large folder's files are reported batch by batch while it is still
// being listed. Files of a folder that a limit or a cancel then empties were reported too.
using ProgressFn = std::function<void(std::string_view name, uint64_t bytes)>;
// Called once with 0 when the walk starts.
using PhaseFn = std::function<void(uint32_t)>;

// One directory entry as listed.
struct Entry {
    std::string name;  // lossy UTF-8
    std::string path;  // parent path joined with the raw name
    uint64_t size = 0;  // regular files only: apparent length, or bytes allocated
    uint32_t mtime = 0;  // regular files only (models::node::to_mtime)
    bool is_dir = false;
    // Size on disk only: a file with more than one name, and its (device, inode).
    bool linked = false;
    uint64_t device = 0, inode = 0;
};

// Shared by every task of one walk.
struct ScanConfig {
    ProgressFn progress;
    std::atomic<uint64_t> dirs_scanned{0};
    std::atomic<uint64_t> bulk_reads{0};
    std::atomic<uint64_t> unreadable_dirs{0};
    SizeBasis basis = SizeBasis::Apparent;
    bool bundles = false;  // packages are leaves (bundles_below the root)
    // Size on disk: (device, inode) of every file with more than one name, by its path, so
    // that the finished tree can count each inode once.
    std::mutex links_mutex;
    std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> links;
};

// The most a walk takes in. The defaults are the tree's own limits; tests and the live
// walk of an appearing folder pass smaller ones.
struct ScanLimits {
    uint64_t nodes = models::node::MAX_NODES;  // root included
    uint64_t name_log_bytes = models::node::MAX_NAME_LOG_BYTES;
    // The most address space the walk's tables take, about 96 bytes a node (0: the tree's
    // limits' worth where the system grants it, else what fits the address space left). Tests
    // pass a small one to see a walk that cannot get the memory it needs.
    uint64_t reserve_bytes = 0;
};

// What the caller has of a walk while it runs. Both may be null.
struct ScanControl {
    // Looked at (one relaxed load) before every folder and after every batch of a listing:
    // once it is not None, no folder is listed any more and the folder being listed keeps none
    // of its entries, so a walk ends within about one batch of every worker thread.
    const std::atomic<Cancel>* cancel = nullptr;
    // Folders met so far: each batch of a listing adds its sub-folders (files go to progress).
    std::atomic<uint64_t>* folders = nullptr;
};

// Walks a whole root. Errors: the root is missing or inaccessible (Io) or not a folder
// (NotADirectory); the walk could not get the memory the tree needs (Io whose message is the
// system's text for ENOMEM: "Cannot allocate memory (os error 12)"), which is never a tree
// stopped at a limit; the process ran out of descriptors, and none was given back for a while
// (Io at the folder that could not be opened: "Too many open files (os error 24)").
//
// Past a limit the walk stops taking entries in and ends soon after: the tree holds what it
// took, consistent (every folder's totals are those of what it holds), stats.truncated is
// set. A folder whose listing no longer fits keeps none of its entries; folders not yet
// listed then stay empty. Nodes never exceed limits.nodes.
//
// Sizes follow basis. Apparent: files' logical lengths, every name of a hard-linked file
// counted. OnDisk: allocated blocks x 512, folders' own blocks included, and each inode
// counted once, at its first name in the tree's order (pre-order of ids); its later names are
// leaves of size 0. On trees of regular files and folders this is what `du -s -B1` gives.
//
// Cancelled (control.cancel set while it runs) and folders left out for it: under Discard the
// walk fails with Cancelled, building nothing; under KeepPartial (the value at the end of the
// walk decides) the tree holds what was walked, consistent, with stats.cancelled set. A
// cancel that came once every folder was listed leaves the tree complete and unmarked.
utils::Result<NodeArena, ScanError> scan_root_frac(std::string_view path, const ProgressFn& progress,
                                                   const PhaseFn& phase = {},
                                                   SizeBasis basis = SizeBasis::Apparent);
utils::Result<NodeArena, ScanError> scan_root_frac(std::string_view path, const ProgressFn& progress,
                                                   const PhaseFn& phase, SizeBasis basis,
                                                   const ScanLimits& limits);
utils::Result<NodeArena, ScanError> scan_root_frac(std::string_view path, const ProgressFn& progress,
                                                   const PhaseFn& phase, SizeBasis basis,
                                                   const ScanLimits& limits,
                                                   const ScanControl& control);

// Whether e is the failure of a walk that ran out of descriptors (EMFILE, ENFILE), which says
// nothing of the folder walked.
bool lacked_descriptors(const ScanError& e);

// What the window's status line and kestrova-cli say of a tree whose walk stopped at a
// limit, given its node count: "Stopped at 1,234 entries: the volume holds more than
// Kestrova can show".
std::string stopped_text(uint64_t nodes);

// The same walk built the plain way: every subfolder in its own arena, grafted into its
// parent with merge_child. Slower and hungrier; kept as the reference the fast walk must
// match node for node. Tests only: it has no limits (ids wrap past 2^32 nodes).
utils::Result<NodeArena, ScanError> scan_root_plain(std::string_view path,
                                                    const ProgressFn& progress,
                                                    const PhaseFn& phase = {},
                                                    SizeBasis basis = SizeBasis::Apparent);

// Fills the children of the existing folder node `node` of arena from dir.
void scan_dir(std::string_view dir, uint32_t node, NodeArena& arena, ScanConfig& config);

// A separate arena for one subfolder (its root is the subfolder).
NodeArena scan_subtree(std::string_view dir, ScanConfig& config);

// One listing of dir, in listing order; adds 1 to batch_counter per non-empty batch. Under
// OnDisk, files' sizes are their allocated bytes and own_bytes (if given) receives the
// folder's own.
utils::Result<std::vector<Entry>, ScanError> read_entries(std::string_view dir,
                                                          std::atomic<uint64_t>& batch_counter,
                                                          SizeBasis basis = SizeBasis::Apparent,
                                                          uint64_t* own_bytes = nullptr,
                                                          uint32_t* own_mtime = nullptr);

// Totals of a folder without building nodes ({0, 0, 1} when it cannot be listed). Under
// OnDisk the folders' own blocks count too; hard links inside are not merged. Folders at any
// depth: the walk's native stack and open descriptors do not grow with it, and no path is
// looked up again below the folder, however long. Wide folders near the top are measured in
// parallel on the pool.
NodeStats walk_size(std::string_view dir, SizeBasis basis = SizeBasis::Apparent);
// walk_size, except that running out of descriptors (EMFILE, ENFILE: none given back for a
// while) is an Io error at the folder that could not be opened, not a folder that cannot be
// listed: totals that silently miss folders are never returned.
utils::Result<NodeStats, ScanError> try_walk_size(std::string_view dir,
                                                  SizeBasis basis = SizeBasis::Apparent);

// Whether the path names a package measured as one leaf (".app", ".bundle" ...), by its
// name alone.
bool is_bundle_path(std::string_view path);

// Whether the walks treat packages as leaves below root: only on the other desktop system's
// file systems (HFS+, APFS). On Linux's own a folder named "x.app" is an ordinary folder,
// walked and shown like any other.
bool bundles_below(std::string_view root);

// For tests: packages are leaves on every file system (true) or as bundles_below says (false).
void recognise_bundles_everywhere(bool on);

}  // namespace kestrova::scanner::fs
