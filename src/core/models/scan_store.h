// Saved scans: a finished tree written to a compact binary file under the application-support
// folder ("<support_dir>/scan-cache/<key>.bin"). The application writes these files; read
// opens one again (kestrova-cli scan --import, the window's opening of a scan file).
//
// File format, all integers little-endian and fixed width, lengths and counts u64, no padding,
// no trailing data:
//   u32 version (3) | root: length, UTF-8 bytes | u64 scanned_at (seconds since the epoch)
//   | nodes: count, 39-byte records (u64 size, u32 name_id, parent, first_child,
//     next_sibling, files, dirs, u16 depth, u8 flags, u32 mtime)
//   | names: length, bytes | name_ends: count, u32 each | root_path: length, UTF-8 bytes
//   | dir_index: count, (u64 path_key, u32 id) each in map order | u32 root
//   | stats: u64 dirs_scanned, bulk_reads, unreadable_dirs
// The size is therefore 20 + root length + 8 + 39 x nodes + 8 + name bytes + 8 + 4 x name
// ends + 8 + root path length + 8 + 12 x index entries + 28 bytes.
// Versions 2 and 3 hold every name as it is on disk: a name that is not UTF-8 has an entry of
// its own with its bytes, which its node points at. Versions 1 and 2, still read, have
// 35-byte records without mtime (their trees load with every time unknown, 0); version 1
// holds names as UTF-8 text, those that were not UTF-8 with U+FFFD in their place.
// These numbers reach files on disk: change them only together with the version.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/models/node.h"
#include "core/models/size_basis.h"
#include "core/utils/result.h"

namespace kestrova::models::scan_store {

// The version written; read takes it and every earlier one from OLDEST_VERSION.
inline constexpr uint32_t FORMAT_VERSION = 3;
inline constexpr uint32_t OLDEST_VERSION = 1;
inline constexpr size_t NODE_RECORD_BYTES = 39;
// The records of versions 1 and 2: the same fields without mtime.
inline constexpr size_t TIMELESS_RECORD_BYTES = 35;

// What a saved-scan file holds.
struct PersistedScan {
    std::string root;         // the scanned path
    uint64_t scanned_at = 0;  // whole seconds since the Unix epoch
    node::NodeArena arena;
};

// The file key of a scanned path: the path as text (invalid UTF-8 replaced) with every
// character other than an ASCII letter or digit turned into one "_" ("_" if empty), then "-"
// and the XXH3-64 (seed 0) of that text in 16 lower-case hex digits. "/" gives "_-" + digits.
std::string key_for(std::string_view path);

// "<support_dir>/scan-cache".
std::string cache_dir();

// The whole file in memory, every name as disk_name_of gives it; none when root or the arena's
// root_path is not valid UTF-8, or when the names with the bytes of those that are not UTF-8
// pass 32-bit offsets.
std::optional<std::string> serialize(const node::NodeArena& arena, std::string_view root,
                                     uint64_t scanned_at);

// The reason read gives for input that does not start with a version it reads (a u32 from
// OLDEST_VERSION to FORMAT_VERSION), after reading no more than those first 4 bytes.
inline constexpr std::string_view NOT_SAVED_SCAN_TEXT = "not a saved scan";

// Reads a saved scan from in, which is at the start of the file, a piece at a time. size: the
// bytes the file holds when that is known (a regular file), none for a pipe or a device.
// Every count and length is checked before anything is allocated for it: against the format's
// own limits (at most 2^32 - 1 nodes, 2^32 - 1 name bytes, 2^32 name ends, one index entry
// per node) and, when size is known, against what the rest of the file can hold. Without a
// size the tables grow only as their bytes arrive, so memory follows what was read and a
// damaged or hostile stream fails after at most what it claims.
// The tree holds names as a scanned tree does: a name of a version 2 or 3 file that is not UTF-8
// reads through name_of as its lossy text and through disk_name_of as its bytes (equal names
// then share one entry again); a version 1 file loads exactly as it was written.
// Fails for another version (NOT_SAVED_SCAN_TEXT), truncated or trailing data, paths that are
// not UTF-8 or hold a NUL byte, node links, index entries or name offsets that point outside
// the file's own tables, a node linked to itself, a repeated index key, or names whose text
// would pass 32-bit offsets, with one text
// naming what is wrong and its byte offset, e.g. "not a valid saved scan: unexpected end of
// input at byte 812"; a read error gives the system's reason. Links are bounds-checked, not
// checked for longer cycles.
utils::Result<PersistedScan, std::string> read(std::istream& in, std::optional<uint64_t> size);

// read over bytes in memory; none for whatever read refuses.
std::optional<PersistedScan> deserialize(std::string_view bytes);

// The outcome of a save: true when the file was written; otherwise error() is the reason,
// e.g. "No space left on device (os error 28)" or "Read-only file system (os error 30)".
using SaveResult = utils::Result<std::monostate, std::string>;

// The reason of a save whose root or tree path is not valid UTF-8 (the format cannot hold it).
inline constexpr std::string_view NOT_UTF8_TEXT = "the scanned path is not valid UTF-8";
// The reason of a save whose names, with the bytes of those that are not UTF-8, pass the
// format's 32-bit offsets.
inline constexpr std::string_view NAMES_TOO_LONG_TEXT = "the names are more than a saved scan holds";

// Replaces file with bytes through platform::replace_file (a fresh temporary file beside it,
// then a rename), so readers see either the earlier complete file or the new one and nothing
// planted beside the file can redirect the write. The file is created 0666 before the umask;
// a symbolic link at file is replaced, not followed. On any failure nothing is left behind.
// Saves within the process run one at a time; the last rename wins.
SaveResult save_to_file(std::string_view bytes, const std::string& file);
// serialize, then save_to_file; NOT_UTF8_TEXT or NAMES_TOO_LONG_TEXT when serialize fails.
SaveResult save_to_file(const node::NodeArena& arena, std::string_view root, uint64_t scanned_at,
                        const std::string& file);

// Saves the tree of a scan of path as "<cache_dir>/<key_for(path)>.bin", creating the folder
// (0777 before umask) as needed. The window's saves run on their own thread and nothing there
// reports a failure (save_async drops the result).
// A tree of sizes on disk goes to "<key_for(path)>.on-disk.bin" instead (the format is the
// same; the name tells the basis), so neither basis overwrites the other's file.
SaveResult save(const node::NodeArena& arena, std::string_view path, uint64_t seconds,
                size_basis::SizeBasis basis = size_basis::SizeBasis::Apparent);

// Runs save on a detached thread that shares ownership of the tree. Stops the process with
// "failed to spawn thread" if the thread cannot be created.
void save_async(std::shared_ptr<const node::NodeArena> arena, std::string path, uint64_t seconds,
                size_basis::SizeBasis basis = size_basis::SizeBasis::Apparent);

}  // namespace kestrova::models::scan_store
