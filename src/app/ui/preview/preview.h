// The image preview window: one top-level window per preview, showing one image file scaled to
// fit under a header with its file name.
//
// The preview (this folder) is opened from the chart and the outline; it is a window of its
// own, outside the main window's layout.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <string>

#include "app/app_context.h"

class QLabel;

namespace kestrova::app::ui::preview {

// The window of one preview (object name "preview-window"). It keeps only its path and the
// decoded image; it deletes itself when closed (Escape closes it) and does not keep the
// application running.
class PreviewWindow final : public QWidget {
    Q_OBJECT
  public:
    explicit PreviewWindow(std::string path, QWidget* parent = nullptr);

    const std::string& path() const { return path_; }
    // The file name shown in the header (lossy UTF-8, empty when the path has none).
    const QString& title_text() const { return title_; }
    // The decoded image; null when the file could not be read or decoded.
    const QImage& image() const { return image_; }
    // Why nothing is shown, or empty when the image is.
    QString message() const;

  private:
    std::string path_;
    QString title_;
    QImage image_;
    QLabel* message_ = nullptr;
};

// Opens a preview window (820 x 620, centred on the display) showing the image file at the
// local path. A file that cannot be read or decoded gets a window that says so.
void open_preview(AppContext& ctx, const std::string& path);

// A preview asked for from the folder list, for a path of the shown tree. A file of the shown
// cloud drive is downloaded on a worker first (a failure goes to the message line); anything
// else opens the window on the path directly.
void request_preview(AppContext& ctx, const std::string& tree_path);

}  // namespace kestrova::app::ui::preview
