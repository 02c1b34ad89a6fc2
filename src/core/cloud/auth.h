// Connecting a cloud drive and keeping its access token alive.
//
// Google Drive, Dropbox and OneDrive sign in with an OAuth 2 authorization-code flow with
// PKCE (S256) in the user's browser: a one-shot listener on 127.0.0.1 (any free port)
// receives the redirect, the code is exchanged for tokens and the provider is asked who the
// user is. iCloud Drive only needs its local folder, $HOME/CloudStorage/iCloudDrive.
//
// Everything here blocks the calling thread and may run on several threads at once (each
// sign-in has its own port). Nothing is stored and nothing is printed: the caller stores the
// account (accounts::save_updated_token) and shows the error texts. Tokens never appear in an
// error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/cloud/accounts.h"
#include "core/cloud/http.h"
#include "core/utils/result.h"

namespace kestrova::cloud::auth {

using accounts::CloudAccount;
using accounts::CloudProvider;

// Texts of the failures that have no other source.
inline constexpr std::string_view TIMED_OUT = "Authentication timed out after 120 seconds";
inline constexpr std::string_view NO_CODE = "No authorization code in callback";
inline constexpr std::string_view STATE_MISMATCH = "state mismatch";
inline constexpr std::string_view MISSING_ACCESS_TOKEN = "Missing access_token";
inline constexpr std::string_view MISSING_REFRESHED_TOKEN = "Missing access_token in refresh response";
inline constexpr std::string_view NO_REFRESH_TOKEN = "No refresh token available";
inline constexpr std::string_view ICLOUD_NOT_FOUND =
    "iCloud Drive not found. Sync or mount it at ~/CloudStorage/iCloudDrive.";
inline constexpr std::string_view NO_RANDOMNESS =
    "Sign-in stopped: the system's secure random source could not be read";

// The OAuth client identifiers; an empty one means that provider cannot sign in.
struct ClientIds {
    std::string google;
    std::string dropbox;
    std::string onedrive;
};

// The identifiers this build was configured with (the CMake settings KESTROVA_GOOGLE_CLIENT_ID,
// KESTROVA_DROPBOX_APP_KEY, KESTROVA_ONEDRIVE_CLIENT_ID).
const ClientIds& build_client_ids();

// Whether provider can sign in with ids: iCloud Drive always (it needs none), an OAuth
// provider when its identifier is set.
bool can_sign_in(const ClientIds& ids, CloudProvider provider);

// "Dropbox: not available in this build" and likewise for the other OAuth providers: what a
// sign-in or a token renewal fails with when the build has no identifier for the provider.
std::string not_set_up_text(CloudProvider provider);

struct SignInOptions {
    ClientIds client_ids = build_client_ids();
    // How long the listener waits for the browser's redirect.
    std::chrono::milliseconds deadline = std::chrono::seconds(120);
    // Shows the authorization URL to the user; empty: platform::open_url (xdg-open). Its
    // failure is not noticed: the wait then runs into the deadline.
    std::function<void(const std::string& url)> open_browser;
};

// The whole sign-in for provider: an account with display name and tokens, or the one-line
// error text. OAuth providers: the listener's system error, NOT_SET_UP (at once, before any
// listener), NO_RANDOMNESS, TIMED_OUT, the provider's "error" (": " and "error_description"
// when given), NO_CODE, STATE_MISMATCH (a callback without the state sent, nothing exchanged),
// the HTTP client's or the JSON reader's text for the code exchange, MISSING_ACCESS_TOKEN.
// The browser is answered (success or failure page) before the code is exchanged. The
// identity request never fails the sign-in: the provider's name stands in.
// iCloud Drive: ICLOUD_NOT_FOUND when $HOME/CloudStorage/iCloudDrive cannot be examined.
utils::Result<CloudAccount, std::string> connect(
    CloudProvider provider, const http::Endpoints& endpoints = http::production_endpoints(),
    const SignInOptions& options = {});

// The local iCloud Drive folder: $HOME/CloudStorage/iCloudDrive ("/CloudStorage/iCloudDrive"
// when HOME is unset).
std::string icloud_folder();

// Renews account's tokens in place. iCloud Drive succeeds untouched. Fails with
// NO_REFRESH_TOKEN, not_set_up_text, "This account's saved sign-in is no longer valid (HTTP
// <status>). Disconnect and reconnect it to continue.", the HTTP client's or JSON reader's
// text, or MISSING_REFRESHED_TOKEN; account is left unchanged on failure. A response without a
// new refresh token keeps the old one; one without "expires_in" keeps the old expiry.
utils::Result<std::monostate, std::string> refresh_token(
    CloudAccount& account, const http::Endpoints& endpoints = http::production_endpoints(),
    const ClientIds& client_ids = build_client_ids());

// Whether account must be renewed before use: not iCloud Drive, and an expiry is known that
// lies no more than 60 seconds after now (Unix seconds).
bool needs_refresh(const CloudAccount& account, uint64_t now);

// A PKCE verifier (64 random bytes, base64url: 86 characters) and its S256 challenge (43
// characters). Fails with NO_RANDOMNESS when the secure random source fails.
struct PkcePair {
    std::string verifier;
    std::string challenge;
};
utils::Result<PkcePair, std::string> pkce_pair();

// Base64 with "-" and "_" for "+" and "/", no "=" padding.
std::string base64url_encode(std::string_view bytes);
// Every byte but ASCII letters, digits and "-._~" as "%" and two upper-case hex digits.
std::string url_encode(std::string_view text);
// "+" as a space, "%" and two hex digits (either case) as that byte; any other "%" stays as
// it is. The result is valid UTF-8 (invalid sequences replaced by U+FFFD).
std::string url_decode(std::string_view text);
// Seconds since 1970-01-01 UTC; 0 for a clock set before it.
uint64_t unix_now();

// What the browser's redirect carried (the parsing and the page are the sign-in's own; they
// are exposed for tests of their texts).
struct Callback {
    std::optional<std::string> code;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
    std::optional<std::string> state;
};
// The query of the request line of request (at most one read's bytes): "code", "error",
// "error_description" and "state", URL-decoded, a later one replacing an earlier one. A
// request that is not valid UTF-8 reads as empty.
Callback parse_callback(std::string_view request);
// The whole HTTP response sent to the browser: the success page, or the failure page with
// detail (HTML-escaped; no detail box when empty).
std::string result_response(bool success, std::string_view detail);

}  // namespace kestrova::cloud::auth
