// Moving a file or folder to the desktop's Trash (the freedesktop.org Trash, through GIO), so
// that the user can still restore it.
#pragma once

#include <optional>
#include <string>

namespace kestrova::platform {

// Moves path (a file, a folder with its contents, or a symbolic link itself, never what it
// points to) to the Trash of its file system: the home Trash under $XDG_DATA_HOME (else
// ~/.local/share) when path is on the home folder's file system, else that file system's own
// Trash folder. Returns none when the item is in the Trash, else GIO's error text, e.g.
// "Error trashing file …: No such file or directory". Blocks; safe from any thread.
std::optional<std::string> move_to_trash(const std::string& path);

}  // namespace kestrova::platform
