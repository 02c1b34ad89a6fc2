// OneDrive listing: the drive's delta feed from its root, 1000 items a page, following
// "@odata.nextLink" until a page has none (the final delta link is not kept: every listing
// starts afresh). The drive's own root item, the one carrying "root", is the tree's root.
// Runs on the calling thread; the first failed request ends it.
#pragma once

#include <string_view>
#include <vector>

#include "core/cloud/accounts.h"
#include "core/cloud/http.h"
#include "core/cloud/providers/item.h"

namespace kestrova::cloud::providers::onedrive {

// One page of the delta feed: its items appended to items, and "@odata.nextLink" when the
// page has one.
PageResult read_page(std::string_view body, std::vector<CloudItem>& items);

// Every item of the drive as CloudItems (remote_ref = the item id, content_hash =
// "quickXorHash"), or the HTTP client's error text, or the JSON parser's message. progress
// gets the running item count after each page.
ListingResult fetch_all_items(const accounts::CloudAccount& account,
                              const ListingProgress& progress,
                              const http::Endpoints& endpoints = http::production_endpoints());

}  // namespace kestrova::cloud::providers::onedrive
