/*
 * Fetches listing pages and reads fields from their JSON, turning transport, size and syntax
 * problems into error values and absent or mistyped fields into empty ones.
 */
#include "core/cloud/providers/fetch.h"

#include <algorithm>
#include <exception>

namespace kestrova::cloud::providers::detail {

using nlohmann::json;

utils::Result<std::string, std::string> fetch_body(const http::Request& request) {
    http::Request capped = request;
    // Lowers the limit but never raises it, so a caller's smaller one still holds.
    capped.max_body = std::min(request.max_body, PAGE_MAX_BYTES);
    const http::Outcome outcome = http::send(capped);
    if (auto failed = http::failure_text(outcome)) return utils::err(std::move(*failed));
    if (outcome.response->truncated) return utils::err(std::string(PAGE_TOO_LARGE));
    return http::read_body(*outcome.response);
}

utils::Result<json, std::string> parse_json(std::string_view body) {
    try {
        return json::parse(body);
    } catch (const std::exception& e) {
        return utils::err(std::string(e.what()));
    }
}

// The pointer leads into j, so it must not outlive j or a change to it.
const json* member(const json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    const auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const json& j, const char* key) {
    const json* m = member(j, key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return m->get_ref<const std::string&>();
}

std::optional<uint64_t> count_member(const json& j, const char* key) {
    const json* m = member(j, key);
    if (m == nullptr) return std::nullopt;
    if (m->is_number_unsigned()) return m->get<uint64_t>();
    // Covers integers stored as signed; negative values and fractions give none, even 12.0.
    if (m->is_number_integer() && m->get<int64_t>() >= 0) return m->get<uint64_t>();
    return std::nullopt;
}

}  // namespace kestrova::cloud::providers::detail
