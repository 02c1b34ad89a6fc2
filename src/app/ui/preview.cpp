#include "app/ui/preview.h"

namespace kestrova::app::ui::preview {

bool is_image_ext(std::string_view) { return false; }

void open_preview(AppContext&, const std::string&) {}

}  // namespace kestrova::app::ui::preview
