// The application-wide state record and the live counters of a running scan.
//
// ScannerState is a plain record: the user-interface thread owns the live one and is the only
// thread that reads or changes it; every change is followed by a redraw of all windows. Trees
// are shared read-only (std::shared_ptr<const NodeArena>), and a tree's identity is its
// pointer: background work that started from one tree applies its result only while the
// state still holds that very pointer.
//
// Fields are grouped by the feature that owns their meaning. Monotonic instants are
// steady_clock time points, wall-clock times system_clock ones.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/cloud/accounts.h"
#include "core/cloud/scanner.h"
#include "core/compare/compare.h"
#include "core/models/cleanup.h"
#include "core/models/dedup.h"
#include "core/models/node.h"
#include "core/models/scan_cancel.h"
#include "core/models/settings.h"
#include "core/models/size_basis.h"
#include "core/scanner/known.h"
#include "core/utils/disks.h"

namespace kestrova::remote::remote_scan {
struct Progress;
}

namespace kestrova::models::state {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using TreePtr = std::shared_ptr<const node::NodeArena>;
using DuplicateList = std::shared_ptr<const std::vector<dedup::DuplicateGroup>>;

// Progress of one local scan, shared between its scan thread (writer) and the window
// (reader). The counters are plain atomic adds so that reporting a file stays lock-free; the
// mutex guards only the name of the current large item.
struct ScanLive {
    std::atomic<uint64_t> items{0};  // files and bundles reported so far
    std::atomic<uint64_t> bytes{0};  // sum of their sizes
    std::atomic<uint32_t> phase{0};  // stage number reported by the walk
    std::atomic<uint64_t> folders{0};  // folders met so far (below the root)
    // Set by the window to stop the walk (Cancel, Escape, a newer scan); read by the walk.
    std::atomic<scan_cancel::Cancel> cancel{scan_cancel::Cancel::None};
    // What the scan root's file system reports as used, when the root is a mount point and
    // reports both (else 0): inodes and bytes. Set by the scan thread before the walk.
    std::atomic<uint64_t> expected_entries{0};
    std::atomic<uint64_t> expected_bytes{0};
    // What the walk measures; set before the scan thread starts.
    size_basis::SizeBasis basis = size_basis::SizeBasis::Apparent;

    // Files, bundles and folders met so far.
    uint64_t entries() const { return items.load(std::memory_order_relaxed) + folders.load(std::memory_order_relaxed); }

    // The name of the last reported item of at least 50 MiB, if any.
    std::optional<std::string> current() const;
    void set_current(std::string_view name);

  private:
    mutable std::mutex current_mu_;
    std::optional<std::string> current_;
};

// Which page the main window shows. Volumes and Chart both show the main page.
enum class Page : uint8_t { Volumes = 0, Chart = 1, Settings = 2 };

// The share done of a running scan and the time it may still take, as the progress view
// shows them; worked out from the live counters at every poll of the run.
struct ScanEstimate {
    SteadyTime started_at{};
    SteadyTime sampled_at{};
    // Share done, below 1 until the walk ends; none when the root's expected totals are unknown.
    std::optional<double> fraction;
    // Smoothed seconds left; none until the scan has run a few seconds.
    std::optional<double> seconds_left;
};

// The segment under the pointer on the chart (the hover details).
struct NodeInfo {
    std::string name;                 // "Other" for the aggregated entry
    std::string path_text;            // the path as displayed; empty for "Other"
    std::optional<std::string> path;  // none for "Other"
    uint64_t size = 0;
    uint16_t depth = 0;
    float fraction = 0;  // share of the chart root
    uint32_t node = node::NO_NODE;
    bool is_dir = false;
};

// One entry of the reclaim queue.
struct ReclaimItem {
    std::string path;
    uint64_t size = 0;  // 0: take the size of the folder found at path in the shown tree
};

// A running batch deletion: items with an outcome so far, items in the batch.
struct DeleteProgress {
    size_t done = 0;
    size_t total = 0;
};

// Bytes freed by the last batch deletion, and when that was first shown.
struct ReclaimedNotice {
    uint64_t bytes = 0;
    SteadyTime shown_at;
    bool trashed = false;  // moved to the Trash: the space comes back when it is emptied
};

// Items the last batch deletion could not remove, and when that was first shown.
struct FailedNotice {
    size_t count = 0;
    SteadyTime shown_at;
    bool cloud = false;  // a cloud drive's batch: the notice advises reconnecting the account
    // Each failed path with its error text, in queue order: shown on demand (the notice's
    // tooltip), nowhere else.
    std::vector<std::pair<std::string, std::string>> failures;
    bool trashed = false;  // the batch moved items to the Trash
};

// The cloud account awaiting confirmation of its disconnection.
struct PendingDisconnect {
    std::string provider;      // the provider's display name
    std::string display_name;  // the account's display_name
};

// The open popover of a cloud account card: the web address it offers and where it sits.
struct AccountMenu {
    std::string url;
    float x = 0;  // window coordinates of the anchor
    float y = 0;
};

// A sign-in started from the add-target dialog is running with this provider.
struct Connecting {
    cloud::accounts::CloudProvider provider;
};
// The last sign-in failed with this text.
struct ConnectFailed {
    std::string error;
};
using ConnectStatus = std::variant<Connecting, ConnectFailed>;

inline constexpr float DEFAULT_RIGHT_PANEL_WIDTH = 280.0f;

// What the window showed when a scan began, put back when the user cancels it: the tree, its
// folder, selection and page, and what belongs to that tree.
struct ShownBefore {
    TreePtr arena;
    TreePtr other_arena;
    size_basis::SizeBasis arena_basis = size_basis::SizeBasis::Apparent;
    Page page = Page::Volumes;
    std::optional<std::string> scan_root;
    std::optional<std::string> current_path;
    std::optional<std::string> selected_path;
    std::optional<std::string> error;
    std::optional<std::string> snapshot_source;
    std::optional<utils::disks::DriveKind> drive_kind;
    std::optional<WallTime> scanned_at;
    std::optional<SteadyTime> tree_changed_at;
    std::optional<node::ScanStats> last_stats;
    cleanup::CleanupMatches cleanup_matches;
    bool cleanup_running = false;
    DuplicateList dup_groups;
    bool dedup_done = false;
    std::vector<ReclaimItem> reclaim_queue;
};

struct ScannerState {
    // The state at start-up from what the caller loaded: the user settings (which also give
    // the theme, colour mode and ring depth of the view), the mounted volumes, the stored
    // cloud accounts and the result of the full-disk-access probe.
    ScannerState(settings::AppSettings settings, std::vector<utils::disks::DiskEntry> disks,
                 std::vector<cloud::accounts::CloudAccount> cloud_accounts, bool full_disk_access);

    // Replaces disks with a fresh list of the mounted volumes.
    void refresh_disks();

    // --- Scan ---------------------------------------------------------------------------
    std::optional<node::ScanStats> last_stats;  // walk counters of the last applied scan
    settings::AppSettings settings;
    cleanup::CleanupMatches cleanup_matches;             // developer caches of the shown tree
    std::vector<utils::disks::DiskEntry> disks;          // mounted volumes, the scan targets
    std::vector<cloud::accounts::CloudAccount> cloud_accounts;
    // Root of the scan shown or running; for a cloud scan its title.
    std::optional<std::string> scan_root;
    std::optional<std::string> current_path;            // folder the views are centred on
    std::optional<std::string> status;                  // status line of a running (cloud) scan
    // What live updates say about the shown tree while it is not current (being refreshed,
    // its folder deleted); none otherwise. Shown on the status line.
    std::optional<std::string> watch_notice;
    std::optional<std::string> error;                   // message of the last failed scan
    // The file the shown (or opening) tree was read from: a saved scan or an ncdu/gdu export.
    // Its paths may not exist here, so nothing may act on them: no live updates, duplicate
    // search, preview, reveal, queue or deletion. None for a tree scanned here.
    std::optional<std::string> snapshot_source;
    // A tree from another machine (with snapshot_source = target): the target as typed
    // ("user@host:/path") and the host the status line names ("user@host").
    struct RemoteSource {
        std::string target;
        std::string host;
    };
    std::optional<RemoteSource> remote;
    // The counters and the cancel switch of the running remote scan; null for none.
    std::shared_ptr<remote::remote_scan::Progress> remote_progress;
    bool remote_dialog_open = false;  // the "Scan a remote folder" dialog is open
    std::optional<utils::disks::DriveKind> drive_kind;  // kind of the scanned target
    std::optional<WallTime> scanned_at;                 // when the shown tree was produced
    std::optional<SteadyTime> chart_transition_at;      // start of the chart's transition
    std::optional<SteadyTime> tree_changed_at;          // when the shown tree was last replaced
    // Duplicate groups of the last finished search; replaced whole, never edited, never null.
    DuplicateList dup_groups = std::make_shared<const std::vector<dedup::DuplicateGroup>>();
    TreePtr arena;                   // the tree shown; null for none
    // What the shown tree's sizes measure: a tree is only ever shown under its own basis.
    size_basis::SizeBasis arena_basis = size_basis::SizeBasis::Apparent;
    std::shared_ptr<ScanLive> live;  // progress of the running local scan; null for none
    std::optional<ScanEstimate> scan_estimate;  // of the running local scan
    // What was shown when the running scan began (the first of several started one after
    // another); null while no scan runs.
    std::shared_ptr<const ShownBefore> before_scan;
    TreePtr other_arena;             // tree of an opened "Other" entry; null for none
    bool scanning = false;           // a scan is running for scan_root
    bool cleanup_running = false;    // the developer-cache finder is running
    // The tree the latest developer-cache search was started for (identity only). When a
    // search ends after its tree was replaced by a patched copy, no newer search will clear
    // cleanup_running: this tells the two cases apart.
    std::weak_ptr<const node::NodeArena> cleanup_tree;
    Page page = Page::Volumes;
    bool full_disk_access = true;  // the application can read every folder

    // --- Main window ----------------------------------------------------------------------
    bool light = false;                                   // light theme
    bool color_by_size = true;                            // chart coloured by size (false: by kind)
    bool color_by_age = false;                            // chart coloured by age (over the above)
    size_t ring_depth = settings::DEFAULT_RING_DEPTH;     // rings the chart may show, 3 to 9
    float right_panel_width = DEFAULT_RIGHT_PANEL_WIDTH;  // logical pixels
    bool resizing_panel = false;  // a drag of the right panel's edge is in progress
    bool about_open = false;
    bool add_target_open = false;
    std::optional<PendingDisconnect> pending_disconnect;  // disconnect modal open while set
    std::optional<AccountMenu> account_menu;              // account popover open while set

    // --- Chart ----------------------------------------------------------------------------
    std::optional<NodeInfo> hover;             // the segment under the pointer
    std::optional<std::string> selected_path;  // the item last clicked on the chart
    bool zoom_in = false;  // direction of the running transition: true after entering

    // --- Duplicate finder -----------------------------------------------------------------
    bool dedup_running = false;
    bool dedup_done = false;      // dup_groups holds a finished search's result
    uint64_t dedup_total = 0;     // size candidates of the running search
    uint64_t dedup_progress = 0;  // size candidates sampled so far

    // --- Reclaim queue and deletion -------------------------------------------------------
    std::vector<ReclaimItem> reclaim_queue;         // in queue order, no two equal paths
    bool confirm_queue_delete = false;              // the "Delete permanently?" modal is open
    std::optional<DeleteProgress> delete_progress;  // a batch deletion is running
    std::optional<ReclaimedNotice> reclaimed_notice;
    std::optional<FailedNotice> failed_notice;

    // --- Cloud drives ---------------------------------------------------------------------
    cloud::scanner::CloudRefs cloud_refs;  // provider references of the shown cloud tree
    std::vector<dedup::DuplicateGroup> cloud_dup_groups;  // from the providers' content hashes
    uint64_t cloud_progress = 0;                          // items listed by the running cloud scan
    std::optional<ConnectStatus> connect_status;  // none while no sign-in ran or after success

    // --- Settings page --------------------------------------------------------------------
    std::optional<scanner::known::CacheKind> cache_details_open;  // the open "Details" panel

    // --- Comparison mode ------------------------------------------------------------------
    // The shown tree compared with an earlier scan of its root (runs/compare_run). It shows
    // only while arena is still `tree` and no "Other" entry is open; a later tree of the same
    // folder is compared again (compare_run::follow_tree), another folder ends it.
    struct Comparison {
        TreePtr tree;      // the shown tree the comparison was made for (identity)
        TreePtr old_tree;  // the earlier scan (pruned when it came from the history)
        std::shared_ptr<const compare::Comparison> result;
        std::string label;  // what it is compared with: "3 days ago", "2026-12-20", a file name
        bool sort_by_change = false;  // the outline lists entries by their change
        // What a later tree of the same folder is compared under (runs/compare_run follows).
        size_basis::SizeBasis basis = size_basis::SizeBasis::Apparent;
        uint64_t min_file_size = 0;
        bool source_history = false;
        // The shown tree's key in the history (compare_run::history_root): a remote tree and
        // a local folder of the same path never follow one another.
        std::optional<std::string> history_root;
    };
    std::optional<Comparison> comparison;
    bool comparison_loading = false;                // an earlier scan is being read and compared
    std::optional<std::string> comparison_message;  // why the last one failed, or what was skipped
};

// The state the application starts with: settings, volumes and cloud accounts loaded from
// the system and the user's application-support folder, and the full-disk-access probe.
ScannerState make_default_state();

// Where a Flatpak sandbox describes itself; absent outside one.
inline constexpr std::string_view FLATPAK_INFO_PATH = "/.flatpak-info";

// Whether the application may read every folder. Linux has no such permission, so this is
// true unless the process runs confined: inside a Flatpak sandbox (flatpak_info exists)
// without host file-system access, that is without "host" (read-only or not) among the
// "filesystems" of its [Context] group. A sandbox description that cannot be read counts as
// confined.
bool probe_full_disk_access(const std::string& flatpak_info = std::string(FLATPAK_INFO_PATH));

}  // namespace kestrova::models::state
