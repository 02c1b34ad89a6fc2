#include "core/cloud/providers/icloud.h"

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "core/utils/paths.h"
#include "core/utils/utf8.h"
#include "platform/listing.h"

namespace kestrova::cloud::providers::icloud {

namespace {

// A folder still to list and the id its entries take as parent (its own path, or the root).
struct Pending {
    std::string path;
    std::string parent_id;
};

void list_folder(const Pending& folder, bool follow, char* buf, std::vector<Pending>& todo,
                 std::vector<CloudItem>& items, const ListingProgress& progress) {
    platform::DirHandle dir;
    if (dir.open(folder.path, follow) != 0) return;
    while (true) {
        const long n = dir.read_batch(buf, platform::kListingBufferBytes);
        if (n <= 0) return;  // the end, or a listing that broke off: keep what came
        platform::for_each_entry(buf, n, [&](const platform::RawEntry& e) {
            if (e.name.empty() || e.name.front() == '.') return;
            // Entry names from the batch are NUL-terminated in the buffer.
            platform::EntryStat st{};
            if (platform::stat_at(dir.fd(), e.name.data(), st) != 0) return;
            // Links are Other too: only folders and regular files are drive items.
            if (st.type != platform::EntryType::Directory &&
                st.type != platform::EntryType::Regular) {
                return;
            }
            CloudItem item;
            item.id = utils::path_join(folder.path, e.name);
            item.remote_ref = item.id;
            item.name = utils::to_utf8_lossy(e.name);
            item.parent_id = folder.parent_id;
            item.is_dir = st.type == platform::EntryType::Directory;
            item.size = item.is_dir ? 0 : st.size;
            if (item.is_dir) todo.push_back({item.id, item.id});
            items.push_back(std::move(item));
            if (progress) progress(items.size());
        });
    }
}

}  // namespace

std::string drive_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    return utils::path_join(home, ICLOUD_SUBFOLDER);
}

ListingResult fetch_all_items(const accounts::CloudAccount&, const ListingProgress& progress) {
    const std::string folder = drive_folder();
    platform::EntryStat st{};
    if (folder.empty() || platform::stat_path(folder.c_str(), true, st) != 0 ||
        st.type != platform::EntryType::Directory) {
        return utils::err(std::string(ICLOUD_NOT_FOUND));
    }

    std::vector<CloudItem> items;
    items.push_back(CloudItem{.id = std::string(ICLOUD_ROOT_ID),
                              .name = std::string(ICLOUD_ROOT_NAME),
                              .is_dir = true});
    const auto buf = std::make_unique<char[]>(platform::kListingBufferBytes);
    // The drive folder itself may be a link to where the drive is mounted; nothing below it
    // is followed.
    std::vector<Pending> todo;
    list_folder({folder, std::string(ICLOUD_ROOT_ID)}, true, buf.get(), todo, items, progress);
    while (!todo.empty()) {
        const Pending next = std::move(todo.back());
        todo.pop_back();
        list_folder(next, false, buf.get(), todo, items, progress);
    }
    return items;
}

}  // namespace kestrova::cloud::providers::icloud
