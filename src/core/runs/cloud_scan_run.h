// Cloud scan runs: one cloud drive listed into a size tree and shown like a scanned volume.
//
// spawn_cloud_scan (user-interface thread) begins a scan whose root is the account's title
// ("Dropbox (ann@example.com)"), then a thread named "kestrova-cloud-scan" renews the token
// when it is about to expire, lists the drive, builds the tree with cloud::scanner, and sends
// the tree (or the failure, as ScanError::io with an empty path) through a one-shot channel.
// poll_cloud_scan, run every CLOUD_SCAN_POLL_INTERVAL on the user-interface thread, shows the
// item count and the phase while the scan is the shown one, and hands the result to
// scan_run::apply_scan_result; only when that shows it do the tree's references and
// duplicate groups replace cloud_refs and cloud_dup_groups.
//
// There is no cancellation: a superseded run still finishes, its tree goes into the scan cache
// under its title and nothing else changes. The worker touches only its copy of the account
// and the run's CloudScanShared; ScannerState is changed by the poll only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/cloud/accounts.h"
#include "core/cloud/auth.h"
#include "core/cloud/http.h"
#include "core/cloud/providers/item.h"
#include "core/cloud/scanner.h"
#include "core/models/dedup.h"
#include "core/runs/scan_run.h"
#include "core/runs/ui.h"

namespace kestrova::runs::cloud_scan_run {

using cloud::accounts::CloudAccount;
using scan_run::ScanResult;
using ui::Poll;

inline constexpr std::chrono::milliseconds CLOUD_SCAN_POLL_INTERVAL{150};
inline constexpr const char* CLOUD_SCAN_THREAD_NAME = "kestrova-cloud-scan";

inline constexpr std::string_view STATUS_CONNECTING = "Connecting…";
inline constexpr std::string_view STATUS_FETCHING = "Fetching file list…";
inline constexpr std::string_view STATUS_BUILDING = "Building tree…";
inline constexpr std::string_view CLOUD_SCAN_ENDED_UNEXPECTEDLY = "Cloud scan ended unexpectedly.";
inline constexpr std::string_view CLOUD_SPAWN_FAILED_PREFIX = "failed to spawn cloud-scan thread: ";
inline constexpr std::string_view NO_REFRESH_TOKEN = "No refresh token available";

// Renews account's tokens in place; the error text when it could not. Runs on the worker.
using TokenRenewer = std::function<std::optional<std::string>(CloudAccount& account)>;
// Stores a renewed account in the sealed token file. Runs on the worker.
using TokenStore = std::function<void(const CloudAccount& account)>;
// Lists the whole drive of account. Runs on the worker.
using ItemLister = std::function<cloud::providers::ListingResult(
    const CloudAccount& account, const cloud::providers::ListingProgress& progress)>;

// The provider's listing (google, dropbox, onedrive or icloud fetch_all_items) against
// endpoints.
cloud::providers::ListingResult list_items(const CloudAccount& account,
                                           const cloud::providers::ListingProgress& progress,
                                           const cloud::http::Endpoints& endpoints =
                                               cloud::http::production_endpoints());

// Starts threads named CLOUD_SCAN_THREAD_NAME (the system keeps its first 15 bytes).
std::error_code spawn_cloud_scan_thread(std::function<void()> body);

// The seams of a cloud scan run. The defaults are the real ones.
struct CloudScanHooks {
    // Renewal. Empty: the sign-in module's auth::refresh_token against endpoints.
    TokenRenewer renew;
    // After a successful renewal. Default: accounts::save_updated_token into the user's
    // application-support folder with the system key store.
    TokenStore store = [](const CloudAccount& a) { cloud::accounts::save_updated_token(a); };
    // Empty: list_items against endpoints.
    ItemLister list;
    cloud::http::Endpoints endpoints = cloud::http::production_endpoints();
    scan_run::ThreadSpawner spawn = spawn_cloud_scan_thread;
    std::function<uint64_t()> now = cloud::auth::unix_now;  // renewal: auth::needs_refresh
};

// What a cloud run works on: the scan context (state, cache, Ui; its save hook is never called
// for a cloud title) and the cloud seams.
struct CloudScanContext {
    scan_run::ScanContext scan;
    CloudScanHooks hooks = {};
};

// What the worker and the poll share. The counter is atomic; the texts, the map and the list
// each have their own lock, held only for a copy or a replacement.
class CloudScanShared {
  public:
    // Items listed so far, then nodes built (never more than the items).
    std::atomic<uint64_t> progress{0};

    std::optional<std::string> status() const;
    void set_status(std::string_view text);
    cloud::scanner::CloudRefs refs() const;
    std::vector<models::dedup::DuplicateGroup> duplicates() const;
    void set_results(cloud::scanner::CloudRefs refs,
                     std::vector<models::dedup::DuplicateGroup> duplicates);
    // The account as the worker renewed it; none when it was not renewed.
    std::optional<CloudAccount> renewed() const;
    void set_renewed(CloudAccount account);

  private:
    mutable std::mutex status_mu_;
    std::optional<std::string> status_ = std::string(STATUS_CONNECTING);
    mutable std::mutex refs_mu_;
    cloud::scanner::CloudRefs refs_;
    mutable std::mutex dups_mu_;
    std::vector<models::dedup::DuplicateGroup> duplicates_;
    mutable std::mutex renewed_mu_;
    std::optional<CloudAccount> renewed_;
};

// What the worker thread runs: renew if needed (then store and publish the renewed account), list, build, publish the
// references and groups, send the tree; any failure is sent instead, as ScanError::io with an
// empty path and the failure text as message.
void cloud_scan_worker(CloudAccount account, CloudScanShared& shared,
                       std::promise<ScanResult> sender, const CloudScanHooks& hooks);

// One running cloud scan as its polling task sees it.
struct CloudScanRun {
    std::string title;  // the scan root: account_title of the account
    std::shared_ptr<CloudScanShared> shared;
    std::future<ScanResult> result;
};

// Begins a scan of account (scan root = its title, drive kind Cloud with the provider's
// display name), redraws, starts the worker thread and hands poll_cloud_scan to the Ui every
// CLOUD_SCAN_POLL_INTERVAL. When no thread can be started the run receives at once the
// failure CLOUD_SPAWN_FAILED_PREFIX + the system's text. Returns the run, which the Ui keeps
// alive while it polls. User-interface thread.
std::shared_ptr<CloudScanRun> spawn_cloud_scan(const CloudAccount& account,
                                               const CloudScanContext& ctx);

// One look at the run's channel.
// - Nothing yet: while scan_root is the run's title, cloud_progress and status take the
//   worker's count and phase, and the windows redraw. Pending.
// - The worker ended without a result: while the state is still scanning the run's title,
//   the scan ends with CLOUD_SCAN_ENDED_UNEXPECTEDLY. Done.
// - A result (or none): a token the worker renewed replaces the token of that account in
//   cloud_accounts, so that previews and deletions do not renew it again.
// - A result: apply_scan_result under the title. If it was shown, cloud_refs and
//   cloud_dup_groups become the run's (empty after a failure) and the chart transition
//   starts; otherwise they stay as they are. Done.
Poll poll_cloud_scan(CloudScanRun& run, const CloudScanContext& ctx);

}  // namespace kestrova::runs::cloud_scan_run
