// The payload of every path drag in the window: a path and its size, carried under a private
// MIME type so that only Kestrova's own drop targets accept it.
#pragma once

#include <QMimeData>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace kestrova::app::ui {

inline constexpr const char* DRAG_PATH_MIME = "application/x-kestrova-drag-path";

struct DragPath {
    std::string path;
    uint64_t size = 0;
};

// The payload as drag data, and back (none when the data carries no DragPath).
std::unique_ptr<QMimeData> to_mime(const DragPath& drag);
std::optional<DragPath> from_mime(const QMimeData* data);

// Starts a drag of drag from source with the path's drag picture; returns when it ends.
void start_path_drag(QWidget* source, const DragPath& drag);

}  // namespace kestrova::app::ui
