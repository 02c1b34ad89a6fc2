#include "core/runs/cloud_scan_run.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "core/cloud/auth.h"
#include "core/cloud/providers/dropbox.h"
#include "core/cloud/providers/google.h"
#include "core/cloud/providers/icloud.h"
#include "core/cloud/providers/onedrive.h"
#include "core/runs/threads.h"
#include "core/scanner/error.h"
#include "core/utils/paths.h"

namespace kestrova::runs::cloud_scan_run {

namespace {

using cloud::accounts::CloudProvider;
using scanner::error::ScanError;

// False while no scan root is set. The poll tests this before writing progress or an unexpected
// end, so a run the user has moved away from leaves the newer scan's status alone.
bool shows_scan_of(const models::state::ScannerState& state, std::string_view title) {
    return state.scan_root && utils::paths_equal(*state.scan_root, title);
}

ScanResult failure(std::string_view text) { return utils::err(ScanError::io("", std::string(text))); }

}  // namespace

cloud::providers::ListingResult list_items(const CloudAccount& account,
                                           const cloud::providers::ListingProgress& progress,
                                           const cloud::http::Endpoints& endpoints) {
    namespace p = cloud::providers;
    switch (account.provider) {
        case CloudProvider::GoogleDrive:
            return p::google::fetch_all_items(account, progress, endpoints);
        case CloudProvider::Dropbox:
            return p::dropbox::fetch_all_items(account, progress, endpoints);
        case CloudProvider::OneDrive:
            return p::onedrive::fetch_all_items(account, progress, endpoints);
        case CloudProvider::ICloud:
            return p::icloud::fetch_all_items(account, progress);
    }
    // Reached only when the provider holds a value outside the four cases; it then becomes an
    // ordinary listing error that the worker sends on.
    return utils::err(std::string("unknown cloud provider"));
}

std::error_code spawn_cloud_scan_thread(std::function<void()> body) {
    return threads::spawn_named(CLOUD_SCAN_THREAD_NAME, std::move(body));
}

// Returns a copy made under the lock, so the poll can keep the text while the worker replaces it.
std::optional<std::string> CloudScanShared::status() const {
    std::lock_guard lock(status_mu_);
    return status_;
}

void CloudScanShared::set_status(std::string_view text) {
    std::lock_guard lock(status_mu_);
    status_ = std::string(text);
}

cloud::scanner::CloudRefs CloudScanShared::refs() const {
    std::lock_guard lock(refs_mu_);
    return refs_;
}

std::vector<models::dedup::DuplicateGroup> CloudScanShared::duplicates() const {
    std::lock_guard lock(dups_mu_);
    return duplicates_;
}

// The two locks are taken one after the other, never together, so a reader in between could pair
// new references with old groups. The poll avoids this by reading both only once the future is
// ready.
void CloudScanShared::set_results(cloud::scanner::CloudRefs refs,
                                  std::vector<models::dedup::DuplicateGroup> duplicates) {
    {
        std::lock_guard lock(refs_mu_);
        refs_ = std::move(refs);
    }
    std::lock_guard lock(dups_mu_);
    duplicates_ = std::move(duplicates);
}

std::optional<CloudAccount> CloudScanShared::renewed() const {
    std::lock_guard lock(renewed_mu_);
    return renewed_;
}

void CloudScanShared::set_renewed(CloudAccount account) {
    std::lock_guard lock(renewed_mu_);
    renewed_ = std::move(account);
}

// Every path that returns normally fulfils the promise exactly once, hence the return after each
// failure. An exception instead destroys the promise unfulfilled, which the poll sees as a broken
// promise.
void cloud_scan_worker(CloudAccount account, CloudScanShared& shared,
                       std::promise<ScanResult> sender, const CloudScanHooks& hooks) {
    if (cloud::auth::needs_refresh(account, hooks.now ? hooks.now() : cloud::auth::unix_now())) {
        std::optional<std::string> renew_failed;
        if (hooks.renew) {
            renew_failed = hooks.renew(account);
        } else if (auto renewed = cloud::auth::refresh_token(account, hooks.endpoints); !renewed) {
            renew_failed = renewed.error();
        }
        if (renew_failed) {
            sender.set_value(failure(*renew_failed));
            return;
        }
        if (hooks.store) hooks.store(account);
        // Published before the listing starts, so the renewed token reaches the in-memory accounts
        // even when the listing then fails.
        shared.set_renewed(account);
    }

    shared.set_status(STATUS_FETCHING);
    const cloud::providers::ListingProgress listed = [&shared](uint64_t n) { shared.progress.store(n); };
    cloud::providers::ListingResult items =
        hooks.list ? hooks.list(account, listed) : list_items(account, listed, hooks.endpoints);
    if (!items.ok()) {
        sender.set_value(failure(items.error()));
        return;
    }

    shared.set_status(STATUS_BUILDING);
    const uint64_t count = items.value().size();
    // The counter starts again from the builder's own count, capped at the number of items: with
    // 10 items, a report of 12 is stored as 10.
    cloud::scanner::CloudTree tree = cloud::scanner::build_arena(
        account.display_name, items.value(),
        [&shared, count](uint64_t n) { shared.progress.store(std::min(n, count)); });
    // Must come before the tree is sent, because the poll may read the references and groups as
    // soon as the future is ready.
    shared.set_results(std::move(tree.refs), std::move(tree.duplicates));
    sender.set_value(std::move(tree.arena));
}

std::shared_ptr<CloudScanRun> spawn_cloud_scan(const CloudAccount& account,
                                               const CloudScanContext& ctx) {
    const std::string title = cloud::accounts::account_title(account);
    scan_run::begin_scan(ctx.scan.state, title,
                         utils::disks::DriveKind::Cloud{
                             std::string(cloud::accounts::provider_display_name(account.provider))});
    ctx.scan.ui.redraw();

    auto shared = std::make_shared<CloudScanShared>();
    // Shared until the thread takes it, so that a failed start can still send the error.
    auto sender = std::make_shared<std::promise<ScanResult>>();
    // The future is taken before the thread starts, since the worker moves the promise out and a
    // moved-from promise has no future to give.
    auto run = std::make_shared<CloudScanRun>(CloudScanRun{title, shared, sender->get_future()});

    const std::error_code failed =
        ctx.hooks.spawn([sender, shared, account, hooks = ctx.hooks] {
            // Moved out of the shared holder, which the closure and the starting function also
            // keep alive. If the worker throws, the promise then dies at once and the future
            // becomes ready instead of waiting on those other owners.
            std::promise<ScanResult> own = std::move(*sender);
            try {
                cloud_scan_worker(account, *shared, std::move(own), hooks);
            } catch (const std::exception& e) {
                // The sender went with the worker's stack: the poll sees the run end without a
                // result and says so; the process goes on.
                std::fprintf(stderr, "%s: %s\n", CLOUD_SCAN_THREAD_NAME, e.what());
            } catch (...) {
                std::fprintf(stderr, "%s: unknown exception\n", CLOUD_SCAN_THREAD_NAME);
            }
        });
    // The body has not run in this case, so the promise is still in its holder. The error takes
    // the same way through the poll as any other failed scan.
    if (failed) sender->set_value(failure(std::string(CLOUD_SPAWN_FAILED_PREFIX) + failed.message()));

    ui::poll_every(ctx.scan.ui, CLOUD_SCAN_POLL_INTERVAL, [run, ctx] { return poll_cloud_scan(*run, ctx); });
    return run;
}

Poll poll_cloud_scan(CloudScanRun& run, const CloudScanContext& ctx) {
    models::state::ScannerState& state = ctx.scan.state;
    if (!run.result.valid()) return Poll::Done;

    if (run.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (shows_scan_of(state, run.title)) {
            state.cloud_progress = run.shared->progress.load();
            state.status = run.shared->status();
            ctx.scan.ui.redraw();
        }
        return Poll::Pending;
    }

    if (std::optional<CloudAccount> renewed = run.shared->renewed()) {
        // The stored list has the new token already; the in-memory one catches up.
        for (CloudAccount& a : state.cloud_accounts) {
            if (cloud::accounts::same_account(a, *renewed)) a = *renewed;
        }
    }

    std::optional<ScanResult> result;
    try {
        result.emplace(run.result.get());
    } catch (const std::future_error&) {
        // broken_promise: the worker ended without sending.
    }
    if (!result) {
        // Only while this title is still being scanned: a shown tree of the same title (from
        // the cache) is not this run's to fail.
        if (state.scanning && shows_scan_of(state, run.title)) {
            state.scanning = false;
            state.status.reset();
            state.live.reset();
            state.before_scan.reset();
            state.error = std::string(CLOUD_SCAN_ENDED_UNEXPECTEDLY);
            ctx.scan.ui.redraw();
        }
        return Poll::Done;
    }

    if (scan_run::apply_scan_result(ctx.scan, run.title, std::move(*result))) {
        state.cloud_refs = run.shared->refs();
        state.cloud_dup_groups = run.shared->duplicates();
        state.chart_transition_at = std::chrono::steady_clock::now();
    }
    return Poll::Done;
}

}  // namespace kestrova::runs::cloud_scan_run
