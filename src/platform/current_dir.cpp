#include "platform/current_dir.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace kestrova::platform {

std::optional<std::string> current_dir() {
    // getcwd reports ERANGE until the buffer holds the whole path, which may exceed PATH_MAX.
    for (size_t size = PATH_MAX;; size *= 2) {
        std::vector<char> buf(size);
        if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
        if (errno != ERANGE || size > (size_t{1} << 26)) return std::nullopt;
    }
}

std::string absolute_from(std::string_view folder, std::string_view path) {
    if (path.empty() || path.front() == '/') return std::string(path);
    // "./x" is x: the "." is the working folder itself, no link is on the way.
    while (path.starts_with(".")) {
        if (path.size() == 1) {
            path = {};
        } else if (path[1] == '/') {
            path.remove_prefix(2);
            while (path.starts_with("/")) path.remove_prefix(1);
        } else {
            break;
        }
    }
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::string out(folder);
    if (path.empty()) return out;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(path);
    return out;
}

std::string absolute_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return std::string(path);
    const auto cwd = current_dir();
    if (!cwd) return std::string(path);
    return absolute_from(*cwd, path);
}

}  // namespace kestrova::platform
