// Overlays of the main window: the helpers every modal and popover is built from, and the
// layer that shows the window's modals from the state's overlay fields.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/app_context.h"

namespace kestrova::app::ui {
class AppView;
}

namespace kestrova::app::ui::modals {

// A 5000 x 5000 px layer of black at alpha 0x66 over page; a left mouse-down on it runs
// on_click.
QWidget* modal_backdrop(QWidget* page, std::function<void()> on_click);
// The same layer, deaf to clicks.
QWidget* modal_backdrop_static(QWidget* page);
// A full-page layer above the backdrop that centres box both ways. The box swallows
// mouse-downs so that they never reach the backdrop.
QWidget* modal_centered(QWidget* page, QWidget* box);
// Shows element above all normal content of page at pos (page coordinates); a higher
// priority draws above a lower one.
QWidget* overlay_at(QWidget* page, int priority, QWidget* element, QPoint pos);
// One row of a popover menu: label, highlighted under the pointer; a left mouse-down runs
// on_click.
QWidget* menu_item(const QString& label, std::function<void()> on_click, QWidget* parent = nullptr);

// The modals of the window (About, add scan target, ...), rebuilt from the state on every
// redraw. It covers the whole view and lets events through where nothing is open.
class OverlayLayer final : public QWidget {
    Q_OBJECT
  public:
    OverlayLayer(AppContext& ctx, AppView& view);
    void sync();

  private:
    AppContext& ctx_;
    AppView& view_;
};

}  // namespace kestrova::app::ui::modals
