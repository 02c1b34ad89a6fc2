// iCloud Drive listing: a walk of the local iCloud Drive folder, ICLOUD_SUBFOLDER under the
// home folder ($HOME), where the user syncs or mounts the drive.
//
// Hidden entries (names beginning with ".", which includes the placeholders of files not yet
// downloaded), symbolic links and special files are left out; links are never followed. An
// unreadable folder contributes nothing and an entry whose metadata cannot be read is
// skipped: neither fails the listing. The walk keeps its own stack, so any depth is fine.
// Runs on the calling thread.
#pragma once

#include <string>
#include <string_view>

#include "core/cloud/accounts.h"
#include "core/cloud/providers/item.h"

namespace kestrova::cloud::providers::icloud {

inline constexpr std::string_view ICLOUD_SUBFOLDER = "CloudStorage/iCloudDrive";
inline constexpr std::string_view ICLOUD_ROOT_ID = "icloud_root";
inline constexpr std::string_view ICLOUD_ROOT_NAME = "iCloud Drive";
inline constexpr std::string_view ICLOUD_NOT_FOUND =
    "iCloud Drive not found. Sync or mount it at ~/CloudStorage/iCloudDrive.";

// The synthetic root first, then every entry below the folder: id = remote_ref = its full
// path (the bytes on disk), name = its file name with invalid UTF-8 replaced, size = a file's
// length, no hash. ICLOUD_NOT_FOUND when HOME is unset or empty or the folder (links followed)
// is not a folder that can be examined. progress gets the running item count after each item.
// The account is not used: the folder is the drive.
ListingResult fetch_all_items(const accounts::CloudAccount& account,
                              const ListingProgress& progress);

// The folder the listing walks: $HOME joined with ICLOUD_SUBFOLDER; empty when HOME is unset
// or empty.
std::string drive_folder();

}  // namespace kestrova::cloud::providers::icloud
