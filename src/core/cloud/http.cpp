/*
 * Runs one blocking HTTP request through libcurl and turns what came of it into results or error
 * text. send obtains the function table first, then the shared handle, and fills an easy handle
 * from the request. During the transfer curl calls on_body and on_progress, which record the body,
 * truncation and stalls in a Transfer on send's stack. send then reads those flags to tell a
 * success, a response with a broken body and a transport failure apart. failure_text, api_result
 * and read_body interpret that result, while same_origin compares parsed addresses without any
 * request.
 */
#include "core/cloud/http.h"

#include "core/cloud/curl_api.h"

#include <array>
#include <chrono>
#include <memory>
#include <mutex>

namespace kestrova::cloud::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long CONNECT_TIMEOUT_S = 15;
// The error texts in send spell out these 60 and 30 seconds by hand, so a change here must be made
// there too.
constexpr auto READ_TIMEOUT = std::chrono::seconds(60);
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(30);
constexpr size_t ERROR_BODY_CHARS = 300;

// Calls through curl_api() without a null check: a handle can exist only after the table was
// loaded, and the table stays in place from then on.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_api()->easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_api()->slist_free_all(l); }
};

// Process-wide state: one share handle whose parts each have their own lock. Made only once
// libcurl has loaded (curl_api runs its global initialisation).
class Shared {
  public:
    // Uses the table unchecked, so curl_api() must have returned non-null before the first call of
    // shared(); send checks that first. If share_init fails, share_ stays null and requests run
    // without sharing.
    Shared() {
        const CurlApi* api = curl_api();
        share_ = api->share_init();
        if (!share_) return;
        // The lock callbacks and their user pointer are in place before any data is marked as
        // shared, because curl calls them whenever it touches shared data.
        api->share_setopt(share_, CURLSHOPT_LOCKFUNC, &Shared::lock);
        api->share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        api->share_setopt(share_, CURLSHOPT_USERDATA, this);
        api->share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        api->share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        api->share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
    // Lives for the process: worker threads may still hold handles at exit.
    CURLSH* handle() const { return share_; }

  private:
    // The access kind is ignored, so readers take the mutex exclusively as well. curl pairs each
    // lock with an unlock for the same data, which leads both callbacks to the same slot.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->slot(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->slot(data).unlock();
    }
    // One mutex for each kind of data, so a DNS lookup does not wait for the TLS session cache.
    // The modulo keeps the index inside the array whatever value arrives.
    std::mutex& slot(curl_lock_data data) {
        return mutexes_[static_cast<size_t>(data) % mutexes_.size()];
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

Shared& shared() {
    static Shared* s = new Shared();  // never destroyed: see Shared::handle
    return *s;
}

// What the curl callbacks write and send reads afterwards. Both clocks start when the object is
// made, so time spent connecting already counts towards a stall.
struct Transfer {
    Response response;
    size_t max_body = MAX_BODY_BYTES;
    // Stall detection: the last time a byte moved in each direction.
    Clock::time_point last_down = Clock::now();
    Clock::time_point last_up = Clock::now();
    curl_off_t seen_down = 0;
    curl_off_t seen_up = 0;
    bool stalled_reading = false;
    bool stalled_writing = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Cannot wrap below zero, since the body never grows past max_body. With max_body 10, 8 bytes
    // held and 5 arriving, room is 2: two bytes are kept, truncated is set and the transfer ends.
    // A body of exactly 10 bytes is not truncated.
    size_t room = t->max_body - t->response.body.size();
    if (n > room) {
        t->response.body.append(data, room);
        t->response.truncated = true;
        return 0;  // curl stops the transfer with a write error, which is expected here
    }
    t->response.body.append(data, n);
    return n;
}

// curl calls this regularly, even when no data moves, which is what lets a stall be noticed. A
// non-zero return aborts the transfer, and the flag set beforehand tells send which error text to
// use.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    auto now = Clock::now();
    // A changed counter, not a larger one, counts as movement, so a counter that starts again from
    // zero also resets the clock.
    if (dlnow != t->seen_down) {
        t->seen_down = dlnow;
        t->last_down = now;
    }
    if (ulnow != t->seen_up) {
        t->seen_up = ulnow;
        t->last_up = now;
    }
    // With 400 of 1000 bytes sent, the 30-second write limit applies. At 1000 of 1000, or with no
    // body (ultotal 0), the 60-second read limit applies instead.
    bool sending = ultotal > 0 && ulnow < ultotal;
    if (sending) {
        t->last_down = now;  // nothing can be read before the request is sent
        if (now - t->last_up > WRITE_TIMEOUT) {
            t->stalled_writing = true;
            return 1;
        }
    } else if (now - t->last_down > READ_TIMEOUT) {
        t->stalled_reading = true;
        return 1;
    }
    return 0;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_api()->url_cleanup(u); }
};

// Scheme, host and port of url (the port made explicit), or none when it does not parse.
std::optional<std::string> origin_of(const std::string& url) {
    const CurlApi* api = curl_api();
    if (!api) return std::nullopt;
    std::unique_ptr<CURLU, UrlDeleter> u(api->url());
    // With flags 0 curl does not guess a scheme, so an address without one yields none.
    if (!u || api->url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    std::string out;
    for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        char* text = nullptr;
        const unsigned flags = part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0;
        if (api->url_get(u.get(), part, &text, flags) != CURLUE_OK) return std::nullopt;
        out += text;
        out += '|';
        // curl allocated this string, so it has to go back through curl's own free function.
        api->free(text);
    }
    return out;
}

// Plain http is only ever used with a server on this machine.
bool loopback_http(const std::string& url) {
    for (const char* prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://[::1]:"}) {
        if (url.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace

bool same_origin(const std::string& url, const std::string& base) {
    const auto a = origin_of(url);
    const auto b = origin_of(base);
    // Both must parse: two unreadable addresses do not count as the same origin.
    return a && b && *a == *b;
}

const Endpoints& production_endpoints() {
    static const Endpoints e{
        .google_accounts = "https://accounts.google.com",
        .google_oauth2 = "https://oauth2.googleapis.com",
        .google_apis = "https://www.googleapis.com",
        .google_drive_web = "https://drive.google.com",
        .dropbox_web = "https://www.dropbox.com",
        .dropbox_api = "https://api.dropboxapi.com",
        .dropbox_content = "https://content.dropboxapi.com",
        .microsoft_identity = "https://login.microsoftonline.com",
        .microsoft_graph = "https://graph.microsoft.com",
        .onedrive_web = "https://onedrive.live.com",
        .icloud_web = "https://www.icloud.com",
    };
    return e;
}

Header bearer(const std::string& access_token) { return {"Authorization", "Bearer " + access_token}; }

Outcome send(const Request& request) {
    std::string why;
    const CurlApi* api = curl_api(&why);
    if (!api) return Outcome{std::nullopt, why};
    Shared& s = shared();
    std::unique_ptr<CURL, CurlDeleter> curl(api->easy_init());
    if (!curl) return Outcome{std::nullopt, "could not create an HTTP connection handle"};
    CURL* c = curl.get();
    Transfer t;
    t.max_body = request.max_body;
    char error_text[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        // Append returns the head of the list, usually the pointer already held. The old pointer
        // is therefore released before reset; otherwise reset would free the list it is about to
        // keep. On failure the existing list is untouched and headers still frees it.
        curl_slist* next = api->slist_append(headers.get(), line.c_str());
        if (!next) return Outcome{std::nullopt, "out of memory for the request's headers"};
        (void)headers.release();
        headers.reset(next);
    }
    // curl would otherwise send "Expect: 100-continue" for larger bodies and wait for it.
    if (curl_slist* next = api->slist_append(headers.get(), "Expect:")) {
        (void)headers.release();
        headers.reset(next);
    }

    api->easy_setopt(c, CURLOPT_URL, request.url.c_str());
    if (request.method == "GET") {
        api->easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        api->easy_setopt(c, CURLOPT_POST, 1L);
    } else {
        // This replaces only the verb; a body, if there is one, is attached below as for POST.
        api->easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body || request.method == "POST") {
        const std::string& body = request.body ? *request.body : std::string();
        // The size has to be set before COPYPOSTFIELDS, which copies that many bytes at once.
        // Without it curl would measure the body with strlen and cut it at the first zero byte.
        // The copy also lets the local body go out of scope before the transfer.
        api->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        api->easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    api->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, loopback_http(request.url) ? "http,https" : "https");
    api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api->easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
    api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for time-outs
    api->easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    api->easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    api->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    api->easy_setopt(c, CURLOPT_WRITEDATA, &t);
    api->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    api->easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    api->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (s.handle()) api->easy_setopt(c, CURLOPT_SHARE, s.handle());

    // Blocks until the transfer ends; t, error_text and headers must live until then, because curl
    // holds only pointers to them.
    CURLcode rc = api->easy_perform(c);
    long status = 0;
    // Stays 0 when no response head arrived, which is how a transport failure is recognised below.
    api->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // on_body stopped the transfer on purpose at the size limit, so that write error is a success
    // with truncated set. Any other write error remains an error.
    if (rc == CURLE_WRITE_ERROR && t.response.truncated) rc = CURLE_OK;
    if (rc != CURLE_OK) {
        std::string text;
        if (t.stalled_reading)
            text = "timed out: no data received for 60 seconds";
        else if (t.stalled_writing)
            text = "timed out: the request could not be sent for 30 seconds";
        else
            text = error_text[0] ? error_text : api->easy_strerror(rc);
        // A response whose head arrived but whose body broke off is a read error of that
        // response, not a failed request.
        if (status > 0) {
            // The part of the body received so far stays in the response beside read_error.
            t.response.status = status;
            t.response.read_error = text;
            return Outcome{std::move(t.response), {}};
        }
        return Outcome{std::nullopt, text};
    }
    t.response.status = status;
    return Outcome{std::move(t.response), {}};
}

std::optional<std::string> failure_text(const Outcome& outcome) {
    if (!outcome.response) return outcome.error.empty() ? std::string("request failed") : outcome.error;
    const Response& r = *outcome.response;
    if (r.status < 400) return std::nullopt;
    std::string text = "HTTP " + std::to_string(r.status);
    // A body that broke off is left out, so a 502 with a read error gives just "HTTP 502".
    // Otherwise at most the first 300 bytes follow the status.
    if (!r.body.empty() && r.read_error.empty()) {
        text += ": ";
        text += r.body.substr(0, ERROR_BODY_CHARS);
    }
    return text;
}

utils::Result<std::monostate, std::string> api_result(const Outcome& outcome) {
    if (!outcome.response) return utils::err(outcome.error.empty() ? std::string("request failed") : outcome.error);
    const Response& r = *outcome.response;
    // A read error on a response below 400 is not reported here; read_body is the function that
    // returns it.
    if (r.status < 400) return std::monostate{};
    std::string body = r.read_error.empty() ? r.body : std::string();
    // Unlike failure_text, this keeps the whole body and the ": " even when nothing follows it.
    return utils::err("HTTP " + std::to_string(r.status) + ": " + body);
}

utils::Result<std::string, std::string> read_body(const Response& response) {
    if (!response.read_error.empty()) return utils::err(response.read_error);
    return response.body;
}

}  // namespace kestrova::cloud::http
