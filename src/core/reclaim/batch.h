// The batch deletion of the reclaim queue, without the window: the worker that removes the
// queued items one by one and reports each outcome as it happens, and the pure steps that
// bring a tree, its developer caches and its duplicate groups in line with what was deleted.
//
// The worker runs one per-item step for every path in queue order. A local tree's step is the
// permanent removal of the platform layer (no link followed, no other file system entered) or,
// in Trash mode, the move to the Trash after the same checks; a cloud drive's tree gets a step
// of its own whatever the mode, so every kind of batch shares everything else.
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
#include "core/cloud/auth.h"
#include "core/cloud/http.h"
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

// How a confirmed batch gets rid of local items: for good, or into the desktop's Trash, from
// where the user can restore them (and where their space stays taken until it is emptied).
enum class DeletionMode { Permanent, Trash };

// The step of a local tree: platform::remove_permanently.
std::optional<std::string> local_step(const std::string& path);

// The step of a local tree in Trash mode: platform::trash_queued_item, which checks the item as
// the permanent removal does and never deletes it when the Trash cannot take it.
std::optional<std::string> trash_step(const std::string& path);

// What a cloud drive's batch works with: a copy of the scanned account (none when no stored
// account matches the tree any more) and a copy of the tree's provider references.
struct CloudContext {
    std::optional<cloud::accounts::CloudAccount> account;
    cloud::scanner::CloudRefs refs;
};

// Why every item fails when the drive's account is no longer stored.
inline constexpr std::string_view CLOUD_ACCOUNT_MISSING =
    "the cloud account of this drive is no longer connected";
inline constexpr std::string_view NOT_IN_ACCOUNT = "not part of the scanned cloud account";
inline constexpr std::string_view GOOGLE_NOT_LOCAL =
    "not in your local Google Drive folder — open Google Drive to remove it";

// "reconnect the account (" + the renewal's error + ")": every item's outcome when the token
// could not be renewed before the batch.
std::string reconnect_text(std::string_view renewal_error);

// What a cloud batch reaches outside itself; tests replace the services and the key store.
struct CloudHooks {
    cloud::http::Endpoints endpoints = cloud::http::production_endpoints();
    cloud::auth::ClientIds client_ids = cloud::auth::build_client_ids();
    // Stores a renewed account; empty: accounts::save_updated_token (the system's key store).
    std::function<void(const cloud::accounts::CloudAccount&)> save_account;
    // Unix seconds; empty: auth::unix_now.
    std::function<uint64_t()> now;
};

// The step of a cloud drive's tree. Its first call, before any item is touched, renews the
// account's token when it expires within 60 seconds (never for iCloud Drive) and stores the
// renewed account; when renewal fails, every item fails with reconnect_text and nothing is
// deleted. Then per path: a Google Drive item goes to the Trash from the local Google Drive
// folder (whatever deletion mode was chosen; GOOGLE_NOT_LOCAL when it is not there, else the
// Trash's error text); any other item is looked up in the references, paths compared
// component-wise (NOT_IN_ACCOUNT when absent), and deleted with cloud::ops::delete_item. With
// no account every item fails with CLOUD_ACCOUNT_MISSING. The step keeps state between calls:
// use one step per batch, from one thread.
ItemStep cloud_step(std::shared_ptr<const CloudContext> context);
ItemStep cloud_step_with(std::shared_ptr<const CloudContext> context, CloudHooks hooks);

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
// cloud batch adds the advice to reconnect the account. A local batch moved to the Trash says
// how many items could not be moved there, in the current interface language.
std::string failed_notice_text(size_t count, bool cloud, bool trashed = false);

// The text of the notice of freed space: the size followed by " reclaimed"; after a batch moved
// to the Trash, where the space comes back only when the Trash is emptied, how much was moved
// there, in the current interface language.
std::string reclaimed_notice_text(uint64_t bytes, bool trashed);

}  // namespace kestrova::reclaim::batch
