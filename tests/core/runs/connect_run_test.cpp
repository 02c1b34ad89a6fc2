// The cloud actions' state rules that the round trips against the fake provider do not reach:
// reconnecting a stored account, Rescan's choice of account, and failed preview downloads.
#include "core/runs/connect_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/recording_ui.h"

namespace kestrova::runs::connect_run {
namespace {

using namespace std::chrono_literals;
using cloud::providers::CloudItem;
using utils::disks::DriveKind;

// The last two fields are the same in every account built here, so two of them compare equal
// exactly when provider, name and token match. That lets the tests below compare whole accounts
// and still notice a wrong token.
CloudAccount account(CloudProvider p, std::string name, std::string token = "t") {
    return CloudAccount{p, std::move(name), std::move(token), "r", std::nullopt};
}

// Runs the cloud actions against a listing that notes the token it was called with and an account
// store that only records. Tests act through ctx(), let drive() run the UI tasks, then compare
// state_, listed_with_ and stored_.
class ConnectRunTest : public ::testing::Test {
  protected:
    ConnectRunTest() {
        // Emptied hooks leave a finished listing no saver and no cleanup search to call.
        scan_hooks_.save = nullptr;
        scan_hooks_.find_cleanup = nullptr;
        // The token tells the accounts of one provider apart, so listed_with_ proves which account
        // a listing used. A lone root folder is enough, as the tests look at the call and not at
        // the tree.
        hooks_.list = [this](const CloudAccount& a, const auto&) -> cloud::providers::ListingResult {
            listed_with_.push_back(a.access_token);
            return std::vector<CloudItem>{CloudItem{.id = "root", .name = "root", .is_dir = true}};
        };
        actions_.store = [this](const CloudAccount& a) { stored_.push_back(a); };
    }
    // Built anew on each call, so a test must set its hooks before it calls ctx().
    CloudActionContext ctx() { return {{{state_, cache_, ui_, scan_hooks_}, hooks_}, actions_}; }
    template <typename Done>
    void drive(Done done) {
        // At least 1 ms passes per round, so a run that never ends fails after 30 seconds or more
        // instead of hanging the test program.
        for (int i = 0; i < 30000 && !done(); ++i) {
            ui_.run_scheduled();
            std::this_thread::sleep_for(1ms);
        }
        // A failed ASSERT returns from drive() only; the calling test goes on to its next line.
        ASSERT_TRUE(done());
    }

    models::state::ScannerState state_{models::settings::AppSettings{}, {}, {}, true};
    models::cache::ScanCache cache_;
    testing::RecordingUi ui_;
    scan_run::ScanHooks scan_hooks_;
    cloud_scan_run::CloudScanHooks hooks_;
    CloudActionHooks actions_;
    std::vector<std::string> listed_with_;
    std::vector<CloudAccount> stored_;
};

TEST_F(ConnectRunTest, ReconnectingAStoredAccountMovesItsOneEntryToTheEnd) {
    // Two stored entries have the same provider and name but different tokens. Both must go,
    // leaving bob first and the reconnected ann last.
    state_.cloud_accounts = {account(CloudProvider::Dropbox, "ann", "old"), account(CloudProvider::OneDrive, "bob"),
                             account(CloudProvider::Dropbox, "ann", "older")};
    state_.add_target_open = true;
    state_.connect_status = models::state::ConnectFailed{"earlier failure"};
    apply_connect_result(account(CloudProvider::Dropbox, "ann", "new"), ctx());
    EXPECT_EQ(state_.cloud_accounts, (std::vector<CloudAccount>{account(CloudProvider::OneDrive, "bob"),
                                                               account(CloudProvider::Dropbox, "ann", "new")}));
    // The store hook gets the new account once, and nothing for the entries that were dropped.
    EXPECT_EQ(stored_, std::vector<CloudAccount>{account(CloudProvider::Dropbox, "ann", "new")});
    EXPECT_FALSE(state_.connect_status.has_value());
    EXPECT_FALSE(state_.add_target_open);
    // Connecting also starts a scan of the account, titled with the provider and the account's
    // name in brackets. The listing checked below must use the new token.
    EXPECT_EQ(state_.scan_root, "Dropbox (ann)");
    drive([&] { return !state_.scanning; });
    EXPECT_EQ(listed_with_, std::vector<std::string>{"new"});
}

TEST_F(ConnectRunTest, RescanListsTheShownDriveWithItsOwnAccount) {
    // Both accounts are Dropbox ones and ann comes first, so a choice by provider alone would list
    // with ann-token.
    state_.cloud_accounts = {account(CloudProvider::Dropbox, "ann", "ann-token"),
                             account(CloudProvider::Dropbox, "bob", "bob-token")};
    EXPECT_FALSE(rescan_cloud(ctx()));  // nothing shown

    state_.scan_root = "Dropbox (bob)";
    state_.drive_kind = DriveKind::Local{};
    EXPECT_FALSE(rescan_cloud(ctx()));  // a local tree of that name is walked, not listed

    state_.drive_kind = DriveKind::Cloud{"Dropbox"};
    state_.scan_root = "Dropbox (carl)";
    EXPECT_FALSE(rescan_cloud(ctx()));  // its account is gone

    state_.scan_root = "Dropbox (bob)";
    ASSERT_TRUE(rescan_cloud(ctx()));
    drive([&] { return !state_.scanning; });
    // The exact comparison also proves that the three refused calls above listed nothing.
    EXPECT_EQ(listed_with_, std::vector<std::string>{"bob-token"});
}

// A preview job needs a cloud drive kind, a stored reference for the path and an account matching
// the shown root. The test supplies them one after the other and then takes the account away.
TEST_F(ConnectRunTest, PreviewsOfTheShownCloudDriveDownloadWithItsAccount) {
    state_.cloud_accounts = {account(CloudProvider::Dropbox, "ann", "ann-token"),
                             account(CloudProvider::Dropbox, "bob", "bob-token")};
    state_.cloud_refs = {{"/cloud/bob/a.png", "/a.png"}};
    EXPECT_FALSE(cloud_preview_job(state_, "/cloud/bob/a.png"));  // not a cloud tree
    state_.drive_kind = DriveKind::Cloud{"Dropbox"};
    state_.scan_root = "Dropbox (bob)";
    EXPECT_FALSE(cloud_preview_job(state_, "/cloud/bob/b.png"));  // no reference
    const auto job = cloud_preview_job(state_, "/cloud//bob/a.png");  // paths compared component-wise
    ASSERT_TRUE(job);
    EXPECT_EQ(job->account.access_token, "bob-token");
    EXPECT_EQ(job->remote_ref, "/a.png");
    EXPECT_EQ(job->file_name, "a.png");
    // Removes bob, the last entry. Ann has the same provider but must not stand in for him.
    state_.cloud_accounts.pop_back();
    EXPECT_FALSE(cloud_preview_job(state_, "/cloud/bob/a.png"));  // account gone
}

TEST_F(ConnectRunTest, FailedPreviewsReachTheMessageLineAndOpenNothing) {
    const PreviewJob job{account(CloudProvider::Dropbox, "ann"), "/a.png", "a.png"};
    struct Case {
        bool run_worker;  // false: the worker ends without a result
        std::string error;
        std::string message;
    } cases[] = {
        {true, "file too large to preview (over 50 MB)", "Couldn't download preview: file too large to preview (over 50 MB)"},
        {false, "", "Preview download ended unexpectedly."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // drive() below waits for an error to appear, so one left from the previous case would end
        // the wait before this case's message arrives.
        state_.error.reset();
        actions_.download = [&c](const CloudAccount&, const std::string&, const std::string&)
            -> utils::Result<std::string, std::string> { return utils::err(c.error); };
        // Running the body inside the call keeps the test free of threads. When it isn't run, the
        // start still reports success, so the message comes from the missing result and not from a
        // failed start.
        actions_.spawn = [&c](std::function<void()> body) {
            if (c.run_worker) body();
            return std::error_code{};
        };
        bool opened = false;
        start_preview(job, ctx(), [&](const std::string&) { opened = true; });
        drive([&] { return state_.error.has_value(); });
        EXPECT_EQ(state_.error, c.message);
        EXPECT_FALSE(opened);
    }
}

}  // namespace
}  // namespace kestrova::runs::connect_run
