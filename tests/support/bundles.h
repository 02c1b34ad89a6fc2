// Tests of the walks' packages ("x.app" measured as one leaf) run as on the other desktop
// system's file systems, the only ones where the walks recognise them.
#pragma once

#include "core/scanner/fs.h"

namespace kestrova::testing {

struct BundlesEverywhere {
    BundlesEverywhere() { scanner::fs::recognise_bundles_everywhere(true); }
    ~BundlesEverywhere() { scanner::fs::recognise_bundles_everywhere(false); }
    BundlesEverywhere(const BundlesEverywhere&) = delete;
    BundlesEverywhere& operator=(const BundlesEverywhere&) = delete;
};

}  // namespace kestrova::testing
