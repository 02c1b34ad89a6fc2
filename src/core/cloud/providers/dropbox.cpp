/*
 * Lists a Dropbox account page by page into one flat vector of items. The fetch loop posts a
 * request, hands the answer to the page reader, and uses the cursor it returns to build the next
 * request. One path-to-id map lives for the whole loop, which lets an entry on one page refer to a
 * folder that arrives on another. An error on any page discards what was gathered so far.
 */
#include "core/cloud/providers/dropbox.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "core/cloud/providers/fetch.h"

namespace kestrova::cloud::providers::dropbox {

namespace {

using nlohmann::json;

void add_entries(const json& page, PathIds& ids, std::vector<CloudItem>& items) {
    const json* entries = detail::member(page, "entries");
    if (entries == nullptr || !entries->is_array()) return;
    for (const json& e : *entries) {
        const auto tag = detail::string_member(e, ".tag");
        // An entry without a ".tag" is skipped as well, since an empty optional equals neither
        // string.
        if (tag != "file" && tag != "folder") continue;  // "deleted" and anything new
        CloudItem item;
        item.remote_ref = detail::string_member(e, "path_lower").value_or("");
        const size_t slash = item.remote_ref.rfind('/');
        // "/a/b" has the parent "/a", while "/a" has the empty path, which PathIds maps to the
        // root's id.
        const std::string parent =
            slash == std::string::npos ? std::string() : item.remote_ref.substr(0, slash);
        item.id = ids.id_of(item.remote_ref);
        // A folder seen first through something inside it keeps the id it gets here.
        item.parent_id = ids.id_of(parent);
        item.name = detail::string_member(e, "name").value_or("");
        item.is_dir = tag == "folder";
        // An entry without a size, such as a folder, counts as 0 bytes.
        item.size = detail::count_member(e, "size").value_or(0);
        item.content_hash = detail::string_member(e, "content_hash");
        items.push_back(std::move(item));
    }
}

}  // namespace

ListingResult fetch_all_items(const accounts::CloudAccount& account,
                              const ListingProgress& progress,
                              const http::Endpoints& endpoints) {
    PathIds ids;
    std::vector<CloudItem> items{root_item()};

    http::Request request{.method = "POST",
                          .url = endpoints.dropbox_api + "/2/files/list_folder",
                          .headers = {http::bearer(account.access_token),
                                      {"Content-Type", "application/json"}},
                          .body = R"({"path":"","recursive":true,"limit":2000})"};
    while (true) {
        auto body = detail::fetch_body(request);
        if (!body.ok()) return utils::err(body.error());
        auto cursor = read_page(body.value(), ids, items);
        if (!cursor.ok()) return utils::err(cursor.error());
        if (progress) progress(items.size());
        // No cursor means the listing is complete. An empty cursor is different: the page
        // announced more, so the loop still asks for it.
        if (!cursor.value()) break;
        // Only the address and body change from here on; the method and headers of the first
        // request are reused.
        request.url = endpoints.dropbox_api + "/2/files/list_folder/continue";
        // The cursor came out of a parsed document, so it is valid UTF-8 and dumps cleanly.
        request.body = json{{"cursor", *cursor.value()}}.dump();
    }
    return items;
}

const std::string& PathIds::id_of(const std::string& path) {
    auto [it, inserted] = ids_.try_emplace(path);
    // Only a new path uses up a number. If "/a/b" is the first entry read, it gets "dbx_1" and its
    // parent "/a" gets "dbx_2", which the entry for "/a" then finds when it comes.
    if (inserted) it->second = "dbx_" + std::to_string(next_++);
    return it->second;
}

CloudItem root_item() {
    return CloudItem{.id = std::string(DROPBOX_ROOT_ID),
                     .name = std::string(DROPBOX_ROOT_NAME),
                     .is_dir = true};
}

PageResult read_page(std::string_view body, PathIds& ids, std::vector<CloudItem>& items) {
    auto page = detail::parse_json(body);
    if (!page.ok()) return utils::err(page.error());
    add_entries(page.value(), ids, items);
    const json* more = detail::member(page.value(), "has_more");
    // A missing or non-boolean "has_more" ends the listing just as false does.
    if (more == nullptr || !more->is_boolean() || !more->get<bool>()) return std::optional<std::string>();
    return std::optional<std::string>(detail::string_member(page.value(), "cursor").value_or(""));
}

}  // namespace kestrova::cloud::providers::dropbox
