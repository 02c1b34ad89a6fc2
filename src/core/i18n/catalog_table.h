// The compiled-in texts behind the catalog: one table of (key, template) pairs per locale.
// Internal to the i18n module; everything else goes through catalog.h.
#pragma once

#include <span>
#include <string_view>

namespace kestrova::i18n::detail {

struct Entry {
    std::string_view key;
    std::string_view text;
};

struct LocaleTable {
    std::string_view locale;
    std::span<const Entry> entries;
};

// Every locale's table, English first. Static storage: the views never dangle.
std::span<const LocaleTable> locale_tables();

}  // namespace kestrova::i18n::detail
