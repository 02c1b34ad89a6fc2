/*
 * Turns a PATH argument into an absolute one by text alone: in /home/me, "./src/" becomes
 * "/home/me/src", whether or not it exists.
 */
#include "cli/commands.h"

#include <filesystem>
#include <system_error>

namespace kestrova::cli {

std::string absolute_path(std::string path) {
    if (path.empty() || path.front() == '/') return path;
    std::error_code ec;
    const auto abs = std::filesystem::absolute(path, ec);
    // Without a usable current folder the path goes back as given.
    if (ec) return path;
    path = abs.lexically_normal().string();
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace kestrova::cli
