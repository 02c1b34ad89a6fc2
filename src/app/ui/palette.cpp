/*
 * Holds a dark and a bright colour set and hands out one of them by a flag.
 */
#include "app/ui/palette.h"

namespace kestrova::app::ui {

// Both sets are built once, on the first call, and last until exit, so callers may keep the
// reference.
const Palette& theme_palette(bool light) {
    static const Palette dark{rgb(0x1C1A17), rgb(0x1A1815), rgb(0x1C1A17), rgb(0x201E1A),
                              rgb(0x2D2B27), rgb(0xF5F0E8), rgb(0x9A9590), rgb(0x6B6760),
                              rgb(0x2A2722), rgb(0xC4900C)};
    static const Palette bright{rgb(0xF5F1EA), rgb(0xF9F5EE), rgb(0xFBF8F3), rgb(0xFFFFFF),
                                rgb(0xE2DDD6), rgb(0x1A1814), rgb(0x6B6358), rgb(0x9A9086),
                                rgb(0xEFEAE1), rgb(0xB45309)};
    return light ? bright : dark;
}

}  // namespace kestrova::app::ui
