// The payload of every path drag in the window: a path and its size, carried under a private
// MIME type so that only Kestrova's own drop targets accept it, and the picture drawn under
// the pointer while the drag lasts.
#pragma once

#include <QMimeData>
#include <QPixmap>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QFont;
class QWidget;

namespace kestrova::app::ui {

inline constexpr const char* DRAG_PATH_MIME = "application/x-kestrova-drag-path";

struct DragPath {
    std::string path;
    uint64_t size = 0;  // 0 when the source does not know it
};

// The payload as drag data, and back (none when the data carries no DragPath).
std::unique_ptr<QMimeData> to_mime(const DragPath& drag);
std::optional<DragPath> from_mime(const QMimeData* data);

// The text of the drag picture: the path's file name, or the whole path when it has none;
// invalid UTF-8 shows in its lossy form.
QString drag_label(std::string_view path);

// The drag picture: a dark pill with a blue dot and drag_label(path) in the extra-small size
// of base_font. Its colours are the same in both themes.
QPixmap drag_picture(const DragPath& drag, const QFont& base_font, qreal device_pixel_ratio = 1.0);

// Starts a drag of drag from source with the path's drag picture; returns when it ends.
void start_path_drag(QWidget* source, const DragPath& drag);

}  // namespace kestrova::app::ui
