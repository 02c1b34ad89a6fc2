// Duplicate searches: one run of the duplicate finder from "Find Duplicates" to the panels.
//
// spawn_dedup, on the user-interface thread, counts the candidates, marks the search running
// and starts a worker thread that calls find_duplicates over the shown tree; the run's step
// function, poll_dedup, called every DEDUP_POLL_INTERVAL on the user-interface thread, copies
// the progress into the state and finally applies the groups.
//
// A search holds its own reference to the tree it searches and always runs to its end. Its
// groups describe that tree only: they are applied only while the state still shows that very
// tree (pointer identity) and no newer search has been started; otherwise they are dropped.
// Trees of cloud drives are not searched: their groups come from the cloud scan.
//
// Everything here except the worker thread runs on the user-interface thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "core/models/dedup.h"
#include "core/models/state.h"
#include "core/runs/lineage.h"
#include "core/runs/ui.h"
#include "core/scanner/dedup.h"
#include "core/utils/channel.h"

namespace kestrova::runs::dedup_run {

using models::dedup::DuplicateGroup;
using models::state::ScannerState;
using models::state::TreePtr;
using ui::Poll;
using Groups = std::vector<DuplicateGroup>;

inline constexpr std::chrono::milliseconds DEDUP_POLL_INTERVAL{150};
inline constexpr const char* DEDUP_THREAD_NAME = "kestrova-dedup";

// What the worker thread runs: scanner::dedup::find_duplicates by default.
using DedupWorker = std::function<Groups(const models::node::NodeArena&, const scanner::dedup::DedupFilter&,
                                         std::atomic<uint64_t>& progress)>;
// Starts body on a new thread; the error of a thread that could not be created, else empty.
using ThreadSpawner = std::function<std::error_code(std::function<void()> body)>;

Groups default_worker(const models::node::NodeArena& arena, const scanner::dedup::DedupFilter& filter,
                      std::atomic<uint64_t>& progress);
// Starts threads named DEDUP_THREAD_NAME.
std::error_code spawn_dedup_thread(std::function<void()> body);

struct DedupHooks {
    DedupWorker worker = default_worker;
    ThreadSpawner spawn = spawn_dedup_thread;
};

// What a search works on. The state and the Ui must outlive every search started with it.
struct DedupContext {
    ScannerState& state;
    ui::Ui& ui;
    DedupHooks hooks = {};
};

// One running search as its polling task sees it.
struct DedupRun {
    TreePtr tree;  // the tree searched
    // Its scan: a result is also applied to a tree patched since (live changes, deletions).
    lineage::Lineage lineage;
    std::shared_ptr<std::atomic<uint64_t>> progress;
    // Carries the one result; closed by the worker when it ends, with or without a result.
    std::shared_ptr<utils::Channel<Groups>> results;
    uint64_t id = 0;  // later searches have larger ids
};

// Starts a search of the shown tree.
// - A cloud drive's tree: cloud_dup_groups is copied into dup_groups at once (done, not
//   running, progress and total 0), redraw; no thread. Returns null.
// - No tree shown, or one read from a file (its files are not here): nothing happens.
//   Returns null.
// - Otherwise: dedup_total = the number of size candidates, dedup_progress = 0, running,
//   not done, dup_groups emptied, redraw; the worker thread starts and poll_dedup is handed
//   to the Ui every DEDUP_POLL_INTERVAL. Returns the run (the Ui keeps it alive while it
//   polls). When no thread can be created the process stops with "failed to spawn thread".
std::shared_ptr<DedupRun> spawn_dedup(const DedupContext& ctx);

// The polling step of a search: one look at the channel.
// - Nothing yet: when the search is current (the state shows its tree and no newer search
//   was started), dedup_progress = the progress counter and redraw. Pending.
// - The groups: when current, not running, done, dup_groups = the groups, redraw. When the
//   tree changed but no newer search was started, only running is cleared (the groups
//   describe a tree no longer shown). Done.
// - The worker ended without a result: running is cleared unless a newer search was started.
//   Done.
Poll poll_dedup(DedupRun& run, const DedupContext& ctx);

}  // namespace kestrova::runs::dedup_run
