// The chart area: the sunburst of the current folder, or the scan's progress while a walk
// runs.
#pragma once

#include <QWidget>

#include "app/app_context.h"

namespace kestrova::app::ui::sunburst {

class SunburstCanvasView final : public QWidget {
    Q_OBJECT
  public:
    explicit SunburstCanvasView(AppContext& ctx, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    AppContext& ctx_;
};

}  // namespace kestrova::app::ui::sunburst
