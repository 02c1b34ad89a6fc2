/*
 * Scans a folder on another machine over ssh and shows the tree in the window. start_remote_scan
 * saves the current view, switches the state to the progress view and runs the scan hook on a
 * thread, which shares a Progress object and a future with the user-interface thread. poll_remote
 * then refreshes the progress text, drops a superseded run, restores the saved view after a
 * cancel, or installs the result through open_scan_run. The target's display text identifies the
 * run in the state all the way through.
 */
#include "core/runs/remote_scan_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <utility>

#include "core/i18n/catalog.h"
#include "core/runs/open_scan_run.h"
#include "core/runs/threads.h"
#include "core/utils/format.h"

namespace kestrova::runs::remote_scan_run {

namespace {

using models::state::Page;
using models::state::ScannerState;

// Where Debian, Fedora, Arch and the desktops put their askpass programs.
constexpr const char* kAskpassPrograms[] = {
    "/usr/bin/ssh-askpass",          "/usr/lib/ssh/ssh-askpass",          "/usr/libexec/openssh/ssh-askpass",
    "/usr/lib/openssh/gnome-ssh-askpass", "/usr/bin/ksshaskpass",         "/usr/bin/lxqt-openssh-askpass",
};

// The same test that apply_open_result makes with the same text, so a run that passes here has its
// result accepted there.
bool scanning(const ScannerState& state, std::string_view shown) {
    return state.scanning && state.snapshot_source && *state.snapshot_source == shown && state.scan_root &&
           *state.scan_root == shown;
}

// Copies what a cancelled scan must give back. A field added here needs its line in put_back too,
// or a cancel loses it.
Previous keep(const ScannerState& s) {
    Previous p;
    p.arena = s.arena;
    p.arena_basis = s.arena_basis;
    p.scan_root = s.scan_root;
    p.current_path = s.current_path;
    p.snapshot_source = s.snapshot_source;
    p.remote = s.remote;
    p.drive_kind = s.drive_kind;
    p.scanned_at = s.scanned_at;
    p.last_stats = s.last_stats;
    p.cleanup_matches = s.cleanup_matches;
    p.reclaim_queue = s.reclaim_queue;
    p.dup_groups = s.dup_groups;
    p.dedup_done = s.dedup_done;
    p.error = s.error;
    p.page = s.page;
    return p;
}

// Counterpart of keep. It also clears scanning and status, which keep does not save, so that the
// progress view ends.
void put_back(ScannerState& s, Previous p) {
    s.scanning = false;
    s.status.reset();
    s.arena = std::move(p.arena);
    s.arena_basis = p.arena_basis;
    s.scan_root = std::move(p.scan_root);
    s.current_path = std::move(p.current_path);
    s.snapshot_source = std::move(p.snapshot_source);
    s.remote = std::move(p.remote);
    s.drive_kind = std::move(p.drive_kind);
    s.scanned_at = p.scanned_at;
    s.last_stats = p.last_stats;
    s.cleanup_matches = std::move(p.cleanup_matches);
    s.reclaim_queue = std::move(p.reclaim_queue);
    s.dup_groups = std::move(p.dup_groups);
    s.dedup_done = p.dedup_done;
    s.error = std::move(p.error);
    s.page = p.page;
}

}  // namespace

std::optional<std::string> askpass_program() {
    // A set SSH_ASKPASS is taken as it stands, and an empty one counts as unset. Otherwise the
    // first executable entry of the list wins.
    if (const char* set = std::getenv("SSH_ASKPASS"); set && *set) return std::string(set);
    for (const char* program : kAskpassPrograms) {
        if (::access(program, X_OK) == 0) return std::string(program);
    }
    return std::nullopt;
}

utils::Result<remote_scan::Request, std::string> window_request(const remote::target::Target& target, SizeBasis basis,
                                                               const std::optional<std::string>& askpass) {
    auto ssh = remote::target::ssh_command(std::nullopt);
    if (!ssh) return utils::err(ssh.error());
    remote_scan::Request r;
    r.target = target;
    r.basis = basis;
    r.ssh = std::move(ssh.value());
    if (askpass) {
        r.prompting = remote::target::Prompting::Askpass;
        // "prefer" makes OpenSSH ask through the program even when a terminal is attached, where
        // the question would not be seen in the window.
        r.extra_env = {"SSH_ASKPASS=" + *askpass, "SSH_ASKPASS_REQUIRE=prefer"};
    } else {
        r.prompting = remote::target::Prompting::Never;
    }
    return r;
}

std::shared_ptr<RemoteRun> start_remote_scan(const scan_run::ScanContext& ctx, const remote::target::Target& target,
                                             const RemoteHooks& hooks) {
    ScannerState& state = ctx.state;
    auto run = std::make_shared<RemoteRun>();
    run->target = target;
    run->shown = remote::target::display(target);
    run->basis = scan_run::wanted_basis(state);
    // Saved before begin_scan and the assignments below replace the source, the remote and the
    // page; taken later, a cancel would bring back the progress view.
    run->previous = keep(state);
    const std::optional<std::string> askpass = hooks.askpass ? *hooks.askpass : askpass_program();
    // Remembered for poll_remote, which adds the key hint only when ssh had no program to ask
    // through.
    run->batch = !askpass;

    scan_run::begin_scan(state, run->shown, std::nullopt);
    state.snapshot_source = run->shown;
    state.remote = ScannerState::RemoteSource{run->shown, remote::target::host_label(target)};
    state.page = Page::Chart;
    state.remote_dialog_open = false;

    auto request = window_request(target, run->basis, askpass);
    if (!request) {
        // Comes after the assignments above because apply_open_result shows an error only while
        // the state is scanning under this text.
        open_scan_run::apply_open_result(ctx, run->shown, utils::err(request.error()), run->basis);
        return nullptr;
    }
    run->progress = std::make_shared<remote_scan::Progress>();
    state.remote_progress = run->progress;
    // progress_text reads both state.remote and state.remote_progress, so it is called once they
    // are set.
    state.status = progress_text(state);
    ctx.ui.redraw();

    auto promise = std::make_shared<std::promise<remote_scan::ScanResult>>();
    run->result = promise->get_future();
    // The closure holds its own pointer to the progress, so a superseded thread can go on using it
    // after the run and the state have let go.
    const std::error_code failed = threads::spawn_named(
        REMOTE_THREAD_NAME, [promise, scan = hooks.scan, r = std::move(request.value()), progress = run->progress] {
            try {
                promise->set_value(scan(r, *progress));
            } catch (const std::exception& e) {
                promise->set_value(utils::err(std::string(e.what())));
            }
        });
    if (failed) promise->set_value(utils::err("failed to spawn thread: " + failed.message()));
    ui::poll_every(ctx.ui, scan_run::SCAN_POLL_INTERVAL, [run, ctx, hooks] { return poll_remote(*run, ctx, hooks); });
    return run;
}

ui::Poll poll_remote(RemoteRun& run, const scan_run::ScanContext& ctx, const RemoteHooks& hooks) {
    ScannerState& state = ctx.state;
    // The pointer tells runs apart where the text cannot: a second scan of the same target has the
    // same shown text but another Progress.
    const bool ours = state.remote_progress == run.progress;
    if (!scanning(state, run.shown) || !ours) {
        // Superseded: ssh is ended; the thread finishes on its own.
        run.progress->cancel.store(true);
        // When the pointer is not ours it belongs to a newer run; clearing it would make that run
        // look superseded at its next poll.
        if (ours) state.remote_progress.reset();
        return ui::Poll::Done;
    }
    if (run.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        state.status = progress_text(state);
        ctx.ui.redraw();
        return ui::Poll::Pending;
    }
    remote_scan::ScanResult result = run.result.get();
    state.remote_progress.reset();
    // Both conditions are needed: if the scan completed before the cancel took effect, its tree is
    // shown rather than thrown away.
    if (!result && run.progress->cancel.load()) {
        put_back(state, std::move(run.previous));
        ctx.ui.redraw();
        return ui::Poll::Done;
    }
    if (!result && run.batch && result.error().find("Permission denied") != std::string::npos) {
        const std::string host = remote::target::host_label(run.target);
        result = utils::err(result.error() + "\n" + i18n::translate("remote.key_hint", {{"host", host}}));
    }
    const bool ok = result.ok();
    // Worked out before the result is moved away below. A truncated or cancelled tree is still
    // shown, but it is not recorded.
    const bool whole = ok && !result.value().arena.stats.truncated && !result.value().arena.stats.cancelled;
    open_scan_run::apply_open_result(ctx, run.shown, std::move(result), run.basis);
    if (ok && state.arena) {
        const auto& root = state.arena->nodes[state.arena->root];
        // Seen from the sidebar, the scan happened now: the export's own time is the remote clock's.
        const auto now = std::chrono::system_clock::now();
        state.scanned_at = now;
        const auto seconds = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
        models::settings::remember_remote_target(state.settings, {run.shown, uint64_t{root.size}, seconds},
                                                 hooks.settings_dir);
        // Keyed by the ssh:// form, so that it never mixes with a local folder of the same path;
        // the time is the one shown, by which the comparison knows the shown scan.
        if (whole && ctx.hooks.record && state.settings.history) {
            ctx.hooks.record(state.arena, remote::target::canonical(run.target), seconds, run.basis);
        }
    }
    ctx.ui.redraw();
    return ui::Poll::Done;
}

// Only raises the flag. The progress view stays until the thread has delivered its result and
// poll_remote acts on it; false means there was no remote scan to cancel.
bool cancel_remote_scan(ScannerState& state) {
    if (!state.remote_progress) return false;
    state.remote_progress->cancel.store(true);
    return true;
}

std::shared_ptr<RemoteRun> rescan_remote(const scan_run::ScanContext& ctx, const RemoteHooks& hooks) {
    const ScannerState& state = ctx.state;
    if (!state.remote || state.scanning) return nullptr;
    // Parsed back from the display text, so display and parse must agree. The target is a value of
    // its own, since start_remote_scan overwrites state.remote. A text that does not parse leaves
    // the state unchanged.
    auto target = remote::target::parse(state.remote->target);
    if (!target) return nullptr;
    return start_remote_scan(ctx, target.value(), hooks);
}

std::string progress_text(const ScannerState& state) {
    const std::string host = state.remote ? state.remote->host : std::string();
    // No counter reads as 0, the same as a scan that has received nothing yet: 0 gives the
    // connecting text, and from 1 on the text shows the count.
    const uint64_t entries = state.remote_progress ? state.remote_progress->entries.load() : 0;
    if (entries == 0) return i18n::translate("remote.connecting", {{"host", host}});
    const std::string n = i18n::bidi_value(utils::format::format_count(entries));
    return i18n::translate("remote.receiving", {{"host", host}, {"n", n}});
}

}  // namespace kestrova::runs::remote_scan_run
