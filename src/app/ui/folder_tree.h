// The folder outline of the sidebar: the shown tree as indented rows beside the chart.
#pragma once

#include <QWidget>
#include <string_view>

#include "app/app_context.h"

namespace kestrova::app::ui::folder_tree {

// Whether path names a file the preview window can show, by its extension.
bool is_image_ext(std::string_view path);

class FolderListView final : public QWidget {
    Q_OBJECT
  public:
    explicit FolderListView(AppContext& ctx, QWidget* parent = nullptr);

  private:
    AppContext& ctx_;
};

}  // namespace kestrova::app::ui::folder_tree
