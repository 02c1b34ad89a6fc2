// Field-by-field comparison of two trees with a readable first difference.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
                   << " flags " << int(x.flags) << "/" << int(y.flags);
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

}  // namespace kestrova::testing
