// The duplicate finder: files of a scanned tree with identical content.
//
// Candidates come from the tree in memory, never from a new walk, and only files that have a
// size twin are opened. Three stages narrow them: equal size; equal XXH3-128 of three 8 KiB
// samples (or of the whole content for files of at most 256 KiB); equal XXH3-128 of the whole
// content (platform::ReadableFile::read_whole: in place where the page cache holds it, else in
// 256 KiB chunks). Both hashing stages run on the process-wide pool; every read goes through
// platform::FileOpener, which keeps the files out of the page cache. Samples are taken a folder
// at a time: the files of a folder with several candidates are opened by name relative to it,
// and a small file whose length at the opening is its scanned size is read in one call (in
// SMALL_READ pieces, hashed as they come, when it is larger).
//
// Files that cannot be opened or read, are not regular files, or changed size since the scan
// are left out silently. Only running out of descriptors fails the search: a file that could
// not be opened for that reason would be missing from its group.
//
// Names of one file (hard links: the same device and inode, as the open file tells) are one
// copy: they are listed in the group with their copy marked, a set of names of one file alone
// is no group, and a large file is read whole once however many names it has.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/models/dedup.h"
#include "core/models/node.h"
#include "core/models/settings.h"
#include "core/scanner/error.h"
#include "core/utils/result.h"
#include "platform/file_read.h"

namespace kestrova::scanner::dedup {

using models::dedup::DuplicateGroup;
using models::dedup::Hash128;
using models::node::NodeArena;

// Files of at least this many bytes are compared by samples before being read whole.
inline constexpr uint64_t SAMPLE_THRESHOLD = 262145;
inline constexpr uint64_t SAMPLE_BYTES = 8192;
// Small files are read through a buffer of this size: each hashing thread holds one, and most
// small files fit (of /usr/share's, 97 %).
inline constexpr size_t SMALL_READ = 65536;
// What the full hash copies through at a time where the page cache does not hold the file: the
// file is advised as read front to back, so larger reads bring nothing but memory per thread.
inline constexpr size_t FULL_HASH_CHUNK = 262144;
// The sampling stage publishes its count every this many candidates (and once at the end).
inline constexpr uint64_t PROGRESS_STEP = 64;

// What the finder leaves out.
struct DedupFilter {
    // Folder or file names, any letter case; a "*" in one stands for any run of characters
    // (".trash-*" is every ".Trash-<uid>").
    std::vector<std::string> ignored_names;
    std::vector<std::string> ignored_paths;  // folders (and all below them), any letter case
    std::vector<std::string> ignored_exts;   // extensions without the dot
    uint64_t min_size = 0;                   // smaller files are never candidates
    bool skip_hidden = false;                // leave out files whose name begins with "."

    // From the settings' lists: entries are trimmed and their ASCII letters lower-cased; a
    // folder entry holding '/', ':' or '\' is a path, otherwise a name; extensions lose all
    // leading dots. Entries that end up empty are dropped.
    static DedupFilter make(const std::vector<std::string>& folders,
                            const std::vector<std::string>& extensions, uint64_t min_size,
                            bool skip_hidden);
    static DedupFilter from_settings(const models::settings::AppSettings& s);
};

// Files of the tree (not folders, not empty, at least min_size bytes) whose size at least one
// other such file shares: the first stage's candidates, in node order.
std::vector<uint32_t> size_candidates(const NodeArena& arena, uint64_t min_size);

// Whether filter leaves out the file at path (the extension, name, path and hidden rules, in
// that order). The size is not looked at.
bool is_ignored(const DedupFilter& filter, std::string_view path);

// The duplicate groups of arena, largest reclaimable space first; each group's copies newest
// modification time first, as read when the file was last opened for hashing (copies whose
// time cannot be read last), the names of one copy together in node order; copy_of is set
// only for groups with a file of several names. progress receives the number of candidates
// the sampling stage has processed, every PROGRESS_STEP and at its end.
// Runs on the calling thread with the hashing on the process-wide pool; no cancellation.
// Error: a file could not be opened for lack of descriptors, even after waiting for one
// (Io at its path: "Too many open files (os error 24)").
utils::Result<std::vector<DuplicateGroup>, error::ScanError> find_duplicates(
    const NodeArena& arena, const DedupFilter& filter, std::atomic<uint64_t>& progress,
    platform::FileOpener& files = platform::system_files());

}  // namespace kestrova::scanner::dedup
