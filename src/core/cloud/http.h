// The one HTTP client every cloud request goes through, and the addresses of the providers'
// services.
//
// Requests block the calling thread and may run on any number of threads at once (each
// request has its own connection handle; DNS answers, TLS sessions and idle connections are
// shared behind a lock). Time-outs: 15 s to connect, 60 s without a byte received, 30 s
// without a byte sent while a body is being sent. Redirects are followed (at most 10) to https
// only, except from a plain-http address on this machine (a test server); curl drops the
// Authorization header when a redirect leaves the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/utils/result.h"

namespace kestrova::cloud::http {

// The base address (scheme and host, no trailing "/") of every service a cloud request
// reaches. Production code uses production_endpoints(); tests pass loopback addresses.
struct Endpoints {
    std::string google_accounts;     // Google's sign-in page
    std::string google_oauth2;       // Google's token endpoint
    std::string google_apis;         // Drive API, user info
    std::string google_drive_web;    // drive.google.com
    std::string dropbox_web;         // sign-in page, the web application
    std::string dropbox_api;         // listing, account, deletion
    std::string dropbox_content;     // downloads
    std::string microsoft_identity;  // Microsoft sign-in and tokens
    std::string microsoft_graph;     // OneDrive's API
    std::string onedrive_web;        // onedrive.live.com
    std::string icloud_web;          // www.icloud.com
};

const Endpoints& production_endpoints();

// Bodies are read up to this many bytes (50 MiB and one byte, so that a caller can tell that
// 50 MiB were passed); the rest of a longer body is not read.
inline constexpr size_t MAX_BODY_BYTES = 52'428'801;

using Header = std::pair<std::string, std::string>;

struct Request {
    std::string method = "GET";  // GET, POST, DELETE ...
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;  // sent as is (POST with no body sends an empty one)
    size_t max_body = MAX_BODY_BYTES;
};

// A response that arrived (whatever its status).
struct Response {
    long status = 0;
    std::string body;          // at most the request's max_body bytes
    bool truncated = false;    // the body was longer than max_body; the rest was not read
    std::string read_error;    // the body could not be read to its end (connection lost ...)
};

// What a request gave: a response, or the client's error text for a transport failure (no
// connection, time-out, TLS, a refused scheme ...).
struct Outcome {
    std::optional<Response> response;
    std::string error;  // set when response is empty
};

// Sends a request and waits for its answer. Never throws.
Outcome send(const Request& request);

// Whether url has the same scheme, host and port as base (an endpoint's base address): a link
// handed out by a service is followed with the bearer token only when it stays there.
bool same_origin(const std::string& url, const std::string& base);

// The usual header of an authorised request: "Authorization: Bearer <token>".
Header bearer(const std::string& access_token);

// The client's error text for an outcome that is not a success: the transport error, or for a
// response with status 400 or above "HTTP <status>" followed by ": " and the start of the body
// when there is one. None for a response below 400.
std::optional<std::string> failure_text(const Outcome& outcome);

// Success for a response below 400 (its body dropped); "HTTP <status>: <body>" for an error
// status (the body as text, empty when it could not be read); the client's error text for a
// transport failure.
utils::Result<std::monostate, std::string> api_result(const Outcome& outcome);

// The body of a response, read up to MAX_BODY_BYTES (a body of exactly MAX_BODY_BYTES bytes
// means the limit was passed), or the error text when it could not be read.
utils::Result<std::string, std::string> read_body(const Response& response);

}  // namespace kestrova::cloud::http
