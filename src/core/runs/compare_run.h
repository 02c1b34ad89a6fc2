// The window's comparison mode: the shown tree compared with an earlier scan of its root, from
// the scan history or from a file (a saved scan or an ncdu/gdu export).
//
// The user-interface thread starts a run (start); a thread named "kestrova-compare" reads the
// earlier scan and compares it with the shown tree (core/compare), which it shares read-only;
// the run's step, polled every COMPARE_POLL_INTERVAL, installs the result in
// ScannerState::comparison while the state still shows that tree, and drops it otherwise.
// Nothing here blocks the window: reading and comparing a tree of a million entries takes a
// fraction of a second, but on the worker.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/history/history.h"
#include "core/models/state.h"
#include "core/runs/ui.h"
#include "core/utils/result.h"

namespace kestrova::runs::compare_run {

using models::state::ScannerState;

inline constexpr const char* COMPARE_THREAD_NAME = "kestrova-compare";
inline constexpr std::chrono::milliseconds COMPARE_POLL_INTERVAL{50};
// How many entries each of the comparison's lists keeps (the "What changed" panel).
inline constexpr size_t LIST_LIMIT = 8;

// An earlier scan to compare with.
struct Source {
    std::string file;
    bool history = false;  // a history file; otherwise a saved scan or an export
    std::string label;     // what the mode says it compares with
};

// "3 days ago", "5h ago", "2026-12-20": the age of a scan made at t, in the interface
// language; a date (local time) from 14 days on.
std::string scan_date_label(std::chrono::system_clock::time_point t, std::chrono::system_clock::time_point now);

// What the history keys the shown tree by: the scanned folder, or for a remote tree the
// target's ssh:// form (remote::target::canonical); none for a tree read from a file or a
// cloud tree, which are never recorded.
std::optional<std::string> history_root(const ScannerState& state);

// The earlier scans of the shown tree's history_root in history_dir, newest first, labelled
// by date, under the shown tree's basis; none without a history_root. Files that could not be
// read are named in skipped.
struct Offers {
    std::vector<Source> sources;
    std::vector<std::string> skipped;
};
Offers history_offers(const ScannerState& state, const std::string& history_dir,
                      std::chrono::system_clock::time_point now);

// What the worker hands back.
struct Loaded {
    models::state::TreePtr old_tree;
    std::shared_ptr<const compare::Comparison> result;
    uint64_t min_file_size = 0;  // the comparison's Options::min_file_size
};
using LoadResult = utils::Result<Loaded, std::string>;

// Reads source and compares it with tree (on the worker thread).
LoadResult compare_worker(const Source& source, models::state::TreePtr tree, models::size_basis::SizeBasis basis);

struct CompareRun {
    Source source;
    models::state::TreePtr tree;
    std::future<LoadResult> result;
    bool sort_by_change = false;  // the outline's order, kept when following the tree
};

// Whether the comparison mode shows: a comparison for the very tree shown, no "Other" open.
bool active(const ScannerState& state);

// Begins comparing the shown tree with source: comparison_loading set, the worker started and
// its step handed to ui. Without a shown tree nothing starts (null).
std::shared_ptr<CompareRun> start(ScannerState& state, ui::Ui& ui, Source source);

// One look at the run's result; Done once it is applied or dropped. A result for a tree no
// longer shown is dropped; a failure sets comparison_message to "<label>: <reason>".
ui::Poll poll(CompareRun& run, ScannerState& state, ui::Ui& ui);

// Leaves the comparison mode (Escape, the panel's button).
void leave(ScannerState& state, ui::Ui& ui);

// Keeps the mode with the shown folder: when the shown tree was replaced by another tree of
// the same root, history_root and basis (a live change, a rescan), the earlier scan already read is
// compared again with the new tree on the worker, the label and the outline's order kept;
// when another folder (or nothing) is shown, the comparison is dropped. Nothing while a
// comparison is being made or the mode holds. Returns the run started, if any.
std::shared_ptr<CompareRun> follow_tree(ScannerState& state, ui::Ui& ui);

}  // namespace kestrova::runs::compare_run
