// What a tree's sizes measure. A tree is made under one basis and only ever shown as such.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrova::models::size_basis {

enum class SizeBasis : uint8_t {
    Apparent,  // logical lengths of files' data; every name of a file counts
    OnDisk,    // allocated blocks, folders' own included; every inode counts once, as du counts
};

// The words the window and the command line show beside a total.
inline std::string_view label(SizeBasis b) { return b == SizeBasis::OnDisk ? "Size on disk" : "Apparent size"; }

}  // namespace kestrova::models::size_basis
