// The ten theme colours of the window, and the few colours both themes share.
#pragma once

#include <QColor>
#include <QString>

namespace kestrova::app::ui {

struct Palette {
    QColor root_bg;     // background of the main page
    QColor window_bg;   // window background, folder list lines
    QColor chart_bg;    // chart area, queue zone
    QColor card_bg;     // cards, menus and popovers
    QColor border;      // borders and dividers
    QColor text;        // primary text
    QColor text_muted;  // secondary text
    QColor text_faint;  // sizes, arrows, hints
    QColor hover_bg;    // under the pointer
    QColor accent;
};

// The palette of the light (true) or dark (false) theme.
const Palette& theme_palette(bool light);

// Live additions, the drag picture, the queue indicator and active cards.
inline const QColor kActiveBlue{0x3D, 0x8F, 0xD9};

// Style sheet rules that draw scroll bars of both orientations (and the corner between two)
// in the theme's colours: a thin rounded handle on a transparent track. Without them the
// platform style paints light grey bars and a white corner on the dark theme.
QString scroll_bar_sheet(const Palette& c);

// The keyboard focus ring, the same in both themes: blue stands apart from the amber accent
// and reads on every card, line and button colour of either theme.
inline const QColor kFocusRing = kActiveBlue;

// Colour from 0xRRGGBB.
inline QColor rgb(unsigned v) { return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); }

}  // namespace kestrova::app::ui
