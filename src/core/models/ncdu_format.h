// Scans exchanged with ncdu and gdu: their shared JSON export format, major version 1.
//
//   [1, 2, {"progname": .., "progver": .., "timestamp": ..}, DIR]
//   DIR  = [INFO, ENTRY...]   a folder: its info object, then its children
//   ENTRY = DIR | INFO        a file is its info object alone
//   INFO = {"name": .., "asize": .., "dsize": .., "mtime": .., "dev": .., "ino": .., "hlnkc": ..,
//           "read_error": .., "excluded": .., "notreg": .., ...}
// The root's "name" is the scanned path; every other name is one path component.
//
// Decisions, both directions. Reading gives the tree a scan of the same folder gives, so that
// a folder shows the same size, files and folders whichever way it arrived:
// - Sizes: a tree of apparent sizes goes out as "asize", one of sizes on disk as "dsize".
//   A folder's entry carries only its own size (its total minus its children's), as ncdu
//   writes it; reading adds the children back up. Reading takes "dsize" for sizes on disk
//   and "asize" otherwise; a missing one is 0, since ncdu and gdu leave out a size of 0 (a
//   sparse file has an "asize" and no "dsize"). Folders' own "asize" (the size of the
//   listing, which ncdu writes) is not counted: apparent sizes are files' data only.
// - Names that are not valid UTF-8 are written as their raw bytes, escaping only what JSON
//   requires (quote, backslash, control characters) and DEL, as ncdu does; such files are
//   therefore not strict JSON. Reading keeps raw bytes as the on-disk name
//   (NodeArena::raw_names); it also takes "\udcHH" (HH from 80 to ff) as the byte HH, the
//   form of Kestrova's own JSON output and Python's surrogateescape.
// - Entries marked "excluded" (a pattern, another file system, a kernel file system) were
//   never measured and are left out. "notreg" entries (links, FIFOs, sockets, devices) are
//   no entries of the tree, as a scan makes none: under sizes on disk their "dsize" is added
//   to their folder's own size (once per inode when "hlnkc"), under apparent sizes they count
//   nothing. gdu marks links and sockets "notreg" but not FIFOs, which read as empty files.
//   A folder with "read_error" stays with what it holds and counts as an unreadable folder.
// - For sizes on disk a file with "hlnkc" counts its blocks once per (dev, ino): the later
//   names get size 0, all names are marked FLAG_LINKED, as a scan does. Apparent sizes count
//   every name, as a scan does.
// - Times: "mtime" (seconds since the epoch, of ncdu's extended format) is written for every
//   entry whose time is known, a folder's being the newest of its own and its subtree's; read
//   when present (saturating into the tree's 32 bits; a value that is no number is unknown), and a folder read takes
//   the newest of its own and its entries', so a tree read back has the times it was written
//   with. The other extended fields (uid, gid, mode) are neither kept nor written.
// - Kestrova's removed entries are not written; hard-link details (ino, nlink) are not kept
//   by a tree and are not written either.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

#include "core/models/node.h"
#include "core/models/size_basis.h"
#include "core/utils/result.h"

namespace kestrova::models::ncdu_format {

inline constexpr uint64_t MAJOR_VERSION = 1;
inline constexpr uint64_t MINOR_VERSION = 2;
// Folders deeper than this cannot be held (Node::depth is 16 bits).
inline constexpr size_t MAX_DEPTH = 65535;

struct ExportInfo {
    std::string progname = "kestrova";
    std::string progver;
    uint64_t timestamp = 0;  // seconds since the Unix epoch
};

// Receives the output in pieces of up to 64 KiB; returns false to stop the export.
using Sink = std::function<bool(std::string_view)>;

// Streams arena (sizes of the given basis) to sink without copying the tree: an explicit
// stack of open folders, whatever the depth. Returns false when the sink stopped it.
bool write(const node::NodeArena& arena, size_basis::SizeBasis basis, const ExportInfo& info,
           const Sink& sink);
// The whole export in one string (small trees, tests).
std::string write_string(const node::NodeArena& arena, size_basis::SizeBasis basis,
                         const ExportInfo& info = {});

// A tree read back, with what the file says about itself.
struct Imported {
    node::NodeArena arena;
    std::string progname;  // "kestrova" for a saved scan
    uint64_t timestamp = 0;
};

// Reads an export from in, taking sizes of the given basis. Memory is the tree plus one
// entry at a time; nesting is followed without recursion. Equal names met close together
// share one copy; deduplicate_names makes every equal name share (as a saved scan needs). On failure one text naming what
// is wrong and the byte offset where it was found, e.g.
// "not a valid ncdu export: unexpected end of input at byte 812".
utils::Result<Imported, std::string> read(std::istream& in, size_basis::SizeBasis basis);
utils::Result<Imported, std::string> read_string(std::string_view text, size_basis::SizeBasis basis);

// Opens file as either an ncdu/gdu export or a Kestrova saved scan, told apart by its first
// bytes: an export starts with "[" after any JSON white space, a saved scan with its version
// number at byte 0. Both are then read as a stream (a pipe, a FIFO or /dev/stdin serves as
// well as a file), anything else is refused after its first bytes. A saved scan's sizes are
// whatever basis it was saved with. Errors: the system's reason for an unreadable file, a read
// error of either reader (scan_store::read), or "not a saved scan or ncdu export" for anything
// else.
utils::Result<Imported, std::string> import_file(const std::string& file, size_basis::SizeBasis basis);

}  // namespace kestrova::models::ncdu_format
