// Batch deletions from the window: "Delete permanently" or "Move to Trash" on the reclaim
// queue, the worker that removes the items (or moves them to the Trash), and the update of the tree, the developer caches, the duplicate groups
// and the volume list once every item has an outcome.
//
// spawn_batch_delete, on the user-interface thread, sets delete_progress and starts the batch
// worker (reclaim/batch.h); poll_outcomes, every OUTCOME_POLL_INTERVAL, counts the outcomes
// and, when all are in, starts the post-deletion thread; poll_post_deletion, every
// POST_POLL_INTERVAL, applies its result and shows the notices, which go NOTICE_LIFETIME later.
//
// The tree is never changed in place: the post-deletion thread prunes a copy, and the copy
// replaces the shown tree only while that is still the very tree it was made from. A new scan
// or a newer tree wins; the volume list and the notices are updated in every case. One batch
// runs at a time.
//
// Everything here except the two worker threads runs on the user-interface thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/models/state.h"
#include "core/reclaim/batch.h"
#include "core/runs/ui.h"
#include "core/utils/channel.h"
#include "core/utils/disks.h"

namespace kestrova::runs::delete_run {

using models::state::ReclaimItem;
using models::state::ScannerState;
using models::state::TreePtr;
using ui::Poll;

inline constexpr std::chrono::milliseconds OUTCOME_POLL_INTERVAL{150};
inline constexpr std::chrono::milliseconds POST_POLL_INTERVAL{100};
inline constexpr std::chrono::seconds NOTICE_LIFETIME{5};
inline constexpr const char* BATCH_THREAD_NAME = "kestrova-delete";
inline constexpr const char* POST_THREAD_NAME = "kestrova-reclaim";

// The outcome given to items the worker never reported (it ended early).
inline constexpr std::string_view WORKER_ENDED = "the deletion stopped before this item";

// Starts body on a new thread; the error of a thread that could not be created, else empty.
using ThreadSpawner = std::function<std::error_code(std::function<void()> body)>;
using ListDisks = std::function<std::vector<utils::disks::DiskEntry>()>;
using CloudStepFactory =
    std::function<reclaim::batch::ItemStep(std::shared_ptr<const reclaim::batch::CloudContext>)>;

struct DeleteHooks {
    reclaim::batch::ItemStep local_step = reclaim::batch::local_step;
    reclaim::batch::ItemStep trash_step = reclaim::batch::trash_step;  // a local tree in Trash mode
    CloudStepFactory cloud_step = reclaim::batch::cloud_step;
    ThreadSpawner spawn_batch;  // empty: threads named BATCH_THREAD_NAME
    ThreadSpawner spawn_post;   // empty: threads named POST_THREAD_NAME
    ListDisks list_disks;       // empty: utils::disks::list_disks
};

// What batches work on. The state and the Ui must outlive every batch started with it.
struct DeleteContext {
    ScannerState& state;
    ui::Ui& ui;
    DeleteHooks hooks = {};
};

// What the post-deletion thread sends back.
struct PostDeletion {
    TreePtr tree;  // the pruned copy; null when no tree was to be updated
    std::vector<models::cleanup::CleanupMatch> matches;
    std::vector<models::dedup::DuplicateGroup> groups;
    std::vector<utils::disks::DiskEntry> disks;
};

// One batch as its polling tasks see it.
struct DeleteRun : std::enable_shared_from_this<DeleteRun> {
    std::vector<std::string> paths;  // queue order
    std::vector<uint64_t> sizes;     // queued size of each path (0 resolved from the tree)
    bool cloud = false;
    reclaim::batch::DeletionMode mode = reclaim::batch::DeletionMode::Permanent;
    std::shared_ptr<reclaim::batch::OutcomeChannel> outcomes;
    // The tree the batch was started on, and the moment that tree was put in place: a tree
    // replaced by a live patch since keeps the moment, a new scan or a cached tree does not.
    TreePtr start_tree;
    std::optional<models::state::SteadyTime> lineage;
    std::optional<std::string> scan_root;

    std::vector<std::string> deleted;                          // in outcome order
    std::vector<std::pair<std::string, std::string>> failures;  // path, error text
    std::vector<bool> gone;  // per path, in queue order: removed
    uint64_t freed = 0;      // once every outcome is in: reclaim_queue::freed_total

    TreePtr base;  // the tree handed to the post-deletion thread (null: none)
    std::shared_ptr<utils::Channel<PostDeletion>> post;
};

// "Delete permanently" (or "Move to Trash", mode Trash) in the confirmation: closes it, then
// moves the queue into a new batch. While a batch runs the queue is left as it is (nothing
// leaves it undeleted). Returns the batch started, or null.
std::shared_ptr<DeleteRun> confirm_batch(
    const DeleteContext& ctx,
    reclaim::batch::DeletionMode mode = reclaim::batch::DeletionMode::Permanent);

// Starts a batch of items. Nothing happens (null) when items is empty, a batch runs or the
// shown tree was read from a file (snapshot_source).
// Otherwise delete_progress = (0, n), redraw, the worker starts (a local tree with the step of
// the mode; a cloud drive's tree with its cloud step, whatever the mode, and a copy of the
// matching account and references) and poll_outcomes is handed to the Ui. When no thread can
// be created the process stops with "failed to spawn thread". A local batch's notices tell
// the mode; a cloud batch's are the same in both.
std::shared_ptr<DeleteRun> spawn_batch_delete(
    const DeleteContext& ctx, std::vector<ReclaimItem> items,
    reclaim::batch::DeletionMode mode = reclaim::batch::DeletionMode::Permanent);

// One look at the outcomes: counts them into delete_progress; when every item has one, clears
// delete_progress, starts the post-deletion thread and hands poll_post_deletion to the Ui.
Poll poll_outcomes(DeleteRun& run, const DeleteContext& ctx);

// One look for the post-deletion result; applies it when there (Done).
Poll poll_post_deletion(DeleteRun& run, const DeleteContext& ctx);

// Applies the post-deletion result: the pruned tree, caches and groups while the tree is
// unchanged; otherwise, while the tree only took live changes, the state's own caches and
// groups filtered here; deleted paths leave the queue; the volume list is replaced; the
// notices are set and their removal scheduled.
void apply_post_deletion(DeleteRun& run, PostDeletion result, const DeleteContext& ctx);

// The post-deletion work itself (the thread's body): prunes base when given, filters the
// caches and groups, lists the volumes.
PostDeletion post_deletion(const TreePtr& base, const std::vector<models::cleanup::CleanupMatch>& matches,
                           const std::vector<models::dedup::DuplicateGroup>& groups,
                           const std::vector<std::string>& deleted, const ListDisks& list_disks);

}  // namespace kestrova::runs::delete_run
