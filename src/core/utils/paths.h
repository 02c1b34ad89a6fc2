// Paths are byte strings. Two paths are equal when their components are: repeated and
// trailing separators and "." pieces after a separator do not count.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::utils {

// Calls f(piece) for every component of p in order: empty pieces are skipped and so is a
// "." that directly follows a '/'. A leading "." of a relative path is kept.
template <typename F>
void for_each_piece(std::string_view p, F&& f) {
    size_t i = 0;
    const size_t n = p.size();
    while (i <= n) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = n;
        const std::string_view piece = p.substr(i, j - i);
        if (!piece.empty() && !(piece == "." && i > 0)) f(piece);
        i = j + 1;
    }
}

bool is_absolute(std::string_view p);

// Component-wise equality (an absolute path never equals a relative one).
bool paths_equal(std::string_view a, std::string_view b);

// Whether path is folder itself or lies inside it, compared component by component (an
// absolute path never lies inside a relative one, nor the other way round).
bool path_within(std::string_view path, std::string_view folder);

// The path with exactly one "/" between components, "." pieces after a separator dropped and
// a leading "/" when absolute ("/" for the root): two paths give the same text exactly when
// they are equal component-wise, so it keys hash maps of paths.
std::string normalized_path(std::string_view p);

// base joined with a relative name, with exactly one separator between them.
std::string path_join(std::string_view base, std::string_view name);

// The last component when it is an ordinary name (not "." or ".."), else none.
std::optional<std::string_view> file_name(std::string_view p);

// The extension of p's file name: the text after its last dot, when that dot does not start
// the name and the text is valid UTF-8; else none. "a.tar.gz" gives "gz", ".bashrc" none.
std::optional<std::string_view> extension_of(std::string_view p);

// p without its last component; none for "/" and the empty path.
std::optional<std::string> parent_path(std::string_view p);

// The text shown to people: the path with invalid UTF-8 replaced.
std::string display_path(std::string_view p);

// The folder of settings, cloud accounts and saved scans: $XDG_CONFIG_HOME/Kestrova, else
// $HOME/.config/Kestrova, else the relative .config/Kestrova.
std::string support_dir();

}  // namespace kestrova::utils
