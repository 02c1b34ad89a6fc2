/*
 * Stacks the volume list, the chart canvas and the folder list in one column, and passes a path
 * chosen in the volume list to the view, which starts the scan.
 */
#include "app/ui/main_page.h"

#include <QVBoxLayout>

#include "app/ui/folder_tree.h"
#include "app/ui/sunburst/canvas_view.h"
#include "app/ui/view.h"
#include "app/ui/volumes.h"

namespace kestrova::app::ui {

MainPage::MainPage(AppContext& ctx, AppView& view) : QWidget(&view), ctx_(ctx), view_(view) {
    auto* col = new QVBoxLayout(this);
    volumes_ = new volumes::VolumesList(
        ctx_, [this](const std::string& path) { view_.start_scan(path); }, this);
    canvas_ = new sunburst::SunburstCanvasView(ctx_, this);
    folders_ = new folder_tree::FolderListView(ctx_, this);
    col->addWidget(volumes_);
    // The stretch of 1 gives the canvas the spare height.
    col->addWidget(canvas_, 1);
    col->addWidget(folders_);
}

void MainPage::sync() { volumes_->sync(); }

}  // namespace kestrova::app::ui
