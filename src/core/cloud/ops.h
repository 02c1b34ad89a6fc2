// What can be done to the items of a scanned cloud drive: delete one, fetch one for a preview,
// open the drive's web page, and find a Google Drive item in the local Google Drive folder
// ($HOME/CloudStorage/GoogleDrive-<account>/My Drive), through which Google Drive items are
// removed (the drive is connected read-only).
//
// Items are addressed by their provider reference (remote_ref), for iCloud Drive the item's
// full local path. Everything blocks and may run on any thread; nothing retries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/cloud/accounts.h"
#include "core/cloud/http.h"
#include "core/utils/result.h"

namespace kestrova::cloud::ops {

using accounts::CloudAccount;
using accounts::CloudProvider;

inline constexpr std::string_view TOO_LARGE = "file too large to preview (over 50 MB)";
inline constexpr std::string_view PREVIEW_PREFIX = "kestrova-preview-";
inline constexpr std::string_view OUTSIDE_ICLOUD = "not inside the iCloud Drive folder";

// Deletes one item through the provider: Google Drive and OneDrive with a DELETE of the item,
// Dropbox with files/delete_v2 (the service's own deletion mode); "HTTP <status>: <body>" or
// the HTTP client's text on failure. iCloud Drive removes the local file or folder (with all
// its contents) for good, following no symbolic link (platform::remove_permanently); a
// reference outside $HOME/CloudStorage/iCloudDrive (a ".." anywhere counts), or that folder
// itself, is refused with OUTSIDE_ICLOUD.
utils::Result<std::monostate, std::string> delete_item(
    const CloudAccount& account, const std::string& remote_ref,
    const http::Endpoints& endpoints = http::production_endpoints());

// A local copy of one item for a preview. iCloud Drive: remote_ref itself (already local).
// Others: the content, at most 50 MiB (TOO_LARGE beyond), written to "kestrova-preview-" +
// safe_file_name(file_name) in the private temporary folder (platform::private_temp_dir:
// owner-only), replacing an earlier file of that name. The file appears whole or not at all:
// it is written to a fresh file created without following links and renamed into place. Fails
// with the HTTP client's text, the body's read error, TOO_LARGE, or the folder's or the
// write's error text.
utils::Result<std::string, std::string> download_to_temp(
    const CloudAccount& account, const std::string& remote_ref, std::string_view file_name,
    const http::Endpoints& endpoints = http::production_endpoints());

// The drive's web page; for Dropbox the folder remote_ref when it is a path (begins with "/"),
// each of its components URL-encoded.
std::string folder_web_url(CloudProvider provider, std::string_view remote_ref,
                           const http::Endpoints& endpoints = http::production_endpoints());

// The first folder "GoogleDrive-*" of $HOME/CloudStorage, in directory order, that holds a
// folder "My Drive": that "My Drive". None when HOME is unset or nothing qualifies.
std::optional<std::string> google_local_root();

// Where the cloud tree's path ("/cloud/<account>/a/b") is in the local Google Drive folder:
// root + "/a/b" when it exists. None when there is no root, nothing follows the account name,
// a component is "." or "..", a folder on the way is a symbolic link (it could lead out of
// the Google Drive folder), or the item does not exist.
std::optional<std::string> google_local_path(std::string_view cloud_path);

// name with every character that is not a letter or digit (any script) or "-", "." or "_"
// replaced by "_" (one per character; every byte of invalid UTF-8 counts as one).
std::string safe_file_name(std::string_view name);

// The Dropbox-API-Arg header of a download: {"path":"<path>"} with every character above
// U+007F written as \u and four lower-case hex digits (a surrogate pair above U+FFFF).
std::string dropbox_api_arg(std::string_view path);

}  // namespace kestrova::cloud::ops
