// What the selection panel at the top of the right column says about one item of the shown
// tree: the item under the pointer, else the item last clicked on the chart, else the folder
// the views are centred on. Everything is computed here as plain text and numbers, so the
// panel only lays them out. Pure functions; user-interface thread in the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/node.h"
#include "core/models/state.h"
#include "core/utils/disks.h"

namespace kestrova::panels {

// What the page hands the panel.
struct SelectionInputs {
    const models::state::NodeInfo* details = nullptr;  // the hover details; null when none
    const models::node::NodeArena* tree = nullptr;     // the Other tree while open, else the
                                                       // shown tree; null without a scan
    uint32_t node = models::node::NO_NODE;             // the panel's node of tree
    uint64_t reference_size = 0;                       // size of the current folder
    std::string reference_name;                        // name of the current folder
    // The mounted volumes the item's volume is looked up in; null when the tree's paths are
    // not this system's (a saved scan, a cloud listing).
    const std::vector<utils::disks::DiskEntry>* disks = nullptr;
    bool read_only = false;  // a cloud drive changed through its local folder only
    int64_t now = 0;         // seconds since 1970 that ages are counted to
};

// The inputs the page supplies for state: the tree and node the panel describes when nothing
// is hovered (the Other tree's root while one is open; else the entry at selected_path when
// the shown tree holds it; else the folder at current_path when its index has it; else the
// root), the current folder's size and name, the mounted volumes when the tree was scanned
// here, the read-only flag (a Google Drive tree) and the clock's time now.
// The returned record points into state and its trees: use it before state changes.
SelectionInputs selection_inputs(const models::state::ScannerState& state);

// How the item's name is drawn after live changes: gone from the disk, new, or neither.
enum class Marking { Normal, Removed, Added };

struct SelectionView {
    std::string name;
    std::string path_text;            // "—" when nothing is selected
    std::optional<std::string> path;  // what "Reveal" shows; none: no "Reveal"
    std::string size_text;            // format_bytes of the size
    std::string pct_text;             // share of the volume holding it, "12.50%", or "—"
    std::string kind_text;            // "Folder", "JPEG File", "File" in the interface language
    // For a folder, format_count of the folders inside it (itself not counted) and of its
    // files; "—" for a file or an entry the tree does not hold.
    std::string folders_text;
    std::string files_text;
    // When the item was last modified (a folder: its newest entry), modified_text of its
    // time; "—" when the tree does not know it or holds no such entry ("Other").
    std::string modified_text;
    std::string share_text;      // "Share of <reference name>"
    std::string share_pct_text;  // size over the reference size, "25.00%", or "—"
    float bar = 0;           // fill of the share bar, 0 to 1
    Marking marking = Marking::Normal;
    bool read_only = false;  // the read-only hint is shown

    friend bool operator==(const SelectionView&, const SelectionView&) = default;
};

SelectionView describe_selection(const SelectionInputs& in);

// How long ago mtime was, as of now, and its local date: "3 years ago · 2023-04-01" in the
// interface language ("today", days below a month, months below a year, then whole years; a
// time after now reads "today"); "—" for models::node::NO_TIME.
std::string modified_text(uint32_t mtime, int64_t now);

// fraction × 100 in single precision with exactly two digits after a "." and "%" ("12.50%")
// in every interface language; "—" when fraction is not above 0.
std::string percent_text(float fraction);

// The mounted volume holding path: the one with the longest mount point it lies within; null
// when none does.
const utils::disks::DiskEntry* volume_of(const std::vector<utils::disks::DiskEntry>& disks,
                                         std::string_view path);

// How full the share bar is: size ÷ reference_size capped at 1, or the fraction (kept within
// 0 to 1) when the reference size is 0.
float share_fill(uint64_t size, uint64_t reference_size, float fraction);

// "Folder" for a folder; the catalog's "%{ext} File" with the upper-cased extension of path
// for a file that has one; otherwise "File".
std::string kind_text(bool is_dir, const std::optional<std::string>& path);

}  // namespace kestrova::panels
