/*
 * Fills the chart area with the current theme's background, looking the colour up at each paint,
 * so a repaint on the context's changed signal is enough to follow a theme switch.
 */
#include "app/ui/sunburst/canvas_view.h"

#include <QPainter>

#include "app/ui/palette.h"

namespace kestrova::app::ui::sunburst {

SunburstCanvasView::SunburstCanvasView(AppContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("sunburst-canvas"));
    connect(&ctx_, &AppContext::changed, this, qOverload<>(&QWidget::update));
}

void SunburstCanvasView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme_palette(ctx_.state().light).chart_bg);
}

}  // namespace kestrova::app::ui::sunburst
