// Developer-cache searches: one per applied local scan.
//
// compute_cleanup_candidates starts a worker thread that runs scanner::known::
// scan_known_folders over a shared tree and sends the list through a channel; its step
// function, poll_cleanup, called every CLEANUP_POLL_INTERVAL on the user-interface thread,
// applies the list only while the state still shows that very tree (pointer identity, not
// merely the same root), so a slow search of an old tree never overwrites the list of a newer
// one. The worker reads the shared, immutable tree and owns its copy of the disabled tags; it
// touches no shared state.
//
// Everything here except the worker runs on the user-interface thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "core/models/cache.h"
#include "core/models/cleanup.h"
#include "core/models/node.h"
#include "core/models/settings.h"
#include "core/models/state.h"
#include "core/runs/lineage.h"
#include "core/runs/ui.h"
#include "core/utils/channel.h"

namespace kestrova::runs::cleanup_run {

using models::cleanup::CleanupMatch;
using models::settings::EcosystemSet;
using models::state::ScannerState;
using models::state::TreePtr;
using ui::Poll;

inline constexpr std::chrono::milliseconds CLEANUP_POLL_INTERVAL{80};
inline constexpr const char* CLEANUP_THREAD_NAME = "kestrova-caches";

// Starts body on a new thread; the error of a thread that could not be created, else empty.
using ThreadSpawner = std::function<std::error_code(std::function<void()> body)>;

// Starts threads named CLEANUP_THREAD_NAME.
std::error_code spawn_cleanup_thread(std::function<void()> body);

// One running search as its polling step sees it. The worker sends at most one list and then
// closes the channel, also when it fails, so the step always learns that the search ended.
struct CleanupSearch {
    TreePtr tree;  // the tree searched
    std::shared_ptr<utils::Channel<std::vector<CleanupMatch>>> results;
    // Its scan, when compute_cleanup_candidates started it for the shown tree: the list is
    // also applied to a copy patched since (live changes, deletions).
    lineage::Lineage lineage;
};

// Starts the worker over tree (not null). When no thread can be created the process stops
// with "failed to spawn thread" on standard error, as for every worker of the application.
std::shared_ptr<CleanupSearch> start_search(TreePtr tree, EcosystemSet disabled,
                                            const ThreadSpawner& spawn = spawn_cleanup_thread);

// One look at the channel.
// - Nothing yet: Pending.
// - A list: stored in the cache under the searched tree's root path when the cache entry there
//   still holds that very tree; then, when the state still shows that tree, it becomes
//   cleanup_matches, cleanup_running is cleared and the windows redraw. When the state shows
//   a tree of the same scan patched since (live changes, a deletion), the list's entries that
//   tree still holds become cleanup_matches. A list for another tree changes nothing in the
//   state. Done.
// - Closed without a list (the worker failed): when the state still shows the searched tree,
//   cleanup_running is cleared (the panel would otherwise wait for ever). Done.
Poll poll_cleanup(CleanupSearch& search, ScannerState& state, models::cache::ScanCache& cache,
                  ui::Ui& ui);

// The driver: starts the search over tree and hands its step to the Ui every
// CLEANUP_POLL_INTERVAL until it is done. state, cache and ui must outlive the search. The
// caller sets cleanup_running beforehand. Returns the search (the Ui keeps it alive).
std::shared_ptr<CleanupSearch> compute_cleanup_candidates(
    ScannerState& state, models::cache::ScanCache& cache, ui::Ui& ui, TreePtr tree,
    EcosystemSet disabled, const ThreadSpawner& spawn = spawn_cleanup_thread);

}  // namespace kestrova::runs::cleanup_run
