// What each fuzz target does with one input. The fuzz programs (fuzz/*.cpp) and the
// regression test that replays the saved inputs call these same functions, so an input that
// once broke a parser keeps being checked by the ordinary test suite.
//
// Each returns whether the input was accepted as a whole (a callback carrying a code or an
// error, pages that are all JSON, a settings file or saved scan that loads).
//
// Besides surviving the input (the sanitizers watch memory and undefined behaviour), each
// entry checks a few promises of the code it feeds; a broken promise stops the process with a
// message, as a crash would.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cloud/auth.h"
#include "core/cloud/providers/dropbox.h"
#include "core/cloud/providers/google.h"
#include "core/cloud/providers/onedrive.h"
#include "core/cloud/scanner.h"
#include "core/models/ncdu_format.h"
#include "core/models/scan_store.h"
#include "core/models/settings.h"
#include "core/utils/utf8.h"

namespace kestrova::fuzz {

// The names of the entries below, which are also the folder names of their inputs.
inline constexpr const char* TARGETS[] = {"auth_callback", "google_page", "dropbox_page",
                                          "onedrive_page", "settings", "scan_store", "ncdu_export"};

inline void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// The sign-in's redirect request, and what the browser is sent back for it.
inline bool auth_callback(std::string_view input) {
    const cloud::auth::Callback cb = cloud::auth::parse_callback(input);
    for (const auto* field : {&cb.code, &cb.error, &cb.error_description, &cb.state}) {
        if (!*field) continue;
        check(utils::is_valid_utf8(**field), "callback field is not UTF-8");
        const std::string page = cloud::auth::result_response(false, **field);
        const size_t head_end = page.find("\r\n\r\n");
        check(head_end != std::string::npos, "response has no header end");
        const std::string length = "Content-Length: " + std::to_string(page.size() - head_end - 4) + "\r\n";
        check(page.find(length) < head_end, "Content-Length does not match the page");
    }
    check(utils::is_valid_utf8(cloud::auth::url_decode(input)), "url_decode gave invalid UTF-8");
    (void)cloud::auth::result_response(true, "");
    return cb.code.has_value() || cb.error.has_value();
}

// The tree of a listing must be a tree: every node reached once from the root, each child
// linked to its parent, names single path components, unique within their folder.
inline void check_cloud_tree(const std::vector<cloud::providers::CloudItem>& items) {
    const cloud::scanner::CloudTree tree = cloud::scanner::build_arena("fuzz", items, nullptr);
    const auto& arena = tree.arena;
    if (items.empty()) {
        check(arena.empty(), "no items gave nodes");
        return;
    }
    check(!arena.empty() && arena.root < arena.size(), "the root is not in the arena");
    std::vector<uint32_t> stack{arena.root};
    size_t visited = 0;
    while (!stack.empty()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        check(++visited <= arena.size(), "the tree loops");
        std::unordered_set<std::string_view> names;
        for (const uint32_t child : arena.children(id)) {
            check(child < arena.size(), "a child link leaves the arena");
            check(arena.nodes[child].parent == id, "a child does not name its parent");
            const std::string_view name = arena.name_of(child);
            check(!name.empty() && name != "." && name != ".." &&
                      name.find('/') == std::string_view::npos,
                  "a name is not one path component");
            check(names.insert(name).second, "two siblings share a name");
            stack.push_back(child);
        }
    }
    check(visited == arena.size(), "a node is not reachable from the root");
}

// Pages are separated by a line holding only "\f" so that one input can be a whole listing.
inline std::vector<std::string_view> pages_of(std::string_view input) {
    std::vector<std::string_view> pages;
    while (true) {
        const size_t cut = input.find("\n\f\n");
        pages.push_back(input.substr(0, cut));
        if (cut == std::string_view::npos) return pages;
        input.remove_prefix(cut + 3);
    }
}

inline bool google_page(std::string_view input) {
    std::vector<cloud::providers::CloudItem> items;
    for (const std::string_view body : pages_of(input)) {
        if (!cloud::providers::google::read_page(body, items).ok()) return false;
    }
    cloud::providers::google::add_root(items);
    check_cloud_tree(items);
    return true;
}

inline bool dropbox_page(std::string_view input) {
    cloud::providers::dropbox::PathIds ids;
    std::vector<cloud::providers::CloudItem> items{cloud::providers::dropbox::root_item()};
    for (const std::string_view body : pages_of(input)) {
        const auto cursor = cloud::providers::dropbox::read_page(body, ids, items);
        if (!cursor.ok()) return false;
        // The listing sends the cursor back as JSON; dump() throws on text it cannot write.
        if (cursor.value()) (void)nlohmann::json{{"cursor", *cursor.value()}}.dump();
    }
    check_cloud_tree(items);
    return true;
}

inline bool onedrive_page(std::string_view input) {
    std::vector<cloud::providers::CloudItem> items;
    for (const std::string_view body : pages_of(input)) {
        if (!cloud::providers::onedrive::read_page(body, items).ok()) return false;
    }
    check_cloud_tree(items);
    return true;
}

// An accepted settings file writes out as a file that reads back as the same record.
inline bool settings(std::string_view input) {
    const auto parsed = models::settings::parse_settings(input);
    if (!parsed) return false;
    check(parsed->ring_depth >= models::settings::RING_DEPTH_MIN &&
              parsed->ring_depth <= models::settings::RING_DEPTH_MAX,
          "ring_depth out of range");
    const std::string text = models::settings::serialize_settings(*parsed);
    const auto again = models::settings::parse_settings(text);
    check(again.has_value(), "a written settings file is rejected");
    check(*again == *parsed, "a written settings file reads back differently");
    return true;
}

// An accepted saved scan writes out again, and that file reads back as the same scan.
inline bool scan_store(std::string_view input) {
    const auto scan = models::scan_store::deserialize(input);
    if (!scan) return false;
    // Readers of the tree look names up by node.
    for (uint32_t id = 0; id < scan->arena.size(); ++id) (void)scan->arena.name_of(id);
    const auto bytes = models::scan_store::serialize(scan->arena, scan->root, scan->scanned_at);
    check(bytes.has_value(), "an accepted scan cannot be written");
    const auto again = models::scan_store::deserialize(*bytes);
    check(again.has_value(), "a written scan is rejected");
    check(again->root == scan->root && again->scanned_at == scan->scanned_at &&
              again->arena.nodes == scan->arena.nodes && again->arena.names == scan->arena.names &&
              again->arena.name_ends == scan->arena.name_ends &&
              again->arena.root_path == scan->arena.root_path &&
              again->arena.dir_index == scan->arena.dir_index && again->arena.root == scan->arena.root &&
              again->arena.stats == scan->arena.stats,
          "a written scan reads back differently");
    return true;
}

// An accepted ncdu export (either size basis) writes out again as an export that reads back
// with the same totals and entries.
inline bool ncdu_export(std::string_view input) {
    bool accepted = false;
    for (const auto basis : {models::size_basis::SizeBasis::Apparent, models::size_basis::SizeBasis::OnDisk}) {
        const auto read = models::ncdu_format::read_string(input, basis);
        if (!read.ok()) continue;
        accepted = true;
        const auto& tree = read.value().arena;
        for (uint32_t id = 0; id < tree.nodes.size(); ++id) (void)tree.path_of(id);
        const auto again = models::ncdu_format::read_string(models::ncdu_format::write_string(tree, basis), basis);
        check(again.ok(), "a written export is rejected");
        const auto& back = again.value().arena;
        check(back.nodes.size() == tree.nodes.size(), "a written export reads back with other entries");
        if (!tree.nodes.empty()) {
            const models::node::Node a = tree.nodes[tree.root];
            const models::node::Node b = back.nodes[back.root];
            check(a.size == b.size && a.files == b.files && a.dirs == b.dirs,
                  "a written export reads back with other totals");
        }
    }
    return accepted;
}

// The entry named target (one of TARGETS).
inline bool run(std::string_view target, std::string_view input) {
    if (target == "auth_callback") return auth_callback(input);
    if (target == "google_page") return google_page(input);
    if (target == "dropbox_page") return dropbox_page(input);
    if (target == "onedrive_page") return onedrive_page(input);
    if (target == "settings") return settings(input);
    if (target == "scan_store") return scan_store(input);
    if (target == "ncdu_export") return ncdu_export(input);
    check(false, "unknown fuzz target");
    return false;
}

}  // namespace kestrova::fuzz
