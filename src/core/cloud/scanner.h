// Cloud drive listings turned into size trees.
#pragma once

#include <string>
#include <unordered_map>

namespace kestrova::cloud::scanner {

// The path of every node of a cloud tree that has a provider reference, mapped to that
// reference (the item's remote_ref), so item operations can address it.
using CloudRefs = std::unordered_map<std::string, std::string>;

}  // namespace kestrova::cloud::scanner
