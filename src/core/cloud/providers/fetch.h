// What the network listings share: one GET or POST for a page, and reading the page's JSON.
// Internal to the providers.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/cloud/http.h"
#include "core/utils/result.h"

namespace kestrova::cloud::providers::detail {

// A listing page holds at most a couple of thousand entries: far below this. A longer answer
// is refused rather than held in memory.
inline constexpr size_t PAGE_MAX_BYTES = size_t{16} << 20;
inline constexpr std::string_view PAGE_TOO_LARGE = "listing page larger than 16 MiB";

// Sends request and reads the whole answer (up to PAGE_MAX_BYTES). The error is the HTTP
// client's error text (transport failure or an error status), PAGE_TOO_LARGE or the body's
// read error.
utils::Result<std::string, std::string> fetch_body(const http::Request& request);

// body as one JSON document, or the JSON parser's message. Never throws.
utils::Result<nlohmann::json, std::string> parse_json(std::string_view body);

// The member key of j when j is an object holding it; null otherwise.
const nlohmann::json* member(const nlohmann::json& j, const char* key);
// The member as a string, when it is one.
std::optional<std::string> string_member(const nlohmann::json& j, const char* key);
// The member as a number, when it is a non-negative integer.
std::optional<uint64_t> count_member(const nlohmann::json& j, const char* key);

}  // namespace kestrova::cloud::providers::detail
