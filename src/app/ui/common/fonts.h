// The window's smaller and larger texts, each a factor of the font its widget inherits, so the
// whole window follows the desktop's font size.
#pragma once

#include <QFont>

namespace kestrova::app::ui {

// font at factor times its size (a font set in pixels scales its pixel size); weight kept.
QFont scaled_font(QFont font, qreal factor);
// The same with the given weight.
QFont scaled_font(QFont font, qreal factor, QFont::Weight weight);

// Captions, sizes in lists, tooltips.
inline QFont extra_small(const QFont& base) { return scaled_font(base, 0.75); }

}  // namespace kestrova::app::ui
