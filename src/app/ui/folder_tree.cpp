/*
 * Sets up the folder list widget under a fixed object name; the context must outlive it.
 */
#include "app/ui/folder_tree.h"

namespace kestrova::app::ui::folder_tree {

bool is_image_ext(std::string_view) { return false; }

FolderListView::FolderListView(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("folder-list"));
}

}  // namespace kestrova::app::ui::folder_tree
