/*
 * Lists Google Drive by following page tokens until a page comes without one, then repairs the
 * tree. Pages are appended as they arrive, with parent ids taken over as listed, because a parent
 * may turn up later than its children. Only once all pages are in can missing parents be told from
 * late ones, so the root is added last. A failed page returns its error instead of a partial list.
 */
#include "core/cloud/providers/google.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "core/cloud/providers/fetch.h"

namespace kestrova::cloud::providers::google {

namespace {

using nlohmann::json;

// Already percent-encoded, so it is appended as it stands. The fields list limits what the service
// returns: a field read in add_files must be named here, and without nextPageToken the listing
// would stop after one page.
constexpr std::string_view FILES_QUERY =
    "/drive/v3/files?q=trashed%3Dfalse&fields=files(id%2Cname%2CmimeType%2Csize%2Cparents"
    "%2Cmd5Checksum)%2CnextPageToken&pageSize=1000&includeItemsFromAllDrives=true"
    "&supportsAllDrives=true";

// The page token percent-encoded except for URL-safe characters. Tokens are URL-safe in
// practice, so this leaves them as received; a token that is not cannot add parameters to
// the query or have its '+' read back as a space.
std::string query_value(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
        if (safe) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high half of the byte comes first: "+" is 0x2B and becomes "%2B". The unsigned
            // loop variable keeps the index within 0 to 15 for bytes above 0x7F.
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

void add_files(const json& page, std::vector<CloudItem>& items) {
    const json* files = detail::member(page, "files");
    if (files == nullptr || !files->is_array()) return;
    for (const json& f : *files) {
        auto id = detail::string_member(f, "id");
        // Without an id nothing could refer to the item, so it is left out.
        if (!id) continue;
        CloudItem item;
        item.remote_ref = *id;
        // Moves the text out of id, so the copy into remote_ref has to be made first.
        item.id = std::move(*id);
        item.name = detail::string_member(f, "name").value_or("Untitled");
        item.is_dir = detail::string_member(f, "mimeType") == FOLDER_MIME_TYPE;
        if (!item.is_dir) {
            const auto size = detail::string_member(f, "size");
            // The API sends sizes as JSON strings, hence string_member and parse_size rather than
            // count_member. A file listed without a size counts as 0.
            item.size = size ? parse_size(*size) : 0;
        }
        // Only the first parent is used, so each item has one place in the tree. A missing, empty
        // or mistyped list leaves parent_id unset.
        if (const json* parents = detail::member(f, "parents");
            parents != nullptr && parents->is_array() && !parents->empty() &&
            parents->front().is_string()) {
            item.parent_id = parents->front().get<std::string>();
        }
        item.content_hash = detail::string_member(f, "md5Checksum");
        items.push_back(std::move(item));
    }
}

}  // namespace

uint64_t parse_size(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        // Both steps are checked. For 18446744073709551616 the multiplication still fits, but
        // adding the final 6 passes the maximum, so the result is 0 and not a wrapped value.
        if (__builtin_mul_overflow(value, uint64_t{10}, &value) ||
            __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value)) {
            return 0;
        }
    }
    return value;
}

ListingResult fetch_all_items(const accounts::CloudAccount& account,
                              const ListingProgress& progress,
                              const http::Endpoints& endpoints) {
    std::vector<CloudItem> items;
    const std::string first = endpoints.google_apis + std::string(FILES_QUERY);
    std::optional<std::string> token;
    do {
        std::string url = first;
        // Starts from the bare first address every time, so tokens do not pile up in the query.
        if (token) url += "&pageToken=" + query_value(*token);
        auto body = detail::fetch_body({.url = std::move(url), .headers = {http::bearer(account.access_token)}});
        if (!body.ok()) return utils::err(body.error());
        auto next = read_page(body.value(), items);
        if (!next.ok()) return utils::err(next.error());
        if (progress) progress(items.size());
        token = std::move(next.value());
    } while (token);
    add_root(items);
    return items;
}

PageResult read_page(std::string_view body, std::vector<CloudItem>& items) {
    auto page = detail::parse_json(body);
    if (!page.ok()) return utils::err(page.error());
    add_files(page.value(), items);
    return detail::string_member(page.value(), "nextPageToken");
}

void add_root(std::vector<CloudItem>& items) {
    // The real root of My Drive and the roots of shared drives are never listed themselves.
    std::unordered_set<std::string> ids;
    ids.reserve(items.size());
    bool has_root = false;
    // This pass must finish before parents are checked, since a child may stand ahead of its
    // parent in the list.
    for (const CloudItem& item : items) {
        ids.insert(item.id);
        has_root = has_root || item.id == GOOGLE_ROOT_ID;
    }
    for (CloudItem& item : items) {
        // Items with no parent at all are left alone; only a parent id absent from the list is
        // replaced.
        if (item.parent_id && !ids.contains(*item.parent_id)) item.parent_id = std::string(GOOGLE_ROOT_ID);
    }
    if (!has_root) {
        items.push_back(CloudItem{.id = std::string(GOOGLE_ROOT_ID),
                                  .name = std::string(GOOGLE_ROOT_NAME),
                                  .is_dir = true});
    }
}

}  // namespace kestrova::cloud::providers::google
