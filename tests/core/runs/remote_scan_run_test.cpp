/*
 * Drives start_remote_scan, cancel_remote_scan and rescan_remote against a fake remote scanner and
 * checks what each run leaves in the shared ScannerState. The fake blocks until the test releases
 * it or the run is cancelled, so a test can look at the state while a scan is under way. Progress
 * and results reach the state when the recording UI's scheduled tasks run, so a test has to keep
 * running them until scanning is false. Remembered targets are written to a temporary settings
 * folder and read back from there.
 */
#include "core/runs/remote_scan_run.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/models/cache.h"
#include "core/models/reclaim_queue.h"
#include "core/runs/delete_run.h"
#include "core/runs/open_scan_run.h"
#include "support/arena_builder.h"
#include "support/recording_ui.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace kestrova::runs::remote_scan_run {
namespace {

using models::node::NodeArena;

// The sizes add up to 1000 (300 in docs/a.txt plus 700 in b.bin), which is the size the remembered
// card must carry.
NodeArena remote_tree(const std::string& root) {
    testing::ArenaBuilder b(root);
    const uint32_t docs = b.add(0, "docs", 0, true);
    b.add(docs, "a.txt", 300);
    b.add(0, "b.bin", 700);
    return std::move(b.arena);
}

// A remote side the test controls: it counts entries, then waits until released or cancelled.
struct FakeRemote {
    // The scanner holds this while it appends to requests and while it reads release and fail,
    // because it runs beside the test's thread.
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::string fail;  // the error to end with, when not empty
    std::vector<remote_scan::Request> requests;

    RemoteScanner scanner() {
        // The lambda captures this, so the FakeRemote has to outlive every scan that uses it.
        return [this](const remote_scan::Request& r, remote_scan::Progress& progress) -> remote_scan::ScanResult {
            {
                std::lock_guard lock(mu);
                requests.push_back(r);
            }
            progress.entries.store(41);
            // Cancelling sets an atomic flag and does not notify this condition variable, so the
            // wait wakes every 5 ms to look at it. A plain wait would leave a cancelled scan
            // blocked.
            std::unique_lock lock(mu);
            while (!release && !progress.cancel.load()) cv.wait_for(lock, std::chrono::milliseconds(5));
            // Cancellation is looked at before fail, so a cancelled scan ends with the cancel text
            // whatever error was prepared.
            if (progress.cancel.load()) return utils::err(std::string(remote_scan::CANCELLED_TEXT));
            if (!fail.empty()) return utils::err(fail);
            return models::ncdu_format::Imported{remote_tree(r.target.path), "kestrova", 1700000000};
        };
    }
    // release stays true afterwards: later scans on the same fake run straight through until a
    // test sets it back to false.
    void finish() {
        std::lock_guard lock(mu);
        release = true;
        cv.notify_all();
    }
};

class RemoteScanRunTest : public ::testing::Test {
protected:
    RemoteScanRunTest() : state(models::settings::AppSettings{}, {}, {}, true) {
        // Removes any value inherited from the environment, since an unusable one makes
        // start_remote_scan fail before the scanner is called.
        env.set("KESTROVA_SSH_COMMAND", std::nullopt);
        hooks.scan = fake.scanner();
        hooks.settings_dir = dir.path();
        // An empty optional stands for no askpass program; requests then carry Prompting::Never.
        hooks.askpass = std::optional<std::string>{};
    }
    scan_run::ScanContext ctx() { return {state, cache, ui, {}}; }
    // Polls until the run is over (or gave up).
    void settle() {
        for (int i = 0; i < 2000 && state.scanning; ++i) {
            ui.run_scheduled();
            if (state.scanning) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A fatal assertion returns from settle only, so the calling test still goes on to its own
        // checks.
        ASSERT_FALSE(state.scanning);
    }
    // Polls until the fake saw the scan begin.
    void wait_started(size_t n = 1) {
        // requests grows across scans, so a test that waits for a later scan must pass a larger n
        // or clear the list first. Running out of rounds is not reported here; the caller's
        // assertions have to notice it.
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(fake.mu);
                if (fake.requests.size() >= n) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One round of the scheduled tasks lets the run carry the scanner's entry count into the
        // status text.
        ui.run_scheduled();
    }

    testing::ScopedEnv env;
    models::state::ScannerState state;
    models::cache::ScanCache cache;
    testing::RecordingUi ui;
    testing::TempDir dir;
    FakeRemote fake;
    RemoteHooks hooks;
    const remote::target::Target target{"alice", "nas", std::nullopt, "/srv"};
};

TEST_F(RemoteScanRunTest, ShowsTheRemoteTreeAsASnapshotAndRemembersItsCard) {
    // Left from an earlier local tree; it must be gone once the remote tree is shown.
    state.reclaim_queue = {{"/home/me/old", 5}};
    start_remote_scan(ctx(), target, hooks);
    // These fields are set by the start call itself, before any scheduled task has run.
    EXPECT_TRUE(state.scanning);
    EXPECT_EQ(state.snapshot_source, "alice@nas:/srv");
    ASSERT_TRUE(state.remote);
    EXPECT_EQ(state.remote->host, "alice@nas");
    EXPECT_EQ(state.status, "Connecting to alice@nas…");
    wait_started();
    EXPECT_EQ(state.status, "Receiving from alice@nas: 41 entries");
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0].prompting, remote::target::Prompting::Never);
    EXPECT_EQ(fake.requests[0].target, target);
    fake.finish();
    settle();
    ASSERT_TRUE(state.arena);
    EXPECT_FALSE(state.error);
    EXPECT_EQ(state.scan_root, "/srv");
    EXPECT_EQ(state.snapshot_source, "alice@nas:/srv");
    ASSERT_TRUE(state.remote);
    EXPECT_EQ(state.remote->target, "alice@nas:/srv");
    EXPECT_FALSE(state.remote_progress);
    EXPECT_TRUE(state.reclaim_queue.empty());
    // Nothing acts on its paths here.
    EXPECT_FALSE(models::reclaim_queue::add_one(state, "/srv/b.bin", 700));
    // Although the tree is shown as a snapshot, a rescan is offered, because its target is known
    // and can be scanned again.
    EXPECT_TRUE(open_scan_run::rescan_offered(state));
    ASSERT_EQ(state.settings.remote_targets.size(), 1u);
    EXPECT_EQ(state.settings.remote_targets[0].target, "alice@nas:/srv");
    EXPECT_EQ(state.settings.remote_targets[0].size, 1000u);
    // Saved: a new start reads the card back.
    EXPECT_EQ(models::settings::load_settings(dir.path()).remote_targets, state.settings.remote_targets);
}

// Each whole remote tree goes to the history under the target's ssh:// form, at the time the
// window shows for it and under its basis; a failed or cancelled scan, or history turned off,
// records nothing.
TEST_F(RemoteScanRunTest, AWholeTreeIsRecordedUnderItsTarget) {
    struct Recorded {
        std::shared_ptr<const NodeArena> tree;
        std::string root;
        uint64_t seconds;
        SizeBasis basis;
    };
    std::vector<Recorded> recorded;
    scan_run::ScanContext c = ctx();
    c.hooks.record = [&](std::shared_ptr<const NodeArena> tree, std::string root, uint64_t seconds, SizeBasis basis) {
        recorded.push_back({std::move(tree), std::move(root), seconds, basis});
    };
    const remote::target::Target ported{"alice", "nas", 2222, "/srv/"};
    struct Case {
        std::string name;
        remote::target::Target target;
        std::string fail;
        bool cancel = false;
        bool history = true;
        bool disk_usage = false;
        std::optional<std::string> root;  // what is recorded, if anything
    };
    const Case cases[] = {
        {"scp form", target, "", false, true, false, "ssh://alice@nas/srv"},
        {"with a port, on disk", ported, "", false, true, true, "ssh://alice@nas:2222/srv"},
        {"failed", target, "No such file or directory", false, true, false, std::nullopt},
        {"cancelled", target, "", true, true, false, std::nullopt},
        {"history off", target, "", false, false, false, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        recorded.clear();
        {
            std::lock_guard lock(fake.mu);
            // The previous case may have left release set, which would let this scan finish before
            // it could be cancelled. Clearing requests makes wait_started wait for this scan and
            // not for the last one.
            fake.release = false;
            fake.fail = k.fail;
            fake.requests.clear();
        }
        state.settings.history = k.history;
        state.settings.size_on_disk = k.disk_usage;
        ASSERT_NE(start_remote_scan(c, k.target, hooks), nullptr);
        wait_started();
        // The cancelled case never releases the fake, so the cancel flag alone has to end its
        // wait.
        if (k.cancel) {
            EXPECT_TRUE(cancel_remote_scan(state));
        } else {
            fake.finish();
        }
        settle();
        if (!k.root) {
            EXPECT_TRUE(recorded.empty());
            continue;
        }
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].root, *k.root);
        EXPECT_EQ(recorded[0].tree, state.arena);
        EXPECT_EQ(recorded[0].basis, k.disk_usage ? SizeBasis::OnDisk : SizeBasis::Apparent);
        ASSERT_TRUE(state.scanned_at);
        EXPECT_EQ(recorded[0].seconds,
                  uint64_t(std::chrono::duration_cast<std::chrono::seconds>(state.scanned_at->time_since_epoch()).count()));
    }
}

TEST_F(RemoteScanRunTest, CancelEndsTheScanAndPutsThePreviousTreeBack) {
    auto before = std::make_shared<const NodeArena>(remote_tree("/home/me"));
    state.arena = before;
    state.scan_root = "/home/me";
    state.current_path = "/home/me/docs";
    state.page = models::state::Page::Chart;
    state.reclaim_queue = {{"/home/me/docs/a.txt", 300}};
    start_remote_scan(ctx(), target, hooks);
    wait_started();
    ASSERT_TRUE(state.remote_progress);
    EXPECT_TRUE(cancel_remote_scan(state));
    settle();
    EXPECT_EQ(state.arena, before);
    EXPECT_EQ(state.scan_root, "/home/me");
    EXPECT_EQ(state.current_path, "/home/me/docs");
    EXPECT_FALSE(state.snapshot_source);
    EXPECT_FALSE(state.remote);
    // The scanner does return an error when cancelled, but its text must not reach the user.
    EXPECT_FALSE(state.error);
    EXPECT_FALSE(state.status);
    EXPECT_EQ(state.reclaim_queue.size(), 1u);
    EXPECT_TRUE(state.settings.remote_targets.empty());
    EXPECT_FALSE(cancel_remote_scan(state));
}

TEST_F(RemoteScanRunTest, AFailureShowsTheRemotesTextAndARefusedLoginTheKeyHint) {
    struct Case {
        std::string error;
        bool askpass;
        std::string shown;
    };
    const std::string hint = "\nSet up a key for alice@nas (ssh-keygen, then ssh-copy-id alice@nas)";
    const Case cases[] = {
        {"I/O error at /srv: No such file or directory (os error 2)", false,
         "I/O error at /srv: No such file or directory (os error 2)"},
        {"alice@nas: Permission denied (publickey).", false, "alice@nas: Permission denied (publickey)." + hint},
        {"alice@nas: Permission denied (publickey).", true, "alice@nas: Permission denied (publickey)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        fake.fail = c.error;
        // Set before the start, so the fake answers without waiting and settle alone is enough.
        fake.release = true;
        hooks.askpass = c.askpass ? std::optional<std::string>("/usr/bin/ssh-askpass") : std::nullopt;
        start_remote_scan(ctx(), target, hooks);
        settle();
        EXPECT_FALSE(state.arena);
        ASSERT_TRUE(state.error);
        EXPECT_EQ(state.error->substr(0, c.shown.size()), c.shown);
        // More than one extra character means the hint was added. That holds for the second case
        // alone: a refused login with no askpass program. The first is no refused login, and the
        // third could prompt.
        EXPECT_EQ(state.error->size() > c.error.size() + 1, !c.askpass && c.shown != c.error);
        EXPECT_EQ(fake.requests.back().prompting,
                  c.askpass ? remote::target::Prompting::Askpass : remote::target::Prompting::Never);
    }
    // The last case ran with an askpass program, so its request is the one that carries these
    // variables.
    const auto& askpass_env = fake.requests.back().extra_env;
    EXPECT_EQ(askpass_env, (std::vector<std::string>{"SSH_ASKPASS=/usr/bin/ssh-askpass", "SSH_ASKPASS_REQUIRE=prefer"}));
    EXPECT_TRUE(state.settings.remote_targets.empty());
}

TEST_F(RemoteScanRunTest, RescanRunsTheSameTargetAgain) {
    fake.release = true;
    // No user, a port, and a space and a percent sign in the path: the rescan must ask for exactly
    // the same target, with nothing lost or escaped on the way.
    start_remote_scan(ctx(), {"", "nas", 2222, "/a b%"}, hooks);
    settle();
    ASSERT_TRUE(state.arena);
    ASSERT_TRUE(rescan_remote(ctx(), hooks));
    settle();
    ASSERT_EQ(fake.requests.size(), 2u);
    EXPECT_EQ(fake.requests[1].target, (remote::target::Target{"", "nas", 2222, "/a b%"}));
    EXPECT_EQ(fake.requests[1].basis, SizeBasis::Apparent);
    // Sizes on disk, when the window shows them, are asked of the remote walk.
    state.settings.size_on_disk = true;
    ASSERT_TRUE(rescan_remote(ctx(), hooks));
    settle();
    ASSERT_EQ(fake.requests.size(), 3u);
    EXPECT_EQ(fake.requests[2].basis, SizeBasis::OnDisk);
    EXPECT_EQ(state.arena_basis, SizeBasis::OnDisk);
    // Three scans of one target leave a single card.
    EXPECT_EQ(state.settings.remote_targets.size(), 1u);
    // A local tree has no remote to scan again.
    scan_run::begin_scan(state, "/home", std::nullopt);
    // begin_scan marks the state as scanning but starts no run, so the flag is cleared by hand;
    // the refusal below then cannot be put down to a scan under way.
    state.scanning = false;
    EXPECT_FALSE(rescan_remote(ctx(), hooks));
}

TEST_F(RemoteScanRunTest, AScanStartedMeanwhileEndsTheRemoteOne) {
    start_remote_scan(ctx(), target, hooks);
    wait_started();
    // Keeps the progress object alive, as the state drops its own pointer when the remote run
    // ends.
    const auto progress = state.remote_progress;
    scan_run::begin_scan(state, "/home", std::nullopt);
    ui.run_scheduled();
    EXPECT_TRUE(progress->cancel.load());
    EXPECT_FALSE(state.remote_progress);
    EXPECT_EQ(state.scan_root, "/home");
    // The superseded run must not schedule another poll.
    EXPECT_EQ(ui.pending(), 0u);
}

TEST_F(RemoteScanRunTest, AnUnusableSshCommandFailsAtOnce) {
    env.set("KESTROVA_SSH_COMMAND", "ssh; rm -rf /");
    EXPECT_FALSE(start_remote_scan(ctx(), target, hooks));
    EXPECT_FALSE(state.scanning);
    ASSERT_TRUE(state.error);
    // rfind with position 0 tests for a prefix, so the explanation after the variable's name is
    // left open.
    EXPECT_EQ(state.error->rfind("KESTROVA_SSH_COMMAND: ", 0), 0u) << *state.error;
    EXPECT_TRUE(fake.requests.empty());
}

}  // namespace
}  // namespace kestrova::runs::remote_scan_run
