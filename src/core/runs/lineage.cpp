/*
 * Matches the shown tree against a remembered moment and scan root, and walks parent links to tell
 * whether a path is still live.
 */
#include "core/runs/lineage.h"

namespace kestrova::runs::lineage {

Lineage of_shown(const models::state::ScannerState& s) { return {s.tree_changed_at, s.scan_root}; }

bool shows(const models::state::ScannerState& s, const Lineage& lineage) {
    // The moment must be present: two empty optionals would compare equal.
    return s.arena && lineage.changed_at && s.tree_changed_at == lineage.changed_at &&
           s.scan_root == lineage.scan_root && !s.scanning;
}

bool still_holds(const models::node::NodeArena& tree, std::string_view path) {
    const auto found = tree.locate(path);
    if (!found) return false;
    uint32_t id = *found;
    // Up to the root; a detached entry ends its chain elsewhere.
    for (;;) {
        // Tested on each ancestor: with /a flagged, /a/b is gone though b has no flag.
        if (tree.nodes[id].flags & models::node::FLAG_REMOVED) return false;
        const uint32_t parent = tree.nodes[id].parent;
        if (parent == models::node::NO_NODE) return id == tree.root;
        id = parent;
    }
}

}  // namespace kestrova::runs::lineage
