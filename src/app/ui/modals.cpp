/*
 * A layer parented to the view that lets mouse events through and whose sync() does nothing.
 */
#include "app/ui/modals.h"

#include "app/ui/view.h"

namespace kestrova::app::ui::modals {

OverlayLayer::OverlayLayer(AppContext& ctx, AppView& view)
    : QWidget(&view), ctx_(ctx), view_(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OverlayLayer::sync() {}

}  // namespace kestrova::app::ui::modals
