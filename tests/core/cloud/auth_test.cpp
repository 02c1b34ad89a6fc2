// Sign-in and token renewal against a fake provider on 127.0.0.1; the tests play the browser.
#include "core/cloud/auth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <thread>

#include "support/url_query.h"
#include "support/fake_provider.h"
#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace kestrova::cloud::auth {
namespace {

using accounts::CloudAccount;
using accounts::CloudProvider;

// The value of key in the query of url, as written there.
using testing::query_param;

// Recomputes a PKCE challenge with OpenSSL directly, so only base64url_encode is shared with the
// code under test, and the Encoders test pins that separately. A SHA-256 digest has 32 bytes,
// which encode to 43 characters without padding.
std::string sha256_base64url(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    return base64url_encode(std::string(reinterpret_cast<const char*>(digest), len));
}

// Plays the browser: keeps the authorization URL it is shown and then calls the redirect
// address in it with the query the test chose, followed by the URL's state unless told not
// to, from its own thread (the sign-in is waiting for it meanwhile).
class Browser {
  public:
    // Pass send_state as false when the query carries its own state or when the case is about a
    // missing one; otherwise the genuine state is appended after the query.
    Browser(std::string query, bool send_state = true) : query_(std::move(query)), send_state_(send_state) {}
    // Destroying a std::thread that is still joinable ends the program, so the destructor joins
    // even when a test leaves early through a failed assertion.
    ~Browser() { join(); }
    // The returned function captures this, so the Browser must outlive the sign-in it is handed
    // to. Use one Browser for each sign-in: assigning a new thread over one not yet joined would
    // terminate the program.
    std::function<void(const std::string&)> opener() {
        return [this](const std::string& url) {
            url_ = url;
            std::string query = query_;
            // The state is copied exactly as it stands in the URL, still encoded, so it needs no
            // second encoding. With the query "code=abc" and a state S the result is
            // "code=abc&state=S"; with an empty query it is "state=S".
            if (send_state_) query += (query.empty() ? "" : "&") + std::string("state=") + query_param(url, "state");
            // The redirect address is itself a percent-encoded query value, so it has to be
            // decoded before it can be requested.
            std::string target = url_decode(query_param(url, "redirect_uri"));
            if (!query.empty()) target += "?" + query;
            // The target is copied into the thread because the local string is gone once the
            // opener returns. The opener must return without waiting for the answer, since the
            // sign-in can only serve the callback after that.
            thread_ = std::thread([this, target] {
                // A transport error is stored as the page text, so a check on the page fails with
                // the reason at hand. page_ is written on this thread and may be read only after
                // join().
                const http::Outcome o = http::send({.url = target});
                page_ = o.response ? o.response->body : "no answer: " + o.error;
            });
        };
    }
    void join() {
        // The check makes join() repeatable: sign_in joins first and the destructor again later.
        // It also covers an opener that was never called, when there is no thread at all.
        if (thread_.joinable()) thread_.join();
    }
    const std::string& url() const { return url_; }
    // The page the sign-in answered with (after join).
    const std::string& page() const { return page_; }

  private:
    std::string query_;
    bool send_state_;
    std::string url_;
    std::string page_;
    std::thread thread_;
};

// The values stand in the order Google, Dropbox, OneDrive. They all differ, so an identifier sent
// to the wrong provider shows up in the URL and body comparisons.
const ClientIds TEST_IDS{"g-id.apps.googleusercontent.com", "abc123def456ghi",
                         "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"};

// Ties a provider to the keys under which the fake provider stores replies and recorded requests.
// A key holds method and path without the query: OneDrive's identity request is found under "GET
// /v1.0/me" although its target goes on with "?$select=...".
struct ProviderPaths {
    CloudProvider provider;
    const char* token;     // "POST /..."
    const char* identity;  // "GET /..." or "POST /..."
};
// iCloud has no row because its sign-in looks for a local folder and exchanges no token.
constexpr ProviderPaths PATHS[] = {
    {CloudProvider::GoogleDrive, "POST /token", "GET /oauth2/v3/userinfo"},
    {CloudProvider::Dropbox, "POST /oauth2/token", "POST /2/users/get_current_account"},
    {CloudProvider::OneDrive, "POST /consumers/oauth2/v2.0/token", "GET /v1.0/me"},
};
// Looks up a provider's row. The final return only satisfies the signature for a provider without
// a row, which would get the Google Drive paths; the callers here pass just the three listed ones.
const ProviderPaths& paths_of(CloudProvider p) {
    for (const auto& x : PATHS)
        if (x.provider == p) return x;
    return PATHS[0];
}

// GoogleTest builds a new fixture for each test, so recorded requests start empty there. Cases
// looped over inside one test share the same provider_, and their replies and requests carry over
// from case to case.
class SignInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // provider that did not start.
        ASSERT_TRUE(provider_.start());
        for (const auto& p : PATHS) {
            // Gives the three token endpoints a complete, successful answer by default; tests that
            // need another one set it again under the same key.
            provider_.reply(p.token, 200, R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3600})");
        }
    }
    // Runs one whole sign-in. connect blocks until the callback has arrived or failed, and the
    // join afterwards guarantees that browser.page() is complete when the caller reads it. If the
    // browser was never opened, the join does nothing.
    utils::Result<CloudAccount, std::string> sign_in(CloudProvider p, Browser& browser) {
        SignInOptions options;
        options.client_ids = TEST_IDS;
        options.open_browser = browser.opener();
        auto result = connect(p, provider_.endpoints(), options);
        browser.join();
        return result;
    }
    // Sums over the token endpoints of all three providers, so an exchange sent to the wrong
    // provider is counted too.
    size_t exchanges() {
        size_t n = 0;
        for (const auto& p : PATHS) n += provider_.requests_to(p.token).size();
        return n;
    }
    test::FakeProvider provider_;
};

TEST_F(SignInTest, FullSignInSendsThePkceFlowAndReturnsTheAccount) {
    struct Case {
        CloudProvider provider;
        std::string authorize_path;
        std::vector<std::string> keys;  // in order
        std::string client_id_in_url;
        // Compared in its encoded form. Dropbox has an empty value because its key list has no
        // scope, and query_param gives an empty string for a key that is absent.
        std::string scope_in_url;
        std::string identity_reply;
        std::string name;
    } cases[] = {
        {CloudProvider::GoogleDrive, "/o/oauth2/v2/auth",
         {"client_id", "redirect_uri", "response_type", "scope", "access_type", "prompt", "code_challenge",
          "code_challenge_method", "state"},
         "g-id.apps.googleusercontent.com", "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.readonly",
         R"({"email":"g@example.com"})", "g@example.com"},
        {CloudProvider::Dropbox, "/oauth2/authorize",
         {"client_id", "redirect_uri", "response_type", "token_access_type", "code_challenge",
          "code_challenge_method", "state"},
         "abc123def456ghi", "", R"({"email":"d@example.com","name":{}})", "d@example.com"},
        {CloudProvider::OneDrive, "/consumers/oauth2/v2.0/authorize",
         {"client_id", "redirect_uri", "response_type", "scope", "code_challenge", "code_challenge_method",
          "state"},
         "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "Files.ReadWrite%20offline_access",
         R"({"userPrincipalName":"o@example.com","displayName":"Ann"})", "o@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(accounts::serialized_name(c.provider));
        const ProviderPaths& paths = paths_of(c.provider);
        provider_.reply(paths.identity, 200, c.identity_reply);
        // The code is chosen to need decoding and encoding again: "c%2F1+x" arrives as "c/1 x" and
        // must leave in the exchange body as "c%2F1%20x", with the space as %20 and not as a plus.
        Browser browser("code=c%2F1+x");
        // The times before and after the sign-in enclose the moment the expiry is computed, so the
        // bounds below hold however long the sign-in takes.
        const uint64_t before = unix_now();
        auto account = sign_in(c.provider, browser);
        const uint64_t after = unix_now();
        ASSERT_TRUE(account.ok()) << account.error();

        const std::string& url = browser.url();
        // rfind with position 0 tests for a prefix. The base comes from google_accounts for all
        // three providers, which relies on the fake serving their sign-in pages from one address.
        EXPECT_EQ(url.rfind(provider_.endpoints().google_accounts + c.authorize_path + "?", 0), 0u) << url;
        std::vector<std::string> keys;
        // Collects the keys in order. After the last parameter find returns npos, and adding 1
        // wraps it to 0, which ends the loop. For "u?a=1&b=2" i is 2, then 6, then 0, giving the
        // keys a and b.
        for (size_t i = url.find('?') + 1; i > 0 && i <= url.size(); i = url.find('&', i) + 1) {
            keys.push_back(url.substr(i, url.find('=', i) - i));
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(query_param(url, "client_id"), c.client_id_in_url);
        EXPECT_EQ(query_param(url, "response_type"), "code");
        EXPECT_EQ(query_param(url, "code_challenge_method"), "S256");
        EXPECT_EQ(query_param(url, "scope"), c.scope_in_url);
        const std::string redirect = url_decode(query_param(url, "redirect_uri"));
        // Decoding and encoding again must give the same text, which shows that the address was
        // fully encoded with url_encode's own rules. The port is not known beforehand, so only the
        // start and end of the address are checked next.
        EXPECT_EQ(query_param(url, "redirect_uri"), url_encode(redirect));
        EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.ends_with("/callback")) << redirect;
        // 43 characters is the unpadded base64url length of 32 bytes: 256 bits at 6 per character,
        // rounded up.
        EXPECT_EQ(query_param(url, "state").size(), 43u);
        if (c.provider == CloudProvider::GoogleDrive) {
            EXPECT_EQ(query_param(url, "access_type"), "offline");
            EXPECT_EQ(query_param(url, "prompt"), "consent");
        }
        if (c.provider == CloudProvider::Dropbox) {
            EXPECT_EQ(query_param(url, "token_access_type"), "offline");
        }

        EXPECT_NE(browser.page().find("Authentication complete"), std::string::npos);

        const auto exchange = provider_.requests_to(paths.token);
        // Exactly one request is right although the provider is shared by the loop, because each
        // case uses a different provider with its own token path.
        ASSERT_EQ(exchange.size(), 1u);
        EXPECT_EQ(exchange[0].content_type, "application/x-www-form-urlencoded");
        // query_param looks in a URL's query, so the form body gets a leading "?". The verifier is
        // random and must be read from the body; putting it back into the expected text still pins
        // the names, values and order of all the fields.
        const std::string verifier = query_param("?" + exchange[0].body, "code_verifier");
        EXPECT_EQ(exchange[0].body, "grant_type=authorization_code&code=c%2F1%20x&redirect_uri=" +
                                        url_encode(redirect) + "&client_id=" + url_encode(c.client_id_in_url) +
                                        "&code_verifier=" + verifier);
        // 86 characters is the unpadded base64url length of 64 bytes, within the 43 to 128 that
        // PKCE permits.
        EXPECT_EQ(verifier.size(), 86u);
        // Links the two halves of the flow: the challenge shown to the browser must be the hash of
        // the verifier sent later in the exchange.
        EXPECT_EQ(query_param(url, "code_challenge"), sha256_base64url(verifier));

        const auto who = provider_.requests_to(paths.identity);
        ASSERT_EQ(who.size(), 1u);
        EXPECT_EQ(who[0].authorization, "Bearer at-1");
        if (c.provider == CloudProvider::OneDrive) {
            EXPECT_EQ(who[0].target, "/v1.0/me?$select=userPrincipalName,displayName");
        }
        if (c.provider == CloudProvider::Dropbox) {
            EXPECT_EQ(who[0].body, "");
            EXPECT_EQ(who[0].content_type, "");  // Dropbox refuses a form type on it
        }

        EXPECT_EQ(account.value().provider, c.provider);
        EXPECT_EQ(account.value().display_name, c.name);
        EXPECT_EQ(account.value().access_token, "at-1");
        EXPECT_EQ(account.value().refresh_token, "rt-1");
        ASSERT_TRUE(account.value().expires_at);
        // The reply's expires_in of 3600 is relative, while the account stores an absolute time in
        // seconds.
        EXPECT_GE(*account.value().expires_at, before + 3600);
        EXPECT_LE(*account.value().expires_at, after + 3600);
    }
}

// The cases also fix which check wins. An error beats a code sent with it, and an empty callback
// reports the missing code rather than the missing state. A code with a forged, absent or empty
// state is a state mismatch.
TEST_F(SignInTest, FailedCallbacksShowTheFailurePageAndExchangeNothing) {
    struct Case {
        std::string query;
        bool send_state;
        std::string error;
        // The box shows the description, or the error code when there is none, as for
        // server_error. It is HTML-escaped on the page, while the error returned to the caller
        // keeps the decoded characters: "&lt;b&gt;" on the page is "<b>" in the error.
        std::string detail;  // empty: no detail box
    } cases[] = {
        {"error=access_denied&error_description=The+user+said+no", true, "access_denied: The user said no",
         "The user said no"},
        {"", false, std::string(NO_CODE), ""},
        {"code=abc&error=server_error", true, "server_error", "server_error"},
        {"error=x&error_description=%3Cb%3E%26%22", true, "x: <b>&\"", "&lt;b&gt;&amp;&quot;"},
        {"code=abc&state=forged", false, std::string(STATE_MISMATCH), ""},
        {"code=abc", false, std::string(STATE_MISMATCH), ""},
        {"state=&code=abc", false, std::string(STATE_MISMATCH), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Browser browser(c.query, c.send_state);
        auto account = sign_in(CloudProvider::Dropbox, browser);
        ASSERT_FALSE(account.ok());
        EXPECT_EQ(account.error(), c.error);
        EXPECT_NE(browser.page().find("<h1>Authentication failed</h1>"), std::string::npos) << browser.page();
        EXPECT_NE(browser.page().find("<div class=\"badge err\">!</div>"), std::string::npos);
        const size_t box = browser.page().find("<div class=\"detail\">");
        if (c.detail.empty()) {
            EXPECT_EQ(box, std::string::npos);
        } else {
            EXPECT_NE(browser.page().find("<div class=\"detail\">" + c.detail + "</div>"), std::string::npos);
        }
        // The count runs over all cases so far, so zero here means that no earlier case reached a
        // token endpoint either.
        EXPECT_EQ(exchanges(), 0u);
    }
}

TEST_F(SignInTest, UnansweredRedirectTimesOutAndMissingClientIdFailsAtOnce) {
    SignInOptions options;
    options.client_ids = TEST_IDS;
    options.deadline = std::chrono::milliseconds(150);
    bool opened = false;
    // Records the call but never requests the redirect address, so connect has to wait out its
    // deadline.
    options.open_browser = [&](const std::string&) { opened = true; };
    auto late = connect(CloudProvider::OneDrive, provider_.endpoints(), options);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), TIMED_OUT);
    EXPECT_TRUE(opened);

    struct Case {
        CloudProvider provider;
        std::string text;
    } cases[] = {
        {CloudProvider::Dropbox, "Dropbox: not available in this build"},
        {CloudProvider::OneDrive, "OneDrive: not available in this build"},
        {CloudProvider::GoogleDrive, "Google Drive: not available in this build"},
    };
    for (const Case& c : cases) {
        opened = false;
        // Restores all identifiers before one is cleared, so each case lacks only its own
        // provider's and the error must name that one.
        options.client_ids = TEST_IDS;
        (c.provider == CloudProvider::Dropbox    ? options.client_ids.dropbox
         : c.provider == CloudProvider::OneDrive ? options.client_ids.onedrive
                                                 : options.client_ids.google)
            .clear();
        auto r = connect(c.provider, provider_.endpoints(), options);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.text);
        // The missing identifier must be noticed before the browser is opened, or the user would
        // be sent to a sign-in that cannot succeed.
        EXPECT_FALSE(opened);
    }
}

TEST_F(SignInTest, ExchangeFailuresReachOnlyTheCallerAfterTheSuccessPage) {
    struct Case {
        int status;
        std::string body;
        // Only the start is compared, since the JSON library continues its message with details of
        // the parse error.
        std::string error_start;
    } cases[] = {
        {500, "boom", "HTTP 500: boom"},
        {200, "not json", "[json.exception.parse_error"},
        {200, R"({"refresh_token":"r"})", std::string(MISSING_ACCESS_TOKEN)},
        {200, R"({"access_token":7})", std::string(MISSING_ACCESS_TOKEN)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        provider_.reply("POST /oauth2/token", c.status, c.body);
        Browser browser("code=abc");
        auto r = sign_in(CloudProvider::Dropbox, browser);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << r.error();
        // The browser gets the success page even though the exchange fails: the page reports on
        // the callback alone, and the later failure is seen only in connect's result.
        EXPECT_NE(browser.page().find("Authentication complete"), std::string::npos);
    }
}

TEST_F(SignInTest, IdentityFallsBackToTheProviderNameAndTokenFieldsAreOptional) {
    // Each reply has an unusable optional field: a negative lifetime, a lifetime given as a
    // string, or a null refresh token. They must count as absent instead of failing the sign-in.
    provider_.reply("POST /token", 200, R"({"access_token":"a","expires_in":-5})");
    provider_.reply("POST /oauth2/token", 200, R"({"access_token":"a","expires_in":"3600"})");
    provider_.reply("POST /consumers/oauth2/v2.0/token", 200, R"({"access_token":"a","refresh_token":null})");
    struct Case {
        CloudProvider provider;
        int status;
        std::string reply;
        std::string name;
    } cases[] = {
        {CloudProvider::OneDrive, 200, R"({"displayName":"Ann"})", "Ann"},
        {CloudProvider::OneDrive, 200, R"({"userPrincipalName":null,"displayName":"Ann"})", "Ann"},
        {CloudProvider::OneDrive, 401, R"({"userPrincipalName":"o@x"})", "OneDrive"},
        {CloudProvider::Dropbox, 200, R"({"email":5})", "Dropbox"},
        {CloudProvider::Dropbox, 200, R"(["d@x"])", "Dropbox"},
        {CloudProvider::GoogleDrive, 200, "<html>", "Google Drive"},
        {CloudProvider::GoogleDrive, 200, R"({"name":"G"})", "Google Drive"},
    };
    // The name falls back in steps. OneDrive uses displayName when userPrincipalName is missing or
    // null, and the provider's own name is the last resort, also for an error status, a non-string
    // value, or a body that is not a JSON object.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        provider_.reply(paths_of(c.provider).identity, c.status, c.reply);
        Browser browser("code=abc");
        auto r = sign_in(c.provider, browser);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value().display_name, c.name);
        EXPECT_FALSE(r.value().refresh_token);
        EXPECT_FALSE(r.value().expires_at);
    }
    // Without a refresh token the account cannot be renewed later.
    Browser browser("code=abc");
    auto r = sign_in(CloudProvider::Dropbox, browser);
    ASSERT_TRUE(r.ok());
    auto renewed = refresh_token(r.value(), provider_.endpoints(), TEST_IDS);
    ASSERT_FALSE(renewed.ok());
    EXPECT_EQ(renewed.error(), NO_REFRESH_TOKEN);
}

TEST(ICloudSignIn, NeedsTheLocalFolder) {
    testing::TempDir home;
    testing::ScopedEnv env;
    // Points the home folder at an empty temporary one, so the result does not depend on the
    // folders of whoever runs the test.
    env.set("HOME", home.path());
    auto missing = connect(CloudProvider::ICloud);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "iCloud Drive not found. Sync or mount it at ~/CloudStorage/iCloudDrive.");

    home.mkdir("CloudStorage");
    home.mkdir("CloudStorage/iCloudDrive");
    auto found = connect(CloudProvider::ICloud);
    ASSERT_TRUE(found.ok()) << found.error();
    // An iCloud account holds the fixed text "local" in place of a token, with neither a refresh
    // token nor an expiry.
    EXPECT_EQ(found.value(), (CloudAccount{CloudProvider::ICloud, "iCloud Drive", "local", std::nullopt, std::nullopt}));
}

class RefreshTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(provider_.start()); }
    // The slash in the refresh token makes missing encoding visible, as it must be sent as
    // "r%2Ft". The expiry of 100 is recognisable when a renewal leaves it alone.
    CloudAccount dropbox() const { return {CloudProvider::Dropbox, "d@x", "old", "r/t", 100}; }
    test::FakeProvider provider_;
};

TEST_F(RefreshTest, ReplacesTokensInPlaceKeepingWhatTheResponseLacks) {
    struct Case {
        std::string reply;
        std::optional<std::string> refresh;
        bool new_expiry;
    } cases[] = {
        {R"({"access_token":"new","expires_in":600})", "r/t", true},
        {R"({"access_token":"new","refresh_token":"r2"})", "r2", false},
        {R"({"access_token":"new","refresh_token":false,"expires_in":1.5})", "r/t", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        provider_.reply("POST /oauth2/token", 200, c.reply);
        // Each case starts from a new account, because refresh_token changes the one it is given.
        CloudAccount a = dropbox();
        const uint64_t before = unix_now();
        auto r = refresh_token(a, provider_.endpoints(), TEST_IDS);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(a.access_token, "new");
        EXPECT_EQ(a.refresh_token, c.refresh);
        if (c.new_expiry) {
            EXPECT_GE(*a.expires_at, before + 600);
        } else {
            // A lifetime that is absent or not a whole number, such as 1.5, leaves the earlier
            // expiry in place.
            EXPECT_EQ(a.expires_at, 100u);
        }
    }
    const auto sent = provider_.requests_to("POST /oauth2/token");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].body, "grant_type=refresh_token&refresh_token=r%2Ft&client_id=abc123def456ghi");
    EXPECT_EQ(sent[0].content_type, "application/x-www-form-urlencoded");
}

TEST_F(RefreshTest, FailuresLeaveTheAccountUnchanged) {
    struct Case {
        int status;
        std::string reply;
        std::string error;
    } cases[] = {
        {400, R"({"error":"invalid_grant"})",
         "This account's saved sign-in is no longer valid (HTTP 400). Disconnect and reconnect it to continue."},
        {200, R"({"token":"x"})", std::string(MISSING_REFRESHED_TOKEN)},
        {200, "", "[json.exception.parse_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        provider_.reply("POST /oauth2/token", c.status, c.reply);
        CloudAccount a = dropbox();
        auto r = refresh_token(a, provider_.endpoints(), TEST_IDS);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
        // Compares the whole account, so a renewal that stored some fields before failing would be
        // caught.
        EXPECT_EQ(a, dropbox());
    }

    CloudAccount no_refresh = dropbox();
    no_refresh.refresh_token.reset();
    EXPECT_EQ(refresh_token(no_refresh, provider_.endpoints(), TEST_IDS).error(), NO_REFRESH_TOKEN);
    CloudAccount a = dropbox();
    EXPECT_EQ(refresh_token(a, provider_.endpoints(), ClientIds{}).error(), not_set_up_text(CloudProvider::Dropbox));
    // The expiry of 1 is long past, yet iCloud has nothing to renew, so the call succeeds without
    // a request.
    CloudAccount icloud{CloudProvider::ICloud, "iCloud Drive", "local", std::nullopt, 1};
    EXPECT_TRUE(refresh_token(icloud, provider_.endpoints(), TEST_IDS).ok());

    // Taken before the provider stops and compared at the end: three cases with one request each
    // make 3, so the calls with no refresh token, no client identifier and iCloud sent nothing.
    const size_t asked = provider_.requests().size();
    provider_.stop();
    auto refused = refresh_token(a, provider_.endpoints(), TEST_IDS);
    ASSERT_FALSE(refused.ok());
    // The text of a refused connection comes from the transport, so it only has to be present.
    EXPECT_FALSE(refused.error().empty());
    EXPECT_EQ(asked, std::size(cases));  // the other failures asked nothing
}

// At time 1000 an expiry of 1060 is exactly 60 seconds away and is renewed, while 1061 is not. An
// unknown expiry never asks for renewal.
TEST(RenewalRule, RenewsWithinSixtySecondsOfExpiryExceptICloud) {
    struct Case {
        CloudProvider provider;
        std::optional<uint64_t> expires_at;
        bool renew;
    } cases[] = {
        {CloudProvider::Dropbox, 1030, true},  {CloudProvider::Dropbox, 1060, true},
        {CloudProvider::Dropbox, 1061, false}, {CloudProvider::Dropbox, 1120, false},
        {CloudProvider::OneDrive, 10, true},   {CloudProvider::GoogleDrive, std::nullopt, false},
        {CloudProvider::ICloud, 10, false},
    };
    for (const Case& c : cases) {
        CloudAccount a{c.provider, "x", "t", "r", c.expires_at};
        EXPECT_EQ(needs_refresh(a, 1000), c.renew) << c.expires_at.value_or(0);
    }
    // Guards against overflow: adding 60 to this time would wrap round to 49, and the expiry would
    // then seem far away though it is only 10 seconds off.
    EXPECT_TRUE(needs_refresh({CloudProvider::Dropbox, "x", "t", "r", UINT64_MAX}, UINT64_MAX - 10));
}

TEST(Encoders, Base64UrlUrlEncodeAndDecode) {
    // The inputs cover each remainder of the length by 3, none of them padded, and the two
    // characters that differ from plain base64: the bytes fb ff give "-_8". The zero byte needs
    // the counted constructor, as a literal would end at it.
    const std::pair<std::string, std::string> b64[] = {
        {"abc", "YWJj"}, {std::string(1, '\0'), "AA"}, {"", ""}, {"ab", "YWI"}, {"\xfb\xff", "-_8"},
        {"\xff\xfe\xfd\xfc", "__79_A"},
    };
    for (const auto& [in, out] : b64) EXPECT_EQ(base64url_encode(in), out) << out;

    const std::pair<std::string, std::string> enc[] = {
        {"a b", "a%20b"}, {"/", "%2F"}, {"AZaz09-._~", "AZaz09-._~"}, {"é", "%C3%A9"}, {"+&=?", "%2B%26%3D%3F"},
        {std::string(1, '\0'), "%00"},
    };
    for (const auto& [in, out] : enc) EXPECT_EQ(url_encode(in), out) << in;

    // An incomplete or invalid escape stays as it is and decoding resumes at the next character,
    // so "%%41" becomes "%A". Bytes that do not form UTF-8 become the replacement character.
    const std::pair<std::string, std::string> dec[] = {
        {"%41", "A"},      {"%4", "%4"},        {"%zz", "%zz"},  {"a+b", "a b"},     {"%", "%"},
        {"%%41", "%A"},    {"%e2%9C%93", "✓"},  {"%ff", "\xEF\xBF\xBD"}, {"%4g1", "%4g1"}, {"x%2", "x%2"},
    };
    for (const auto& [in, out] : dec) EXPECT_EQ(url_decode(in), out) << in;
    EXPECT_EQ(url_decode(url_encode("a/b c?é")), "a/b c?é");
}

TEST(Pkce, VerifierIsRandomAndChallengeIsItsSha256) {
    auto a = pkce_pair();
    auto b = pkce_pair();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value().verifier.size(), 86u);
    EXPECT_EQ(a.value().verifier.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(a.value().challenge, sha256_base64url(a.value().verifier));
    EXPECT_NE(a.value().verifier, b.value().verifier);
    // A rough check that the clock counts seconds since 1970 and not, for example, since the
    // machine started.
    EXPECT_GT(unix_now(), 1'600'000'000u);
}

TEST(Callback, ReadsTheRequestLineQuery) {
    struct Case {
        std::string request;
        // An absent parameter is nullopt, which differs from one that is present but empty.
        std::optional<std::string> code, error, description, state;
    } cases[] = {
        {"GET /callback?code=a&code=b&state=s HTTP/1.1\r\nHost: x\r\n\r\n", "b", {}, {}, "s"},
        {"GET /callback?error=e&junk&x=1&error_description=a%20b+c HTTP/1.1\r\n", {}, "e", "a b c", {}},
        {"GET /callback?code=a=b HTTP/1.1", "a=b", {}, {}, {}},
        {"GET /callback HTTP/1.1\r\n", {}, {}, {}, {}},
        {"GET\t /cb?code=x HTTP/1.1\n", "x", {}, {}, {}},
        {"GET /cb?code=\xff HTTP/1.1\r\n", {}, {}, {}, {}},  // not UTF-8: an empty request
        {"", {}, {}, {}, {}},
        {"GET\r\n/cb?code=x", {}, {}, {}, {}},
    };
    // The last of several equal keys wins, and only the first "=" separates key from value, so
    // "code=a=b" gives "a=b". Parameters without "=" and unknown ones are skipped, and nothing
    // after the first line is read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const Callback cb = parse_callback(c.request);
        EXPECT_EQ(cb.code, c.code);
        EXPECT_EQ(cb.error, c.error);
        EXPECT_EQ(cb.error_description, c.description);
        EXPECT_EQ(cb.state, c.state);
    }
}

TEST(ResultPage, IsOneHtmlDocumentWithAnExactLength) {
    for (bool success : {true, false}) {
        const std::string r = result_response(success, success ? "" : "why");
        const size_t head_end = r.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos);
        // The length is counted in bytes, not characters: the check mark on the success page takes
        // three bytes in UTF-8. A count of characters would make the browser cut the page short.
        const std::string page = r.substr(head_end + 4);
        EXPECT_EQ(r.substr(0, head_end + 4),
                  "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                      std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">", 0), 0u);
        EXPECT_NE(page.find("<title>Kestrova</title>"), std::string::npos);
        EXPECT_NE(page.find("<div class=\"brand\">Kestrova</div>"), std::string::npos);
        EXPECT_NE(page.find(success ? "<div class=\"badge ok\">\u2713</div>" : "<div class=\"badge err\">!</div>"),
                  std::string::npos);
        EXPECT_NE(page.find(success ? "<p>You're connected. You can close this tab and return to Kestrova.</p>"
                                    : "<p>Kestrova couldn't complete sign-in. Close this tab and try connecting again.</p>"),
                  std::string::npos);
        // The box must be present exactly when the sign-in failed, here with "why" as its text.
        // The search includes the attribute's closing quote and bracket, so it matches the element
        // and not a style rule.
        EXPECT_EQ(page.find("class=\"detail\">") != std::string::npos, !success);
    }
}

}  // namespace
}  // namespace kestrova::cloud::auth
