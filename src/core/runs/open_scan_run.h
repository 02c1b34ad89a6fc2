// Opening a scan file: a Kestrova saved scan or an ncdu/gdu export shown in the window.
//
// The user-interface thread starts a run (open_scan_file); a thread named "kestrova-open"
// reads the file; the run's step, polled every SCAN_POLL_INTERVAL, installs the tree like a
// cached scan of its root path and marks it a snapshot (ScannerState::snapshot_source), so
// that nothing acts on paths that may not exist here. The tree does not enter the scan
// cache: a later scan of the same path must walk the folder, not show the file.
//
// Like a scan run there is no cancellation: a run superseded by a scan or another file
// finishes and is dropped.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "core/models/ncdu_format.h"
#include "core/runs/scan_run.h"

namespace kestrova::runs::open_scan_run {

using OpenResult = utils::Result<models::ncdu_format::Imported, std::string>;
using models::size_basis::SizeBasis;

inline constexpr const char* OPEN_THREAD_NAME = "kestrova-open";
// The progress view's line while a file is read.
inline constexpr std::string_view OPENING_TEXT = "Opening…";

// Reads file on the worker thread (ncdu_format::import_file under basis).
using OpenWorker = std::function<OpenResult(const std::string& file, SizeBasis basis)>;

OpenResult read_worker(const std::string& file, SizeBasis basis);

struct OpenRun {
    std::string file;
    SizeBasis basis = SizeBasis::Apparent;
    std::future<OpenResult> result;
};

// Whether path is a regular file (after links): what `kestrova FILE` and a drop open as a
// scan file rather than scan.
bool is_scan_file(const std::string& path);

// The basis a file's sizes measure: a saved scan named "*.on-disk.bin" holds sizes on disk,
// any other "*.bin" apparent sizes; an export is read under the wanted basis.
SizeBasis basis_of_file(const std::string& file, SizeBasis wanted);

// Begins opening file: the state shows the progress view ("Opening…", scan_root = file,
// snapshot_source = file), the reading thread starts and its polling step is handed to the
// Ui. When no thread can be started the error shows at once. Returns the run.
std::shared_ptr<OpenRun> open_scan_file(const scan_run::ScanContext& ctx, const std::string& file,
                                        const OpenWorker& worker = read_worker);

// One look at the run's result; applies it when there (Done).
ui::Poll poll_open(OpenRun& run, const scan_run::ScanContext& ctx);

// Applies a read result while the state still opens file (scanning, snapshot_source = file);
// otherwise nothing changes. A tree is shown like a cached scan of its root path: scan_root
// and current_path its root, scanned_at the file's own time (or none), arena_basis basis,
// an empty queue, no duplicate groups or developer caches; snapshot_source stays file. An
// error empties the page and shows the reader's text as the scan error. Returns whether it
// was applied.
bool apply_open_result(const scan_run::ScanContext& ctx, std::string_view file, OpenResult result,
                       SizeBasis basis);

// Whether "Rescan" is offered: always for a tree scanned here or on another machine
// (ScannerState::remote); for a tree read from a file only when its root is a folder on this
// machine (then Rescan walks it).
bool rescan_offered(const models::state::ScannerState& state);

}  // namespace kestrova::runs::open_scan_run
