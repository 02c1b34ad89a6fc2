// Cloud item operations against a fake provider on 127.0.0.1 and real temporary folders.
#include "core/cloud/ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/fake_provider.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace kestrova::cloud::ops {
namespace {

// Uses lstat, so a symbolic link counts as present in its own right, even when its target is gone.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch in the caller's comparison.
std::string content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on to read it.
void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The token "tok" is what the tests later look for as "Bearer tok" in the recorded requests.
CloudAccount account(CloudProvider p) { return {p, "ann", "tok", "r", std::nullopt}; }

class OpsTest : public ::testing::Test {
  protected:
    // Both variables name the same temporary folder, so expected paths can be built from
    // home_.path() whichever of the two is consulted. A failed ASSERT here makes GoogleTest skip
    // the test body.
    void SetUp() override {
        ASSERT_TRUE(provider_.start());
        env_.set("HOME", home_.path());
        env_.set("XDG_RUNTIME_DIR", home_.path());
    }
    test::FakeProvider provider_;
    testing::TempDir home_;
    testing::ScopedEnv env_;
};

// A OneDrive reference must stay one path segment: "!" becomes %21 and "/" becomes %2F, so
// "../../me" is sent as an odd item id under items/ and cannot climb to another resource. Dropbox
// carries its path in a JSON body instead, where the quotes are escaped and the UTF-8 bytes stay
// as they are.
TEST_F(OpsTest, DeleteItemSendsEachProvidersRequest) {
    struct Case {
        CloudProvider provider;
        std::string ref;
        std::string method, target, body, content_type;
    } cases[] = {
        {CloudProvider::GoogleDrive, "1AbC_-x", "DELETE", "/drive/v3/files/1AbC_-x", "", ""},
        {CloudProvider::OneDrive, "ABC!123", "DELETE", "/v1.0/me/drive/items/ABC%21123", "", ""},
        {CloudProvider::OneDrive, "../../me", "DELETE", "/v1.0/me/drive/items/..%2F..%2Fme", "", ""},
        {CloudProvider::Dropbox, "/Photos/caf\xC3\xA9 \"1\".jpg", "POST", "/2/files/delete_v2",
         "{\"path\":\"/Photos/caf\xC3\xA9 \\\"1\\\".jpg\"}", "application/json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref);
        auto r = delete_item(account(c.provider), c.ref, provider_.endpoints());
        ASSERT_TRUE(r.ok()) << r.error();
        const auto sent = provider_.requests();
        // Must be fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().method, c.method);
        EXPECT_EQ(sent.back().target, c.target);
        EXPECT_EQ(sent.back().body, c.body);
        EXPECT_EQ(sent.back().content_type, c.content_type);
        EXPECT_EQ(sent.back().authorization, "Bearer tok");
    }
    // The error text is the status followed by the response body as received, so the reason given
    // by the provider reaches the caller.
    provider_.reply("POST /2/files/delete_v2", 409, R"({"error_summary":"path_lookup/not_found/"})");
    auto refused = delete_item(account(CloudProvider::Dropbox), "/gone", provider_.endpoints());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), R"(HTTP 409: {"error_summary":"path_lookup/not_found/"})");
}

TEST_F(OpsTest, ICloudDeleteRemovesOnlyThatItemForGood) {
    home_.mkdir("CloudStorage");
    const std::string root = home_.mkdir("CloudStorage/iCloudDrive");
    home_.mkdir("CloudStorage/iCloudDrive/Docs");
    home_.file("CloudStorage/iCloudDrive/Docs/a.txt", 10);
    home_.mkdir("outside");
    const std::string kept = home_.file("outside/keep.txt", 5);
    // The link sits inside the folder about to be deleted and leads out of it. Deleting Docs has
    // to remove the link itself; following it would take outside/keep.txt too.
    home_.symlink(home_ / "outside", "CloudStorage/iCloudDrive/Docs/link");
    const std::string file = home_.file("CloudStorage/iCloudDrive/b.txt", 3);

    const CloudAccount icloud{CloudProvider::ICloud, "iCloud Drive", "local", std::nullopt, std::nullopt};
    ASSERT_TRUE(delete_item(icloud, root + "/Docs").ok());
    EXPECT_FALSE(exists(root + "/Docs"));
    EXPECT_TRUE(exists(kept));
    ASSERT_TRUE(delete_item(icloud, file).ok());
    EXPECT_FALSE(exists(file));
    EXPECT_TRUE(exists(root));

    // Three kinds of refusal: a real file elsewhere, the root folder itself, and a path that
    // starts with the root's text but leaves it through "..". The last one names
    // CloudStorage/outside, which does not exist, yet the expected error is still OUTSIDE_ICLOUD
    // and not a missing-file message.
    for (const std::string& ref : {kept, root, root + "/../outside"}) {
        SCOPED_TRACE(ref);
        auto r = delete_item(icloud, ref);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), OUTSIDE_ICLOUD);
    }
    EXPECT_TRUE(exists(kept));
    // A missing name inside the root passes the containment check and fails with the system's own
    // text. The test searches for that text, so other words may surround it.
    auto missing = delete_item(icloud, root + "/nothing");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
    // iCloud items are handled on disk, so no case above may have reached the provider.
    EXPECT_TRUE(provider_.requests().empty());
}

TEST_F(OpsTest, DownloadRequestsEachProvidersContent) {
    struct Case {
        CloudProvider provider;
        std::string ref;
        std::string method, path, api_arg;
    } cases[] = {
        {CloudProvider::GoogleDrive, "f1", "GET", "/drive/v3/files/f1", ""},
        {CloudProvider::OneDrive, "A!1", "GET", "/v1.0/me/drive/items/A!1/content", ""},
        {CloudProvider::Dropbox, "/caf\xC3\xA9/\xF0\x9F\x98\x80.png", "POST", "/2/files/download",
         R"({"path":"/caf\u00e9/\ud83d\ude00.png"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        provider_.reply(c.method + " " + c.path, 200, "bytes of " + c.ref);
        // The suggested name "a/b c.txt" holds a slash and a space; both turn into underscores, so
        // the name cannot add a folder level. Each case uses the same name, so a later download
        // also has to replace the file left by the one before.
        auto r = download_to_temp(account(c.provider), c.ref, "a/b c.txt", provider_.endpoints());
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), home_.path() + "/kestrova/kestrova-preview-a_b_c.txt");
        EXPECT_EQ(content(r.value()), "bytes of " + c.ref);
        const auto sent = provider_.requests();
        EXPECT_EQ(sent.back().method, c.method);
        EXPECT_EQ(sent.back().path, c.path);
        EXPECT_EQ(sent.back().api_arg, c.api_arg);
        // Holds for the Dropbox POST as well, whose argument travels outside the body.
        EXPECT_EQ(sent.back().content_type, "");
        EXPECT_EQ(sent.back().authorization, "Bearer tok");
        // Without alt=media, Google Drive answers with the file's metadata instead of its bytes.
        // The query shows in target, while path leaves it out.
        if (c.provider == CloudProvider::GoogleDrive) {
            EXPECT_EQ(sent.back().target, "/drive/v3/files/f1?alt=media");
        }
    }
    struct stat folder {}, file {};
    ASSERT_EQ(::stat((home_.path() + "/kestrova").c_str(), &folder), 0);
    ASSERT_EQ(::stat((home_.path() + "/kestrova/kestrova-preview-a_b_c.txt").c_str(), &file), 0);
    // The folder must be exactly owner-only, while the file is checked just for having no group or
    // other bits, leaving the owner bits open.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 077, 0u);

    const CloudAccount icloud{CloudProvider::ICloud, "iCloud Drive", "local", std::nullopt, std::nullopt};
    // An iCloud item is already a local path and comes back unchanged. Nothing exists at this
    // path, so the call succeeds without the file being there.
    auto local = download_to_temp(icloud, "/somewhere/x.jpg", "x.jpg", provider_.endpoints());
    ASSERT_TRUE(local.ok());
    EXPECT_EQ(local.value(), "/somewhere/x.jpg");
}

TEST_F(OpsTest, DownloadIsCappedAtFiftyMebibytesAndLeavesNothingOnFailure) {
    const std::string target = home_.path() + "/kestrova/kestrova-preview-big.bin";
    // The limit is inclusive: 52,428,800 bytes are accepted and 52,428,801 are refused.
    const size_t limit = 50u * 1024 * 1024;
    provider_.reply("GET /drive/v3/files/exact", 200, std::string(limit, 'x'));
    provider_.reply("GET /drive/v3/files/over", 200, std::string(limit + 1, 'y'));
    provider_.reply("GET /drive/v3/files/gone", 404, "not found");

    auto exact = download_to_temp(account(CloudProvider::GoogleDrive), "exact", "big.bin", provider_.endpoints());
    ASSERT_TRUE(exact.ok()) << exact.error();
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), limit);
    // Clears the successful download, so that finding nothing at this name later proves the failed
    // ones created nothing.
    ASSERT_EQ(::unlink(target.c_str()), 0);

    struct Case {
        std::string ref;
        std::string error;
    } cases[] = {{"over", std::string(TOO_LARGE)}, {"gone", "HTTP 404: not found"}};
    for (const Case& c : cases) {
        auto r = download_to_temp(account(CloudProvider::GoogleDrive), c.ref, "big.bin", provider_.endpoints());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(exists(target)) << c.ref;
    }
    // Only the renamed whole file ever appears: no temporary file is left beside it either.
    EXPECT_EQ(testing::run_program({"ls", "-A", home_.path() + "/kestrova"}).out, "");
}

TEST_F(OpsTest, DownloadReplacesALinkAtItsNameInsteadOfWritingThroughIt) {
    home_.mkdir("kestrova", 0700);
    const std::string victim = home_.file("victim.txt");
    write(victim, "precious");
    // Plants a link under the exact name the download will use. Opening that name for writing
    // would overwrite victim.txt; renaming a finished file onto it replaces the link.
    home_.symlink(victim, "kestrova/kestrova-preview-x");
    provider_.reply("GET /drive/v3/files/x", 200, "fresh");
    auto r = download_to_temp(account(CloudProvider::GoogleDrive), "x", "x", provider_.endpoints());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(content(victim), "precious");
    EXPECT_EQ(content(r.value()), "fresh");
    // Reading "fresh" would also succeed through a link, so lstat is needed to show that the name
    // itself is now a regular file.
    struct stat st {};
    ASSERT_EQ(::lstat(r.value().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A rejected character gives one underscore however many bytes it has, so the four-byte emoji and
// the "!" give two. Bytes that are not valid UTF-8 give one underscore each. ".." and the empty
// name pass unchanged; download_to_temp puts its own prefix in front.
TEST(SafeFileName, KeepsLettersDigitsAndDashDotUnderscoreOfAnyScript) {
    const std::pair<std::string, std::string> cases[] = {
        {"a/b c.txt", "a_b_c.txt"},
        {"r\xC3\xA9sum\xC3\xA9-1_v2.pdf", "r\xC3\xA9sum\xC3\xA9-1_v2.pdf"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.png", "\xE6\x97\xA5\xE6\x9C\xAC.png"},
        {"\xD9\xA3\xD9\xA4", "\xD9\xA3\xD9\xA4"},  // Arabic-Indic digits
        {"smile\xF0\x9F\x98\x80!", "smile__"},
        {"x\xFF\xFEy", "x__y"},
        {"..", ".."},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safe_file_name(in), out) << in;
}

TEST(DropboxApiArg, StaysAsciiWithLowerCaseEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a.txt", R"({"path":"/a.txt"})"},
        {"/caf\xC3\xA9", R"({"path":"/caf\u00e9"})"},
        {"/\xE2\x82\xAC", R"({"path":"/\u20ac"})"},
        {"/\xF0\x9F\x98\x80", R"({"path":"/\ud83d\ude00"})"},
        {"/q\"\\", R"({"path":"/q\"\\"})"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(dropbox_api_arg(in), out) << in;
}

// Only Dropbox uses the reference here: a path starting with "/" is appended to /home with its
// slashes kept and the rest percent-encoded, so "/" alone leaves a trailing slash. An id or an
// empty reference falls back to /home.
TEST(FolderWebUrl, PointsAtEachProvidersWebApplication) {
    struct Case {
        CloudProvider provider;
        std::string ref;
        std::string url;
    } cases[] = {
        {CloudProvider::GoogleDrive, "abc", "https://drive.google.com/drive/my-drive"},
        {CloudProvider::Dropbox, "/my photos/2024", "https://www.dropbox.com/home/my%20photos/2024"},
        {CloudProvider::Dropbox, "/caf\xC3\xA9", "https://www.dropbox.com/home/caf%C3%A9"},
        {CloudProvider::Dropbox, "id:abc", "https://www.dropbox.com/home"},
        {CloudProvider::Dropbox, "", "https://www.dropbox.com/home"},
        {CloudProvider::Dropbox, "/", "https://www.dropbox.com/home/"},
        {CloudProvider::OneDrive, "X!1", "https://onedrive.live.com/?id=root"},
        {CloudProvider::ICloud, "/x", "https://www.icloud.com/iclouddrive"},
    };
    for (const Case& c : cases) EXPECT_EQ(folder_web_url(c.provider, c.ref), c.url) << c.ref;
}

TEST(GoogleLocalPath, MapsTreePathsIntoTheLocalFolderOnlyWhenSafeAndPresent) {
    testing::TempDir home;
    testing::ScopedEnv env;
    env.set("HOME", home.path());
    EXPECT_FALSE(google_local_root());  // no CloudStorage folder

    home.mkdir("CloudStorage");
    home.mkdir("CloudStorage/GoogleDrive-other");  // no "My Drive": skipped
    home.mkdir("CloudStorage/Dropbox");
    EXPECT_FALSE(google_local_root());
    // GoogleDrive-other is still there without a "My Drive", so the search has to pass over it and
    // go on to this folder.
    home.mkdir("CloudStorage/GoogleDrive-ann@example.com");
    const std::string root = home.mkdir("CloudStorage/GoogleDrive-ann@example.com/My Drive");
    home.mkdir("CloudStorage/GoogleDrive-ann@example.com/My Drive/docs");
    home.file("CloudStorage/GoogleDrive-ann@example.com/My Drive/docs/a b.txt");
    home.mkdir("elsewhere");
    home.file("elsewhere/secret");
    home.symlink(home / "elsewhere", "CloudStorage/GoogleDrive-ann@example.com/My Drive/jump");
    ASSERT_EQ(google_local_root(), root);

    // The first two segments, "cloud" and the account, are dropped and the rest is joined to the
    // root. Empty segments vanish, so "//docs/" gives /docs, but "." and ".." are refused. A link
    // may be the last segment, not a step on the way: jump/secret is refused although the file
    // exists.
    struct Case {
        std::string cloud_path;
        std::optional<std::string> local;
    } cases[] = {
        {"/cloud/ann@example.com/docs/a b.txt", root + "/docs/a b.txt"},
        {"/cloud/ann@example.com//docs/", root + "/docs"},
        {"/cloud/ann@example.com/jump", root + "/jump"},  // the link itself, not where it leads
        {"/cloud/ann@example.com", std::nullopt},
        {"/cloud/ann@example.com/", std::nullopt},
        {"/cloud/ann@example.com/docs/missing", std::nullopt},
        {"/cloud/ann@example.com/../elsewhere", std::nullopt},
        {"/cloud/ann@example.com/docs/../../x", std::nullopt},
        {"/cloud/ann@example.com/./docs", std::nullopt},
        {"/cloud/ann@example.com/jump/secret", std::nullopt},
        {"cloud/ann@example.com/docs", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(google_local_path(c.cloud_path), c.local) << c.cloud_path;

    // The folders are still on disk, so these results come from the missing HOME alone.
    env.set("HOME", std::nullopt);
    EXPECT_FALSE(google_local_root());
    EXPECT_FALSE(google_local_path("/cloud/ann@example.com/docs"));
}

}  // namespace
}  // namespace kestrova::cloud::ops
