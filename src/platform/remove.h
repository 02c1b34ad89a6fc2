// Permanent removal of one file or folder, as the reclaim queue's batch asks for it.
//
// The removal is a walk by open folder descriptors: every step is relative to a folder that
// is already open, no symbolic link is followed at any level, no other mounted file system is
// entered, and neither "/" nor a mount point itself is ever removed. A path string is resolved
// once, component by component, to reach the item's parent folder; from there on nothing is
// looked up by name outside the open folders, so a folder swapped for a link while the walk
// runs cannot redirect it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrova::platform {

// Removes path (absolute) for good: a folder with everything below it, anything else (a file,
// a symbolic link, a FIFO ...) as the single directory entry it is. Whatever the item was when
// it was queued, what is there now decides.
//
// Returns none when the item is gone. Otherwise the error text of the first failure, for
// example "No such file or directory (os error 2)" for the item itself, or
// "/a/b/c: Permission denied (os error 13)" for an entry below it; everything below a queued
// folder that can be removed still is. Refused outright, with nothing touched: "/" and relative
// paths, a path whose parent chain goes through a symbolic link, a mount point, and a name that
// is ambiguous because the tree shows names that are not valid UTF-8 in their lossy form (a
// component whose lossy form contains U+FFFD beside another entry with the same lossy form).
// Repeated "/" and "." components are dropped; ".." is refused. A folder that holds another
// mounted file system fails with "holds a mounted file system: " and the mount point's path;
// nothing beyond the mount point is touched. A folder moved elsewhere while it is being emptied
// stops the walk with "changed while being removed: " and its path.
std::optional<std::string> remove_permanently(std::string_view path);

// Why a queued item may not be touched at all.
struct ItemRefusal {
    std::string text;
};

// The checks remove_permanently makes before it touches anything, for a caller that gets rid
// of the item another way (the Trash): the same refusals with the same texts, plus the item's
// own stat error ("No such file or directory (os error 2)") and "is a mount point: " for an
// item that is a mount point. On success the path as checked (repeated "/" and "." dropped).
// The checks are as of the call: a caller that acts by path afterwards accepts that window.
std::variant<std::string, ItemRefusal> check_queued_item(std::string_view path);

}  // namespace kestrova::platform
