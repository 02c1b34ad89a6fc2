// The image preview window of local files.
#pragma once

#include <string>
#include <string_view>

#include "app/app_context.h"

namespace kestrova::app::ui::preview {

// Opens a preview window (820 x 620, centred) showing the image file at path.
void open_preview(AppContext& ctx, const std::string& path);

}  // namespace kestrova::app::ui::preview
