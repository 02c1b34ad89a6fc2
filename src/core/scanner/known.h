// The developer-cache table: regenerable folders recognised by name.
//
// A folder is a developer cache when its name equals a table row's folder name exactly (byte
// for byte, case-sensitive), its total size reaches the row's minimum and, for rows that say
// so, its full path contains the row's text and its parent folder holds a file of the row's
// marker name ("target" beside "Cargo.toml"). Nothing is opened: markers are names the size
// tree already has, so the search cannot fail and touches no shared state.
//
// Installed software is never searched: an application's own node_modules is part of it, and
// removing it breaks the application. The places (installed_software_places) are a parameter
// so tests can point them into a temporary tree. Every function here is pure apart from the
// default places reading $HOME, and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/models/cleanup.h"
#include "core/models/node.h"
#include "core/models/settings.h"

namespace kestrova::scanner::known {

using models::cleanup::CleanupMatch;
using models::node::NodeArena;
using models::settings::EcosystemSet;

// What deleting an ecosystem's folders costs: a package cache must be fetched again from its
// registry, a compilation cache is rebuilt by the next build.
enum class CacheKind : uint8_t { Package, Compilation };

// One row of the built-in table.
struct Pattern {
    std::string_view folder_name;                 // exact name, case-sensitive
    std::string_view label;                       // shown with the match
    std::string_view tag;                         // ecosystem, the unit of enabling and disabling
    std::optional<std::string_view> path_contains;  // the folder's full path must contain it
    uint64_t min_size = 1;                        // bytes the folder must hold at least
    uint32_t color = 0;                           // 0xRRGGBB of the tag chip
    // A file of this name must sit beside the folder (in its parent); the root of the tree
    // has no siblings to look at and never matches such a row.
    std::optional<std::string_view> beside = std::nullopt;
    // False for data another tool keeps records of (Docker's overlay2): a matching folder is
    // neither reported nor entered, whatever tags are disabled. The row stays for the
    // settings page, which lists what each tag covers.
    bool offered = true;
};

inline constexpr size_t PATTERN_COUNT = 67;

// The table in its fixed order: the order in which a folder is tested (the first matching row
// wins) and the order of the ecosystem list.
std::span<const Pattern> patterns();

// One ecosystem of the table.
struct EcosystemInfo {
    std::string tag;
    size_t pattern_count = 0;  // rows with this tag
    uint32_t color = 0;        // colour of the first row with this tag
};

// The tags in order of first appearance in the table (23 of them: the rows after the 55th
// reuse earlier tags).
std::vector<EcosystemInfo> list_ecosystems();

// (folder name, label) of the rows with tag, in table order; empty for an unknown tag.
std::vector<std::pair<std::string_view, std::string_view>> patterns_for_ecosystem(
    std::string_view tag);

// Package for "JS", "PY", "GO", "RB", "AI", "JVM", "MVN", "SBT", "iOS" and "NET"; Compilation
// for every other tag, unknown ones included.
CacheKind ecosystem_kind(std::string_view tag);

// The folders of installed software: "/usr", "/opt", "/lib*", "/bin", "/sbin", "/etc",
// "/boot", "/snap", "/var/lib" and "/var/opt" below root ("" for this system), and
// "~/.local/share/flatpak" below home (left out when home is empty or relative). A last
// name ending in "*" stands for every folder whose name begins with the text before it.
std::vector<std::string> installed_software_places(std::string_view root, std::string_view home);
// The same for this system, home from $HOME.
std::vector<std::string> installed_software_places();

// Appends the developer caches at and below node, depth first in child-list order. A folder
// that matches is reported and not entered, so no match is ever nested inside another. Rows
// whose tag is in disabled are skipped. Names that are not valid UTF-8 never match. The
// contents of a folder removed by a live change are stale and are not entered either; nor
// are the places of kept_out (absolute paths, as installed_software_places gives them), and
// when node itself lies in one nothing is appended. Uses an explicit stack, so any tree depth
// is fine. A node id outside the tree appends nothing.
void visit(const NodeArena& arena, uint32_t node, const EcosystemSet& disabled,
           std::vector<CleanupMatch>& out,
           const std::vector<std::string>& kept_out = installed_software_places());

// Every developer cache of the tree (the root itself can be one), largest first; equal sizes
// keep depth-first discovery order, so the same tree always gives the same list.
std::vector<CleanupMatch> scan_known_folders(
    const NodeArena& arena, const EcosystemSet& disabled,
    const std::vector<std::string>& kept_out = installed_software_places());

}  // namespace kestrova::scanner::known
