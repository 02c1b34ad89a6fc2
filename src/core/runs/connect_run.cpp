#include "core/runs/connect_run.h"

#include <system_error>
#include <thread>
#include <utility>

#include "core/cloud/auth.h"
#include "core/cloud/ops.h"
#include "core/i18n/catalog.h"
#include "core/utils/paths.h"
#include "core/utils/utf8.h"
#include "platform/browser.h"

namespace kestrova::runs::connect_run {

namespace {

using cloud::accounts::account_title;
using cloud::accounts::provider_display_name;

// A failed start comes back as an error code in both branches: the std::thread constructor throws
// when no thread can be created, and that is caught here. The default thread is detached and never
// joined, so body must own everything it uses.
std::error_code spawn_plain(const scan_run::ThreadSpawner& spawn, std::function<void()> body) {
    if (spawn) return spawn(std::move(body));
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        return e.code();
    }
    return {};
}

const cloud::http::Endpoints& endpoints_of(const CloudActionContext& ctx) { return ctx.scan.hooks.endpoints; }

// The value a future holds once it is ready without waiting; none while it is not. A worker
// that ended without a value shows as a broken promise.
template <typename T>
std::optional<std::optional<T>> try_take(std::future<T>& f) {
    // A future is invalid once get() has taken its value, and calling wait_for on it would be
    // undefined. It is reported as ended without a value, so a poller stops instead of waiting
    // forever.
    if (!f.valid()) return std::optional<T>{};
    if (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    try {
        return std::optional<T>(f.get());
    } catch (const std::future_error&) {
        return std::optional<T>{};
    }
}

}  // namespace

std::string provider_button_text(const ScannerState& s, CloudProvider provider) {
    const std::string name(provider_display_name(provider));
    if (s.connect_status) {
        if (const auto* c = std::get_if<models::state::Connecting>(&*s.connect_status);
            c && c->provider == provider) {
            return i18n::translate("disk_picker.connecting", {{"provider", name}});
        }
    }
    return i18n::translate("disk_picker.connect", {{"provider", name}});
}

std::shared_ptr<ConnectRun> start_connect(CloudProvider provider, const CloudActionContext& ctx) {
    ctx.state().connect_status = models::state::Connecting{provider};
    ctx.ui().redraw();

    auto run = std::make_shared<ConnectRun>();
    run->provider = provider;
    // Held by shared_ptr because std::function needs a copyable callable and a promise can only be
    // moved. Once this function returns, the worker's body keeps the promise alive; if it goes
    // away without a value, the future breaks and poll_connect reports CONNECT_ENDED.
    auto sender = std::make_shared<std::promise<utils::Result<CloudAccount, std::string>>>();
    run->result = sender->get_future();
    SignIn sign_in = ctx.hooks.sign_in;
    if (!sign_in) {
        // Endpoints, client ids and the open_url hook are captured by value, so the worker does
        // not reach back into ctx.
        sign_in = [endpoints = endpoints_of(ctx), ids = ctx.hooks.client_ids,
                   open = ctx.hooks.open_url](CloudProvider p) {
            cloud::auth::SignInOptions options;
            options.client_ids = ids;
            if (open) options.open_browser = open;
            return cloud::auth::connect(p, endpoints, options);
        };
    }
    auto body = [sign_in = std::move(sign_in), provider, sender] { sender->set_value(sign_in(provider)); };
    if (std::error_code e = spawn_plain(ctx.hooks.spawn, std::move(body))) {
        // The failure is applied at once and no polling is registered, so connect_status does not
        // stay at Connecting.
        apply_connect_result(utils::err("failed to start the sign-in: " + e.message()), ctx);
        return run;
    }
    // The task's copy of run keeps the future alive even when the caller drops the returned
    // pointer.
    ui::poll_every(ctx.ui(), CONNECT_POLL_INTERVAL, [run, ctx] { return poll_connect(*run, ctx); });
    return run;
}

Poll poll_connect(ConnectRun& run, const CloudActionContext& ctx) {
    auto taken = try_take(run.result);
    if (!taken) return Poll::Pending;
    // Two layers: the outer optional says the sign-in is over, the inner one whether it left a
    // result, which may itself be an error.
    if (!*taken) {
        apply_connect_result(utils::err(std::string(CONNECT_ENDED)), ctx);
    } else {
        apply_connect_result(std::move(**taken), ctx);
    }
    return Poll::Done;
}

void apply_connect_result(utils::Result<CloudAccount, std::string> result, const CloudActionContext& ctx) {
    ScannerState& s = ctx.state();
    // A failure changes only connect_status; the account list and add_target_open stay as they
    // were.
    if (!result.ok()) {
        s.connect_status = models::state::ConnectFailed{result.error()};
        ctx.ui().redraw();
        return;
    }
    const CloudAccount account = std::move(result).value();
    if (ctx.hooks.store) {
        ctx.hooks.store(account);
    } else {
        cloud::accounts::save_updated_token(account);
    }
    // Erasing before appending keeps one entry per identity. With accounts [A, B], signing in to A
    // again gives [B, A], the new A carrying the fresh sign-in.
    std::erase_if(s.cloud_accounts,
                  [&](const CloudAccount& a) { return cloud::accounts::same_account(a, account); });
    s.cloud_accounts.push_back(account);
    s.connect_status.reset();
    s.add_target_open = false;
    ctx.ui().redraw();
    cloud_scan_run::spawn_cloud_scan(account, ctx.scan);
}

void ask_disconnect(ScannerState& s, const CloudAccount& account) {
    s.pending_disconnect =
        models::state::PendingDisconnect{std::string(provider_display_name(account.provider)), account.display_name};
}

void confirm_disconnect(ScannerState& s, const CloudActionHooks& hooks) {
    if (!s.pending_disconnect) return;
    const models::state::PendingDisconnect pending = *s.pending_disconnect;
    s.pending_disconnect.reset();
    std::optional<std::string> removed_title;
    std::erase_if(s.cloud_accounts, [&](const CloudAccount& a) {
        const bool gone = provider_display_name(a.provider) == pending.provider && a.display_name == pending.display_name;
        if (gone) removed_title = account_title(a);
        return gone;
    });
    if (hooks.save_list) {
        hooks.save_list(s.cloud_accounts);
    } else {
        cloud::accounts::save_accounts(s.cloud_accounts);
    }
    if (removed_title && s.scan_root && utils::paths_equal(*s.scan_root, *removed_title)) {
        // Everything that belongs to the drive's tree goes with it: its paths are the
        // provider's, and nothing may be left for a later batch to hand to the local removal.
        s.arena.reset();
        s.other_arena.reset();
        s.scan_root.reset();
        s.current_path.reset();
        s.drive_kind.reset();
        s.cloud_refs.clear();
        s.reclaim_queue.clear();
        s.confirm_queue_delete = false;
        s.selected_path.reset();
        s.hover.reset();
        s.cleanup_matches.clear();
        s.dup_groups = std::make_shared<const std::vector<models::dedup::DuplicateGroup>>();
        s.dedup_done = false;
        s.scanned_at.reset();
    }
}

// Returns a copy, so the caller's account does not depend on later changes to cloud_accounts.
std::optional<CloudAccount> shown_account(const ScannerState& s) {
    if (!s.scan_root) return std::nullopt;
    for (const CloudAccount& a : s.cloud_accounts) {
        if (utils::paths_equal(account_title(a), *s.scan_root)) return a;
    }
    return std::nullopt;
}

namespace {

// The reference of path in the shown tree's map, paths compared component-wise.
std::optional<std::string> ref_of(const ScannerState& s, const std::string& path) {
    // The exact lookup is tried first; only a miss pays for the walk over the whole map, which
    // finds keys that spell the same path differently.
    if (auto it = s.cloud_refs.find(path); it != s.cloud_refs.end()) return it->second;
    for (const auto& [p, ref] : s.cloud_refs) {
        if (utils::paths_equal(p, path)) return ref;
    }
    return std::nullopt;
}

bool shows_cloud_of(const ScannerState& s, std::string_view provider) {
    if (!s.drive_kind) return false;
    const auto* c = s.drive_kind->cloud();
    return c && c->provider == provider;
}

}  // namespace

std::string account_menu_url(const ScannerState& s, const CloudAccount& account,
                             const cloud::http::Endpoints& endpoints) {
    std::string ref;
    // Without a shown tree of this provider, a current folder or a reference for it, ref stays
    // empty.
    if (shows_cloud_of(s, provider_display_name(account.provider)) && s.current_path) {
        ref = ref_of(s, *s.current_path).value_or("");
    }
    return cloud::ops::folder_web_url(account.provider, ref, endpoints);
}

void open_account_menu(ScannerState& s, const CloudAccount& account, float x, float y,
                       const cloud::http::Endpoints& endpoints) {
    // The address is worked out when the popover opens; moving to another folder afterwards does
    // not change it.
    s.account_menu = models::state::AccountMenu{account_menu_url(s, account, endpoints), x, y};
}

void view_files_online(ScannerState& s, const CloudActionHooks& hooks) {
    if (!s.account_menu) return;
    // Copied because resetting account_menu destroys the string it holds.
    const std::string url = s.account_menu->url;
    s.account_menu.reset();
    if (hooks.open_url) {
        hooks.open_url(url);
    } else {
        platform::open_url(url);
    }
}

bool rescan_cloud(const CloudActionContext& ctx) {
    const ScannerState& s = ctx.state();
    if (!s.drive_kind || !s.drive_kind->cloud()) return false;
    const std::optional<CloudAccount> account = shown_account(s);
    if (!account) return false;
    cloud_scan_run::spawn_cloud_scan(*account, ctx.scan);
    return true;
}

std::optional<PreviewJob> cloud_preview_job(const ScannerState& s, const std::string& tree_path) {
    if (!s.drive_kind || !s.drive_kind->cloud()) return std::nullopt;
    std::optional<std::string> ref = ref_of(s, tree_path);
    if (!ref) return std::nullopt;
    std::optional<CloudAccount> account = shown_account(s);
    if (!account) return std::nullopt;
    const auto name = utils::file_name(tree_path);
    // Only the reference and the account are required; a path without a file name still gives a
    // job, with an empty name.
    return PreviewJob{std::move(*account), std::move(*ref), name ? utils::to_utf8_lossy(*name) : std::string()};
}

std::shared_ptr<PreviewRun> start_preview(PreviewJob job, const CloudActionContext& ctx,
                                          std::function<void(const std::string&)> open) {
    auto run = std::make_shared<PreviewRun>();
    run->open = std::move(open);
    auto sender = std::make_shared<std::promise<utils::Result<std::string, std::string>>>();
    run->result = sender->get_future();
    Download download = ctx.hooks.download;
    if (!download) {
        download = [endpoints = endpoints_of(ctx)](const CloudAccount& a, const std::string& ref,
                                                   const std::string& name) {
            return cloud::ops::download_to_temp(a, ref, name, endpoints);
        };
    }
    auto body = [download = std::move(download), job = std::move(job), sender] {
        sender->set_value(download(job.account, job.remote_ref, job.file_name));
    };
    if (std::error_code e = spawn_plain(ctx.hooks.spawn, std::move(body))) {
        // No thread: the request fails like a download would.
        sender->set_value(utils::err("failed to start the download: " + e.message()));
    }
    ui::poll_every(ctx.ui(), PREVIEW_POLL_INTERVAL, [run, ctx] { return poll_preview(*run, ctx); });
    return run;
}

Poll poll_preview(PreviewRun& run, const CloudActionContext& ctx) {
    auto taken = try_take(run.result);
    if (!taken) return Poll::Pending;
    // Success only hands the local path to open; the state is left alone and no redraw is asked
    // for here.
    if (*taken && (*taken)->ok()) {
        if (run.open) run.open((*taken)->value());
        return Poll::Done;
    }
    ctx.state().error = *taken ? std::string(PREVIEW_FAILED_PREFIX) + (*taken)->error() : std::string(PREVIEW_ENDED);
    ctx.ui().redraw();
    return Poll::Done;
}

}  // namespace kestrova::runs::connect_run
