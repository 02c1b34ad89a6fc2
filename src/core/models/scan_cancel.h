// How a running walk is asked to stop. The window sets it on the user-interface thread; the
// walk's threads read it while they list folders.
#pragma once

#include <cstdint>

namespace kestrova::models::scan_cancel {

enum class Cancel : uint8_t {
    None,         // the walk runs to its end
    Discard,      // stop and keep nothing: the walk fails as cancelled
    KeepPartial,  // stop and keep what was walked, as a tree marked cancelled
};

}  // namespace kestrova::models::scan_cancel
