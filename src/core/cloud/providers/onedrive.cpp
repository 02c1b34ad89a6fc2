/*
 * Collects a drive page by page into one flat list. The fetch loop passes each response body to
 * read_page, which has add_values append the entries and returns the link for the next request.
 * Any error discards what was gathered so far.
 */
#include "core/cloud/providers/onedrive.h"

#include <string>
#include <utility>

#include "core/cloud/providers/fetch.h"

namespace kestrova::cloud::providers::onedrive {

namespace {

using nlohmann::json;

void add_values(const json& page, std::vector<CloudItem>& items) {
    const json* values = detail::member(page, "value");
    // A page without a "value" array adds nothing but is no error; its next link is still
    // followed.
    if (values == nullptr || !values->is_array()) return;
    for (const json& v : *values) {
        auto id = detail::string_member(v, "id");
        if (!id) continue;
        CloudItem item;
        // Copied before the next line moves the string out of id; swapped, remote_ref would be
        // empty or unspecified.
        item.remote_ref = *id;
        item.id = std::move(*id);
        item.name = detail::string_member(v, "name").value_or("Untitled");
        item.is_dir = detail::member(v, "folder") != nullptr;
        item.size = detail::count_member(v, "size").value_or(0);
        if (const json* file = detail::member(v, "file")) {
            if (const json* hashes = detail::member(*file, "hashes")) {
                item.content_hash = detail::string_member(*hashes, "quickXorHash");
            }
        }
        // The drive's root stays parentless even if it carries a parentReference, because the tree
        // builder picks its root among items without a parent.
        if (detail::member(v, "root") == nullptr) {
            if (const json* ref = detail::member(v, "parentReference")) {
                item.parent_id = detail::string_member(*ref, "id");
            }
        }
        items.push_back(std::move(item));
    }
}

}  // namespace

ListingResult fetch_all_items(const accounts::CloudAccount& account,
                              const ListingProgress& progress,
                              const http::Endpoints& endpoints) {
    std::vector<CloudItem> items;
    std::optional<std::string> url = endpoints.microsoft_graph +
        "/v1.0/me/drive/root/delta?$select=id,name,size,file,folder,root,parentReference&$top=1000";
    while (url) {
        // url is left moved-from here, so it must be reassigned before the loop tests it again.
        auto body = detail::fetch_body({.url = std::move(*url), .headers = {http::bearer(account.access_token)}});
        if (!body.ok()) return utils::err(body.error());
        auto next = read_page(body.value(), items);
        if (!next.ok()) return utils::err(next.error());
        if (progress) progress(items.size());
        url = std::move(next.value());
        // The token goes to Microsoft Graph only, wherever a page points.
        if (url && !http::same_origin(*url, endpoints.microsoft_graph)) {
            return utils::err("refused to follow a next-page link away from " + endpoints.microsoft_graph);
        }
    }
    return items;
}

PageResult read_page(std::string_view body, std::vector<CloudItem>& items) {
    auto page = detail::parse_json(body);
    if (!page.ok()) return utils::err(page.error());
    add_values(page.value(), items);
    // A missing link gives an empty optional inside a successful result, which ends the caller's
    // loop.
    return detail::string_member(page.value(), "@odata.nextLink");
}

}  // namespace kestrova::cloud::providers::onedrive
