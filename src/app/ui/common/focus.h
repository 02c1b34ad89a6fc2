// Keyboard focus in the window. The focus ring: painted controls draw it themselves, styled
// buttons get it from a ":focus" rule of their style sheet; one colour for both themes
// (palette.h), one width (metrics.h), so that focus looks the same wherever it lands. And the
// walk of Tab inside an overlay, which must not leave it.
#pragma once

#include <QRectF>
#include <QString>
#include <vector>

class QPainter;
class QWidget;

namespace kestrova::app::ui {

// Draws the ring just inside rect, with rounded corners of radius.
void paint_focus_ring(QPainter& p, const QRectF& rect, qreal radius);

// A style sheet rule giving selector's widgets the ring while they have focus: a border of the
// ring's colour and width. padding is the widget's padding less the border it gains over its
// usual one (empty: left as it is), so that gaining focus moves nothing.
QString focus_ring_css(const QString& selector, const QString& padding = QString());

// The controls inside container that Tab reaches (visible, enabled, taking Tab focus), in
// focus-chain order.
std::vector<QWidget*> tab_stops(QWidget* container);
// Moves the focus to the next (or previous) tab stop of container after the focused one,
// wrapping around: Tab never leaves container. To the first (or last) when the focus is not
// on one of them. Nothing happens when container has none.
void cycle_focus(QWidget* container, bool next);

}  // namespace kestrova::app::ui
