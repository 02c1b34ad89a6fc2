/*
 * Deletes a batch of paths one at a time and brings the scan's results in line with what is gone.
 * run_batch calls one step per path and sends each outcome to a channel; the step is the local
 * one, the Trash one or a cloud step whose calls share a CloudBatch. DeletedPaths tells the two
 * filters which paths are covered by a deletion, while prune_tree removes paths from a copy of the
 * tree. The notice functions word the result for the user.
 */
#include "core/reclaim/batch.h"

#include <exception>
#include <unordered_map>

#include "core/cloud/ops.h"
#include "core/i18n/catalog.h"
#include "core/utils/format.h"
#include "core/utils/paths.h"
#include "platform/remove.h"
#include "platform/trash.h"

namespace kestrova::reclaim::batch {

std::optional<std::string> local_step(const std::string& path) {
    return platform::remove_permanently(path);
}

std::optional<std::string> trash_step(const std::string& path) {
    return platform::trash_queued_item(path);
}

std::string reconnect_text(std::string_view renewal_error) {
    return "reconnect the account (" + std::string(renewal_error) + ")";
}

namespace {

// One cloud batch's state across its items: the account as renewed, and the references keyed
// by normalised path so that equivalent paths find each other.
struct CloudBatch {
    std::shared_ptr<const CloudContext> context;
    CloudHooks hooks;
    bool prepared = false;
    std::optional<std::string> renewal_error;
    // The batch's own copy: the context is const, and the renewed token must serve every later
    // item.
    cloud::accounts::CloudAccount account;
    // Stays empty for Google Drive, whose items are removed by local path and need no reference.
    std::unordered_map<std::string, std::string> refs;

    void prepare() {
        // Set before the work, so renewal is tried once per batch; a failure stays in
        // renewal_error and answers for the remaining items.
        prepared = true;
        // Relies on remove having checked both the context and its account.
        account = *context->account;
        const uint64_t now = hooks.now ? hooks.now() : cloud::auth::unix_now();
        if (cloud::auth::needs_refresh(account, now)) {
            auto renewed = cloud::auth::refresh_token(account, hooks.endpoints, hooks.client_ids);
            if (!renewed) {
                renewal_error = reconnect_text(renewed.error());
                return;
            }
            if (hooks.save_account) {
                hooks.save_account(account);
            } else {
                cloud::accounts::save_updated_token(account);
            }
        }
        if (account.provider != cloud::accounts::CloudProvider::GoogleDrive) {
            refs.reserve(context->refs.size());
            // When two paths normalise to the same key, emplace keeps the first reference.
            for (const auto& [path, ref] : context->refs) refs.emplace(utils::normalized_path(path), ref);
        }
    }

    std::optional<std::string> remove(const std::string& path) {
        // Has to come before prepare, which dereferences both without a test.
        if (!context || !context->account) return std::string(CLOUD_ACCOUNT_MISSING);
        if (!prepared) prepare();
        if (renewal_error) return renewal_error;
        if (account.provider == cloud::accounts::CloudProvider::GoogleDrive) {
            // The drive is connected read-only: its client syncs the local removal.
            const std::optional<std::string> local = cloud::ops::google_local_path(path);
            if (!local) return std::string(GOOGLE_NOT_LOCAL);
            return platform::move_to_trash(*local);
        }
        // The path must be normalised as the keys were, or an equivalent spelling would be missed.
        const auto it = refs.find(utils::normalized_path(path));
        if (it == refs.end()) return std::string(NOT_IN_ACCOUNT);
        auto deleted = cloud::ops::delete_item(account, it->second, hooks.endpoints);
        if (!deleted) return deleted.error();
        return std::nullopt;
    }
};

}  // namespace

ItemStep cloud_step(std::shared_ptr<const CloudContext> context) {
    return cloud_step_with(std::move(context), CloudHooks{});
}

ItemStep cloud_step_with(std::shared_ptr<const CloudContext> context, CloudHooks hooks) {
    // Shared because a std::function may be copied: every copy of the step then uses the same
    // token, references and prepared flag, and the state lives as long as the last copy.
    auto batch = std::make_shared<CloudBatch>();
    batch->context = std::move(context);
    batch->hooks = std::move(hooks);
    return [batch](const std::string& path) { return batch->remove(path); };
}

void run_batch(const std::vector<std::string>& paths, const ItemStep& step, OutcomeChannel& out) {
    for (const std::string& path : paths) {
        Outcome outcome{path, std::nullopt};
        // An exception is turned into this item's error, so the remaining paths still run and the
        // channel is still closed.
        try {
            outcome.error = step(path);
        } catch (const std::exception& e) {
            outcome.error = std::string(e.what());
        }
        out.send(std::move(outcome));
    }
    // Reached for an empty list too, so a reader gets the end of the batch even without outcomes.
    out.close();
}

DeletedPaths::DeletedPaths(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) add(p);
}

void DeletedPaths::add(std::string_view path) { keys_.insert(utils::normalized_path(path)); }

// Tests ever shorter prefixes cut at a slash. With "/a" deleted, "/a/b/c" is tried as "/a/b/c",
// "/a/b" and "/a", which matches; "/ab" is never cut to "/a" and does not match.
bool DeletedPaths::covers(std::string_view path) const {
    if (keys_.empty()) return false;
    std::string key = utils::normalized_path(path);
    // The path itself, then each folder above it.
    while (true) {
        if (keys_.count(key)) return true;
        const size_t slash = key.rfind('/');
        if (slash == std::string::npos) return false;
        // Cutting "/a" at its slash would leave an empty string, so the root is looked up by name.
        // A key of just "/" was already tested above.
        if (slash == 0) return key.size() > 1 && keys_.count("/");
        key.resize(slash);
    }
}

std::vector<models::cleanup::CleanupMatch> filter_matches(
    const std::vector<models::cleanup::CleanupMatch>& matches, const DeletedPaths& deleted) {
    std::vector<models::cleanup::CleanupMatch> kept;
    kept.reserve(matches.size());
    for (const auto& m : matches) {
        if (!deleted.covers(m.path)) kept.push_back(m);
    }
    return kept;
}

std::vector<models::dedup::DuplicateGroup> filter_groups(
    const std::vector<models::dedup::DuplicateGroup>& groups, const DeletedPaths& deleted) {
    // The predicate names the paths to keep, hence the negation.
    return models::dedup::filter_paths(groups, [&](const std::string& p) { return !deleted.covers(p); });
}

models::node::NodeArena prune_tree(const models::node::NodeArena& tree,
                                   const std::vector<std::string>& deleted) {
    // The caller's tree is left untouched; the price is a full copy, even for an empty list.
    models::node::NodeArena copy = tree.clone();
    // A path inside an already removed folder is simply not found any more.
    for (const std::string& p : deleted) copy.remove_path(p);
    return copy;
}

std::string reclaimed_notice_text(uint64_t bytes, bool trashed) {
    const std::string size = utils::format::format_bytes(bytes);
    if (trashed) return i18n::translate("notice.trash.moved", {{"size", size}});
    return i18n::translate("notice.reclaimed", {{"size", size}});
}

std::string failed_notice_text(size_t count, bool cloud, bool trashed) {
    // A cloud item went the provider's way whatever the mode: the reconnect advice stays.
    if (trashed && !cloud) {
        if (count == 1) return i18n::translate("notice.trash.failed_one");
        return i18n::translate("notice.trash.failed_many", {{"n", std::to_string(count)}});
    }
    // Only exactly 1 takes the singular. Three failed cloud items read "3 items couldn't be
    // deleted — reconnect the account & retry".
    std::string text = count == 1 ? std::string("1 item couldn't be deleted")
                                  : std::to_string(count) + " items couldn't be deleted";
    if (cloud) text += " — reconnect the account & retry";
    return text;
}

}  // namespace kestrova::reclaim::batch
