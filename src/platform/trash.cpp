/*
 * Sends items to the Trash through GIO. trash_queued_item is the guarded way in: it checks the
 * path, refuses it when the mount table shows a mount below it, and only then passes the checked
 * path to move_to_trash, which makes no such checks itself.
 */
#include "platform/trash.h"

#include <variant>

#include "platform/glib_api.h"

#include "platform/mounts.h"
#include "platform/remove.h"

namespace kestrova::platform {

std::optional<std::string> move_to_trash(const std::string& path) {
    std::string why;
    const GioApi* gio = gio_api(&why);
    if (!gio) return "cannot use the Trash: " + why;
    GFile* file = gio->file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean trashed = gio->file_trash(file, nullptr, &error);
    gio->object_unref(file);
    if (trashed) return std::nullopt;
    // GIO's message is copied out before the error that owns it is freed.
    std::string text = error != nullptr && error->message != nullptr
                           ? std::string(error->message)
                           : std::string("could not move to the Trash");
    if (error != nullptr) gio->error_free(error);
    return text;
}

std::optional<std::string> trash_queued_item(std::string_view path) {
    auto checked = check_queued_item(path);
    if (auto* refusal = std::get_if<ItemRefusal>(&checked)) return std::move(refusal->text);
    const std::string& item = std::get<std::string>(checked);
    // Without the table nothing tells what is mounted inside: refuse rather than guess.
    const auto mounts = read_mount_table(kMountTable);
    if (!mounts) return std::string("cannot read the mount table: ") + kMountTable;
    for (const MountRecord& m : *mounts) {
        // For the item "/a/b" the mount point "/a/b/c" matches and "/a/bc" does not, because a
        // slash must follow the prefix. The size test comes first and keeps that index in range.
        if (m.mount_point.size() > item.size() + 1 && m.mount_point.starts_with(item) &&
            m.mount_point[item.size()] == '/') {
            return "holds a mounted file system: " + m.mount_point;
        }
    }
    return move_to_trash(item);
}

}  // namespace kestrova::platform
