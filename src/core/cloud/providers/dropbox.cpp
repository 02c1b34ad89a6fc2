#include "core/cloud/providers/dropbox.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "core/cloud/providers/fetch.h"

namespace kestrova::cloud::providers::dropbox {

namespace {

using nlohmann::json;

// Lower-case path -> made-up id.
class PathIds {
  public:
    PathIds() { ids_.emplace("", DROPBOX_ROOT_ID); }

    const std::string& id_of(const std::string& path) {
        auto [it, inserted] = ids_.try_emplace(path);
        if (inserted) it->second = "dbx_" + std::to_string(next_++);
        return it->second;
    }

  private:
    std::unordered_map<std::string, std::string> ids_;
    uint64_t next_ = 1;
};

void add_entries(const json& page, PathIds& ids, std::vector<CloudItem>& items) {
    const json* entries = detail::member(page, "entries");
    if (entries == nullptr || !entries->is_array()) return;
    for (const json& e : *entries) {
        const auto tag = detail::string_member(e, ".tag");
        if (tag != "file" && tag != "folder") continue;  // "deleted" and anything new
        CloudItem item;
        item.remote_ref = detail::string_member(e, "path_lower").value_or("");
        const size_t slash = item.remote_ref.rfind('/');
        const std::string parent =
            slash == std::string::npos ? std::string() : item.remote_ref.substr(0, slash);
        item.id = ids.id_of(item.remote_ref);
        // A folder seen first through something inside it keeps the id it gets here.
        item.parent_id = ids.id_of(parent);
        item.name = detail::string_member(e, "name").value_or("");
        item.is_dir = tag == "folder";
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
    std::vector<CloudItem> items;
    items.push_back(CloudItem{.id = std::string(DROPBOX_ROOT_ID),
                              .name = std::string(DROPBOX_ROOT_NAME),
                              .is_dir = true});

    http::Request request{.method = "POST",
                          .url = endpoints.dropbox_api + "/2/files/list_folder",
                          .headers = {http::bearer(account.access_token),
                                      {"Content-Type", "application/json"}},
                          .body = R"({"path":"","recursive":true,"limit":2000})"};
    while (true) {
        auto page = detail::fetch_json(request);
        if (!page.ok()) return utils::err(page.error());
        add_entries(page.value(), ids, items);
        const std::string cursor = detail::string_member(page.value(), "cursor").value_or("");
        if (progress) progress(items.size());
        const json* more = detail::member(page.value(), "has_more");
        if (more == nullptr || !more->is_boolean() || !more->get<bool>()) break;
        request.url = endpoints.dropbox_api + "/2/files/list_folder/continue";
        // The cursor came out of a parsed document, so it is valid UTF-8 and dumps cleanly.
        request.body = json{{"cursor", cursor}}.dump();
    }
    return items;
}

}  // namespace kestrova::cloud::providers::dropbox
