/*
 * Signs a user in to a cloud drive through the web browser (OAuth authorization code with PKCE)
 * and later renews the access token. connect opens a one-shot listener on this machine, sends the
 * browser to the provider, reads the code out of the redirect, answers with a small page, and then
 * trades the code for tokens and looks up the user's name. The listener must come first, since its
 * port is part of the redirect address given to the provider. iCloud Drive skips all of this and
 * only needs its folder to exist. Errors travel back as display text in a Result, and storing the
 * account is left to the caller.
 */
#include "core/cloud/auth.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "core/cloud/crypto_api.h"
#include "core/utils/utf8.h"
#include "platform/browser.h"
#include "platform/listing.h"

#ifndef KESTROVA_GOOGLE_CLIENT_ID
// Each of the three ids can be defined when compiling. A provider whose id is empty counts as not
// set up: can_sign_in is false, and connect and refresh_token return not_set_up_text before any
// network use.
#define KESTROVA_GOOGLE_CLIENT_ID ""
#endif
#ifndef KESTROVA_DROPBOX_APP_KEY
#define KESTROVA_DROPBOX_APP_KEY ""
#endif
#ifndef KESTROVA_ONEDRIVE_CLIENT_ID
#define KESTROVA_ONEDRIVE_CLIENT_ID ""
#endif

namespace kestrova::cloud::auth {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// 64 random bytes become 86 base64url characters (21 groups of 3 give 84, the last byte 2 more),
// inside the 43 to 128 that PKCE allows for a verifier.
constexpr size_t VERIFIER_BYTES = 64;
constexpr size_t STATE_BYTES = 32;
// Upper bound of the single read in read_request; what lies beyond it is not looked at. The
// request line, the one part that is parsed, comes first.
constexpr size_t MAX_REQUEST_BYTES = 8192;
// Pause between two tries of accept_first, so a timeout may be noticed about this much after the
// deadline.
constexpr auto ACCEPT_POLL = std::chrono::milliseconds(50);
// A browser that connected sends its request at once; one that does not is not waited for.
constexpr int REQUEST_READ_TIMEOUT_MS = 5000;
// A token is renewed this many seconds before it expires, so that it does not run out in the
// middle of a request.
constexpr uint64_t RENEW_MARGIN_S = 60;

constexpr std::string_view GOOGLE_SCOPE = "https://www.googleapis.com/auth/drive.readonly";
// offline_access is what makes Microsoft hand out a refresh token; for Google and Dropbox
// authorization_url asks for it with a query parameter instead.
constexpr std::string_view MICROSOFT_SCOPE = "Files.ReadWrite offline_access";

utils::Err<std::string> fail(std::string_view text) { return utils::err(std::string(text)); }

// Returns a reference into ids, which must outlive its use. The default branch also catches iCloud
// Drive, which has no id, so callers must deal with that provider before they come here.
const std::string& client_id(const ClientIds& ids, CloudProvider p) {
    switch (p) {
        case CloudProvider::GoogleDrive: return ids.google;
        case CloudProvider::Dropbox: return ids.dropbox;
        default: return ids.onedrive;
    }
}

// As with client_id, iCloud Drive would fall into the OneDrive branch and must be handled earlier.
std::string token_url(const http::Endpoints& e, CloudProvider p) {
    switch (p) {
        case CloudProvider::GoogleDrive: return e.google_oauth2 + "/token";
        case CloudProvider::Dropbox: return e.dropbox_api + "/oauth2/token";
        default: return e.microsoft_identity + "/consumers/oauth2/v2.0/token";
    }
}

// The result is longer than the byte count (32 bytes give 43 characters) and uses only letters,
// digits, '-' and '_', so it can go into a URL unescaped. None when the crypto library is
// unavailable or its generator reports failure; there is no weaker substitute.
std::optional<std::string> random_text(size_t bytes) {
    const CryptoApi* crypto = crypto_api();
    if (!crypto) return std::nullopt;
    std::vector<unsigned char> buf(bytes);
    if (crypto->rand_bytes(buf.data(), static_cast<int>(buf.size())) != 1) return std::nullopt;
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
}

// The JSON text of body, or the reader's own error text.
utils::Result<json, std::string> parse_json(const std::string& body) {
    // The library throws on malformed text; turning that into an error value here keeps exceptions
    // out of the sign-in and renewal paths.
    try {
        return json::parse(body);
    } catch (const json::exception& e) {
        return utils::err(std::string(e.what()));
    }
}

// Absent, null and wrongly typed values all come back as none, so a reply with "refresh_token":
// null is treated like one without the key.
std::optional<std::string> string_at(const json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Turns the lifetime in the reply into a point in time: at now = 1000 an expires_in of 3600 gives
// 4600. A negative, fractional or quoted number gives none, which needs_refresh takes as "never
// due".
std::optional<uint64_t> expiry_from(const json& j, uint64_t now) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("expires_in");
    if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
    const uint64_t in = it->get<uint64_t>();
    // Compares before adding, because the unsigned sum would wrap round to a small number and make
    // a long-lived token look expired.
    return in > std::numeric_limits<uint64_t>::max() - now ? std::numeric_limits<uint64_t>::max() : now + in;
}

// body must already be form-encoded; callers pass each variable value through url_encode.
http::Request form_post(std::string url, std::string body) {
    http::Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    r.body = std::move(body);
    return r;
}

// The text shown comes from the query of whatever request reached the listener, so markup in it
// has to appear as plain characters. One pass over the input means the ampersands of the inserted
// entities are not escaped again.
std::string html_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Leaves the body and the card open; result_response adds the message and PAGE_TAIL closes them.
// The styles are inline because the listener serves one connection only, so a separate style sheet
// could not be fetched from it.
constexpr std::string_view PAGE_HEAD = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kestrova</title>
<style>
:root{color-scheme:dark}
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#1c1a17;color:#f5f0e8;font-family:system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif}
.card{box-sizing:border-box;width:100%;max-width:420px;margin:24px;background:#201e1a;border:1px solid #2d2b27;border-radius:16px;padding:40px 36px;box-shadow:0 12px 40px rgba(0,0,0,.35);text-align:center}
.brand{font-size:12px;text-transform:uppercase;letter-spacing:.18em;color:#6b6760;margin-bottom:22px}
.badge{width:56px;height:56px;border-radius:50%;margin:0 auto 18px;display:flex;align-items:center;justify-content:center;font-size:28px;font-weight:700}
.badge.ok{color:#e0b184;background:rgba(224,177,132,.16)}
.badge.err{color:#d8a43a;background:rgba(216,164,58,.16)}
h1{font-size:21px;font-weight:600;margin:0 0 10px}
p{font-size:14px;line-height:1.55;color:#9a9590;margin:0}
.detail{margin-top:18px;padding:10px 12px;font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:12.5px;color:#c9b89a;background:#1a1815;border:1px solid #2d2b27;border-radius:10px;text-align:left;word-break:break-word;overflow-wrap:anywhere}
</style>
</head>
<body>
<div class="card">
<div class="brand">Kestrova</div>
)";

constexpr std::string_view PAGE_TAIL = "</div>\n</body>\n</html>\n";

// The listener socket or an accepted connection; closed on every path out.
class Socket {
  public:
    // Takes ownership of fd; -1 stands for "holds nothing". Copying is deleted because two owners
    // would close the same descriptor twice.
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() { reset(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    // Closes the old descriptor before taking the new one, so fd must not be the one already held.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Gives the descriptor away without closing it; the receiver must close it.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

std::string errno_text(int e) { return platform::os_error_text(e); }

// Binds the loopback listener; its port, or the system's error text.
utils::Result<int, std::string> bind_loopback(Socket& listener) {
    // Non-blocking matters: accept_first depends on accept returning at once when nobody has
    // connected, otherwise it could not watch its deadline.
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd() < 0) return utils::err(errno_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Only programs on this machine can reach the loopback address.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.fd(), 8) != 0) {
        // The error text is built before s is destroyed, so closing the socket cannot change the
        // errno that is reported.
        return utils::err(errno_text(errno));
    }
    socklen_t len = sizeof addr;
    if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return utils::err(errno_text(errno));
    }
    // The caller's socket is touched only once everything has worked; on the earlier returns s
    // closes the descriptor itself.
    listener.reset(s.release());
    return static_cast<int>(ntohs(addr.sin_port));
}

// Waits for the first connection until the deadline; the connection, or the error text.
utils::Result<int, std::string> accept_first(int listener, Clock::time_point deadline) {
    // The caller owns the returned descriptor. The deadline is tested before each try, so one that
    // has already passed gives TIMED_OUT without accepting anything.
    while (true) {
        if (Clock::now() >= deadline) return fail(TIMED_OUT);
        // SOCK_NONBLOCK is left out on purpose of the later steps: the connection is a blocking
        // one, so write_all can send without handling EAGAIN.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        const int e = errno;
        // Nobody there yet, an interrupting signal, or a peer that gave up before being accepted:
        // none of these spoils the listener, so the wait goes on. Other errors end it.
        if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED) {
            std::this_thread::sleep_for(ACCEPT_POLL);
            continue;
        }
        return utils::err(errno_text(e));
    }
}

// Returns what one recv delivers, or an empty string on timeout, error or a closed connection.
// Empty text parses to an empty Callback, which connect reports as NO_CODE.
std::string read_request(int fd) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        // A signal restarts the wait with the full timeout.
        ready = ::poll(&p, 1, REQUEST_READ_TIMEOUT_MS);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return {};
    std::string buf(MAX_REQUEST_BYTES, '\0');
    ssize_t n;
    do {
        n = ::recv(fd, buf.data(), buf.size(), 0);
    } while (n < 0 && errno == EINTR);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection
// into an error return; without it SIGPIPE would by default end the whole program.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the browser went away: nothing to tell it
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// challenge and state must be base64url text, as they are inserted without escaping. redirect is
// escaped here and must be the same text that connect later sends with the code.
std::string authorization_url(CloudProvider p, const http::Endpoints& e, const std::string& id,
                              const std::string& redirect, const std::string& challenge,
                              const std::string& state) {
    std::string url;
    switch (p) {
        case CloudProvider::GoogleDrive:
            // access_type=offline asks for a refresh token, and prompt=consent makes Google issue
            // one again for a user who agreed before.
            url = e.google_accounts + "/o/oauth2/v2/auth?client_id=" + id + "&redirect_uri=" +
                  url_encode(redirect) + "&response_type=code&scope=" + url_encode(GOOGLE_SCOPE) +
                  "&access_type=offline&prompt=consent&code_challenge=" + challenge +
                  "&code_challenge_method=S256";
            break;
        case CloudProvider::Dropbox:
            url = e.dropbox_web + "/oauth2/authorize?client_id=" + url_encode(id) + "&redirect_uri=" +
                  url_encode(redirect) + "&response_type=code&token_access_type=offline&code_challenge=" +
                  challenge + "&code_challenge_method=S256";
            break;
        default:
            url = e.microsoft_identity + "/consumers/oauth2/v2.0/authorize?client_id=" + url_encode(id) +
                  "&redirect_uri=" + url_encode(redirect) + "&response_type=code&scope=" +
                  url_encode(MICROSOFT_SCOPE) + "&code_challenge=" + challenge +
                  "&code_challenge_method=S256";
            break;
    }
    // Ties the redirect to this sign-in: a callback forged by another page carries no state.
    return url + "&state=" + state;
}

// The user's name as the provider tells it; the provider's own name when it does not.
std::string identity(CloudProvider p, const http::Endpoints& e, const std::string& token) {
    // Cannot fail: an unreachable service, an error status, bad JSON or a missing field all give
    // the fallback, so a sign-in that already has its tokens is not lost over a name. The result
    // becomes display_name, which together with the provider is the identity that same_account
    // compares.
    http::Request r;
    std::string fallback;
    switch (p) {
        case CloudProvider::GoogleDrive:
            r.url = e.google_apis + "/oauth2/v3/userinfo";
            fallback = "Google Drive";
            break;
        case CloudProvider::Dropbox:
            r.method = "POST";
            r.url = e.dropbox_api + "/2/users/get_current_account";
            r.body = std::string();
            // An empty value keeps curl from declaring the empty body a form, which Dropbox
            // refuses.
            r.headers.emplace_back("Content-Type", "");
            fallback = "Dropbox";
            break;
        default:
            r.url = e.microsoft_graph + "/v1.0/me?$select=userPrincipalName,displayName";
            fallback = "OneDrive";
            break;
    }
    r.headers.push_back(http::bearer(token));
    const http::Outcome out = http::send(r);
    if (http::failure_text(out) || !out.response->read_error.empty()) return fallback;
    auto parsed = parse_json(out.response->body);
    if (!parsed) return fallback;
    const json& j = parsed.value();
    std::optional<std::string> name;
    switch (p) {
        case CloudProvider::GoogleDrive:
        case CloudProvider::Dropbox: name = string_at(j, "email"); break;
        default:
            // The sign-in name is preferred, since a display name need not be unique.
            name = string_at(j, "userPrincipalName");
            if (!name) name = string_at(j, "displayName");
            break;
    }
    return name.value_or(fallback);
}

// There is no token to fetch, so the account is built from fixed values; connecting again yields
// an equal record.
utils::Result<CloudAccount, std::string> connect_icloud() {
    const std::string folder = icloud_folder();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return fail(ICLOUD_NOT_FOUND);
    CloudAccount a;
    a.provider = CloudProvider::ICloud;
    a.display_name = "iCloud Drive";
    a.access_token = "local";
    return a;
}

}  // namespace

const ClientIds& build_client_ids() {
    static const ClientIds ids{KESTROVA_GOOGLE_CLIENT_ID, KESTROVA_DROPBOX_APP_KEY,
                               KESTROVA_ONEDRIVE_CLIENT_ID};
    return ids;
}

bool can_sign_in(const ClientIds& ids, CloudProvider provider) {
    // iCloud Drive has to be tested first, because client_id would answer with OneDrive's id for
    // it.
    return provider == CloudProvider::ICloud || !client_id(ids, provider).empty();
}

std::string not_set_up_text(CloudProvider provider) {
    // Said to whoever uses the program: which build setting is missing is the builder's concern.
    return std::string(accounts::provider_display_name(provider)) + ": not available in this build";
}

// Blocks the calling thread until the redirect arrives or options.deadline has passed, and then
// for the HTTP requests. A failure on the way returns its text and no partly filled account.
utils::Result<CloudAccount, std::string> connect(CloudProvider provider, const http::Endpoints& endpoints,
                                                 const SignInOptions& options) {
    if (provider == CloudProvider::ICloud) return connect_icloud();
    const std::string& id = client_id(options.client_ids, provider);
    if (id.empty()) return utils::err(not_set_up_text(provider));

    Socket listener;
    auto port = bind_loopback(listener);
    if (!port) return utils::err(port.error());
    const std::string redirect = "http://127.0.0.1:" + std::to_string(port.value()) + "/callback";

    auto pkce = pkce_pair();
    if (!pkce) return utils::err(pkce.error());
    // Separate from the PKCE verifier: state travels openly in the URL and comes back with the
    // redirect, while the verifier is held back until the code exchange.
    const std::optional<std::string> state = random_text(STATE_BYTES);
    if (!state) return fail(NO_RANDOMNESS);

    const std::string url =
        authorization_url(provider, endpoints, id, redirect, pkce.value().challenge, *state);
    if (options.open_browser) {
        options.open_browser(url);
    } else {
        (void)platform::open_url(url);
    }

    // The deadline starts counting here, after the browser call has returned.
    auto accepted = accept_first(listener.fd(), Clock::now() + options.deadline);
    if (!accepted) return utils::err(accepted.error());
    Socket connection(accepted.value());
    const Callback cb = parse_callback(read_request(connection.fd()));

    // The provider's own error is looked at first, as such a reply normally has no code and
    // NO_CODE would hide the reason. A callback without a state differs from the expected one and
    // is refused as well.
    std::optional<std::string> failure;
    if (cb.error) {
        // For example, error "access_denied" with description "User said no" gives the caller
        // "access_denied: User said no", while the page shows only the description.
        failure = cb.error_description ? *cb.error + ": " + *cb.error_description : *cb.error;
    } else if (!cb.code) {
        failure = std::string(NO_CODE);
    } else if (cb.state != state) {
        failure = std::string(STATE_MISMATCH);
    }
    // Empty for NO_CODE and STATE_MISMATCH when the callback names no error; the page then carries
    // just its general text.
    const std::string detail = cb.error_description ? *cb.error_description : cb.error.value_or("");
    // The browser is answered before the code is exchanged, so a failure in the steps below
    // reaches only the caller, not the page.
    write_all(connection.fd(), result_response(!failure, failure ? detail : std::string()));
    ::shutdown(connection.fd(), SHUT_WR);
    // Both sockets are closed before the slow network calls; from here on nothing listens on the
    // port.
    connection.reset();
    listener.reset();
    if (failure) return utils::err(std::move(*failure));

    // redirect_uri has to repeat the address used in the authorization URL, and code_verifier lets
    // the provider check it against the challenge sent there; a mismatch in either makes it refuse
    // the code.
    const http::Outcome out = http::send(form_post(
        token_url(endpoints, provider),
        "grant_type=authorization_code&code=" + url_encode(*cb.code) + "&redirect_uri=" +
            url_encode(redirect) + "&client_id=" + url_encode(id) +
            "&code_verifier=" + url_encode(pkce.value().verifier)));
    if (auto text = http::failure_text(out)) return utils::err(std::move(*text));
    auto body = http::read_body(*out.response);
    if (!body) return utils::err(body.error());
    auto parsed = parse_json(body.value());
    if (!parsed) return utils::err(parsed.error());
    const json& j = parsed.value();

    CloudAccount account;
    account.provider = provider;
    // The access token is the one field that must be present. Without a refresh token the account
    // works until the token expires, and refresh_token then answers NO_REFRESH_TOKEN.
    const std::optional<std::string> access = string_at(j, "access_token");
    if (!access) return fail(MISSING_ACCESS_TOKEN);
    account.access_token = *access;
    account.refresh_token = string_at(j, "refresh_token");
    account.expires_at = expiry_from(j, unix_now());
    // Comes last because the lookup is authorized with the new access token.
    account.display_name = identity(provider, endpoints, account.access_token);
    return account;
}

std::string icloud_folder() {
    const char* home = std::getenv("HOME");
    // With HOME=/home/ann this is /home/ann/CloudStorage/iCloudDrive; with HOME unset it starts at
    // the root directory.
    return std::string(home != nullptr ? home : "") + "/CloudStorage/iCloudDrive";
}

// Updates account in place, and only after the whole reply has been accepted, so on an error it
// still holds its former values. The change is in memory only: the caller has to save it.
utils::Result<std::monostate, std::string> refresh_token(CloudAccount& account,
                                                         const http::Endpoints& endpoints,
                                                         const ClientIds& client_ids) {
    if (account.provider == CloudProvider::ICloud) return std::monostate{};
    if (!account.refresh_token) return fail(NO_REFRESH_TOKEN);
    const std::string& id = client_id(client_ids, account.provider);
    if (id.empty()) return utils::err(not_set_up_text(account.provider));

    const http::Outcome out = http::send(form_post(
        token_url(endpoints, account.provider),
        "grant_type=refresh_token&refresh_token=" + url_encode(*account.refresh_token) +
            "&client_id=" + url_encode(id)));
    if (!out.response) return utils::err(*http::failure_text(out));
    if (out.response->status >= 400) {
        return utils::err("This account's saved sign-in is no longer valid (HTTP " +
                          std::to_string(out.response->status) +
                          "). Disconnect and reconnect it to continue.");
    }
    auto body = http::read_body(*out.response);
    if (!body) return utils::err(body.error());
    auto parsed = parse_json(body.value());
    if (!parsed) return utils::err(parsed.error());
    const json& j = parsed.value();
    const std::optional<std::string> access = string_at(j, "access_token");
    if (!access) return fail(MISSING_REFRESHED_TOKEN);
    account.access_token = *access;
    // A renewal reply may omit the refresh token, which means the old one stays in force.
    // Overwriting it with none would make the next renewal impossible.
    if (auto refresh = string_at(j, "refresh_token")) account.refresh_token = std::move(refresh);
    // Likewise, a reply without a usable expires_in leaves the earlier expiry in place.
    if (auto expiry = expiry_from(j, unix_now())) account.expires_at = expiry;
    return std::monostate{};
}

// With expires_at = 1000, now = 939 gives a horizon of 999 and false; now = 940 gives 1000 and
// true. An account without a known expiry is never reported as due.
bool needs_refresh(const CloudAccount& account, uint64_t now) {
    if (account.provider == CloudProvider::ICloud || !account.expires_at) return false;
    const uint64_t horizon =
        now > std::numeric_limits<uint64_t>::max() - RENEW_MARGIN_S ? std::numeric_limits<uint64_t>::max()
                                                                    : now + RENEW_MARGIN_S;
    return horizon >= *account.expires_at;
}

// The challenge is the hash of the verifier's text, not of the random bytes behind it, because the
// provider hashes the text it later receives. A SHA-256 digest of 32 bytes gives a challenge of 43
// characters.
utils::Result<PkcePair, std::string> pkce_pair() {
    std::optional<std::string> verifier = random_text(VERIFIER_BYTES);
    if (!verifier) return fail(NO_RANDOMNESS);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    const CryptoApi* crypto = crypto_api();  // loaded by random_text already
    if (!crypto || crypto->digest(verifier->data(), verifier->size(), digest.data(), &len,
                                  crypto->sha256(), nullptr) != 1) {
        return utils::err(std::string("Sign-in stopped: SHA-256 is not available"));
    }
    PkcePair pair;
    pair.challenge = base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), len));
    // Moved only now, since the digest above still reads the verifier.
    pair.verifier = std::move(*verifier);
    return pair;
}

// The URL variant of Base64, without '=' padding: "Man" gives "TWFu", "Ma" gives "TWE" and "M"
// gives "TQ".
std::string base64url_encode(std::string_view bytes) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The exact output length, 4/3 of the input rounded up: 1 byte gives 2, 2 give 3, 3 give 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    size_t i = 0;
    // Goes through unsigned char because a plain char may be negative; its sign bits would
    // otherwise spill over the neighbouring bytes in v.
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += ALPHABET[v >> 18 & 63];
        out += ALPHABET[v >> 12 & 63];
        out += ALPHABET[v >> 6 & 63];
        out += ALPHABET[v & 63];
    }
    const size_t rest = bytes.size() - i;
    // The leftover bytes sit at the top of the 24 bits with zeros below, so the shifts stay the
    // same and only the characters that carry data are written: for "M", v is 0x4D0000 and the
    // indexes are 19 and 16.
    if (rest == 1) {
        const uint32_t v = byte(i) << 16;
        out += ALPHABET[v >> 18 & 63];
        out += ALPHABET[v >> 12 & 63];
    } else if (rest == 2) {
        const uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
        out += ALPHABET[v >> 18 & 63];
        out += ALPHABET[v >> 12 & 63];
        out += ALPHABET[v >> 6 & 63];
    }
    return out;
}

// Works on bytes, so a multi-byte UTF-8 character becomes several escapes. A space becomes %20
// rather than '+', and "a/b" becomes "a%2Fb".
std::string url_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Room for the worst case, in which each byte turns into three characters.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// Never fails: a '%' without two hex digits after it stays as it is, so "100%" comes back
// unchanged.
std::string url_decode(std::string_view text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            // "%2F" gives 2 << 4 | 15 = 47, which is '/'. The loop's own ++i then steps over the
            // last digit.
            bytes += static_cast<char>(hex(text[i + 1]) << 4 | hex(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // UTF-8 is checked only after all escapes are joined, because one character may be spread over
    // several of them, as in "%C3%A9".
    return utils::to_utf8_lossy(bytes);
}

uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives 0 instead of wrapping to a huge number.
    return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

// "GET /callback?code=a%2Fb&state=xyz HTTP/1.1" gives code "a/b" and state "xyz". Text that is not
// UTF-8, a line of fewer than two words and a target without '?' each give an empty Callback. When
// a key is repeated, the last one wins.
Callback parse_callback(std::string_view request) {
    Callback cb;
    if (!utils::is_valid_utf8(request)) return cb;
    std::string_view line = request.substr(0, request.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The second whitespace-separated word of the request line is the target.
    std::vector<std::string_view> words;
    size_t i = 0;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
    while (i < line.size() && words.size() < 2) {
        while (i < line.size() && space(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !space(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    if (words.size() < 2) return cb;
    const std::string_view target = words[1];
    const size_t q = target.find('?');
    if (q == std::string_view::npos) return cb;
    std::string_view query = target.substr(q + 1);
    while (true) {
        const size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        // Splits at the first '=', so a value may contain more of them. A piece without '=' is
        // skipped, while "code=" sets an empty code.
        const size_t eq = piece.find('=');
        if (eq != std::string_view::npos) {
            const std::string_view key = piece.substr(0, eq);
            const std::string_view value = piece.substr(eq + 1);
            if (key == "code") cb.code = url_decode(value);
            else if (key == "error") cb.error = url_decode(value);
            else if (key == "error_description") cb.error_description = url_decode(value);
            else if (key == "state") cb.state = url_decode(value);
        }
        // Must come before the step forward: npos + 1 is 0, so the last piece would be read again
        // without end.
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return cb;
}

// detail is ignored on success. The status is 200 for a failed sign-in too, as the outcome is told
// by the page itself.
std::string result_response(bool success, std::string_view detail) {
    std::string page(PAGE_HEAD);
    if (success) {
        page += "<div class=\"badge ok\">\u2713</div>\n<h1>Authentication complete</h1>\n"
                "<p>You're connected. You can close this tab and return to Kestrova.</p>\n";
    } else {
        page += "<div class=\"badge err\">!</div>\n<h1>Authentication failed</h1>\n"
                "<p>Kestrova couldn't complete sign-in. Close this tab and try connecting again.</p>\n";
        if (!detail.empty()) page += "<div class=\"detail\">" + html_escaped(detail) + "</div>\n";
    }
    page += PAGE_TAIL;
    // Content-Length counts bytes, which is what size() returns; the check mark alone takes three
    // in UTF-8.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

}  // namespace kestrova::cloud::auth
