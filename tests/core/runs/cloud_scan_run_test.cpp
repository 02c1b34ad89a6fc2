/*
 * Runs cloud scans against scripted hooks and checks what reaches the window's state and the scan
 * cache. spawn_cloud_scan marks the state as scanning and starts a worker, which renews the token
 * if needed, lists the drive and builds a tree; poll_cloud_scan then carries progress and the
 * result to the state, on the test's thread. The hooks run on the worker, so what they record is
 * shared and locked. A run may change the shown state only while it is still the current scan, but
 * a finished tree is cached either way.
 */
#include "core/runs/cloud_scan_run.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/recording_ui.h"
#include "support/temp_tree.h"

namespace kestrova::runs::cloud_scan_run {
namespace {

using namespace std::chrono_literals;
using cloud::accounts::CloudProvider;
using cloud::providers::CloudItem;
using cloud::providers::ListingProgress;
using cloud::providers::ListingResult;
using models::state::ScannerState;
using utils::disks::DriveKind;

// The fixed clock of the tests, in seconds, so expiry times can be written as offsets from it.
constexpr uint64_t NOW = 1'000'000;
// The provider's name with the account's display name in brackets. It serves both as the scan root
// and as the cache key.
constexpr const char* TITLE = "Dropbox (ann@example.com)";

// The token starts as "old" and the renewal hook sets "fresh", so a check can tell which one was
// used.
CloudAccount dropbox_account(std::optional<uint64_t> expires_at, std::optional<std::string> refresh = "R") {
    return CloudAccount{CloudProvider::Dropbox, "ann@example.com", "old", std::move(refresh), expires_at};
}

// The items form a tree through parent_id. The two files share a hash and a size, so they make one
// duplicate group, and together they give the root 20 bytes. The root item has no remote_ref, so
// only three items yield references.
std::vector<CloudItem> drive_items() {
    return {
        CloudItem{.id = "dbx_root", .name = "Dropbox", .is_dir = true},
        CloudItem{.id = "d", .name = "Docs", .remote_ref = "/docs", .parent_id = "dbx_root", .is_dir = true},
        CloudItem{.id = "a", .name = "a.txt", .remote_ref = "/docs/a.txt", .parent_id = "d", .content_hash = "h", .size = 10},
        CloudItem{.id = "b", .name = "b.txt", .remote_ref = "/b.txt", .parent_id = "dbx_root", .content_hash = "h", .size = 10},
    };
}

// What the worker's hooks saw; shared with the hooks, which may outlive a failed test.
struct Calls {
    // Guards the fields below, which the worker's hooks write and the test reads.
    std::mutex mu;
    int renewals = 0;
    std::vector<CloudAccount> stored;
    std::vector<std::string> listed_with;  // the access token each listing used
    std::string thread_name;

    // The hooks keep one Calls object for the whole test, so a test that loops over cases must
    // clear it before each.
    void reset() {
        std::lock_guard lock(mu);
        renewals = 0;
        stored.clear();
        listed_with.clear();
    }
};

// A gate a hook waits at until the test opens it.
struct Gate {
    // If a test leaves early without opening the gate, destroying the promise also makes the
    // future ready, so a waiting worker is released. It is declared before f, whose initialiser
    // needs it.
    std::shared_ptr<std::promise<void>> p = std::make_shared<std::promise<void>>();
    // Hooks copy this future and not the Gate, so they can go on waiting after the test's Gate is
    // gone.
    std::shared_future<void> f = p->get_future().share();
    // May be called once per gate; a second set_value throws.
    void open() { p->set_value(); }
};

// Supplies hooks that succeed without a network, which tests replace before spawning a run. Each
// default hook captures the shared Calls by value and not the fixture.
class CloudScanRunTest : public ::testing::Test {
  protected:
    CloudScanRunTest() {
        scan_hooks.save = [](auto&&...) { ADD_FAILURE() << "a cloud tree is never saved to disk"; };
        scan_hooks.find_cleanup = nullptr;
        hooks.now = [] { return NOW; };
        // The renewal edits the account it is given; nullopt means success and a string is the
        // reason for failure. The new expiry lies an hour ahead.
        hooks.renew = [c = calls](CloudAccount& a) -> std::optional<std::string> {
            std::lock_guard lock(c->mu);
            ++c->renewals;
            a.access_token = "fresh";
            a.expires_at = NOW + 3600;
            return std::nullopt;
        };
        hooks.store = [c = calls](const CloudAccount& a) {
            std::lock_guard lock(c->mu);
            c->stored.push_back(a);
        };
        // Reports four items and returns four, so the count shown and the size of the listing
        // agree.
        hooks.list = [c = calls](const CloudAccount& a, const ListingProgress& progress) -> ListingResult {
            char buf[16] = {};
            // 16 bytes is the Linux limit for a thread name, the closing null included.
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            std::lock_guard lock(c->mu);
            c->thread_name = buf;
            c->listed_with.push_back(a.access_token);
            progress(4);
            return drive_items();
        };
    }

    CloudScanContext ctx() { return CloudScanContext{scan_run::ScanContext{state, cache, ui, scan_hooks}, hooks}; }

    // Calls the step until the run is done; bounded so that a broken run fails, not hangs.
    void drive(CloudScanRun& run) {
        const CloudScanContext c = ctx();
        // At 1 ms a round this gives up after ten minutes or a little more. The sleep lets the
        // worker move on between steps.
        for (int i = 0; i < 600000; ++i) {
            if (poll_cloud_scan(run, c) == Poll::Done) return;
            std::this_thread::sleep_for(1ms);
        }
        // FAIL returns from drive() only; the test continues with its checks.
        FAIL() << "the cloud scan never finished";
    }

    ScannerState state{models::settings::AppSettings{}, {}, {}, true};
    models::cache::ScanCache cache;
    testing::RecordingUi ui;
    scan_run::ScanHooks scan_hooks;
    CloudScanHooks hooks;
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
};

TEST_F(CloudScanRunTest, AListedDriveBecomesTheShownTreeWithItsReferencesAndDuplicates) {
    // An old reference that must be gone from the exact comparison below.
    state.cloud_refs = {{"stale", "x"}};
    // The checks right after this call run before any step, so the state must be prepared by the
    // spawn itself.
    const auto run = spawn_cloud_scan(dropbox_account(NOW + 3600), ctx());
    EXPECT_TRUE(state.scanning);
    EXPECT_EQ(state.scan_root, TITLE);
    EXPECT_EQ(state.drive_kind, DriveKind(DriveKind::Cloud{"Dropbox"}));
    drive(*run);

    ASSERT_NE(state.arena, nullptr) << state.error.value_or("");
    EXPECT_FALSE(state.scanning);
    EXPECT_FALSE(state.error);
    EXPECT_FALSE(state.status);
    EXPECT_EQ(state.arena->root_path, "/cloud/ann@example.com");
    // The unary plus hands EXPECT_EQ a plain copy, since the macro binds its arguments by
    // reference.
    EXPECT_EQ(+state.arena->nodes[state.arena->root].size, 20u);
    // Keys are paths in the built tree and values are the provider's own references. The root has
    // none and is left out.
    EXPECT_EQ(state.cloud_refs, (cloud::scanner::CloudRefs{{"/cloud/ann@example.com/Docs", "/docs"},
                                                          {"/cloud/ann@example.com/Docs/a.txt", "/docs/a.txt"},
                                                          {"/cloud/ann@example.com/b.txt", "/b.txt"}}));
    ASSERT_EQ(state.cloud_dup_groups.size(), 1u);
    EXPECT_EQ(state.cloud_dup_groups[0].paths.size(), 2u);
    EXPECT_TRUE(state.chart_transition_at);
    const auto* cached = cache.lookup(TITLE);
    ASSERT_NE(cached, nullptr);
    // The cache and the state share one tree object, not two equal ones.
    EXPECT_EQ(cached->arena, state.arena);
    EXPECT_EQ(calls->thread_name, "kestrova-cloud-");  // the system keeps 15 bytes of the name
}

// The limit is inclusive: an expiry 60 seconds ahead is renewed, one 61 seconds ahead is not. An
// account without an expiry and an iCloud Drive account are never renewed, the latter even when
// expired.
TEST_F(CloudScanRunTest, TheTokenIsRenewedWhenItExpiresWithinAMinute) {
    const struct {
        const char* name;
        CloudProvider provider;
        std::optional<uint64_t> expires_at;
        bool renewed;
    } cases[] = {
        {"in 30 s", CloudProvider::Dropbox, NOW + 30, true},
        {"in 2 min", CloudProvider::Dropbox, NOW + 120, false},
        {"in exactly 60 s", CloudProvider::OneDrive, NOW + 60, true},
        {"in 61 s", CloudProvider::GoogleDrive, NOW + 61, false},
        {"expired", CloudProvider::OneDrive, NOW - 10, true},
        {"no expiry", CloudProvider::Dropbox, std::nullopt, false},
        {"iCloud Drive, expired", CloudProvider::ICloud, NOW - 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls->reset();
        CloudAccount account = dropbox_account(c.expires_at);
        account.provider = c.provider;
        // Same provider and expiry but another display name, so updating accounts by provider
        // alone would wrongly change this one too.
        const CloudAccount other{c.provider, "someone else", "other", "R", c.expires_at};
        state.cloud_accounts = {account, other};
        const auto run = spawn_cloud_scan(account, ctx());
        drive(*run);
        ASSERT_NE(state.arena, nullptr) << state.error.value_or("");
        // The window's list takes the renewed token; other accounts keep theirs.
        EXPECT_EQ(state.cloud_accounts[0].access_token, c.renewed ? "fresh" : "old");
        EXPECT_EQ(state.cloud_accounts[1], other);
        std::lock_guard lock(calls->mu);
        EXPECT_EQ(calls->renewals, c.renewed ? 1 : 0);
        // Exactly one listing, and it must already use the renewed token: the renewal comes first.
        EXPECT_EQ(calls->listed_with, std::vector<std::string>{c.renewed ? "fresh" : "old"});
        if (c.renewed) {
            ASSERT_EQ(calls->stored.size(), 1u);
            EXPECT_EQ(calls->stored[0].access_token, "fresh");  // the renewed copy is stored
            EXPECT_EQ(calls->stored[0].display_name, account.display_name);
        } else {
            EXPECT_TRUE(calls->stored.empty());
        }
    }
}

// A failed renewal stops the run before anything is stored or listed, and its text becomes the
// scan's error behind a prefix with an empty path.
TEST_F(CloudScanRunTest, AFailedRenewalFailsTheScanWithItsText) {
    const struct {
        const char* name;
        bool hook;  // a renewal function is set
        std::optional<std::string> refresh_token;
        const char* error;
    } cases[] = {
        {"the sign-in's renewal, no refresh token", false, std::nullopt, "I/O error at : No refresh token available"},
        {"the renewal fails", true, "R", "I/O error at : HTTP 400: invalid_grant"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls->reset();
        if (c.hook) {
            hooks.renew = [](CloudAccount&) -> std::optional<std::string> { return "HTTP 400: invalid_grant"; };
        } else {
            // Without a hook the provider's own renewal runs, and it fails here because the
            // account has no refresh token.
            hooks.renew = nullptr;
        }
        // Leftovers of an earlier cloud tree, which must be cleared even though this scan brings
        // nothing to replace them.
        state.cloud_refs = {{"stale", "x"}};
        state.cloud_dup_groups = {models::dedup::DuplicateGroup{}};
        const auto run = spawn_cloud_scan(dropbox_account(NOW - 1, c.refresh_token), ctx());
        drive(*run);
        EXPECT_EQ(state.error, c.error);
        EXPECT_EQ(state.arena, nullptr);
        EXPECT_FALSE(state.scanning);
        EXPECT_TRUE(state.cloud_refs.empty());
        EXPECT_TRUE(state.cloud_dup_groups.empty());
        std::lock_guard lock(calls->mu);
        EXPECT_TRUE(calls->stored.empty());
        EXPECT_TRUE(calls->listed_with.empty());
    }
}

// With no expiry the renewal is skipped, so the error can only come from the listing.
TEST_F(CloudScanRunTest, AListingFailureIsTheScansError) {
    hooks.list = [](const CloudAccount&, const ListingProgress&) -> ListingResult {
        return utils::err(std::string("HTTP 401: expired"));
    };
    const auto run = spawn_cloud_scan(dropbox_account(std::nullopt), ctx());
    drive(*run);
    EXPECT_EQ(state.error, "I/O error at : HTTP 401: expired");
    // A failed scan leaves no entry behind, so a later lookup cannot return a tree for it.
    EXPECT_EQ(cache.lookup(TITLE), nullptr);
}

// While the run is shown, each waiting step brings the worker's phase and count to the state.
TEST_F(CloudScanRunTest, WaitingStepsShowThePhaseAndTheItemCount) {
    // One gate holds the worker in the renewal and the other in the listing, so each phase can be
    // observed without a race.
    Gate renewing, listing;
    hooks.renew = [g = renewing.f](CloudAccount&) -> std::optional<std::string> {
        g.wait();
        return std::nullopt;
    };
    // Signals that the count has been reported. Without this wait the second poll could still see
    // the first phase.
    auto reported = std::make_shared<std::promise<void>>();
    hooks.list = [g = listing.f, reported](const CloudAccount&, const ListingProgress& progress) -> ListingResult {
        progress(3);
        reported->set_value();
        g.wait();
        return drive_items();
    };
    // An expiry at NOW lies within the minute, so the renewal hook is certain to run and stop at
    // its gate.
    const auto run = spawn_cloud_scan(dropbox_account(NOW), ctx());
    const int redraws = ui.redraws;
    EXPECT_EQ(poll_cloud_scan(*run, ctx()), Poll::Pending);
    EXPECT_EQ(state.status, "Connecting…");
    EXPECT_EQ(state.cloud_progress, 0u);
    // One waiting step asks for exactly one redraw.
    EXPECT_EQ(ui.redraws, redraws + 1);

    renewing.open();
    reported->get_future().wait();
    EXPECT_EQ(poll_cloud_scan(*run, ctx()), Poll::Pending);
    EXPECT_EQ(state.status, "Fetching file list…");
    EXPECT_EQ(state.cloud_progress, 3u);

    listing.open();
    drive(*run);
    ASSERT_NE(state.arena, nullptr);
    EXPECT_FALSE(state.status);
    // Building reports nodes, never more than the items listed.
    EXPECT_EQ(run->shared->progress.load(), 4u);
}

// A volume scan started while the cloud scan lists: the cloud run's progress no longer shows,
// and its tree only goes into the cache.
TEST_F(CloudScanRunTest, ANewerScanLeavesTheLateResultUnshown) {
    Gate listing;
    hooks.list = [g = listing.f](const CloudAccount&, const ListingProgress& progress) -> ListingResult {
        progress(2);
        g.wait();
        return drive_items();
    };
    const auto run = spawn_cloud_scan(dropbox_account(std::nullopt), ctx());
    // Takes over the state as a newer scan would, while the cloud worker is still held in its
    // listing.
    scan_run::begin_scan(state, "/media/usb", DriveKind::Local{});
    // Markers for the newer scan's state: the late cloud result must not replace the references or
    // the duplicate groups.
    state.cloud_refs = {{"/cloud/old/x", "keep"}};
    state.cloud_dup_groups = {models::dedup::DuplicateGroup{.size = 7}};
    const int redraws = ui.redraws;

    // The step still reports Pending, but status, count and redraws stay as they were because the
    // run is no longer the shown one.
    EXPECT_EQ(poll_cloud_scan(*run, ctx()), Poll::Pending);
    EXPECT_FALSE(state.status);
    EXPECT_EQ(state.cloud_progress, 0u);
    EXPECT_EQ(ui.redraws, redraws);

    listing.open();
    drive(*run);
    // No tree was shown before and the newer scan has not finished, so an arena here could only
    // come from the late result.
    EXPECT_EQ(state.arena, nullptr);
    EXPECT_TRUE(state.scanning);
    EXPECT_EQ(state.scan_root, "/media/usb");
    EXPECT_FALSE(state.chart_transition_at);
    EXPECT_EQ(state.cloud_refs, (cloud::scanner::CloudRefs{{"/cloud/old/x", "keep"}}));
    ASSERT_EQ(state.cloud_dup_groups.size(), 1u);
    EXPECT_EQ(state.cloud_dup_groups[0].size, 7u);
    // The work is not lost: the finished tree can still be opened from the cache.
    EXPECT_NE(cache.lookup(TITLE), nullptr);
}

// An exception in the listing must not take the process down. The run ends with a general message
// if it is the shown one, and silently if a newer scan has replaced it.
TEST_F(CloudScanRunTest, AWorkerThatDiesEndsOnlyItsOwnScan) {
    hooks.list = [](const CloudAccount&, const ListingProgress&) -> ListingResult {
        throw std::runtime_error("listing blew up");
    };
    const auto run = spawn_cloud_scan(dropbox_account(std::nullopt), ctx());
    drive(*run);
    EXPECT_EQ(state.error, "Cloud scan ended unexpectedly.");
    EXPECT_FALSE(state.scanning);

    const auto second = spawn_cloud_scan(dropbox_account(std::nullopt), ctx());
    // Begun before the first step of the second run, so its failure is always found after the
    // state has moved on.
    scan_run::begin_scan(state, "/home", DriveKind::Local{});
    drive(*second);
    EXPECT_FALSE(state.error);
    EXPECT_TRUE(state.scanning);
}

// The body is dropped unrun, so no worker will ever answer. The failure must be ready at the first
// step, or the run would wait forever.
TEST_F(CloudScanRunTest, AThreadThatCannotStartFailsTheScan) {
    hooks.spawn = [](std::function<void()>) { return std::make_error_code(std::errc::resource_unavailable_try_again); };
    const auto run = spawn_cloud_scan(dropbox_account(std::nullopt), ctx());
    EXPECT_EQ(poll_cloud_scan(*run, ctx()), Poll::Done);
    // The reason is taken from the system's own message for EAGAIN, so the check does not depend
    // on its exact wording.
    EXPECT_EQ(state.error, "I/O error at : failed to spawn cloud-scan thread: " +
                               std::generic_category().message(EAGAIN));
    EXPECT_FALSE(state.scanning);
}

// No direct polling here: the spawn itself must have scheduled the steps. The first has no delay
// and each later one waits the poll interval.
TEST_F(CloudScanRunTest, TheUiDrivesTheStepEvery150Milliseconds) {
    const auto run = spawn_cloud_scan(dropbox_account(std::nullopt), ctx());
    for (int i = 0; i < 600000 && ui.pending() > 0; ++i) {
        ui.run_scheduled();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(state.arena, nullptr);
    const auto delays = ui.delays();
    ASSERT_FALSE(delays.empty());
    EXPECT_EQ(delays.front(), 0ms);
    for (size_t i = 1; i < delays.size(); ++i) EXPECT_EQ(delays[i], CLOUD_SCAN_POLL_INTERVAL);
}

// The real listing of the provider: iCloud Drive's folder under a temporary home.
TEST_F(CloudScanRunTest, WithoutAListingHookTheProvidersListingRuns) {
    testing::TempDir home;
    home.mkdir("CloudStorage");
    home.mkdir("CloudStorage/iCloudDrive");
    home.file("CloudStorage/iCloudDrive/notes.txt", 12);
    const char* old = std::getenv("HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    const std::string saved = old ? old : "";
    // Must come before the spawn, as the worker looks for the drive's folder under HOME.
    setenv("HOME", home.path().c_str(), 1);
    hooks.list = nullptr;
    const CloudAccount icloud{CloudProvider::ICloud, "iCloud Drive", "local", std::nullopt, std::nullopt};
    const auto run = spawn_cloud_scan(icloud, ctx());
    // The run has to end before HOME is put back, or the worker could look in the real home.
    drive(*run);
    // An unset HOME is unset again instead of becoming an empty string. This happens before the
    // assertions, so a failed one cannot leave the temporary home in place for later tests.
    if (old) {
        setenv("HOME", saved.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    ASSERT_NE(state.arena, nullptr) << state.error.value_or("");
    EXPECT_EQ(state.scan_root, "iCloud Drive (iCloud Drive)");
    EXPECT_EQ(+state.arena->nodes[state.arena->root].size, 12u);
    // For iCloud Drive the reference is the file's real path on disk. at() throws if the entry is
    // missing, where operator[] would quietly add an empty one.
    EXPECT_EQ(state.cloud_refs.at("/cloud/iCloud Drive/notes.txt"),
              home.path() + "/CloudStorage/iCloudDrive/notes.txt");
}

}  // namespace
}  // namespace kestrova::runs::cloud_scan_run
