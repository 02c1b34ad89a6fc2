/*
 * Stores the context by reference, so it must outlive the widget, and takes over the open
 * callback.
 */
#include "app/ui/volumes.h"

namespace kestrova::app::ui::volumes {

VolumesList::VolumesList(AppContext& ctx, std::function<void(const std::string&)> open,
                         QWidget* parent)
    : QWidget(parent), ctx_(ctx), open_(std::move(open)) {}

void VolumesList::sync() {}

}  // namespace kestrova::app::ui::volumes
