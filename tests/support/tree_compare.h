// Field-by-field comparison of two trees with a readable first difference, and a comparison
// of what two trees say about the disk whatever their ids and order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/models/node.h"

namespace kestrova::testing {

inline ::testing::AssertionResult same_tree(const models::node::NodeArena& a,
                                            const models::node::NodeArena& b) {
    if (a.nodes.size() != b.nodes.size()) {
        return ::testing::AssertionFailure() << "node counts " << a.nodes.size() << " vs " << b.nodes.size();
    }
    for (size_t i = 0; i < a.nodes.size(); ++i) {
        const auto& x = a.nodes[i];
        const auto& y = b.nodes[i];
        // Fields go into the message as copies (unary +): operator<< of AssertionResult takes
        // a reference, which a packed field must not bind.
        if (!(x == y)) {
            return ::testing::AssertionFailure()
                   << "node " << i << " (" << a.path_of(static_cast<uint32_t>(i)) << " vs "
                   << b.path_of(static_cast<uint32_t>(i)) << "): size " << +x.size << "/" << +y.size
                   << " name " << +x.name_id << "/" << +y.name_id << " parent " << +x.parent << "/"
                   << +y.parent << " first " << +x.first_child << "/" << +y.first_child << " next "
                   << +x.next_sibling << "/" << +y.next_sibling << " files " << +x.files << "/" << +y.files
                   << " dirs " << +x.dirs << "/" << +y.dirs << " depth " << +x.depth << "/" << +y.depth
                   << " flags " << int(x.flags) << "/" << int(y.flags) << " mtime " << +x.mtime << "/"
                   << +y.mtime;
        }
    }
    if (!(a.names == b.names)) {
        size_t i = 0;
        while (i < a.names.size() && i < b.names.size() && a.names[i] == b.names[i]) ++i;
        return ::testing::AssertionFailure() << "names differ at byte " << i << " of " << a.names.size() << "/"
                                             << b.names.size() << ": \""
                                             << std::string(a.names.data() + i, std::min<size_t>(20, a.names.size() - i))
                                             << "\" vs \"" << std::string(b.names.data() + i, std::min<size_t>(20, b.names.size() - i))
                                             << "\"";
    }
    if (!(a.name_ends == b.name_ends)) return ::testing::AssertionFailure() << "name ends differ";
    if (a.root_path != b.root_path) return ::testing::AssertionFailure() << "root paths differ";
    if (!(a.dir_index == b.dir_index)) return ::testing::AssertionFailure() << "folder indexes differ";
    if (a.root != b.root) return ::testing::AssertionFailure() << "roots differ";
    if (a.raw_names != b.raw_names) {
        return ::testing::AssertionFailure() << "raw names differ: " << a.raw_names.size() << " vs "
                                             << b.raw_names.size() << " entries";
    }
    if (!(a.stats == b.stats)) {
        return ::testing::AssertionFailure()
               << "stats " << a.stats.dirs_scanned << "/" << a.stats.bulk_reads << "/" << a.stats.unreadable_dirs
               << " vs " << b.stats.dirs_scanned << "/" << b.stats.bulk_reads << "/" << b.stats.unreadable_dirs;
    }
    return ::testing::AssertionSuccess();
}

// What a tree says about one entry.
struct EntryTotals {
    uint64_t size = 0;
    uint32_t files = 0;
    uint32_t dirs = 0;
    bool is_dir = false;
    friend bool operator==(const EntryTotals&, const EntryTotals&) = default;
};

// Every live entry (not marked removed, nor inside a removed folder) by its path on disk.
// A tree patched by live changes and a fresh scan of the same disk differ in ids, child
// order and leftovers of removed entries, but must agree on this.
inline std::map<std::string, EntryTotals> canonical_tree(const models::node::NodeArena& t) {
    std::map<std::string, EntryTotals> out;
    if (t.empty()) return out;
    std::vector<std::pair<uint32_t, std::string>> stack{{t.root, t.root_path}};
    while (!stack.empty()) {
        auto [id, path] = std::move(stack.back());
        stack.pop_back();
        const models::node::Node n = t.nodes[id];
        out[path] = EntryTotals{n.size, n.files, n.dirs, n.is_dir()};
        for (uint32_t c : t.children(id)) {
            if (t.nodes[c].flags & models::node::FLAG_REMOVED) continue;
            stack.emplace_back(c, path + "/" + std::string(t.disk_name_of(c)));
        }
    }
    return out;
}

// Every live entry's time, by its path on disk (as canonical_tree).
inline std::map<std::string, uint32_t> canonical_times(const models::node::NodeArena& t) {
    std::map<std::string, uint32_t> out;
    if (t.empty()) return out;
    std::vector<std::pair<uint32_t, std::string>> stack{{t.root, t.root_path}};
    while (!stack.empty()) {
        auto [id, path] = std::move(stack.back());
        stack.pop_back();
        out[path] = t.nodes[id].mtime;
        for (uint32_t c : t.children(id)) {
            if (t.nodes[c].flags & models::node::FLAG_REMOVED) continue;
            stack.emplace_back(c, path + "/" + std::string(t.disk_name_of(c)));
        }
    }
    return out;
}

inline std::string totals_text(const EntryTotals& e) {
    return std::string(e.is_dir ? "folder" : "file") + " size " + std::to_string(e.size) + " files " +
           std::to_string(e.files) + " dirs " + std::to_string(e.dirs);
}

// The first path on which two canonical forms differ, with both sides.
inline ::testing::AssertionResult same_entries(const std::map<std::string, EntryTotals>& a,
                                               const std::map<std::string, EntryTotals>& b) {
    auto x = a.begin();
    auto y = b.begin();
    while (x != a.end() || y != b.end()) {
        if (y == b.end() || (x != a.end() && x->first < y->first)) {
            return ::testing::AssertionFailure() << x->first << ": " << totals_text(x->second) << " vs nothing";
        }
        if (x == a.end() || y->first < x->first) {
            return ::testing::AssertionFailure() << y->first << ": nothing vs " << totals_text(y->second);
        }
        if (!(x->second == y->second)) {
            return ::testing::AssertionFailure()
                   << x->first << ": " << totals_text(x->second) << " vs " << totals_text(y->second);
        }
        ++x;
        ++y;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace kestrova::testing
