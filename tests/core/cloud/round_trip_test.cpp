// Whole cloud-drive round trips through the state functions the window calls, against a fake
// provider on 127.0.0.1: connect (the test plays the browser), store, scan, preview, delete.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

#include "core/cloud/auth.h"
#include "core/cloud/keychain_aes.h"
#include "core/reclaim/batch.h"
#include "core/runs/connect_run.h"
#include "core/runs/delete_run.h"
#include "support/url_query.h"
#include "support/fake_provider.h"
#include "support/recording_ui.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"
#include "support/tree_compare.h"

namespace kestrova::cloud::accounts {
// Readable failures (tokens are made up).
static void PrintTo(const CloudAccount& a, std::ostream* os) {
    *os << "{" << serialized_name(a.provider) << " " << a.display_name << " access=" << a.access_token
        << " refresh=" << a.refresh_token.value_or("(none)") << "}";
}
}  // namespace kestrova::cloud::accounts

namespace kestrova::runs::connect_run {
namespace {

using namespace std::chrono_literals;
using models::state::ReclaimItem;

// One id per service, so a check can tell which of them reached the sign-in address: the connect
// test expects "dbx-key" for Dropbox and "ms-id" for OneDrive. The same set goes to sign-in,
// renewal and the delete step.
const cloud::auth::ClientIds TEST_IDS{"g-id", "dbx-key", "ms-id"};

using testing::query_param;

// Gives an empty string when the file cannot be opened, so a missing file and an empty one look
// alike. Compare the result only with non-empty text, as the callers here do.
std::string content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// lstat looks at the entry itself and follows no link, so a link whose target is gone still counts
// as present. Any other lstat failure also reads as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Plays the browser: keeps the authorization address and calls its loopback redirect with a
// code and the address's state, from its own thread (the sign-in waits for it meanwhile).
class Browser {
  public:
    // Destroying a std::thread that is still joinable ends the process, so the redirect request is
    // waited for here, also when a test stops early.
    ~Browser() {
        if (thread_.joinable()) thread_.join();
    }
    // The returned function keeps a pointer to this Browser, which must outlive the sign-in. Use
    // it for one sign-in only: a second call would assign over a thread that has not been joined,
    // which terminates the process.
    std::function<void(const std::string&)> opener() {
        return [this](const std::string& url) {
            url_ = url;
            // The redirect address arrives percent-encoded as a query value and must be decoded
            // before it can be requested. The state is copied without decoding because it goes
            // straight into another query string.
            const std::string target = cloud::auth::url_decode(query_param(url, "redirect_uri")) +
                                       "?code=the-code&state=" + query_param(url, "state");
            // The target is captured by value, so the thread touches no member of Browser and does
            // not depend on url_ staying the same. The reply to the redirect is dropped.
            thread_ = std::thread([target] { (void)cloud::http::send({.url = target}); });
        };
    }
    std::string url_;

  private:
    std::thread thread_;
};

// Everything the window would hold, with the outside world replaced: the fake provider for
// every service, an in-memory key store in a scratch folder, a clock the test moves.
class RoundTrip : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // GIO reads HOME and XDG_DATA_HOME once per process: one home for the suite.
        home_ = std::make_unique<testing::TempDir>();
        env_ = std::make_unique<testing::ScopedEnv>();
        env_->set("HOME", home_->path());
        env_->set("XDG_DATA_HOME", home_->path() + "/data");
        // The runtime folder gets owner-only mode 0700, as the XDG base directory rules ask of it.
        // The download preview is expected beneath it, in "run/kestrova".
        env_->set("XDG_RUNTIME_DIR", home_->mkdir("run", 0700));
        home_->mkdir("CloudStorage");
    }
    static void TearDownTestSuite() {
        // The environment goes first, while the folder its variables point to still exists.
        env_.reset();
        home_.reset();
    }

    void SetUp() override {
        // The server must be running before endpoints() is read below. A fatal failure here makes
        // gtest skip the test body, so no test runs without its provider.
        ASSERT_TRUE(provider_.start());
        scan_hooks_.save = [](auto&&...) { ADD_FAILURE() << "a cloud tree is never saved"; };
        scan_hooks_.find_cleanup = nullptr;
        hooks_.endpoints = provider_.endpoints();
        // Real time plus an offset the test can raise: skew_ = 600 makes a token look ten minutes
        // older without waiting. The offset is atomic so that it can be changed while another
        // thread reads the clock.
        hooks_.now = [this] { return cloud::auth::unix_now() + skew_.load(); };
        // Writes to the same folder and key store that load_accounts() reads in the connect test,
        // so that check compares the window's accounts with what was really stored.
        hooks_.store = [this](const CloudAccount& a) { cloud::accounts::save_updated_token(a, dir_.path(), keys_); };
        // The result reads the other way round from a success flag: nullopt means the token was
        // renewed, and a text is the error. The account comes in by reference, so the caller sees
        // the new token in the object it passed.
        hooks_.renew = [this](CloudAccount& a) -> std::optional<std::string> {
            auto r = cloud::auth::refresh_token(a, provider_.endpoints(), TEST_IDS);
            return r.ok() ? std::nullopt : std::optional<std::string>(r.error());
        };
        actions_.client_ids = TEST_IDS;
        actions_.open_url = browser_.opener();
        actions_.store = hooks_.store;
        delete_hooks_.list_disks = [] { return std::vector<utils::disks::DiskEntry>{}; };
        // Deletes get the same endpoints, ids, store and clock as the scan. Sharing the clock
        // matters: moving skew_ must age the token for the batch as well, or the check that
        // nothing is renewed would prove nothing.
        delete_hooks_.cloud_step = [this](std::shared_ptr<const reclaim::batch::CloudContext> c) {
            return reclaim::batch::cloud_step_with(
                std::move(c), {provider_.endpoints(), TEST_IDS, hooks_.store, hooks_.now});
        };
    }

    // Three contexts nested in one another: state, cache, window and scan hooks innermost, then
    // the cloud scan hooks, then the actions. The Google Drive test passes on only the scan part,
    // because it starts a scan without a sign-in.
    CloudActionContext ctx() { return {{{state_, cache_, ui_, scan_hooks_}, hooks_}, actions_}; }
    delete_run::DeleteContext delete_ctx() { return {state_, ui_, delete_hooks_}; }

    // Runs the window's scheduled tasks until done() holds; bounded, so a stuck run fails.
    template <typename Done>
    void drive(Done done) {
        // At least 1 ms passes per turn, so a stuck run gets 30 seconds or a little more. done()
        // is tested before the tasks run, so a condition that already holds returns at once. The
        // ASSERT below leaves only drive(); the calling test carries on with its next statement.
        for (int i = 0; i < 30000 && !done(); ++i) {
            ui_.run_scheduled();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(done()) << "the run never finished";
    }

    // Gives an empty list while there is no tree. The expected lists in the tests are in byte
    // order, where capitals come before small letters: "Docs" stands before "b.png", and "Photos"
    // before "notes.txt".
    std::vector<std::string> tree_paths() {
        std::vector<std::string> out;
        if (state_.arena) {
            for (const auto& [path, totals] : testing::canonical_tree(*state_.arena)) out.push_back(path);
        }
        return out;
    }

    // Queues two items, deletes them through the delete run and waits for the tree update.
    void delete_both(const std::string& first, const std::string& second) {
        // The order of the two items counts: Dropbox deletes both through one route whose replies
        // are used up in turn, so the first item gets the first reply.
        state_.reclaim_queue = {ReclaimItem{first, 0}, ReclaimItem{second, 0}};
        ASSERT_NE(delete_run::spawn_batch_delete(delete_ctx(), state_.reclaim_queue), nullptr);
        // Either notice ends the wait. A batch with a refused item sets failed_notice; in the
        // iCloud test that one stays empty, so there reclaimed_notice ends it.
        drive([&] { return state_.failed_notice.has_value() || state_.reclaimed_notice.has_value(); });
    }

    static inline std::unique_ptr<testing::TempDir> home_;
    static inline std::unique_ptr<testing::ScopedEnv> env_;
    // Members are destroyed in reverse order, so browser_, declared after provider_, joins its
    // thread while the server it talks to still exists. Keep provider_ ahead of whatever may still
    // send requests.
    test::FakeProvider provider_;
    Browser browser_;
    testing::TempDir dir_;
    cloud::keychain_aes::MemoryKeyStore keys_;
    std::atomic<uint64_t> skew_{0};
    models::state::ScannerState state_{models::settings::AppSettings{}, {}, {}, true};
    models::cache::ScanCache cache_;
    testing::RecordingUi ui_;
    scan_run::ScanHooks scan_hooks_;
    cloud_scan_run::CloudScanHooks hooks_;
    CloudActionHooks actions_;
    delete_run::DeleteHooks delete_hooks_;
};

// One provider's script for the fake server together with the account name the window should end
// up with. A route is the method, a space and the path, the form in which the server is given its
// replies and asked for the requests it got.
struct OAuthCase {
    CloudProvider provider;
    std::string token_route, identity_route, identity_reply, name;
    std::vector<std::pair<std::string, std::vector<std::string>>> listing;  // route, pages in turn
    std::string download_route;
    std::vector<std::string> delete_routes;  // the first item's, the second's (equal: in turn)
};

std::vector<OAuthCase> oauth_cases(const std::string& base) {
    return {
        {CloudProvider::Dropbox, "POST /oauth2/token", "POST /2/users/get_current_account",
         R"({"email":"d@example.com"})", "d@example.com",
         {{"POST /2/files/list_folder",
           {R"({"entries":[{".tag":"folder","name":"Docs","path_lower":"/docs"},
                {".tag":"file","name":"a.png","path_lower":"/docs/a.png","size":100,"content_hash":"H"}],
                "cursor":"c1","has_more":true})"}},
          {"POST /2/files/list_folder/continue",
           {R"({"entries":[{".tag":"file","name":"b.png","path_lower":"/b.png","size":100,"content_hash":"H"},
                {".tag":"file","name":"c.txt","path_lower":"/docs/c.txt","size":7}],"cursor":"c2","has_more":true})",
            R"({"entries":[{".tag":"folder","name":"empty","path_lower":"/empty"}],"has_more":false})"}}},
         "POST /2/files/download",
         {"POST /2/files/delete_v2", "POST /2/files/delete_v2"}},
        {CloudProvider::OneDrive, "POST /consumers/oauth2/v2.0/token", "GET /v1.0/me",
         R"({"userPrincipalName":"o@example.com"})", "o@example.com",
         {{"GET /v1.0/me/drive/root/delta",
           {R"({"value":[{"id":"R","name":"root","folder":{},"root":{}},
                {"id":"F","name":"Docs","folder":{},"parentReference":{"id":"R"}},
                {"id":"a","name":"a.png","size":100,"parentReference":{"id":"F"},"file":{"hashes":{"quickXorHash":"H"}}}],
                "@odata.nextLink":")" + base + R"(/page2"})"}},
          {"GET /page2",
           {R"({"value":[{"id":"b","name":"b.png","size":100,"parentReference":{"id":"R"},"file":{"hashes":{"quickXorHash":"H"}}},
                {"id":"c","name":"c.txt","size":7,"parentReference":{"id":"F"},"file":{}}],
                "@odata.nextLink":")" + base + R"(/page3"})"}},
          {"GET /page3",
           {R"({"value":[{"id":"E","name":"empty","folder":{},"parentReference":{"id":"R"}}],
                "@odata.deltaLink":")" + base + R"(/never"})"}}},
         "GET /v1.0/me/drive/items/a/content",
         {"DELETE /v1.0/me/drive/items/c", "DELETE /v1.0/me/drive/items/b"}},
    };
}

// Only the two services that sign in through the browser and delete through their web interface
// share this script. Google Drive deletes through the local folder and iCloud Drive needs no
// requests, so they have tests of their own.
class OAuthRoundTrip : public RoundTrip, public ::testing::WithParamInterface<CloudProvider> {};

// One account goes through its whole life, and each stage builds on the one before: the connect
// run starts the scan, the scan's tree and references feed the preview, and the delete run edits
// that same tree. The token is followed throughout: "at-1" lasts 30 seconds and must be replaced
// by "at-2" before the first listing request.
TEST_P(OAuthRoundTrip, ConnectScanPreviewAndDeleteWithOneTokenRenewal) {
    OAuthCase c;
    // Each provider in the instantiation list below needs an entry in oauth_cases(). Without one c
    // would stay empty, and reading delete_routes[0] would go past the end of an empty vector.
    for (auto& x : oauth_cases(provider_.endpoints().dropbox_api))
        if (x.provider == GetParam()) c = x;
    // The code exchange gives a token about to run out; the one renewal a lasting one.
    provider_.replies(c.token_route, {{200, R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":30})"},
                                      {200, R"({"access_token":"at-2","expires_in":3600})"}});
    provider_.reply(c.identity_route, 200, c.identity_reply);
    for (const auto& [route, pages] : c.listing) {
        std::vector<std::pair<int, std::string>> in_turn;
        for (const auto& p : pages) in_turn.emplace_back(200, p);
        provider_.replies(route, in_turn);
    }
    provider_.reply(c.download_route, 200, "PNG bytes");
    const std::string refusal = R"({"error_summary":"path/conflict/"})";
    // Either way c.txt is deleted and b.png is refused. Dropbox has one route for both, so its two
    // replies are queued on it; OneDrive addresses each item by its own path and answers a
    // successful delete with 204 and no body.
    if (c.delete_routes[0] == c.delete_routes[1]) {
        provider_.replies(c.delete_routes[0], {{200, "{}"}, {409, refusal}});
    } else {
        provider_.reply(c.delete_routes[0], 204, "");
        provider_.reply(c.delete_routes[1], 409, refusal);
    }
    const std::string title = std::string(cloud::accounts::provider_display_name(c.provider)) + " (" + c.name + ")";
    const std::string root = "/cloud/" + c.name;

    // Connect: the button shows the sign-in until the browser comes back.
    state_.add_target_open = true;
    start_connect(c.provider, ctx());
    // This has to be checked before drive(), which lets the run finish; by then connect_status is
    // empty again.
    EXPECT_EQ(provider_button_text(state_, c.provider),
              "Connecting to " + std::string(cloud::accounts::provider_display_name(c.provider)) + "…");
    drive([&] { return state_.arena != nullptr && !state_.scanning; });
    EXPECT_EQ(query_param(browser_.url_, "client_id"), c.provider == CloudProvider::Dropbox ? "dbx-key" : "ms-id");
    EXPECT_FALSE(state_.connect_status.has_value());
    EXPECT_FALSE(state_.add_target_open);
    // Stored at sign-in, then renewed before the listing: the file and the window agree.
    ASSERT_EQ(state_.cloud_accounts.size(), 1u);
    EXPECT_EQ(state_.cloud_accounts[0].access_token, "at-2");
    // The renewal reply holds no refresh_token, so the one from the code exchange has to be kept.
    // Losing it would make this the account's last renewal.
    EXPECT_EQ(state_.cloud_accounts[0].refresh_token, "rt-1");
    EXPECT_EQ(cloud::accounts::load_accounts(dir_.path(), keys_), state_.cloud_accounts);

    // The scan: every page listed into one tree with its references and content-hash group.
    EXPECT_EQ(state_.scan_root, title);
    EXPECT_EQ(tree_paths(), (std::vector<std::string>{root, root + "/Docs", root + "/Docs/a.png",
                                                      root + "/Docs/c.txt", root + "/b.png", root + "/empty"}));
    // 100 + 100 + 7 bytes, with nothing added for the folders.
    EXPECT_EQ(state_.arena->nodes[state_.arena->root].size, 207u);
    EXPECT_EQ(state_.cloud_refs.count(root + "/Docs/c.txt"), 1u);
    // Only a.png and b.png carry the hash "H"; c.txt has none and joins no group. The copies are
    // sorted below because their order within the group is not what is tested.
    ASSERT_EQ(state_.cloud_dup_groups.size(), 1u);
    std::vector<std::string> copies = state_.cloud_dup_groups[0].paths;
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, (std::vector<std::string>{root + "/Docs/a.png", root + "/b.png"}));
    for (const auto& [route, pages] : c.listing) {
        // Each page is asked for exactly once. For Dropbox that is one list_folder and two
        // continue requests, for OneDrive one request for each of its three addresses.
        EXPECT_EQ(provider_.requests_to(route).size(), pages.size()) << route;
        for (const auto& r : provider_.requests_to(route)) EXPECT_EQ(r.authorization, "Bearer at-2");
    }

    // The preview: downloaded on a worker, opened on the local copy.
    const std::optional<PreviewJob> job = cloud_preview_job(state_, root + "/Docs/a.png");
    ASSERT_TRUE(job.has_value());
    std::optional<std::string> opened;
    // The callback writes to a local variable by reference, so the drive() below must see it
    // filled before the test may leave this scope.
    start_preview(*job, ctx(), [&](const std::string& path) { opened = path; });
    drive([&] { return opened.has_value(); });
    EXPECT_EQ(*opened, home_->path() + "/run/kestrova/kestrova-preview-a.png");
    EXPECT_EQ(content(*opened), "PNG bytes");
    // at() throws when no download was requested, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(provider_.requests_to(c.download_route).at(0).authorization, "Bearer at-2");
    EXPECT_FALSE(state_.error.has_value());

    // Some minutes later: the renewed token still holds, so the batch renews nothing; the
    // provider refuses one item and the tree loses only the other.
    skew_ = 600;
    // "at-2" was given 3600 seconds, so after 600 it has about 3000 left. A batch still holding
    // "at-1" with its 30 seconds would have to renew, and the count of two token requests below
    // would become three.
    delete_both(root + "/Docs/c.txt", root + "/b.png");
    EXPECT_EQ(provider_.requests_to(c.token_route).size(), 2u);  // the exchange and one renewal
    for (const auto& route : c.delete_routes)
        for (const auto& r : provider_.requests_to(route)) EXPECT_EQ(r.authorization, "Bearer at-2");
    ASSERT_TRUE(state_.failed_notice.has_value());
    EXPECT_TRUE(state_.failed_notice->cloud);
    ASSERT_EQ(state_.failed_notice->failures.size(), 1u);
    EXPECT_EQ(state_.failed_notice->failures[0].first, root + "/b.png");
    // The reason shown is the status followed by the provider's reply body, unchanged.
    EXPECT_EQ(state_.failed_notice->failures[0].second, "HTTP 409: " + refusal);
    EXPECT_EQ(tree_paths(), (std::vector<std::string>{root, root + "/Docs", root + "/Docs/a.png", root + "/b.png",
                                                      root + "/empty"}));
    // 207 less the 7 bytes of c.txt; the refused b.png still counts.
    EXPECT_EQ(state_.arena->nodes[state_.arena->root].size, 200u);
    EXPECT_EQ(state_.scan_root, title);  // no rescan
}

// gtest accepts only letters, digits and underscores in a parameter's name, so serialized_name()
// must return nothing else for the providers listed here.
INSTANTIATE_TEST_SUITE_P(Providers, OAuthRoundTrip, ::testing::Values(CloudProvider::Dropbox, CloudProvider::OneDrive),
                         [](const auto& info) { return std::string(cloud::accounts::serialized_name(info.param)); });

// Listing and deleting take different paths here: the scan asks the service, while a delete looks
// for the file in the synced folder on this machine. Only a.txt is created there, so one delete
// succeeds and the other has nothing to work on.
TEST_F(RoundTrip, GoogleDriveListsFromTheServiceAndDeletesThroughTheLocalFolder) {
    // The parent "M" is in neither page, yet Docs and b.txt must appear directly under the
    // account's root. The "p2" token leads to the second page, so two requests are expected.
    provider_.replies("GET /drive/v3/files",
                      {{200, R"({"files":[{"id":"d1","name":"Docs","mimeType":"application/vnd.google-apps.folder","parents":["M"]},
                                {"id":"f1","name":"a.txt","size":"12","parents":["d1"]}],"nextPageToken":"p2"})"},
                       {200, R"({"files":[{"id":"f2","name":"b.txt","size":"5","parents":["M"]}]})"}});
    const std::string local = home_->mkdir("CloudStorage/GoogleDrive-g@example.com") + "/My Drive";
    ASSERT_EQ(::mkdir(local.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((local + "/Docs").c_str(), 0755), 0);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // scan starts. It is 12 characters long, like the size the service reports.
    std::ofstream(local + "/Docs/a.txt") << "twelve bytes";
    // There is no sign-in here: the account is put into the window's list by hand, with an hour
    // left on its token so that no renewal is due.
    const CloudAccount account{CloudProvider::GoogleDrive, "g@example.com", "gt", "grt", cloud::auth::unix_now() + 3600};
    state_.cloud_accounts = {account};

    cloud_scan_run::spawn_cloud_scan(account, ctx().scan);
    drive([&] { return state_.arena != nullptr && !state_.scanning; });
    const std::string root = "/cloud/g@example.com";
    EXPECT_EQ(tree_paths(), (std::vector<std::string>{root, root + "/Docs", root + "/Docs/a.txt", root + "/b.txt"}));
    EXPECT_EQ(provider_.requests_to("GET /drive/v3/files").size(), 2u);

    delete_both(root + "/Docs/a.txt", root + "/b.txt");
    EXPECT_FALSE(exists(local + "/Docs/a.txt"));
    // A local delete moves the file to the trash under XDG_DATA_HOME with its content intact, so
    // it can be brought back.
    EXPECT_EQ(content(home_->path() + "/data/Trash/files/a.txt"), "twelve bytes");
    ASSERT_TRUE(state_.failed_notice.has_value());
    EXPECT_EQ(state_.failed_notice->failures,
              (std::vector<std::pair<std::string, std::string>>{
                  {root + "/b.txt", std::string(reclaim::batch::GOOGLE_NOT_LOCAL)}}));
    EXPECT_EQ(tree_paths(), (std::vector<std::string>{root, root + "/Docs", root + "/b.txt"}));
    for (const auto& r : provider_.requests()) EXPECT_NE(r.method, "DELETE") << "Google Drive is never written to";
}

TEST_F(RoundTrip, ICloudDriveScansPreviewsInPlaceAndDeletesForGood) {
    const std::string drive_dir = home_->mkdir("CloudStorage/iCloudDrive");
    home_->mkdir("CloudStorage/iCloudDrive/Photos");
    std::ofstream(drive_dir + "/Photos/p.png") << "picture";
    std::ofstream(drive_dir + "/notes.txt") << "notes";

    // The connect run adds the account from the local folder alone; the check at the end that the
    // provider saw no request covers this step too.
    start_connect(CloudProvider::ICloud, ctx());
    drive([&] { return state_.arena != nullptr && !state_.scanning; });
    ASSERT_EQ(state_.cloud_accounts.size(), 1u);
    const std::string root = "/cloud/iCloud Drive";
    EXPECT_EQ(tree_paths(), (std::vector<std::string>{root, root + "/Photos", root + "/Photos/p.png",
                                                      root + "/notes.txt"}));

    const std::optional<PreviewJob> job = cloud_preview_job(state_, root + "/Photos/p.png");
    ASSERT_TRUE(job.has_value());
    std::optional<std::string> opened;
    start_preview(*job, ctx(), [&](const std::string& path) { opened = path; });
    drive([&] { return opened.has_value(); });
    // The files are already local, so the original is opened in place and not a copy under the
    // runtime folder as with a download.
    EXPECT_EQ(*opened, drive_dir + "/Photos/p.png");

    // The folder is queued as a single item, and p.png inside it has to go with it, both on disk
    // and in the tree.
    delete_both(root + "/Photos", root + "/notes.txt");
    EXPECT_FALSE(exists(drive_dir + "/Photos"));
    EXPECT_FALSE(exists(drive_dir + "/notes.txt"));
    // Unlike the Google Drive delete, nothing is left in the trash to restore.
    EXPECT_FALSE(exists(home_->path() + "/data/Trash/files/notes.txt"));
    EXPECT_FALSE(state_.failed_notice.has_value());
    EXPECT_EQ(tree_paths(), (std::vector<std::string>{root}));
    EXPECT_TRUE(provider_.requests().empty());
}

}  // namespace
}  // namespace kestrova::runs::connect_run
