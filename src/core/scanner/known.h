// The developer-cache table: regenerable folders recognised by name.
#pragma once

#include <cstdint>

namespace kestrova::scanner::known {

// What deleting an ecosystem's folders costs: a package cache must be fetched again from its
// registry, a compilation cache is rebuilt by the next build.
enum class CacheKind : uint8_t { Package, Compilation };

}  // namespace kestrova::scanner::known
