// The per-item step of a cloud drive's deletion batch, against a fake provider and a
// temporary home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "core/reclaim/batch.h"
#include "support/fake_provider.h"
#include "support/gio_home.h"
#include "support/temp_tree.h"

namespace kestrova::reclaim::batch {
namespace {

using cloud::accounts::CloudAccount;
using cloud::accounts::CloudProvider;

// lstat does not follow links, so a symbolic link counts as existing even if its target is gone.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A fixed clock for the step. Expiry times are given relative to it, so whether a token is about
// to expire does not depend on when the tests run.
constexpr uint64_t NOW = 1'000'000;

class CloudStepTest : public ::testing::Test {
  protected:
    // The process's one home (GIO reads it once), with its Trash inside it.
    static void SetUpTestSuite() {
        // The home outlives this suite, so the folder may already be there.
        if (!exists(testing::gio_home() / "CloudStorage")) testing::gio_home().mkdir("CloudStorage");
    }
    // A fatal failure here makes gtest skip the test body, so no test runs without its fake
    // provider.
    void SetUp() override { ASSERT_TRUE(provider_.start()); }

    // Runs a whole batch with the given account and references; the outcomes by path.
    std::vector<std::pair<std::string, std::optional<std::string>>> run(
        std::optional<CloudAccount> account, cloud::scanner::CloudRefs refs, const std::vector<std::string>& paths) {
        // Each run gets its own context, so a token renewed in one run is not seen by the next.
        auto context = std::make_shared<CloudContext>();
        context->account = std::move(account);
        context->refs = std::move(refs);
        CloudHooks hooks;
        hooks.endpoints = provider_.endpoints();
        hooks.client_ids = {"g", "dbx", "ms"};
        // Records the account in place of storing it; saved_ collects over all runs of a test, so
        // an empty list at the end speaks for every case.
        hooks.save_account = [this](const CloudAccount& a) { saved_.push_back(a); };
        hooks.now = [] { return NOW; };
        OutcomeChannel out;
        run_batch(paths, cloud_step_with(std::move(context), std::move(hooks)), out);
        std::vector<std::pair<std::string, std::optional<std::string>>> got;
        while (auto o = out.try_recv()) got.emplace_back(o->path, o->error);
        return got;
    }
    // Requests other than token renewals.
    size_t deletions() {
        size_t n = 0;
        // The comparison is a bool and adds 0 or 1.
        for (const auto& r : provider_.requests()) n += r.path.find("/token") == std::string::npos;
        return n;
    }

    const testing::TempDir& home_ = testing::gio_home();
    test::FakeProvider provider_;
    std::vector<CloudAccount> saved_;
};

TEST_F(CloudStepTest, FailedRenewalFailsEveryItemAndDeletesNothing) {
    provider_.reply("POST /oauth2/token", 400, R"({"error":"invalid_grant"})");
    struct Case {
        std::optional<std::string> refresh;
        std::string error;
    } cases[] = {
        {"r", "reconnect the account (This account's saved sign-in is no longer valid (HTTP 400). "
              "Disconnect and reconnect it to continue.)"},
        {std::nullopt, "reconnect the account (No refresh token available)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // With 30 seconds left the token counts as expiring, so a renewal is due before anything
        // is deleted. The first case gets the 400 set above, and the second has no refresh token
        // to send.
        const CloudAccount expiring{CloudProvider::Dropbox, "ann", "old", c.refresh, NOW + 30};
        // /cloud/ann/zz has no reference, yet it reports the renewal error like the others: the
        // renewal is settled before the item is looked up.
        const auto got = run(expiring, {{"/cloud/ann/a", "/a"}, {"/cloud/ann/b", "/b"}},
                             {"/cloud/ann/a", "/cloud/ann/b", "/cloud/ann/zz"});
        ASSERT_EQ(got.size(), 3u);
        for (const auto& [path, error] : got) EXPECT_EQ(error, c.error) << path;
    }
    // Covers both cases, since the provider keeps its requests for the whole test.
    EXPECT_EQ(deletions(), 0u);
    EXPECT_TRUE(saved_.empty());
    EXPECT_EQ(reconnect_text("x"), "reconnect the account (x)");
}

TEST_F(CloudStepTest, RenewsOnceWhenExpiringStoresTheAccountAndDeletesByReference) {
    provider_.reply("POST /consumers/oauth2/v2.0/token", 200, R"({"access_token":"fresh","expires_in":3600})");
    provider_.reply("DELETE /v1.0/me/drive/items/locked", 423, "locked");
    // 60 seconds left still leads to a renewal, while the test below shows that 120 seconds do
    // not.
    const CloudAccount expiring{CloudProvider::OneDrive, "o@x", "old", "r", NOW + 60};
    const auto got = run(expiring, {{"/cloud/o@x/a", "id-a"}, {"/cloud/o@x/dir/b", "id-b"}, {"/cloud/o@x/c", "locked"}},
                         {"/cloud/o@x/a", "/cloud/o@x//dir/./b/", "/cloud/o@x/c", "/cloud/o@x/unknown", "/cloud/o@x"});
    // Outcomes carry the path exactly as it was passed in, although the lookup ignores the extra
    // slashes and the dot and finds id-b. The 423 for one item does not stop those after it, and
    // the account's own folder has no reference, so it cannot be deleted.
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
        {"/cloud/o@x/a", std::nullopt},
        {"/cloud/o@x//dir/./b/", std::nullopt},
        {"/cloud/o@x/c", "HTTP 423: locked"},
        {"/cloud/o@x/unknown", std::string(NOT_IN_ACCOUNT)},
        {"/cloud/o@x", std::string(NOT_IN_ACCOUNT)},
    };
    EXPECT_EQ(got, expected);
    // Five items share one renewal.
    EXPECT_EQ(provider_.requests_to("POST /consumers/oauth2/v2.0/token").size(), 1u);
    ASSERT_EQ(saved_.size(), 1u);
    EXPECT_EQ(saved_[0].access_token, "fresh");
    // The reply holds no refresh token, so the old one must be kept; losing it would make the next
    // renewal impossible.
    EXPECT_EQ(saved_[0].refresh_token, "r");
    EXPECT_EQ(saved_[0].display_name, "o@x");
    const auto deleted_a = provider_.requests_to("DELETE /v1.0/me/drive/items/id-a");
    ASSERT_EQ(deleted_a.size(), 1u);
    // The deletion must already use the new token, not "old".
    EXPECT_EQ(deleted_a[0].authorization, "Bearer fresh");
    EXPECT_EQ(provider_.requests_to("DELETE /v1.0/me/drive/items/id-b").size(), 1u);
}

TEST_F(CloudStepTest, TokensFarFromExpiryAndICloudAreNotRenewed) {
    const std::string root = home_.mkdir("CloudStorage/iCloudDrive");
    home_.mkdir("CloudStorage/iCloudDrive/old");
    home_.file("CloudStorage/iCloudDrive/old/x", 5);

    // The first Dropbox token has 120 seconds left and the second has no known expiry, so both are
    // used as they are. The iCloud account has an expiry long past, which must be ignored, and its
    // reference is a local path instead of a remote one.
    struct Case {
        CloudAccount account;
        cloud::scanner::CloudRefs refs;
    } cases[] = {
        {{CloudProvider::Dropbox, "d", "tok", "r", NOW + 120}, {{"/cloud/d/f", "/f"}}},
        {{CloudProvider::Dropbox, "d", "tok", std::nullopt, std::nullopt}, {{"/cloud/d/f", "/f"}}},
        {{CloudProvider::ICloud, "iCloud Drive", "local", std::nullopt, 1}, {{"/cloud/d/f", root + "/old"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account.display_name);
        const auto got = run(c.account, c.refs, {"/cloud/d/f"});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].second, std::nullopt);
    }
    EXPECT_TRUE(saved_.empty());
    EXPECT_FALSE(exists(root + "/old"));
    EXPECT_EQ(provider_.requests_to("POST /oauth2/token").size(), 0u);
    // The two requests belong to the Dropbox rows. The iCloud row sent none: its folder vanished
    // from the disk, together with the file in it.
    const auto deleted = provider_.requests_to("POST /2/files/delete_v2");
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted[0].body, R"({"path":"/f"})");
}

TEST_F(CloudStepTest, GoogleItemsGoToTheTrashFromTheLocalFolderAndNeverThroughTheApi) {
    // The local folder carries the account's name, and what follows /cloud/g@x/ is looked up below
    // My Drive.
    home_.mkdir("CloudStorage/GoogleDrive-g@x");
    const std::string root = home_.mkdir("CloudStorage/GoogleDrive-g@x/My Drive");
    home_.mkdir("CloudStorage/GoogleDrive-g@x/My Drive/docs");
    home_.file("CloudStorage/GoogleDrive-g@x/My Drive/docs/report.pdf", 9);

    const CloudAccount google{CloudProvider::GoogleDrive, "g@x", "tok", "r", std::nullopt};
    // Both items have a reference, but only the first has a local file. The second fails instead
    // of falling back to a deletion by its id.
    const auto got = run(google, {{"/cloud/g@x/docs/report.pdf", "file-id"}, {"/cloud/g@x/cloud-only", "id-2"}},
                         {"/cloud/g@x/docs/report.pdf", "/cloud/g@x/cloud-only"});
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
        {"/cloud/g@x/docs/report.pdf", std::nullopt},
        {"/cloud/g@x/cloud-only", std::string(GOOGLE_NOT_LOCAL)},
    };
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(exists(root + "/docs/report.pdf"));
    // The file must turn up in the Trash, which shows that it was moved there and not erased.
    EXPECT_TRUE(exists(home_.path() + "/data/Trash/files/report.pdf"));
    EXPECT_TRUE(provider_.requests().empty());
}

TEST_F(CloudStepTest, WithoutAnAccountEveryItemFails) {
    // The item has a reference, so the missing account alone causes the failure, and nothing is
    // sent.
    const auto got = run(std::nullopt, {{"/cloud/a/x", "x"}}, {"/cloud/a/x"});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, std::string(CLOUD_ACCOUNT_MISSING));
    EXPECT_TRUE(provider_.requests().empty());
}

}  // namespace
}  // namespace kestrova::reclaim::batch
