// Overlays of the main window: the helpers every modal and popover is built from, and the
// layer that shows the window's modals from the state's overlay fields.
//
// The modals (this folder): these helpers and the layer, the look of a box (modals_box.h) and
// the window's modals themselves (modals_dialogs.h). The root view (pages/view.h) holds the
// layer above its pages; a modal that needs the window (folder chooser, the queue menu's
// place) asks the root view.
#pragma once

#include <QPalette>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/ui/common/palette.h"

namespace kestrova::app::ui {
class AppView;
}

namespace kestrova::app::ui::modals {

// Whether any overlay (modal or popover) is open; the chart ignores the pointer meanwhile.
bool overlay_open(const models::state::ScannerState& s);

// A 5000 x 5000 px layer of black at alpha 0x66 over page; a left mouse-down on it runs
// on_click. Named "modal-backdrop".
QWidget* modal_backdrop(QWidget* page, std::function<void()> on_click);
// The same layer, deaf to clicks (they stop there all the same).
QWidget* modal_backdrop_static(QWidget* page);
// A layer as large as the backdrop that draws nothing: a left mouse-down on it runs on_click
// (closes a popover when the pointer goes down outside it).
QWidget* modal_backdrop_transparent(QWidget* page, std::function<void()> on_click);
// A full-page layer above the backdrop that centres box both ways and follows the page's
// size. Only the box takes the pointer: a click beside it falls through to the backdrop.
// The box swallows mouse-downs so that they never reach the backdrop.
QWidget* modal_centered(QWidget* page, QWidget* box);
// Shows element above all normal content of page at pos (page coordinates); a higher
// priority draws above a lower one, equal priorities in the order they were placed. Content
// added to page afterwards draws above it: place overlays last.
QWidget* overlay_at(QWidget* page, int priority, QWidget* element, QPoint pos);
// One row of a popover menu: label in the menu's text (QPalette::WindowText), with the
// QPalette::Highlight background under the pointer; a left mouse-down runs on_click.
QWidget* menu_item(const QString& label, std::function<void()> on_click, QWidget* parent = nullptr);

// The roles the overlay helpers paint with, from a theme: Window card_bg, WindowText and
// Text text, Mid border, Highlight hover_bg, Link accent. Give it to a popover's box.
QPalette overlay_palette(const Palette& pal);

// The overlays of the window (About, add scan target, ...), brought up to date from the
// state by sync(). It covers the whole view; while nothing is open it is hidden so that the
// page below gets every event. An overlay is built when its state becomes set, rebuilt only
// when what it shows changes (its content, the theme, the language) and removed when its
// state is cleared. Like the rest of the main page, overlays are not drawn while a scan runs
// or while the settings page is shown; their state waits for the main page to return.
//
// Keys: the top overlay holds the keyboard. When it opens, the focus moves into it (to its
// default button, else its first control) and goes back where it was once every overlay is
// closed; Tab and Shift+Tab cycle through its controls only, and focus that would land behind
// it is sent back. Escape closes the top overlay as its Cancel or close control would; Enter
// presses the focused button, else the default one.
class OverlayLayer final : public QWidget {
    Q_OBJECT
  public:
    OverlayLayer(AppContext& ctx, AppView& view);
    void sync();

    // The top overlay shown now (its full-window page), or null.
    QWidget* top() const;
    // Closes the top overlay (its Cancel or close action); false when none is shown.
    bool close_top();

  protected:
    void resizeEvent(QResizeEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    // One kind of overlay. key gives, while its state is set, a text naming what it shows
    // (a change rebuilds it), and none while it is closed; build fills page, an empty layer
    // of the overlay's own as large as the view. close is what Escape does; default_name
    // names the button Enter presses (none: Enter only presses a focused button).
    // first_name names the control the focus starts on in place of the first one; while
    // that control is disabled the focus starts on the box holding it, on no control (a
    // menu whose first item destroys).
    struct Entry {
        std::function<std::optional<std::string>(const models::state::ScannerState&)> key;
        std::function<void(QWidget* page)> build;
        std::function<void()> close;
        const char* default_name = nullptr;
        const char* first_name = nullptr;
        QPointer<QWidget> page;  // the built overlay; null while closed
        std::string built_key;
    };

    const Entry* top_entry() const;
    void focus_top();
    void keep_focus_inside(QWidget* now);

    AppContext& ctx_;
    AppView& view_;
    std::vector<Entry> entries_;      // in drawing order: a later entry draws above
    QPointer<QWidget> focus_before_;  // where the focus was when the first overlay opened
    bool syncing_ = false;            // overlays come and go: focus moves are not guarded
};

}  // namespace kestrova::app::ui::modals
