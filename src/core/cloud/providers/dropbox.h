// Dropbox listing: the whole account through files/list_folder (recursive, 2000 entries a
// page) and list_folder/continue while the answer says there is more.
//
// Dropbox entries carry paths, not parent ids, so ids are made up from the lower-case paths:
// the empty path (the account's root) is DROPBOX_ROOT_ID and every other path gets "dbx_" and
// a number on first sight, whether that is its own entry or the entry of something inside it.
// The synthetic root comes first. Runs on the calling thread; the first failed request ends
// it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/cloud/accounts.h"
#include "core/cloud/http.h"
#include "core/cloud/providers/item.h"

namespace kestrova::cloud::providers::dropbox {

inline constexpr std::string_view DROPBOX_ROOT_ID = "dbx_root";
inline constexpr std::string_view DROPBOX_ROOT_NAME = "Dropbox";

// Lower-case path -> made-up id, kept across the pages of one listing.
class PathIds {
  public:
    PathIds() { ids_.emplace("", DROPBOX_ROOT_ID); }
    // The id of path, made up on first sight.
    const std::string& id_of(const std::string& path);

  private:
    std::unordered_map<std::string, std::string> ids_;
    uint64_t next_ = 1;
};

// The synthetic root a listing starts with.
CloudItem root_item();

// One page of list_folder or list_folder/continue: its file and folder entries appended to
// items (ids from ids), and the page's "cursor" ("" when it has none) when "has_more" is true.
PageResult read_page(std::string_view body, PathIds& ids, std::vector<CloudItem>& items);

// The files and folders of the account (deleted entries left out) as CloudItems
// (remote_ref = "path_lower", content_hash = "content_hash"), or the HTTP client's error text,
// or the JSON parser's message. progress gets the running item count after each page (the
// root included).
ListingResult fetch_all_items(const accounts::CloudAccount& account,
                              const ListingProgress& progress,
                              const http::Endpoints& endpoints = http::production_endpoints());

}  // namespace kestrova::cloud::providers::dropbox
