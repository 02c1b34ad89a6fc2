/*
 * Downloads the update feed through a libcurl loaded at run time and gives back its body or a
 * translated error. The url is classified first, and that class decides the permitted protocols
 * and the use of a proxy. The transfer then blocks the calling thread while the two callbacks
 * share one Sink on its stack: one collects the body, the other watches the cancel flag.
 * Afterwards specific causes are tested before the general error, and the HTTP status last.
 */
#include "app/updater_fetch.h"

#include "core/cloud/curl_api.h"
#include "core/i18n/catalog.h"

#include <memory>

namespace kestrova::app::updater {

namespace {

using cloud::curl_api;
using cloud::CurlApi;
using utils::err;

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_api()->url_cleanup(u); }
};
struct CurlDeleter {
    void operator()(CURL* c) const { curl_api()->easy_cleanup(c); }
};
struct CurlStringDeleter {
    void operator()(char* s) const { curl_api()->free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

struct Sink {
    std::string body;
    bool too_large = false;
    const std::atomic<bool>* cancel = nullptr;
};

// The limit is tested before appending, so the body never exceeds 65536 bytes: with 60000 held, a
// chunk of 6000 is refused whole, while one of 5536 still fits. too_large lets fetch_feed tell
// this stop from other write errors.
size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    if (sink->body.size() + n > MAX_FEED_BYTES) {
        sink->too_large = true;
        return 0;  // makes curl stop with a write error
    }
    sink->body.append(data, n);
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* sink = static_cast<Sink*>(user);
    // A non-zero result makes curl abort the transfer. Relaxed order is enough, as the flag
    // publishes no other data.
    return sink->cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

enum class Scheme { Https, LoopbackHttp, Refused };

// Plain HTTP is only for a feed served on this machine (tests, local mirrors).
Scheme classify(const CurlApi* api, const std::string& url) {
    // Parsing with curl's own parser compares the whole host, so a name that merely begins with
    // "localhost" is refused, which a prefix test on the text would miss.
    std::unique_ptr<CURLU, CurlUrlDeleter> parsed(api->url());
    if (!parsed || api->url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return Scheme::Refused;
    char* raw = nullptr;
    if (api->url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return Scheme::Refused;
    // Strings from url_get must be released with curl's free; taking ownership at once covers the
    // early return below.
    CurlString scheme(raw);
    raw = nullptr;
    if (api->url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return Scheme::Refused;
    CurlString host(raw);
    std::string s = scheme.get(), h = host.get();
    if (s == "https") return Scheme::Https;
    // curl reports an IPv6 host with its brackets.
    if (s == "http" && (h == "127.0.0.1" || h == "localhost" || h == "[::1]"))
        return Scheme::LoopbackHttp;
    return Scheme::Refused;
}

}  // namespace

utils::Result<std::string, std::string> fetch_feed(const std::string& url,
                                                   const std::atomic<bool>& cancel) {
    std::string why;
    const CurlApi* api = curl_api(&why);
    if (!api) return err(i18n::translate("updater.err.no_library", {{"error", why}}));
    Scheme scheme = classify(api, url);
    if (scheme == Scheme::Refused)
        return err(i18n::translate("updater.err.not_https", {{"url", url}}));
    std::unique_ptr<CURL, CurlDeleter> curl(api->easy_init());
    if (!curl) return err(i18n::translate("updater.err.prepare"));
    Sink sink;
    // on_progress dereferences this pointer unchecked, so it must be set before the transfer.
    sink.cancel = &cancel;
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    api->easy_setopt(c, CURLOPT_URL, url.c_str());
    api->easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // A redirect target must pass this list and the redirect list, so the loopback case names
    // https too; otherwise a local feed could not redirect to an HTTPS address.
    api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, scheme == Scheme::Https ? "https" : "http,https");
    api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api->easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    api->easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker thread: no SIGALRM for time-outs
    // Stops early when the server announces a larger size; write_body enforces the limit when no
    // size is given.
    api->easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_FEED_BYTES));
    api->easy_setopt(c, CURLOPT_USERAGENT, "Kestrova/" KESTROVA_VERSION);
    api->easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    api->easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    api->easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    api->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    api->easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
    // Progress callbacks are off by default; without this line cancel would not be seen.
    api->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // A proxy from the environment must not see a feed that never leaves this machine.
    if (scheme == Scheme::LoopbackHttp) api->easy_setopt(c, CURLOPT_NOPROXY, "*");

    CURLcode rc = api->easy_perform(c);
    // Comes first because a stop by write_body shows up as a plain write error, which would
    // otherwise be reported as an unreachable server.
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return err(i18n::translate("updater.err.too_large",
                                   {{"n", std::to_string(MAX_FEED_BYTES / 1024)}}));
    if (rc == CURLE_ABORTED_BY_CALLBACK) return err(i18n::translate("updater.err.cancelled"));
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return err(i18n::translate("updater.err.timeout"));
    if (rc != CURLE_OK) {
        // curl may leave the buffer empty; the generic text for the code fills in.
        std::string detail = error_text[0] ? error_text : api->easy_strerror(rc);
        return err(i18n::translate("updater.err.unreachable", {{"error", detail}}));
    }
    long status = 0;
    api->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A 404 still counts as a successful transfer for curl, so the status needs its own test.
    if (status < 200 || status > 299)
        return err(i18n::translate("updater.err.status", {{"n", std::to_string(status)}}));
    return std::move(sink.body);
}

}  // namespace kestrova::app::updater
