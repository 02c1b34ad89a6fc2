// Builds small trees by hand for tests.
#pragma once

#include <string>
#include <string_view>

#include "core/models/node.h"
#include "core/utils/paths.h"

namespace kestrova::testing {

using models::node::FLAG_DIR;
using models::node::NO_NODE;
using models::node::Node;
using models::node::NodeArena;

// A root folder at root_path; add() links children at the head of their parent, as a scan
// does, and adds sizes and counts to the ancestors.
class ArenaBuilder {
public:
    explicit ArenaBuilder(std::string root_path, std::string root_name = "root") {
        Node r;
        r.name_id = arena.append_name(root_name);
        r.flags = FLAG_DIR;
        r.dirs = 1;
        arena.push(r, root_path);
    }
    uint32_t add(uint32_t parent, std::string_view name, uint64_t size, bool is_dir = false,
                 uint32_t mtime = 0) {
        return add_named(parent, name, size, is_dir, false, mtime);
    }
    // add, with name as a scan gives an on-disk name: one that is not UTF-8 is shown in its
    // lossy form and keeps its bytes in raw_names.
    uint32_t add_disk(uint32_t parent, std::string_view name, uint64_t size, bool is_dir = false,
                      uint32_t mtime = 0) {
        return add_named(parent, name, size, is_dir, true, mtime);
    }
    NodeArena arena;

private:
    uint32_t add_named(uint32_t parent, std::string_view name, uint64_t size, bool is_dir,
                       bool disk, uint32_t mtime) {
        Node n;
        n.size = size;
        n.mtime = mtime;
        n.name_id = disk ? arena.append_disk_name(static_cast<uint32_t>(arena.nodes.size()), name)
                         : arena.append_name(name);
        n.parent = parent;
        n.depth = static_cast<uint16_t>(arena.nodes[parent].depth + 1);
        n.flags = is_dir ? FLAG_DIR : 0;
        n.dirs = is_dir ? 1 : 0;
        const uint32_t id = arena.push(n, utils::path_join(arena.path_of(parent), name));
        arena.link_child(parent, id);
        // A folder counts the files and folders of its whole subtree and holds its newest time, as
        // a scan leaves it.
        for (uint32_t p = parent; p != NO_NODE; p = arena.nodes[p].parent) {
            arena.nodes[p].size += size;
            (is_dir ? arena.nodes[p].dirs : arena.nodes[p].files) += 1;
            if (arena.nodes[p].mtime < mtime) arena.nodes[p].mtime = mtime;
        }
        return id;
    }
};

}  // namespace kestrova::testing
