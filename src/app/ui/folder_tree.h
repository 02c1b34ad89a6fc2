// The folder outline of the sidebar: the shown tree as indented rows beside the chart.
#pragma once

#include <QWidget>

#include "app/app_context.h"

namespace kestrova::app::ui::folder_tree {

class FolderListView final : public QWidget {
    Q_OBJECT
  public:
    explicit FolderListView(AppContext& ctx, QWidget* parent = nullptr);

  private:
    AppContext& ctx_;
};

}  // namespace kestrova::app::ui::folder_tree
