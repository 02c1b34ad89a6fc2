// The window's cloud actions as state functions: connecting an account from the add-target
// dialog, disconnecting one, the account popover's "View files online", Rescan of a cloud
// tree, and the preview of a cloud file.
//
// A sign-in and a preview download each run on a thread of their own and report through a
// one-shot channel; a step function, called every CONNECT_POLL_INTERVAL or
// PREVIEW_POLL_INTERVAL on the user-interface thread, applies the result to ScannerState.
// Everything else here runs on the user-interface thread. Every outside service is a hook so
// that tests drive the same functions against a fake provider.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud/accounts.h"
#include "core/cloud/auth.h"
#include "core/models/state.h"
#include "core/runs/cloud_scan_run.h"
#include "core/runs/ui.h"
#include "core/utils/result.h"

namespace kestrova::runs::connect_run {

using cloud::accounts::CloudAccount;
using cloud::accounts::CloudProvider;
using models::state::ScannerState;
using ui::Poll;

inline constexpr std::chrono::milliseconds CONNECT_POLL_INTERVAL{100};
inline constexpr std::chrono::milliseconds PREVIEW_POLL_INTERVAL{120};
inline constexpr std::string_view PREVIEW_FAILED_PREFIX = "Couldn't download preview: ";
inline constexpr std::string_view PREVIEW_ENDED = "Preview download ended unexpectedly.";
inline constexpr std::string_view CONNECT_ENDED = "Sign-in ended unexpectedly.";

// The providers the add-target dialog offers, in its order (Google Drive is not offered; a
// stored Google Drive account still works everywhere).
inline constexpr CloudProvider OFFERED_PROVIDERS[] = {CloudProvider::ICloud, CloudProvider::Dropbox,
                                                     CloudProvider::OneDrive};

using SignIn = std::function<utils::Result<CloudAccount, std::string>(CloudProvider)>;
using Download = std::function<utils::Result<std::string, std::string>(
    const CloudAccount&, const std::string& remote_ref, const std::string& file_name)>;

// The seams of the cloud actions; the defaults (empty) are the real services.
struct CloudActionHooks {
    // Empty: auth::connect against the cloud scan's endpoints with client_ids, showing the
    // authorization address through open_url.
    SignIn sign_in;
    cloud::auth::ClientIds client_ids = cloud::auth::build_client_ids();
    // Stores a new account. Empty: accounts::save_updated_token (the system's key store).
    std::function<void(const CloudAccount&)> store;
    // Writes the account list after a disconnection. Empty: accounts::save_accounts.
    std::function<void(const std::vector<CloudAccount>&)> save_list;
    // Opens a web address. Empty: platform::open_url.
    std::function<void(const std::string&)> open_url;
    // Empty: ops::download_to_temp against the cloud scan's endpoints.
    Download download;
    // Starts the sign-in and download threads. Empty: plain detached threads.
    scan_run::ThreadSpawner spawn;
};

// What the actions work on: the cloud scan context (state, cache, Ui, scan seams: a connected
// account is scanned with it) and the action seams.
struct CloudActionContext {
    cloud_scan_run::CloudScanContext scan;
    CloudActionHooks hooks = {};
    ScannerState& state() const { return scan.scan.state; }
    ui::Ui& ui() const { return scan.scan.ui; }
};

// "+ Dropbox", or "Connecting to Dropbox…" while a sign-in with that provider runs; in the
// current interface language.
std::string provider_button_text(const ScannerState& s, CloudProvider provider);

// One sign-in as its polling task sees it.
struct ConnectRun {
    CloudProvider provider;
    std::future<utils::Result<CloudAccount, std::string>> result;
};

// A provider button: connect_status = connecting(provider), redraw, the sign-in starts on its
// own thread and poll_connect is handed to the Ui. Each press starts an independent sign-in.
std::shared_ptr<ConnectRun> start_connect(CloudProvider provider, const CloudActionContext& ctx);

// One look at the sign-in. Success: the account is stored, replaces every account of the same
// identity in cloud_accounts (appended at the end), connect_status and add_target_open are
// cleared, and a cloud scan of it starts. Failure: connect_status = failed(text). Done then.
Poll poll_connect(ConnectRun& run, const CloudActionContext& ctx);
// What poll_connect does with a result.
void apply_connect_result(utils::Result<CloudAccount, std::string> result, const CloudActionContext& ctx);

// The close icon of an account card: opens the disconnect confirmation for it.
void ask_disconnect(ScannerState& s, const CloudAccount& account);
// The confirmation's "Disconnect": removes the pending account from cloud_accounts, saves the
// rest, and when its tree was shown returns the window to the empty state.
void confirm_disconnect(ScannerState& s, const CloudActionHooks& hooks);

// The account whose title equals scan_root (component-wise), if any: the account of the shown
// cloud tree.
std::optional<CloudAccount> shown_account(const ScannerState& s);

// What the popover of account's card offers: the page of the current folder when it is a
// folder of that provider's shown tree with a reference, else the provider's home page.
std::string account_menu_url(const ScannerState& s, const CloudAccount& account,
                             const cloud::http::Endpoints& endpoints = cloud::http::production_endpoints());
// A right click on account's card at (x, y): opens the popover with account_menu_url.
void open_account_menu(ScannerState& s, const CloudAccount& account, float x, float y,
                       const cloud::http::Endpoints& endpoints = cloud::http::production_endpoints());
// The popover's "View files online": opens its URL and closes it.
void view_files_online(ScannerState& s, const CloudActionHooks& hooks);

// Rescan while a cloud tree is shown: a new cloud scan of its account. Returns false (nothing
// started) when the shown tree is not a cloud drive or no stored account matches.
bool rescan_cloud(const CloudActionContext& ctx);

// A cloud preview: the account of the shown tree and the file's reference.
struct PreviewJob {
    CloudAccount account;
    std::string remote_ref;
    std::string file_name;
};
// The job for tree_path when it is a file of the shown cloud tree with a reference and its
// account is stored; none means the path is previewed as a local file.
std::optional<PreviewJob> cloud_preview_job(const ScannerState& s, const std::string& tree_path);

struct PreviewRun {
    std::future<utils::Result<std::string, std::string>> result;
    std::function<void(const std::string& local_path)> open;
};
// Starts the download on its own thread and hands poll_preview to the Ui; open is called with
// the local file once it is there.
std::shared_ptr<PreviewRun> start_preview(PreviewJob job, const CloudActionContext& ctx,
                                          std::function<void(const std::string&)> open);
// One look at the download: opens the window on the file, or sets the state's error to
// PREVIEW_FAILED_PREFIX + the text (PREVIEW_ENDED when the worker gave nothing).
Poll poll_preview(PreviewRun& run, const CloudActionContext& ctx);

}  // namespace kestrova::runs::connect_run
