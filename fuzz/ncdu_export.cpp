// libFuzzer entry: see kestrova::fuzz::ncdu_export.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/fuzz_entries.h"

// The input has no terminating zero, so its length travels with it in the view.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kestrova::fuzz::ncdu_export(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
