// Google Drive listing: every file and folder that is not in the trash, from My Drive and the
// shared drives, through the Drive v3 files endpoint, 1000 items a page.
//
// Items whose parent is not listed (the real My Drive root, the roots of shared drives) are
// hung under a synthetic root, id GOOGLE_ROOT_ID, named "My Drive", appended after the listing
// unless an item already has that id. Items listed without any parent stay without one (and
// so out of the tree). Runs on the calling thread; the first failed request ends it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/cloud/accounts.h"
#include "core/cloud/http.h"
#include "core/cloud/providers/item.h"

namespace kestrova::cloud::providers::google {

inline constexpr std::string_view GOOGLE_ROOT_ID = "gdrive_root";
inline constexpr std::string_view GOOGLE_ROOT_NAME = "My Drive";
inline constexpr std::string_view FOLDER_MIME_TYPE = "application/vnd.google-apps.folder";

// The whole drive as CloudItems (remote_ref = the file id, content_hash = "md5Checksum"), or
// the HTTP client's error text, or the JSON parser's message. progress gets the running item
// count after each page.
ListingResult fetch_all_items(const accounts::CloudAccount& account,
                              const ListingProgress& progress,
                              const http::Endpoints& endpoints = http::production_endpoints());

// One page of the files endpoint: its files appended to items (the field rules of
// fetch_all_items, parents as listed), and "nextPageToken" when the page has one.
PageResult read_page(std::string_view body, std::vector<CloudItem>& items);

// After the last page: hangs items whose parent is not listed under GOOGLE_ROOT_ID, and
// appends that synthetic root unless an item already has its id.
void add_root(std::vector<CloudItem>& items);

// The Drive API's "size" text as a byte count: decimal digits with at most one leading '+';
// anything else (empty, a sign alone, a '-', any other character) and values past 2^64 - 1
// give 0.
uint64_t parse_size(std::string_view text);

}  // namespace kestrova::cloud::providers::google
