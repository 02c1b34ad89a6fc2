// The batch deletion of the reclaim queue, without the window: the worker that removes the
// queued items one by one and reports each outcome as it happens, and the pure steps that
// bring a tree, its developer caches and its duplicate groups in line with what was deleted.
//
// The worker runs one per-item step for every path in queue order. A local tree's step is the
// permanent removal of the platform layer (no link followed, no other file system entered); a
// cloud drive's tree gets a step of its own, so both kinds of batch share everything else.
// The window polls the outcomes (runs/delete_run.h); the command line reads them directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/cloud/accounts.h"
#include "core/cloud/scanner.h"
#include "core/models/cleanup.h"
#include "core/models/dedup.h"
#include "core/models/node.h"
#include "core/utils/channel.h"

namespace kestrova::reclaim::batch {

// One item's outcome: the path as queued and, when it could not be removed, why.
struct Outcome {
    std::string path;
    std::optional<std::string> error;  // none: the item is gone
};
using OutcomeChannel = utils::Channel<Outcome>;

// Removes one queued path: none when it is gone, else the error text.
using ItemStep = std::function<std::optional<std::string>(const std::string& path)>;

// The step of a local tree: platform::remove_permanently.
std::optional<std::string> local_step(const std::string& path);

// What a cloud drive's batch works with: a copy of the scanned account (none when no stored
// account matches the tree any more) and a copy of the tree's provider references.
struct CloudContext {
    std::optional<cloud::accounts::CloudAccount> account;
    cloud::scanner::CloudRefs refs;
};

// Why every item of a cloud batch fails while cloud item operations are not built.
inline constexpr std::string_view CLOUD_DELETE_UNAVAILABLE =
    "deleting items of a cloud drive is not available in this version";
// Why every item fails when the drive's account is no longer stored.
inline constexpr std::string_view CLOUD_ACCOUNT_MISSING =
    "the cloud account of this drive is no longer connected";

// The step of a cloud drive's tree.
ItemStep cloud_step(std::shared_ptr<const CloudContext> context);

// Runs step on every path in order and sends each outcome right after its item; closes out
// when done. A step that throws counts as that item's failure with the exception's text.
void run_batch(const std::vector<std::string>& paths, const ItemStep& step, OutcomeChannel& out);

// A set of deleted paths that answers "is this path, or a folder holding it, deleted?" in
// time proportional to the path's depth, whatever the number of deleted paths.
class DeletedPaths {
  public:
    DeletedPaths() = default;
    explicit DeletedPaths(const std::vector<std::string>& paths);
    void add(std::string_view path);
    // Whether path equals a deleted path or lies inside one (component-wise).
    bool covers(std::string_view path) const;
    bool empty() const { return keys_.empty(); }

  private:
    std::unordered_set<std::string> keys_;  // normalised: one "/" between components
};

// The developer caches that survive: those neither equal to nor inside a deleted path. A cache
// folder that only held a deleted item keeps its entry (and its old size).
std::vector<models::cleanup::CleanupMatch> filter_matches(
    const std::vector<models::cleanup::CleanupMatch>& matches, const DeletedPaths& deleted);

// Each group with only its surviving paths (order, hash and size kept; a copy stays while one
// of its names does); groups left with fewer than two copies are dropped.
std::vector<models::dedup::DuplicateGroup> filter_groups(
    const std::vector<models::dedup::DuplicateGroup>& groups, const DeletedPaths& deleted);

// A copy of tree without the deleted paths (each removed with everything below it).
models::node::NodeArena prune_tree(const models::node::NodeArena& tree,
                                   const std::vector<std::string>& deleted);

// The text of the failure notice: a local batch says how many items could not be deleted, a
// cloud batch adds the advice to reconnect the account.
std::string failed_notice_text(size_t count, bool cloud);

}  // namespace kestrova::reclaim::batch
