// The working folder, and relative paths given by the user made absolute against it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::platform {

// The working folder as the kernel names it, of any length; none when it cannot be told (it
// was removed, or a folder above it cannot be read).
std::optional<std::string> current_dir();

// A relative path as the absolute path it means in folder: folder, "/", then path with its
// components untouched. A ".." stays where it is, since collapsing it as text would name
// another file whenever the component before it is a symbolic link (the kernel resolves
// "L/.." to the parent of L's target); what comes next (the removal's refusal of "..",
// the walk's open) then sees the path as the user wrote it. Only leading "." components
// (the folder itself) and trailing separators are dropped; "." alone is folder. An absolute
// or empty path comes back as it is.
std::string absolute_from(std::string_view folder, std::string_view path);

// absolute_from the working folder; a relative path comes back as it is when the working
// folder cannot be told (the removal then refuses it as relative, a scan fails on it).
std::string absolute_path(std::string_view path);

}  // namespace kestrova::platform
