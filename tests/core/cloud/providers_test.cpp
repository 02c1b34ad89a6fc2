// The network listings against a fake provider on 127.0.0.1.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cloud/providers/dropbox.h"
#include "core/cloud/providers/fetch.h"
#include "core/cloud/providers/google.h"
#include "core/cloud/providers/onedrive.h"
#include "support/fake_server.h"

namespace kestrova::cloud::providers {

// Text for a CloudItem in GoogleTest's failure output. "(none)" keeps a missing parent or hash
// apart from an empty one.
void PrintTo(const CloudItem& i, std::ostream* os) {
    *os << "{id=" << i.id << " name=" << i.name << " ref=" << i.remote_ref
        << " parent=" << i.parent_id.value_or("(none)") << " hash=" << i.content_hash.value_or("(none)")
        << " size=" << i.size << (i.is_dir ? " dir" : " file") << "}";
}

namespace {

using nlohmann::json;
using accounts::CloudAccount;
using accounts::CloudProvider;

// An empty ref means that the item is addressed by its id, as the Google and OneDrive expectations
// need; Dropbox passes the path. An item with an empty remote_ref therefore cannot be built here,
// which is why synthetic_root fills its own fields.
CloudItem file(std::string id, std::string name, std::optional<std::string> parent, uint64_t size,
               std::optional<std::string> hash = std::nullopt, std::string ref = "") {
    // id is copied and not moved, because the remote_ref initializer reads it again afterwards.
    return CloudItem{.id = id, .name = std::move(name), .remote_ref = ref.empty() ? id : ref,
                     .parent_id = std::move(parent), .content_hash = std::move(hash), .size = size};
}
CloudItem folder(std::string id, std::string name, std::optional<std::string> parent, std::string ref = "") {
    CloudItem i = file(std::move(id), std::move(name), std::move(parent), 0, std::nullopt, std::move(ref));
    i.is_dir = true;
    return i;
}
// A root the listing makes up: no parent, nothing to address.
CloudItem synthetic_root(std::string id, std::string name) {
    return CloudItem{.id = std::move(id), .name = std::move(name), .is_dir = true};
}

// One recorded request. params holds the query after decoding, so tests compare plain values and
// not their percent-encoded form.
struct Seen {
    std::string method, path, authorization, body;
    httplib::Params params;
};

// A fake provider: each route answers from a list of pages, one per request, and every
// request is recorded.
class ProviderTest : public ::testing::Test {
  protected:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    void SetUp() override {
        ASSERT_TRUE(fake_.start());
        // The address is read after start(), once the fake is listening. All three providers share
        // it and are told apart by their paths.
        endpoints_.google_apis = endpoints_.dropbox_api = endpoints_.microsoft_graph = fake_.base();
    }

    // Serves the given JSON documents in turn on method + path; past the end, status 500.
    void serve(const std::string& method, const std::string& path, std::vector<json> pages) {
        // The position lives on the heap because a std::function can be copied; each copy of the
        // handler then advances the same counter instead of starting again at page one.
        auto next = std::make_shared<size_t>(0);
        Handler h = [this, pages = std::move(pages), next](const httplib::Request& req, httplib::Response& res) {
            // Recorded before the page check, so a request past the last page also counts in
            // seen().
            record(req);
            if (*next >= pages.size()) {
                res.status = 500;
                return;
            }
            res.set_content(pages[(*next)++].dump(), "application/json");
        };
        route(method, path, std::move(h));
    }
    void serve_raw(const std::string& method, const std::string& path, int status, std::string body) {
        route(method, path, [this, status, body](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = status;
            res.set_content(body, "text/plain");
        });
    }
    // Any method other than "GET" is registered as POST.
    void route(const std::string& method, const std::string& path, Handler h) {
        if (method == "GET") {
            fake_.server().Get(path, std::move(h));
        } else {
            fake_.server().Post(path, std::move(h));
        }
    }
    // cpp-httplib runs handlers on its own threads while the test reads from another, so both
    // sides take the lock.
    void record(const httplib::Request& req) {
        std::lock_guard lock(mu_);
        seen_.push_back({req.method, req.path, req.get_header_value("Authorization"), req.body, req.params});
    }
    // Returns a copy made under the lock, which the caller can walk through without holding it.
    std::vector<Seen> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }

    // The same account serves all three listings although it says Dropbox: each test calls a
    // provider's fetch function directly. Its token is what appears as "Bearer TOKEN".
    const CloudAccount account_{CloudProvider::Dropbox, "ann@example.com", "TOKEN", "R", 0};
    http::Endpoints endpoints_;
    test::FakeServer fake_;
    std::mutex mu_;
    std::vector<Seen> seen_;
    std::vector<uint64_t> progress_;
    // Keeps each reported count in order, so a test can check both how often progress was reported
    // and with what totals.
    ListingProgress progress = [this](uint64_t n) { progress_.push_back(n); };
};

// ---- Google Drive ---------------------------------------------------------------------

TEST(GoogleSize, OnlyPlainDecimalDigitsWithinSixtyFourBitsCount) {
    // Text that is not a plain number counts as 0, so the result alone does not tell "0" from bad
    // input. One leading "+" and leading zeros are accepted. The largest value is
    // 18446744073709551615; one more gives 0 and does not wrap or clamp.
    const struct {
        const char* text;
        uint64_t bytes;
    } cases[] = {
        {"0", 0}, {"123", 123}, {"+5", 5}, {"007", 7}, {"18446744073709551615", UINT64_MAX},
        {"", 0}, {"+", 0}, {"++1", 0}, {"-1", 0}, {"12a", 0}, {" 1", 0}, {"1 ", 0}, {"1.0", 0},
        {"0x10", 0}, {"18446744073709551616", 0}, {"99999999999999999999", 0},
    };
    // The quotes make leading and trailing spaces visible in a failure.
    for (const auto& c : cases) EXPECT_EQ(google::parse_size(c.text), c.bytes) << '"' << c.text << '"';
}

TEST_F(ProviderTest, GoogleFollowsPageTokensAndAppliesTheFieldRules) {
    // The first page mixes good and bad entries. A folder's size of "99" is dropped, "+12" reads
    // as 12 and "12a" as 0, the first of several parents wins, and entries with a missing or
    // numeric id are left out. On the second page a numeric name, size or parent is treated as
    // absent.
    serve("GET", "/drive/v3/files",
          {json{{"files",
                 {{{"id", "d1"}, {"name", "Docs"}, {"mimeType", "application/vnd.google-apps.folder"},
                   {"size", "99"}, {"parents", {"MYDRIVE"}}},
                  {{"id", "f1"}, {"name", "a.txt"}, {"mimeType", "text/plain"}, {"size", "+12"},
                   {"parents", {"d1", "other"}}, {"md5Checksum", "abc"}},
                  {{"id", "f2"}, {"size", "12a"}, {"parents", {"MYDRIVE"}}},
                  {{"id", "g1"}, {"name", "Notes"}, {"mimeType", "application/vnd.google-apps.document"},
                   {"parents", {"d1"}}},
                  {{"name", "no id"}},
                  {{"id", 7}, {"name", "numeric id"}}}},
                {"nextPageToken", "p2+/="}},
           json{{"files",
                 {{{"id", "lone"}, {"name", "Lone"}, {"size", "5"}},
                  {{"id", "e1"}, {"name", "Empty parents"}, {"parents", json::array()}},
                  {{"id", "n1"}, {"name", 3}, {"size", 4}, {"parents", {5}}},
                  {{"id", "s1"}, {"name", "Shared"}, {"mimeType", "application/vnd.google-apps.folder"},
                   {"parents", {"SHAREDROOT"}}}}}}});

    auto r = google::fetch_all_items(account_, progress, endpoints_);
    ASSERT_TRUE(r.ok()) << r.error();
    // MYDRIVE and SHAREDROOT are named as parents but not listed, so their children move under
    // gdrive_root. Items without a usable parent keep none. The made-up root comes last, after the
    // pages have shown that no item has its id.
    EXPECT_EQ(r.value(), (std::vector<CloudItem>{
        folder("d1", "Docs", "gdrive_root"),
        file("f1", "a.txt", "d1", 12, "abc"),
        file("f2", "Untitled", "gdrive_root", 0),
        file("g1", "Notes", "d1", 0),
        file("lone", "Lone", std::nullopt, 5),
        file("e1", "Empty parents", std::nullopt, 0),
        file("n1", "Untitled", std::nullopt, 0),
        folder("s1", "Shared", "gdrive_root"),
        synthetic_root("gdrive_root", "My Drive"),
    }));
    // Running totals of kept items, one per page: four of the first six entries, then four more.
    // The made-up root is not counted, although the result holds nine items.
    EXPECT_EQ(progress_, (std::vector<uint64_t>{4, 8}));

    const auto requests = seen();
    ASSERT_EQ(requests.size(), 2u);
    for (const Seen& s : requests) {
        EXPECT_EQ(s.authorization, "Bearer TOKEN");
        EXPECT_EQ(s.params.find("q")->second, "trashed=false");
        EXPECT_EQ(s.params.find("fields")->second,
                  "files(id,name,mimeType,size,parents,md5Checksum),nextPageToken");
        EXPECT_EQ(s.params.find("pageSize")->second, "1000");
        EXPECT_EQ(s.params.find("includeItemsFromAllDrives")->second, "true");
        EXPECT_EQ(s.params.find("supportsAllDrives")->second, "true");
    }
    // The first request must leave the parameter out altogether, not send it empty.
    EXPECT_EQ(requests[0].params.count("pageToken"), 0u);
    ASSERT_EQ(requests[1].params.count("pageToken"), 1u);
    EXPECT_EQ(requests[1].params.find("pageToken")->second, "p2+/=");  // arrives as it was given
}

// A listed item with the id gdrive_root takes the place of the made-up root and keeps its own
// name. The file's unlisted parent "elsewhere" is still redirected to it.
TEST_F(ProviderTest, GoogleAddsNoSecondRootWhenOneIsListed) {
    serve("GET", "/drive/v3/files",
          {json{{"files",
                 {{{"id", "gdrive_root"}, {"name", "Mine"}, {"mimeType", "application/vnd.google-apps.folder"}},
                  {{"id", "f"}, {"name", "f"}, {"size", "1"}, {"parents", {"elsewhere"}}}}}}});
    // A null progress callback is allowed; the listing then runs without reporting.
    auto r = google::fetch_all_items(account_, nullptr, endpoints_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), (std::vector<CloudItem>{folder("gdrive_root", "Mine", std::nullopt),
                                                 file("f", "f", "gdrive_root", 1)}));
}

// ---- Dropbox --------------------------------------------------------------------------

TEST_F(ProviderTest, DropboxFollowsTheCursorAndMakesIdsFromPaths) {
    // Ids are numbered by the first mention of a path, whether as an entry or as a parent.
    // /docs/a.txt takes dbx_1 and its parent /docs takes dbx_2 before that folder is listed. The
    // deleted entry is dropped and uses up no number.
    serve("POST", "/2/files/list_folder",
          {json{{"entries",
                 {{{".tag", "file"}, {"name", "a.txt"}, {"path_lower", "/docs/a.txt"}, {"size", 10},
                   {"content_hash", "h1"}},
                  {{".tag", "deleted"}, {"name", "gone"}, {"path_lower", "/gone"}},
                  {{".tag", "folder"}, {"name", "Docs"}, {"path_lower", "/docs"}}}},
                {"cursor", "c\"1"},
                {"has_more", true}}});
    // Numbering carries on across pages: /top.txt is dbx_3, /docs/deep/b is dbx_4 and its parent
    // dbx_5. Negative and fractional sizes become 0. A missing name stays empty here, where the
    // Google and OneDrive listings use "Untitled".
    serve("POST", "/2/files/list_folder/continue",
          {json{{"entries",
                 {{{".tag", "file"}, {"name", "Top.txt"}, {"path_lower", "/top.txt"}, {"size", -3}},
                  {{".tag", "file"}, {"path_lower", "/docs/deep/b"}, {"size", 2.5}},
                  {{".tag", "folder"}, {"name", "Deep"}, {"path_lower", "/docs/deep"}}}},
                {"cursor", "c2"},
                {"has_more", true}},
           json{{"entries", json::array()}, {"has_more", false}}});

    auto r = dropbox::fetch_all_items(account_, progress, endpoints_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), (std::vector<CloudItem>{
                             synthetic_root("dbx_root", "Dropbox"),
                             file("dbx_1", "a.txt", "dbx_2", 10, "h1", "/docs/a.txt"),
                             // the folder keeps the id its file gave it
                             folder("dbx_2", "Docs", "dbx_root", "/docs"),
                             file("dbx_3", "Top.txt", "dbx_root", 0, std::nullopt, "/top.txt"),
                             file("dbx_4", "", "dbx_5", 0, std::nullopt, "/docs/deep/b"),
                             folder("dbx_5", "Deep", "dbx_2", "/docs/deep"),
                         }));
    // The root is counted from the start, unlike in the Google listing: 1 + 2 = 3, then 3 more.
    // The last page is empty but still reports, hence the second 6.
    EXPECT_EQ(progress_, (std::vector<uint64_t>{3, 6, 6}));

    const auto requests = seen();
    ASSERT_EQ(requests.size(), 3u);
    // Both sides are parsed, so key order and spacing do not matter. The quote in the first cursor
    // shows that the cursor is escaped when it goes into the next body.
    EXPECT_EQ(json::parse(requests[0].body), json::parse(R"({"path":"","recursive":true,"limit":2000})"));
    EXPECT_EQ(json::parse(requests[1].body), json::parse(R"({"cursor":"c\"1"})"));
    EXPECT_EQ(json::parse(requests[2].body), json::parse(R"({"cursor":"c2"})"));
    for (const Seen& s : requests) EXPECT_EQ(s.authorization, "Bearer TOKEN");
}

TEST_F(ProviderTest, DropboxAsksOnceWhenThereIsNoMore) {
    serve("POST", "/2/files/list_folder",
          {json{{"entries", {{{".tag", "folder"}, {"name", "A"}, {"path_lower", "/a"}}}},
                {"cursor", "c1"},
                {"has_more", false}}});
    // This route exists so that an unwanted second request would be recorded; the single entry in
    // seen() shows that has_more = false ended the listing although a cursor was given.
    serve("POST", "/2/files/list_folder/continue", {json::object()});
    auto r = dropbox::fetch_all_items(account_, progress, endpoints_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), (std::vector<CloudItem>{synthetic_root("dbx_root", "Dropbox"),
                                                 folder("dbx_1", "A", "dbx_root", "/a")}));
    EXPECT_EQ(seen().size(), 1u);
    EXPECT_EQ(progress_, (std::vector<uint64_t>{2}));
}

// ---- OneDrive -------------------------------------------------------------------------

TEST_F(ProviderTest, OneDriveFollowsNextLinksAndAppliesTheFieldRules) {
    // The entry with a "root" facet loses its parent even though parentReference names X, so the
    // tree has a top. The listing thus brings its own root and none is made up. The entry without
    // an id is left out.
    serve("GET", "/v1.0/me/drive/root/delta",
          {json{{"value",
                 {{{"id", "R"}, {"name", "root"}, {"folder", json::object()}, {"root", json::object()},
                   {"parentReference", {{"id", "X"}}}, {"size", 40}},
                  {{"id", "F"}, {"name", "Photos"}, {"folder", {{"childCount", 1}}},
                   {"parentReference", {{"id", "R"}}}},
                  {{"id", "a"}, {"name", "a.jpg"}, {"size", 40}, {"parentReference", {{"id", "F"}}},
                   {"file", {{"hashes", {{"quickXorHash", "q1"}, {"sha1Hash", "s"}}}}}},
                  {{"name", "no id"}}}},
                {"@odata.nextLink", fake_.base() + "/page2?token=t%202"}}});
    // Each odd field falls back on its own: a negative or fractional size gives 0, a
    // parentReference without a text id gives no parent, and a numeric hash gives none. The page
    // ends with a deltaLink, which must not be followed; /never has no route.
    serve("GET", "/page2",
          {json{{"value",
                 {{{"id", "b"}, {"size", -1}, {"parentReference", {{"driveId", "D"}}}, {"file", json::object()}},
                  {{"id", "c"}, {"name", "c"}, {"size", 1.5}, {"parentReference", {{"id", 9}}},
                   {"file", {{"hashes", {{"quickXorHash", 1}}}}}}}},
                {"@odata.deltaLink", fake_.base() + "/never"}}});

    auto r = onedrive::fetch_all_items(account_, progress, endpoints_);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), (std::vector<CloudItem>{
                             // a folder keeps the size the drive gives it; the tree ignores it
                             [] { auto r = folder("R", "root", std::nullopt); r.size = 40; return r; }(),
                             folder("F", "Photos", "R"),
                             file("a", "a.jpg", "F", 40, "q1"),
                             file("b", "Untitled", std::nullopt, 0),
                             file("c", "c", std::nullopt, 0),
                         }));
    // Kept items after each page: three of four entries, then two more.
    EXPECT_EQ(progress_, (std::vector<uint64_t>{3, 5}));

    const auto requests = seen();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].params.find("$select")->second, "id,name,size,file,folder,root,parentReference");
    EXPECT_EQ(requests[0].params.find("$top")->second, "1000");
    EXPECT_EQ(requests[1].params.find("token")->second, "t 2");  // the link is used as given
    for (const Seen& s : requests) EXPECT_EQ(s.authorization, "Bearer TOKEN");
}

// ---- What every network listing shares ------------------------------------------------

struct Provider {
    const char* name;
    const char* method;
    const char* path;
    ListingResult (*fetch)(const CloudAccount&, const ListingProgress&, const http::Endpoints&);
};
const Provider PROVIDERS[] = {
    {"google", "GET", "/drive/v3/files", google::fetch_all_items},
    {"dropbox", "POST", "/2/files/list_folder", dropbox::fetch_all_items},
    {"onedrive", "GET", "/v1.0/me/drive/root/delta", onedrive::fetch_all_items},
};

// Failures: an error status gives the client's text, a body that is not JSON the parser's
// message, and a failure on a later page discards what the earlier pages gave.
TEST(ProviderFailures, EndTheListingWithOneText) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool first_page_ok;  // the first answer is a good page asking for more
        const char* error;   // the whole text, or its start when prefix is set
        bool prefix;
    } cases[] = {
        {"expired token", 401, R"({"error":"expired_access_token"})", false,
         R"(HTTP 401: {"error":"expired_access_token"})", false},
        {"server error, empty body", 503, "", false, "HTTP 503", false},
        {"not JSON", 200, "<html>busy</html>", false, "[json.exception.parse_error.", true},
        {"cut-off JSON", 200, R"({"files":[)", false, "[json.exception.parse_error.", true},
        {"second page fails", 500, "later", true, "HTTP 500: later", false},
        {"a page past the size cap", 200, std::string(detail::PAGE_MAX_BYTES + 1, ' '), false,
         detail::PAGE_TOO_LARGE.data(), false},
    };
    const CloudAccount account{CloudProvider::OneDrive, "me", "TOKEN", std::nullopt, std::nullopt};
    // Each pairing of provider and failure gets a fresh server, so no routes or call counts carry
    // over from the one before.
    for (const Provider& p : PROVIDERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ": " + c.name);
            test::FakeServer server;
            // Shared because the handler is copied into each route. A Dropbox continuation arrives
            // on another route than the first request and must still be seen as the second call.
            auto calls = std::make_shared<int>(0);
            auto handler = [&, calls](const httplib::Request&, httplib::Response& res) {
                // The counter moves only in cases that want a good first page: call 0 gets that
                // page and later calls fall through to the failure.
                if (c.first_page_ok && (*calls)++ == 0) {
                    // One page carries the continuation fields of all three providers, and each
                    // listing picks out its own. The next link leads back to the same path on this
                    // server, so the follow-up request reaches this handler again.
                    const json more = {{"files", json::array()}, {"nextPageToken", "t"},
                                       {"entries", json::array()}, {"has_more", true}, {"cursor", "c"},
                                       {"value", json::array()},
                                       {"@odata.nextLink", server.base() + p.path + std::string("?next=1")}};
                    res.set_content(more.dump(), "application/json");
                    return;
                }
                res.status = c.status;
                res.set_content(c.body, "text/plain");
            };
            if (std::string(p.method) == "GET") {
                server.server().Get(p.path, handler);
            } else {
                server.server().Post(p.path, handler);
                // Dropbox asks for later pages at a separate path; without this route the
                // second-page case would get a 404 instead of the planned 500.
                server.server().Post(std::string(p.path) + "/continue", handler);
            }
            ASSERT_TRUE(server.start());
            http::Endpoints e;
            e.google_apis = e.dropbox_api = e.microsoft_graph = server.base();
            auto r = p.fetch(account, nullptr, e);
            ASSERT_FALSE(r.ok());
            if (c.prefix) {
                // rfind with position 0 tests whether the text starts with c.error. Just the start
                // is compared, since the rest of the parser's message depends on the body and on
                // where parsing stopped.
                EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
            } else {
                // The oversized body is all spaces and so not JSON either. Expecting
                // PAGE_TOO_LARGE shows that the size is checked before the parser sees the page.
                EXPECT_EQ(r.error(), c.error);
            }
        }
    }
}

// The bearer token follows a next-page link only to Microsoft Graph itself.
TEST(ProviderFailures, OneDriveRefusesANextLinkToAnotherHost) {
    test::FakeServer server;
    auto requests = std::make_shared<int>(0);
    // The link uses the same port and path but says localhost where the base address says
    // 127.0.0.1. It would reach this very server, so the refusal has to come from comparing the
    // addresses and not from a failed connection.
    server.server().Get("/v1.0/me/drive/root/delta", [&, requests](const httplib::Request&, httplib::Response& res) {
        ++*requests;
        const json page = {{"value", json::array()},
                           {"@odata.nextLink", "http://localhost:" + std::to_string(server.port()) +
                                                   "/v1.0/me/drive/root/delta?page=2"}};
        res.set_content(page.dump(), "application/json");
    });
    ASSERT_TRUE(server.start());
    http::Endpoints e;
    e.microsoft_graph = server.base();
    const CloudAccount account{CloudProvider::OneDrive, "me", "TOKEN", std::nullopt, std::nullopt};
    auto r = onedrive::fetch_all_items(account, nullptr, e);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "refused to follow a next-page link away from " + server.base());
    // A followed link would have hit the same route and raised the count to 2, so 1 proves that
    // the token was not sent a second time.
    EXPECT_EQ(*requests, 1);
}

TEST(ProviderFailures, NoServerGivesTheTransportError) {
    test::FakeServer server;
    ASSERT_TRUE(server.start());
    http::Endpoints e;
    e.google_apis = e.dropbox_api = e.microsoft_graph = server.base();
    // Starting and then stopping the server leaves a well-formed address at which nothing listens
    // any more.
    server.stop();
    const CloudAccount account{CloudProvider::Dropbox, "me", "TOKEN", std::nullopt, std::nullopt};
    for (const Provider& p : PROVIDERS) {
        auto r = p.fetch(account, nullptr, e);
        ASSERT_FALSE(r.ok()) << p.name;
        EXPECT_FALSE(r.error().empty()) << p.name;
        // The "HTTP " prefix belongs to errors that carry a response status. No response arrived
        // here, so the text must be the transport's own and not start that way.
        EXPECT_EQ(r.error().rfind("HTTP ", 0), std::string::npos) << p.name << ": " << r.error();
    }
}

}  // namespace
}  // namespace kestrova::cloud::providers
