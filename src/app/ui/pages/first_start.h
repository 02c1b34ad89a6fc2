// The first-start page: what the chart area shows while there is nothing to chart, that is
// while no tree is shown and no scan runs (the first start, a scan that ended in an error, the
// shown cloud drive disconnected). In place of an empty chart it says what to do next and
// offers every way to start, each one click away:
//   "Scan Home Folder"  the primary button, scans the home folder ($HOME);
//   "Choose Folder…"    the desktop's folder dialog, then a scan of the folder chosen;
//   the volume cards    one per mounted volume, as in the sidebar; a press scans the volume.
// The keyboard reaches them in that order (Tab, then Enter or Space); the page gives the
// keyboard to the primary button each time it appears.
//
// The page keeps nothing of its own: sync() brings it up to date from the state and rebuilds
// only the cards whose content changed. What its controls start is the owner's: the page is
// handed one function per kind of action.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"

class QBoxLayout;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;

namespace kestrova::app::ui::volumes {
class VolCard;
}

namespace kestrova::app::ui::first_start {

// Whether the page stands in for the chart in s: no tree is shown and no scan runs.
bool shown_for(const models::state::ScannerState& s);

// The folder "Scan Home Folder" scans: $HOME as the environment spells it (the file system's
// bytes); none when it is unset or empty, and the button is then disabled.
std::optional<std::string> home_folder();

// How many cards of a row fit in width: at least one, never more than count.
int card_columns(int width, int count);

struct Actions {
    // Opens a folder or volume: the home folder, a card's mount point.
    std::function<void(const std::string&)> open;
    // Asks for a folder and scans it; a cancelled dialog does nothing.
    std::function<void()> choose_folder;
};

class FirstStartPage final : public QWidget {
    Q_OBJECT
  public:
    FirstStartPage(AppContext& ctx, Actions actions, QWidget* parent = nullptr);

    // Texts, theme and cards from the state; cheap when nothing changed.
    void sync();
    // Gives the keyboard to the primary button (to the folder button when there is no home
    // folder).
    void focus_primary();

    QPushButton* scan_home_button() const { return scan_home_; }
    QPushButton* choose_folder_button() const { return choose_folder_; }
    // One card per volume of the state's disks, in their order.
    const std::vector<volumes::VolCard*>& cards() const { return cards_; }

  protected:
    void paintEvent(QPaintEvent* e) override;
    // Each time the page appears (in the window, in place of the chart, back from the settings)
    // the primary button takes the keyboard.
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void apply_theme(bool light);
    // Fits the column to the page's width (at most the column's own maximum), places the
    // cards in as many columns as it holds, and the two buttons side by side when they fit,
    // else one above the other.
    void reflow();

    AppContext& ctx_;
    Actions actions_;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* prompt_ = nullptr;
    QBoxLayout* buttons_ = nullptr;
    QPushButton* scan_home_ = nullptr;
    QPushButton* choose_folder_ = nullptr;
    QLabel* volumes_header_ = nullptr;
    QWidget* cards_box_ = nullptr;
    QGridLayout* grid_ = nullptr;
    std::vector<volumes::VolCard*> cards_;
    int columns_ = 0;            // columns the cards are placed in now
    std::optional<bool> light_;  // theme the page and its cards were styled for
};

}  // namespace kestrova::app::ui::first_start
