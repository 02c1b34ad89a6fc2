/*
 * Gives focus one look, painted or through a style sheet, and keeps Tab inside a container by
 * collecting its reachable controls afresh at each step and choosing the neighbour of the focused
 * one.
 */
#include "app/ui/common/focus.h"

#include <QPainter>
#include <QPen>
#include <QWidget>
#include <algorithm>

#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"

namespace kestrova::app::ui {

namespace m = metrics::focus;

void paint_focus_ring(QPainter& p, const QRectF& rect, qreal radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kFocusRing, m::kRingWidth));
    // A pen straddles its path, so the path moves in by half the width: 1 pixel for the 2 pixel
    // ring, which then stays inside rect.
    const qreal half = m::kRingWidth / 2.0;
    p.drawRoundedRect(rect.adjusted(half, half, -half, -half), radius, radius);
    p.restore();
}

QString focus_ring_css(const QString& selector, const QString& padding) {
    // "outline: none" drops the style's own dotted focus frame: the ring replaces it.
    QString rule = QStringLiteral("%1:focus { outline: none; border: %2px solid %3;")
                       .arg(selector)
                       .arg(m::kRingWidth)
                       .arg(kFocusRing.name(QColor::HexRgb));
    if (!padding.isEmpty()) rule += QStringLiteral(" padding: %1;").arg(padding);
    return rule + QStringLiteral(" }");
}

std::vector<QWidget*> tab_stops(QWidget* container) {
    std::vector<QWidget*> out;
    // The focus chain is a ring through the whole window, so the walk ends on returning to
    // container, and widgets outside it have to be skipped.
    for (QWidget* w = container->nextInFocusChain(); w && w != container;
         w = w->nextInFocusChain()) {
        if (!container->isAncestorOf(w) || !w->isVisibleTo(container) || !w->isEnabled()) continue;
        if ((w->focusPolicy() & Qt::TabFocus) == 0) continue;
        if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    }
    return out;
}

void cycle_focus(QWidget* container, bool next) {
    const std::vector<QWidget*> stops = tab_stops(container);
    if (stops.empty()) return;
    const auto n = static_cast<std::ptrdiff_t>(stops.size());
    const auto at = std::find(stops.begin(), stops.end(), container->window()->focusWidget());
    std::ptrdiff_t i = next ? 0 : n - 1;
    // Going back adds n - 1 instead of subtracting 1, so the index never turns negative: with
    // three stops, back from 0 gives (0 + 2) % 3 = 2.
    if (at != stops.end()) i = ((at - stops.begin()) + (next ? 1 : n - 1)) % n;
    stops[static_cast<size_t>(i)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

}  // namespace kestrova::app::ui
