// Scanning a folder on another machine from the window.
//
// The user-interface thread starts a run (start_remote_scan); a thread named "kestrova-remote"
// runs remote_scan::scan, whose counters the progress view reads through
// ScannerState::remote_progress; the run's step, polled every SCAN_POLL_INTERVAL, shows the
// tree as a snapshot (like an opened file: snapshot_source is the target, remote names the
// host) and remembers the target as a sidebar card in the settings. A whole tree is recorded
// in the scan history through ScanHooks::record, as a local scan is, under
// remote::target::canonical of the target and the scan's basis. Cancel (cancel_remote_scan)
// ends ssh and puts back the tree that was shown before.
//
// How ssh may ask: when an askpass program is available (SSH_ASKPASS, or one installed in a
// known place) prompts go to it (SSH_ASKPASS_REQUIRE=prefer); otherwise BatchMode=yes, and a
// refused login tells the user to set up a key.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/remote/remote_scan.h"
#include "core/runs/scan_run.h"

namespace kestrova::runs::remote_scan_run {

namespace remote_scan = remote::remote_scan;
using models::size_basis::SizeBasis;

inline constexpr const char* REMOTE_THREAD_NAME = "kestrova-remote";

using RemoteScanner = std::function<remote_scan::ScanResult(const remote_scan::Request&, remote_scan::Progress&)>;

struct RemoteHooks {
    RemoteScanner scan = remote_scan::scan;
    // Where remember_remote_target saves the settings.
    std::string settings_dir;
    // The askpass program to use; none: look for one (askpass_program).
    std::optional<std::optional<std::string>> askpass;
};

// SSH_ASKPASS when set and not empty, else the first installed of the usual askpass programs;
// none when there is none.
std::optional<std::string> askpass_program();

// What the window runs for target under basis: the ssh command of KESTROVA_SSH_COMMAND (or
// "ssh"), prompting through askpass when there is one. Errors: KESTROVA_SSH_COMMAND's.
utils::Result<remote_scan::Request, std::string> window_request(const remote::target::Target& target,
                                                               SizeBasis basis,
                                                               const std::optional<std::string>& askpass);

// What was shown before the run began: Cancel puts it back.
struct Previous {
    models::state::TreePtr arena;
    SizeBasis arena_basis = SizeBasis::Apparent;
    std::optional<std::string> scan_root, current_path, snapshot_source;
    std::optional<models::state::ScannerState::RemoteSource> remote;
    std::optional<utils::disks::DriveKind> drive_kind;
    std::optional<models::state::WallTime> scanned_at;
    std::optional<models::node::ScanStats> last_stats;
    models::cleanup::CleanupMatches cleanup_matches;
    std::vector<models::state::ReclaimItem> reclaim_queue;
    models::state::DuplicateList dup_groups;
    bool dedup_done = false;
    std::optional<std::string> error;
    models::state::Page page = models::state::Page::Volumes;
};

struct RemoteRun {
    remote::target::Target target;
    std::string shown;  // remote::target::display(target)
    SizeBasis basis = SizeBasis::Apparent;
    bool batch = true;  // no askpass: a refused login adds the key hint
    std::shared_ptr<remote_scan::Progress> progress;
    std::future<remote_scan::ScanResult> result;
    Previous previous;
};

// Begins scanning target under the wanted basis: the progress view ("Connecting to HOST…"),
// scan_root and snapshot_source = the target's text, remote set, the thread started and its
// polling step handed to the Ui. An unusable KESTROVA_SSH_COMMAND or a thread that cannot
// start shows as the scan's error at once. Returns the run (null when it could not start).
std::shared_ptr<RemoteRun> start_remote_scan(const scan_run::ScanContext& ctx, const remote::target::Target& target,
                                             const RemoteHooks& hooks = {});

// One look at the run: while it runs, the status text follows the entries received; its
// result applied when there (Done). A run whose target is no longer the one being scanned
// (another scan began) is cancelled and dropped.
ui::Poll poll_remote(RemoteRun& run, const scan_run::ScanContext& ctx, const RemoteHooks& hooks);

// Ends the running remote scan (ssh is terminated); its step then puts the previous tree
// back. Returns whether one was running.
bool cancel_remote_scan(models::state::ScannerState& state);

// Rescan of a shown remote tree: the same target scanned again. Returns the run, or null when
// the shown tree is not a remote one.
std::shared_ptr<RemoteRun> rescan_remote(const scan_run::ScanContext& ctx, const RemoteHooks& hooks = {});

// The progress view's line: "Connecting to HOST…", then "Receiving from HOST: N entries".
std::string progress_text(const models::state::ScannerState& state);

}  // namespace kestrova::runs::remote_scan_run
