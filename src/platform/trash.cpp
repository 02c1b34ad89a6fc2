#include "platform/trash.h"

#include <gio/gio.h>

namespace kestrova::platform {

std::optional<std::string> move_to_trash(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean trashed = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (trashed) return std::nullopt;
    std::string text = error != nullptr && error->message != nullptr
                           ? std::string(error->message)
                           : std::string("could not move to the Trash");
    if (error != nullptr) g_error_free(error);
    return text;
}

}  // namespace kestrova::platform
