/*
 * Splits paths at "/" and compares, takes apart or rebuilds them from the resulting components,
 * without asking the file system. Since empty pieces drop out, a leading "/" leaves no trace among
 * the components, so absoluteness is tested separately wherever it matters. ".." is an ordinary
 * component and is never resolved. Returned views point into the caller's bytes, which must
 * outlive them.
 */
#include "core/utils/paths.h"

#include <cstdlib>
#include <vector>

#include "core/utils/utf8.h"

namespace kestrova::utils {

namespace {

std::vector<std::string_view> pieces_of(std::string_view p) {
    std::vector<std::string_view> out;
    for_each_piece(p, [&](std::string_view s) { out.push_back(s); });
    return out;
}

// The next component of p from offset i on, by for_each_piece's rules; moves i past it. None
// once p is used up.
std::optional<std::string_view> next_piece(std::string_view p, size_t& i) {
    const size_t n = p.size();
    // i ends at n + 1 after the last piece, so a used-up path keeps giving none on later calls.
    while (i <= n) {
        const size_t start = i;
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = n;
        i = j + 1;
        const std::string_view piece = p.substr(start, j - start);
        if (!piece.empty() && !(piece == "." && start > 0)) return piece;
    }
    return std::nullopt;
}

}  // namespace

bool is_absolute(std::string_view p) { return !p.empty() && p.front() == '/'; }

bool paths_equal(std::string_view a, std::string_view b) {
    if (is_absolute(a) != is_absolute(b)) return false;
    return pieces_of(a) == pieces_of(b);
}

bool path_within(std::string_view path, std::string_view folder) {
    if (is_absolute(path) != is_absolute(folder)) return false;
    size_t i = 0, j = 0;
    // Walks both paths in step without building vectors. "/a/b" lies within "/a", but "/ab" does
    // not, because whole components are compared; a folder with no components contains every path
    // of its kind.
    while (const auto want = next_piece(folder, j)) {
        const auto got = next_piece(path, i);
        if (!got || *got != *want) return false;
    }
    return true;
}

std::string path_join(std::string_view base, std::string_view name) {
    std::string out;
    out.reserve(base.size() + 1 + name.size());
    out.append(base);
    // An empty base gets no slash, which would turn a relative name into an absolute path.
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::optional<std::string_view> file_name(std::string_view p) {
    std::optional<std::string_view> last;
    for_each_piece(p, [&](std::string_view s) { last = s; });
    // "a/b/" and "a/b/." both still give "b", as neither ending counts as a component.
    if (!last || *last == "." || *last == "..") return std::nullopt;
    return last;
}

std::optional<std::string_view> extension_of(std::string_view p) {
    const auto name = file_name(p);
    if (!name) return std::nullopt;
    const size_t dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view ext = name->substr(dot + 1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    return ext;
}

std::optional<std::string> parent_path(std::string_view p) {
    const auto pieces = pieces_of(p);
    if (pieces.empty()) return std::nullopt;
    // A lone relative component gives an empty string, not none: "a" gives "", "/a" gives "/".
    std::string out = is_absolute(p) ? "/" : "";
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (i > 0) out.push_back('/');
        out.append(pieces[i]);
    }
    return out;
}

std::string normalized_path(std::string_view p) {
    std::string out = is_absolute(p) ? "/" : "";
    out.reserve(p.size());
    bool first = true;
    for_each_piece(p, [&](std::string_view piece) {
        if (!first) out.push_back('/');
        out.append(piece);
        first = false;
    });
    return out;
}

std::string display_path(std::string_view p) { return to_utf8_lossy(p); }

std::string support_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A variable set to nothing counts as unset; joining onto it would give a folder relative to
    // the working directory.
    if (xdg != nullptr && *xdg != '\0') return path_join(xdg, "Kestrova");
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return path_join(home, ".config/Kestrova");
    return ".config/Kestrova";
}

}  // namespace kestrova::utils
