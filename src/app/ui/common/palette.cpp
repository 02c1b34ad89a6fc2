/*
 * Holds one fixed colour set per theme and turns a chosen set into style rules for scroll bars.
 */
#include "app/ui/common/palette.h"

namespace kestrova::app::ui {

const Palette& theme_palette(bool light) {
    // Both sets are built on the first call and last until the program ends, so callers may keep
    // the reference. The colours fill Palette by position, so a field added or moved there must
    // change in both lists.
    static const Palette dark{rgb(0x1C1A17), rgb(0x1A1815), rgb(0x1C1A17), rgb(0x201E1A),
                              rgb(0x2D2B27), rgb(0xF5F0E8), rgb(0x9A9590), rgb(0x6B6760),
                              rgb(0x2A2722), rgb(0xC4900C)};
    static const Palette bright{rgb(0xF5F1EA), rgb(0xF9F5EE), rgb(0xFBF8F3), rgb(0xFFFFFF),
                                rgb(0xE2DDD6), rgb(0x1A1814), rgb(0x6B6358), rgb(0x9A9086),
                                rgb(0xEFEAE1), rgb(0xB45309)};
    return light ? bright : dark;
}

QString scroll_bar_sheet(const Palette& c) {
    // %1 is the handle at rest and %2 the handle under the pointer. name() gives #rrggbb, so the
    // dark border 0x2D2B27 is written as #2d2b27.
    return QStringLiteral(
               "QScrollBar:vertical { width: 8px; background: transparent; margin: 0; }"
               "QScrollBar:horizontal { height: 8px; background: transparent; margin: 0; }"
               "QScrollBar::handle { background: %1; border-radius: 4px; }"
               "QScrollBar::handle:hover { background: %2; }"
               "QScrollBar::handle:vertical { min-height: 24px; }"
               "QScrollBar::handle:horizontal { min-width: 24px; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none;"
               " background: transparent; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"
               "QAbstractScrollArea::corner { background: transparent; border: none; }")
        .arg(c.border.name(), c.text_faint.name());
}

}  // namespace kestrova::app::ui
