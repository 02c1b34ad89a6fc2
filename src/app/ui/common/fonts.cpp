/*
 * Scales a font in whichever unit it was set, point or pixel.
 */
#include "app/ui/common/fonts.h"

#include <QtMath>

#include <algorithm>

namespace kestrova::app::ui {

QFont scaled_font(QFont font, qreal factor) {
    // A font set in pixels reports a point size of -1.
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * factor);
    } else {
        // Rounding could reach 0, which is no valid pixel size, hence the floor of 1.
        font.setPixelSize(std::max(1, qRound(font.pixelSize() * factor)));
    }
    return font;
}

QFont scaled_font(QFont font, qreal factor, QFont::Weight weight) {
    font = scaled_font(std::move(font), factor);
    font.setWeight(weight);
    return font;
}

}  // namespace kestrova::app::ui
