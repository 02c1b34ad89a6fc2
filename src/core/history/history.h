// The scan history: each finished local scan of a folder or volume kept, pruned and
// compressed, in "<scan_store::cache_dir>/history", so that a later scan can be compared with
// it (core/compare). A remote tree is kept under its target's ssh:// form
// (remote::target::canonical) as its root, which no local path equals.
//
// What is kept of a tree (prune): every folder, with its true totals, and every file of at
// least MIN_FILE_BYTES (1 MiB); smaller files are counted in their folders' sizes but not kept
// by name. That is a few percent of the entries of a typical tree (most files are small, and
// so is the file), while growth of any size is still found at the folder that holds it. A
// comparison with a pruned tree therefore ignores the files below that size in both trees
// (compare::Options::min_file_size); a file that passed the size since reads as new.
//
// One file per scan, named "<key_for(normalized root)>.<scanned_at>.<apparent|on-disk>.khist"
// (a second scan of a root in the same second, same basis, replaces the first). Layout, all
// integers little-endian:
//   8 bytes "KSTHIST\n" | u32 version (1) | u8 basis (0 apparent, 1 on disk)
//   | u64 scanned_at (seconds since the epoch) | u64 min_file_bytes | u64 the root's size
//   | u64 root length, root
//   | u64 length of the rest, then one zstd frame holding the pruned tree as a saved scan
//     (scan_store::serialize) of that many bytes, and nothing after it
// The header is read alone to list the history; the frame only when a scan is compared.
//
// Bounds: at most Bounds::per_root files of one root (20; both bases together) and
// Bounds::budget bytes of files in all (256 MiB); the oldest (by scanned_at) are dropped
// first, whatever their root, except the file just written. Files are written through
// platform::replace_file (a temporary file, then a rename), so a write that fails or is killed
// leaves the earlier files as they were. A file whose header or frame cannot be read is
// skipped with a message naming it and why; nothing in here throws or stops the process.
//
// Thread-safety: every function may be called from any thread; record holds one process-wide
// lock so that bounds are applied to one write at a time. record_async runs on its own thread
// and never blocks the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/node.h"
#include "core/models/size_basis.h"
#include "core/utils/result.h"

namespace kestrova::history {

inline constexpr uint64_t MIN_FILE_BYTES = uint64_t{1} << 20;
inline constexpr uint32_t FORMAT_VERSION = 1;
inline constexpr std::string_view FILE_EXTENSION = ".khist";

struct Bounds {
    size_t per_root = 20;
    uint64_t budget = uint64_t{256} << 20;  // bytes of history files in all
};

// "<scan_store::cache_dir>/history"; with a folder, the same under that application-support
// folder (the window's settings folder when it is given one).
std::string history_dir();
std::string history_dir(std::string_view support_dir);

// A copy of tree holding every folder and every file of at least min_file bytes (entries a
// live change marked removed are left out). Sizes and counts are the tree's own.
models::node::NodeArena prune(const models::node::NodeArena& tree, uint64_t min_file = MIN_FILE_BYTES);

// One recorded scan, as its header tells.
struct Record {
    std::string file;  // the history file's path
    std::string root;  // the scanned path
    uint64_t scanned_at = 0;
    models::size_basis::SizeBasis basis = models::size_basis::SizeBasis::Apparent;
    uint64_t min_file_bytes = 0;
    uint64_t total_bytes = 0;  // the tree's root size
    uint64_t file_bytes = 0;   // the file's own size
};

// What a listing found: the records, newest first (then by file name), and a message for each
// file that could not be read ("<file>: not a history file", "<file>: unexpected end", ...).
struct Listing {
    std::vector<Record> records;
    std::vector<std::string> skipped;
};

// The records of root (component-wise equal), or of every root when root is none. A missing
// folder is an empty history.
Listing list(std::optional<std::string_view> root, const std::string& dir = history_dir());

// A recorded tree read back whole.
struct Loaded {
    Record record;
    models::node::NodeArena arena;
};
// Reads file: its header and its tree. Errors name what is wrong ("not a history file",
// "damaged: ...", the system's reason for an unreadable file).
utils::Result<Loaded, std::string> load(const std::string& file);

// Records tree, the scan of root made at scanned_at under basis: prunes it, writes its file in
// dir (created as needed) and then drops files past bounds. Returns the new file's path, or
// the reason nothing was written (a root that is not valid UTF-8 cannot be recorded).
utils::Result<std::string, std::string> record(const models::node::NodeArena& tree, std::string_view root,
                                               uint64_t scanned_at, models::size_basis::SizeBasis basis,
                                               const Bounds& bounds = {}, const std::string& dir = history_dir());

// record on a detached thread that shares ownership of the tree; a failure goes to standard
// error as one line. Stops the process with "failed to spawn thread" if the thread cannot be
// created.
void record_async(std::shared_ptr<const models::node::NodeArena> tree, std::string root, uint64_t scanned_at,
                  models::size_basis::SizeBasis basis, std::string dir = history_dir());

// Removes every history file in dir. Returns the number removed, or the first failure's reason.
utils::Result<size_t, std::string> clear(const std::string& dir = history_dir());

}  // namespace kestrova::history
