// Dropbox listing: the whole account through files/list_folder (recursive, 2000 entries a
// page) and list_folder/continue while the answer says there is more.
//
// Dropbox entries carry paths, not parent ids, so ids are made up from the lower-case paths:
// the empty path (the account's root) is DROPBOX_ROOT_ID and every other path gets "dbx_" and
// a number on first sight, whether that is its own entry or the entry of something inside it.
// The synthetic root comes first. Runs on the calling thread; the first failed request ends
// it.
#pragma once

#include <string_view>

#include "core/cloud/accounts.h"
#include "core/cloud/http.h"
#include "core/cloud/providers/item.h"

namespace kestrova::cloud::providers::dropbox {

inline constexpr std::string_view DROPBOX_ROOT_ID = "dbx_root";
inline constexpr std::string_view DROPBOX_ROOT_NAME = "Dropbox";

// The files and folders of the account (deleted entries left out) as CloudItems
// (remote_ref = "path_lower", content_hash = "content_hash"), or the HTTP client's error text,
// or the JSON parser's message. progress gets the running item count after each page (the
// root included).
ListingResult fetch_all_items(const accounts::CloudAccount& account,
                              const ListingProgress& progress,
                              const http::Endpoints& endpoints = http::production_endpoints());

}  // namespace kestrova::cloud::providers::dropbox
