// The scan targets of the sidebar: one card per mounted volume and, while a folder that is no
// volume is the scan root, a card for that folder.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "app/app_context.h"

namespace kestrova::app::ui::volumes {

// The cards of the sidebar, brought up to date from the state by sync(). A press on a card
// that is not the shown root calls open with its mount point.
class VolumesList final : public QWidget {
    Q_OBJECT
  public:
    VolumesList(AppContext& ctx, std::function<void(const std::string&)> open,
                QWidget* parent = nullptr);
    void sync();

  private:
    AppContext& ctx_;
    std::function<void(const std::string&)> open_;
};

}  // namespace kestrova::app::ui::volumes
