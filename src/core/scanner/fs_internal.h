// Pieces shared by the two ways of building a walk's tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/scanner/error.h"
#include "core/utils/saturating.h"

namespace kestrova::scanner::fs::internal {

// Other volumes are mounted there; each is scanned on its own.
bool is_volumes_folder(std::string_view dir);
// The last component (lossy) or, for a path without one such as "/", the whole display text.
std::string root_name(std::string_view path);
using utils::sat_add;
using utils::sat_add32;
// Nodes to make room for: the file system's used inode count, kept within 4096..8,000,000.
size_t capacity_estimate(const std::string& path);
// The root must exist and be a folder.
std::optional<error::ScanError> check_root(const std::string& path);

}  // namespace kestrova::scanner::fs::internal
