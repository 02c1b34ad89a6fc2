/*
 * Defines open_preview with an empty body that ignores both of its arguments.
 */
#include "app/ui/preview.h"

namespace kestrova::app::ui::preview {

void open_preview(AppContext&, const std::string&) {}

}  // namespace kestrova::app::ui::preview
