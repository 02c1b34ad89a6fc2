// One line of painted text in a window that may be mirrored, drawn as a QLabel draws it.
#pragma once

#include <QPainter>
#include <QRectF>
#include <QString>

namespace kestrova::app::ui {

// Draws text on one line in box. The alignment in text_flags is turned by side, the direction of
// the widget painted: leading texts lead, trailing ones trail. The text itself reads in
// its own direction, from its first strong letter outside isolates, as a QLabel reads it: "c++"
// or "2 build caches" keep their order in a right-to-left window, an Arabic text reads right to
// left in either. Shortening a text with QFontMetrics::elidedText keeps the marks of its
// isolates (i18n::bidi_path, i18n::bidi_value) at both ends.
void draw_line(QPainter& p, Qt::LayoutDirection side, const QRectF& box, int text_flags,
               const QString& text);

}  // namespace kestrova::app::ui
