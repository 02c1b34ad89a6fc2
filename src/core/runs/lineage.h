// Whether the shown tree still descends from the one a background search or batch started on,
// and which of that tree's paths it still shows.
//
// A tree descends from another when it is the same scan with only live patches or deletions
// since: those replace the tree object but keep the moment it was put in place
// (tree_changed_at) and its scan root; a new scan, a cached tree or another root do not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/models/node.h"
#include "core/models/state.h"

namespace kestrova::runs::lineage {

// What a search or batch remembers of the tree it started on.
struct Lineage {
    std::optional<models::state::SteadyTime> changed_at;
    std::optional<std::string> scan_root;
};

// The lineage of the tree shown now.
Lineage of_shown(const models::state::ScannerState& s);

// Whether the state shows a tree of that lineage, and no new scan of its root is running.
bool shows(const models::state::ScannerState& s, const Lineage& lineage);

// Whether tree still holds path as a live entry: found, not marked removed (nor inside a
// folder that is), and not detached by a deletion.
bool still_holds(const models::node::NodeArena& tree, std::string_view path);

}  // namespace kestrova::runs::lineage
