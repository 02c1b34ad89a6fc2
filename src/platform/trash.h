// Moving a file or folder to the desktop's Trash (the freedesktop.org Trash, through GIO), so
// that the user can still restore it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::platform {

// Moves path (a file, a folder with its contents, or a symbolic link itself, never what it
// points to) to the Trash of its file system: the home Trash under $XDG_DATA_HOME (else
// ~/.local/share) when path is on the home folder's file system, else that file system's own
// Trash folder. Returns none when the item is in the Trash, else GIO's error text, e.g.
// "Error trashing file …: No such file or directory". Blocks; safe from any thread.
std::optional<std::string> move_to_trash(const std::string& path);

// Moves a queued item to the Trash with the care of the permanent removal: first the same
// checks as remove_permanently (check_queued_item, same refusal texts, nothing touched), and a
// folder with another file system mounted inside it is refused with "holds a mounted file
// system: " and that mount point, since emptying the Trash would reach into it. Then
// move_to_trash of the checked path: a symbolic link goes as itself. Nothing is ever removed
// instead: when the item's file system has no usable Trash, GIO's error text comes back and
// the item stays where it is.
std::optional<std::string> trash_queued_item(std::string_view path);

}  // namespace kestrova::platform
