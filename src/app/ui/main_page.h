// The main page: top bar with toolbar, then the sidebar, the chart column and the right
// column side by side (mirrored for Arabic). While a scan runs it shrinks to the top bar and
// the progress canvas.
#pragma once

#include <QWidget>

#include "app/app_context.h"

class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace kestrova::app::ui {

class AppView;
namespace sunburst {
class SunburstCanvasView;
}
namespace folder_tree {
class FolderListView;
}
namespace volumes {
class VolumesList;
}

class MainPage final : public QWidget {
    Q_OBJECT
  public:
    MainPage(AppContext& ctx, AppView& view);
    void sync();

    sunburst::SunburstCanvasView* canvas() const { return canvas_; }
    folder_tree::FolderListView* folders() const { return folders_; }

  private:
    AppContext& ctx_;
    AppView& view_;
    sunburst::SunburstCanvasView* canvas_ = nullptr;
    folder_tree::FolderListView* folders_ = nullptr;
    volumes::VolumesList* volumes_ = nullptr;
};

}  // namespace kestrova::app::ui
