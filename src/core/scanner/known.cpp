#include "core/scanner/known.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdlib>

#include "core/utils/paths.h"
#include "core/utils/utf8.h"

namespace kestrova::scanner::known {

namespace {

using models::node::FLAG_REMOVED;
using models::node::NO_NODE;

constexpr Pattern TABLE[] = {
    {"node_modules", "Node.js packages", "JS", std::nullopt, 1, 0xD4A017},
    {".yarn", "Yarn cache", "JS", std::nullopt, 1, 0x2C8EBB},
    {".pnpm-store", "pnpm store", "JS", std::nullopt, 1, 0xF69220},
    {".next", "Next.js build cache", "JS", std::nullopt, 1, 0x222222},
    {".turbo", "Turborepo cache", "JS", std::nullopt, 1, 0xEF4444},
    {".nuxt", "Nuxt.js build", "JS", std::nullopt, 1, 0x00DC82},
    {".svelte-kit", "SvelteKit build", "JS", std::nullopt, 1, 0xFF3E00},
    {"target", "Rust build artifacts", "RS", std::nullopt, 10485760, 0xCE422B, "Cargo.toml"},
    {"registry", "Cargo registry cache", "RS", ".cargo", 1, 0xCE422B},
    {"__pycache__", "Python bytecode cache", "PY", std::nullopt, 1, 0x3572A5},
    {".venv", "Python virtual env", "PY", std::nullopt, 1, 0x3572A5},
    {"venv", "Python virtual env", "PY", std::nullopt, 1, 0x3572A5},
    {".tox", "Tox test environments", "PY", std::nullopt, 1, 0x3572A5},
    {".mypy_cache", "mypy type cache", "PY", std::nullopt, 1, 0x3572A5},
    {".ruff_cache", "Ruff lint cache", "PY", std::nullopt, 1, 0xD7522E},
    {".gradle", "Gradle caches & wrapper", "JVM", std::nullopt, 1, 0x02C4C9},
    {".m2", "Maven local repository", "MVN", std::nullopt, 1, 0xDE4F12},
    {".ivy2", "Ivy/sbt repository", "SBT", std::nullopt, 1, 0xDE4F12},
    {".sbt", "sbt boot directory", "SBT", std::nullopt, 1, 0xDE4F12},
    {".kotlin", "Kotlin daemon cache", "KT", std::nullopt, 1, 0x7F52FF},
    {"DerivedData", "Xcode build artifacts", "XC", "Developer", 1, 0x147EFB},
    {"CoreSimulator", "iOS/watchOS Simulators", "iOS", "Developer", 1, 0x147EFB},
    {"iOS DeviceSupport", "iOS device symbols", "iOS", "Developer", 1, 0x147EFB},
    {"watchOS DeviceSupport", "watchOS device symbols", "iOS", "Developer", 1, 0x147EFB},
    {"Pods", "CocoaPods dependencies", "iOS", std::nullopt, 52428800, 0xE95620},
    {".nuget", ".NET NuGet packages", "NET", std::nullopt, 1, 0x512BD4},
    {"pkg", "Go module cache", "GO", "/go/", 1, 0x00ADD8},
    {".bundle", "Bundler gem cache", "RB", std::nullopt, 1, 0xCC342D},
    {".pub-cache", "Flutter pub package cache", "FL", std::nullopt, 1, 0x02569B},
    {".dart_tool", "Dart tool & build cache", "FL", std::nullopt, 1, 0x54C5F8},
    {".flutter", "Flutter SDK version cache", "FL", std::nullopt, 1, 0x54C5F8},
    {"ephemeral", "Flutter generated platform glue", "FL", ".dart_tool", 1, 0x54C5F8},
    {".flutter_tool", "Flutter tool artifacts", "FL", std::nullopt, 1, 0x54C5F8},
    {"build", "Flutter project build output", "FL", std::nullopt, 209715200, 0x02569B, "pubspec.yaml"},
    {"overlay2", "Docker image layers", "DK", "docker", 1, 0x0DB7ED, std::nullopt, false},
    {".terraform", "Terraform provider cache", "TF", std::nullopt, 1, 0x7B42BC},
    {"blender_cache", "Blender simulation cache", "3D", std::nullopt, 1, 0xE87D0D},
    {"cache_fluid", "Blender fluid simulation", "3D", std::nullopt, 1, 0xE87D0D},
    {"cache_smoke", "Blender smoke simulation", "3D", std::nullopt, 1, 0xE87D0D},
    {"cache_cloth", "Blender cloth simulation", "3D", std::nullopt, 1, 0xE87D0D},
    {"Blender", "Blender system cache", "3D", "Caches", 10485760, 0xE87D0D},
    {".mayaSwatches", "Maya swatch cache", "3D", std::nullopt, 1, 0x00ADEF},
    {"Maxon", "Cinema 4D cache", "3D", "Caches", 10485760, 0x094A69},
    {"DerivedDataCache", "Unreal Engine asset cache", "UE", std::nullopt, 52428800, 0x0070B5},
    {".godot", "Godot project cache", "GD", std::nullopt, 1, 0x478CBF},
    {".import", "Godot 3 import cache", "GD", std::nullopt, 1, 0x478CBF},
    {"huggingface", "Hugging Face model cache", "AI", ".cache", 1, 0xFFD21E},
    {"torch", "PyTorch hub cache", "AI", ".cache", 1, 0xEE4C2C},
    {".ipynb_checkpoints", "Jupyter checkpoint files", "AI", std::nullopt, 1, 0xF37626},
    {"CacheClip", "DaVinci Resolve clip cache", "DVR", "Resolve", 1, 0xE11F2B},
    {"CacheTranscode", "DaVinci Resolve transcode", "DVR", "Resolve", 1, 0xE11F2B},
    {"Adobe Premiere Pro Video Previews", "Premiere Pro video previews", "ADO", std::nullopt, 1, 0x9999FF},
    {"Adobe After Effects Disk Cache", "After Effects disk cache", "ADO", std::nullopt, 1, 0x9999FF},
    {"shader_cache", "Steam shader cache", "STM", "Steam", 1, 0x1B2838},
    {".cache", "Generic cache dir", "CC", std::nullopt, 52428800, 0x555566},
    // Later rows reuse the tags above, so the ecosystem list keeps its order. A Rust project
    // with a pom.xml beside it is taken as Rust's, the row above.
    {"target", "Maven build output", "MVN", std::nullopt, 1, 0xDE4F12, "pom.xml"},
    // Caches of a Linux home; generic names need the folder above them in the path.
    {".npm", "npm cache", "JS", std::nullopt, 1, 0xD4A017},
    {"yarn", "Yarn classic cache", "JS", "/.cache/yarn", 1, 0xD4A017},
    {"store", "pnpm store", "JS", "/.local/share/pnpm/store", 1, 0xD4A017},
    {"node-gyp", "node-gyp header cache", "JS", "/.cache/node-gyp", 1, 0xD4A017},
    {"pip", "pip download cache", "PY", "/.cache/pip", 1, 0x3572A5},
    {"pypoetry", "Poetry cache", "PY", "/.cache/pypoetry", 1, 0x3572A5},
    {"uv", "uv package cache", "PY", "/.cache/uv", 1, 0x3572A5},
    {"go-build", "Go build cache", "GO", "/.cache/go-build", 1, 0x00ADD8},
    {"git", "Cargo git checkouts", "RS", "/.cargo/git", 1, 0xCE422B},
    {"shadercache", "Steam shader cache", "STM", "/steamapps/shadercache", 1, 0x1B2838},
    {"ccache", "ccache compiler cache", "CC", "/.cache/ccache", 1, 0x555566},
};
// Adding or removing a row without changing PATTERN_COUNT stops the build here; the row mask and
// the loops over row indices rely on the two being equal.
static_assert(std::size(TABLE) == PATTERN_COUNT);

using RowMask = std::bitset<PATTERN_COUNT>;

// Rows left after the disabled tags, looked up once per search instead of once per folder.
RowMask enabled_rows(const EcosystemSet& disabled) {
    RowMask mask;
    for (size_t i = 0; i < PATTERN_COUNT; ++i) {
        // Bit i stands for TABLE[i], so one disabled tag clears every row that carries it: "RS"
        // turns off both target and registry. A tag that no row has changes nothing.
        mask[i] = disabled.find(TABLE[i].tag) == disabled.end();
    }
    return mask;
}

// The path as the rows' path texts are tested against: lossy UTF-8, backslashes as "/".
std::string path_text(const NodeArena& arena, uint32_t id) {
    std::string text = utils::to_utf8_lossy(arena.path_of(id));
    // Lets one row text serve both separator styles: C:\Users\me\go\pkg becomes C:/Users/me/go/pkg
    // and then contains "/go/". Only this comparison copy is altered; the reported path comes
    // straight from path_of.
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Whether a file named name sits beside the folder id. Removed entries are gone from disk.
bool has_sibling_file(const NodeArena& arena, uint32_t id, std::string_view name) {
    const uint32_t parent = arena.nodes[id].parent;
    if (parent == NO_NODE) return false;
    for (const uint32_t c : arena.children(parent)) {
        const models::node::Node& n = arena.nodes[c];
        if (!n.is_dir() && !(n.flags & FLAG_REMOVED) && arena.name_of(c) == name) return true;
    }
    return false;
}

// The first row the folder matches among the enabled ones and those never offered, if any.
// The full path is built only once a row's name and size already fit, and at most once per
// folder.
const Pattern* match_folder(const NodeArena& arena, uint32_t id, const RowMask& enabled) {
    const models::node::Node& node = arena.nodes[id];
    if (!node.is_dir()) return nullptr;
    // Invalid UTF-8 reads as empty, which no row names.
    const std::string_view name = arena.name_of(id);
    if (name.empty()) return nullptr;
    std::optional<std::string> path;
    for (size_t i = 0; i < PATTERN_COUNT; ++i) {
        const Pattern& row = TABLE[i];
        if ((!enabled[i] && row.offered) || row.folder_name != name || node.size < row.min_size)
            continue;
        if (row.path_contains) {
            if (!path) path = path_text(arena, id);
            if (path->find(*row.path_contains) == std::string::npos) continue;
        }
        if (row.beside && !has_sibling_file(arena, id, *row.beside)) continue;
        return &row;
    }
    return nullptr;
}

// The components of path (views into it), or none for a relative one (a cloud drive's tree).
std::optional<std::vector<std::string_view>> pieces_of(std::string_view path) {
    if (!utils::is_absolute(path)) return std::nullopt;
    std::vector<std::string_view> out;
    utils::for_each_piece(path, [&](std::string_view piece) { out.push_back(piece); });
    return out;
}

// A place's component against a name: a trailing "*" takes any end.
bool piece_matches(std::string_view pattern, std::string_view name) {
    if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == name;
}

// The folders of the subtree at start that are places of kept_out, or none when start itself
// lies in one. Found by following each place's names down from start, so no full path is
// built per folder and the tree's folder index is not needed.
std::optional<std::vector<uint32_t>> kept_out_folders(const NodeArena& arena, uint32_t start,
                                                      const std::vector<std::string>& kept_out) {
    std::vector<uint32_t> out;
    if (kept_out.empty()) return out;
    const std::string start_path = arena.path_of(start);  // the pieces are views into it
    const auto start_pieces = pieces_of(start_path);
    if (!start_pieces) return out;
    for (const std::string& place : kept_out) {
        const auto place_pieces = pieces_of(place);
        if (!place_pieces) continue;
        const size_t common = std::min(start_pieces->size(), place_pieces->size());
        bool on_the_way = true;
        for (size_t i = 0; i < common && on_the_way; ++i) {
            on_the_way = piece_matches((*place_pieces)[i], (*start_pieces)[i]);
        }
        if (!on_the_way) continue;
        if (start_pieces->size() >= place_pieces->size()) return std::nullopt;
        std::vector<uint32_t> level{start};
        for (size_t i = common; i < place_pieces->size() && !level.empty(); ++i) {
            std::vector<uint32_t> next;
            for (const uint32_t folder : level) {
                for (const uint32_t c : arena.children(folder)) {
                    if (arena.nodes[c].is_dir() &&
                        piece_matches((*place_pieces)[i], arena.disk_name_of(c))) {
                        next.push_back(c);
                    }
                }
            }
            level = std::move(next);
        }
        out.insert(out.end(), level.begin(), level.end());
    }
    return out;
}

// Copies the row's texts and the node's name into strings the match owns. The size is the node's
// value at the time of the search and does not follow later changes.
CleanupMatch make_match(const NodeArena& arena, uint32_t id, const Pattern& row) {
    return CleanupMatch{
        .name = std::string(arena.name_of(id)),
        .path = arena.path_of(id),
        .label = std::string(row.label),
        .ecosystem = std::string(row.tag),
        .size = arena.nodes[id].size,
        .color = row.color,
    };
}

}  // namespace

std::span<const Pattern> patterns() { return TABLE; }

std::vector<std::string> installed_software_places(std::string_view root, std::string_view home) {
    static constexpr std::string_view SYSTEM[] = {"usr",  "opt",  "lib*", "bin",     "sbin",
                                                  "etc",  "boot", "snap", "var/lib", "var/opt"};
    std::vector<std::string> out;
    const std::string base = root.empty() ? std::string("/") : std::string(root);
    for (const std::string_view p : SYSTEM) out.push_back(utils::path_join(base, p));
    // Flatpak's applications and runtimes, which a user installs into the home folder.
    if (utils::is_absolute(home)) out.push_back(utils::path_join(home, ".local/share/flatpak"));
    return out;
}

std::vector<std::string> installed_software_places() {
    const char* home = std::getenv("HOME");
    return installed_software_places("", home != nullptr ? home : "");
}

std::vector<EcosystemInfo> list_ecosystems() {
    std::vector<EcosystemInfo> out;
    for (const Pattern& row : TABLE) {
        // A linear search is enough for so few tags, and it keeps them in order of first
        // appearance. The first row fixes the colour: PY ends with a count of 6 and 0x3572A5,
        // although its .ruff_cache row has another colour.
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const EcosystemInfo& e) { return e.tag == row.tag; });
        if (it == out.end()) {
            out.push_back({std::string(row.tag), 1, row.color});
        } else {
            ++it->pattern_count;
        }
    }
    return out;
}

std::vector<std::pair<std::string_view, std::string_view>> patterns_for_ecosystem(
    std::string_view tag) {
    // The views refer to the table's string literals, so they remain valid for the whole run of
    // the program.
    std::vector<std::pair<std::string_view, std::string_view>> out;
    for (const Pattern& row : TABLE) {
        if (row.tag == tag) out.emplace_back(row.folder_name, row.label);
    }
    return out;
}

CacheKind ecosystem_kind(std::string_view tag) {
    // Kept by hand apart from TABLE: a new tag whose folders are downloaded again must be added
    // here too, or it is reported as Compilation.
    static constexpr std::array<std::string_view, 10> PACKAGE_TAGS = {
        "JS", "PY", "GO", "RB", "AI", "JVM", "MVN", "SBT", "iOS", "NET"};
    return std::find(PACKAGE_TAGS.begin(), PACKAGE_TAGS.end(), tag) != PACKAGE_TAGS.end()
               ? CacheKind::Package
               : CacheKind::Compilation;
}

void visit(const NodeArena& arena, uint32_t node, const EcosystemSet& disabled,
           std::vector<CleanupMatch>& out, const std::vector<std::string>& kept_out) {
    if (node >= arena.nodes.size()) return;
    const std::optional<std::vector<uint32_t>> skipped = kept_out_folders(arena, node, kept_out);
    if (!skipped) return;
    const RowMask enabled = enabled_rows(disabled);
    // Pre-order in child-list order. An entry is a node still to visit; beside a visited child
    // sits its next sibling, so the stack holds at most one entry per level (plus the start).
    std::vector<uint32_t> stack{node};
    bool at_start = true;
    while (!stack.empty()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        const models::node::Node& n = arena.nodes[id];
        // The start node's own siblings are outside the subtree asked for.
        // Pushed as copies: push_back would bind a reference to the packed field.
        if (!at_start && n.next_sibling != NO_NODE) stack.push_back(uint32_t{n.next_sibling});
        at_start = false;
        if (n.is_dir() && std::find(skipped->begin(), skipped->end(), id) != skipped->end()) {
            continue;
        }
        if (const Pattern* row = match_folder(arena, id, enabled)) {
            if (row->offered) out.push_back(make_match(arena, id, *row));
            continue;
        }
        if (n.is_dir() && !(n.flags & FLAG_REMOVED) && n.first_child != NO_NODE) {
            stack.push_back(uint32_t{n.first_child});
        }
    }
}

std::vector<CleanupMatch> scan_known_folders(const NodeArena& arena, const EcosystemSet& disabled,
                                             const std::vector<std::string>& kept_out) {
    std::vector<CleanupMatch> out;
    if (arena.empty()) return out;
    visit(arena, arena.root, disabled, out, kept_out);
    std::stable_sort(out.begin(), out.end(),
                     [](const CleanupMatch& a, const CleanupMatch& b) { return a.size > b.size; });
    return out;
}

}  // namespace kestrova::scanner::known
