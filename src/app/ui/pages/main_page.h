// The main page: top bar with toolbar, then the sidebar, the chart column and the right
// column side by side (mirrored when the interface language is Arabic). While a scan runs it
// shrinks to the top bar and the progress canvas.
//
// Nothing is kept between redraws except what the child views hold: sync() reads the state
// and brings every piece up to date.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/ui/common/metrics.h"

class QBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QTimer;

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
namespace panels {
class RightPanel;
}
namespace first_start {
class FirstStartPage;
}

// Right-column width limits while its edge is dragged.
inline constexpr float RIGHT_PANEL_MIN = metrics::page::kRightPanelMin;
inline constexpr float RIGHT_PANEL_MAX = metrics::page::kRightPanelMax;

// The side panels fade in over this many seconds after the tree changes.
inline constexpr double PANEL_FADE_SECONDS = 0.9;

// Opacity of the side panels t seconds after the tree changed: ease-out cubic over the fade.
double panel_fade_opacity(double seconds);

// The width the right column takes when its edge is dragged to pointer_x in a page
// page_width wide, clamped to the limits. The column sits at the right edge, or at the left
// edge when mirrored.
float right_panel_width_for(float page_width, float pointer_x, bool mirrored);

// The width the right column takes in a page page_width wide when its width is set to
// stored: never more than a third of the page, and never more than the chart column keeps
// beside it (page minus the sidebar, halved), so that a width dragged in a wide window does
// not crowd the chart out when the window narrows. The stored width itself is kept.
float right_column_width(float stored, float page_width);

// The folders of the path trail: scan_root, then each folder down to current_path. Only
// scan_root when current_path is unset or not inside it.
std::vector<std::string> trail_folders(const std::string& scan_root,
                                       const std::optional<std::string>& current_path);

// The status line under the trail, in the current language: "Last scan · <age>", or for a
// tree read from a file "Opened from <file> · files not here" and, when the file tells,
// " · scanned <age>"; then the total, its basis and any notices.
std::string status_line(const models::state::ScannerState& s,
                        std::chrono::system_clock::time_point now);

// The duplicate search's progress text of the toolbar.
std::string dedup_progress_text(const models::state::ScannerState& s);

class PathTrail;
class ElidedLabel;
class ResizeEdge;
class FadeVeil;
class ChromeBar;
class QueueZone;
class DeletionNotices;

class MainPage final : public QWidget {
    Q_OBJECT
  public:
    MainPage(AppContext& ctx, AppView& view);
    void sync();

    sunburst::SunburstCanvasView* canvas() const { return canvas_; }
    folder_tree::FolderListView* folders() const { return folders_; }
    QueueZone* queue_zone() const { return queue_zone_; }
    // Stands in for the chart while nothing is scanned and no scan runs (first_start.h).
    first_start::FirstStartPage* first_start() const { return first_start_; }
    // "Compare with…", filled each time it opens.
    QMenu* compare_menu() const { return compare_menu_; }

    // What the toolbar's buttons do; the menus' Rescan and Find Duplicates call them too.
    void rescan();
    void find_duplicates();

  protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    friend class ResizeEdge;
    void apply_theme(bool light);
    void sync_fade();
    // Gives the right column its width for the page's present width.
    void place_right_column();
    void reveal();
    void resize_to(float pointer_x);

    AppContext& ctx_;
    AppView& view_;
    ChromeBar* bar_ = nullptr;
    ElidedLabel* title_ = nullptr;
    QPushButton* rescan_ = nullptr;
    QPushButton* cancel_ = nullptr;  // ends a running remote scan
    QPushButton* reveal_ = nullptr;
    QPushButton* dupes_ = nullptr;
    QPushButton* compare_ = nullptr;
    QMenu* compare_menu_ = nullptr;
    QLabel* dupes_progress_ = nullptr;

    QBoxLayout* row_layout_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QWidget* access_banner_ = nullptr;
    volumes::VolumesList* volumes_ = nullptr;
    PathTrail* trail_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* folder_section_ = nullptr;
    FadeVeil* folder_fade_ = nullptr;
    folder_tree::FolderListView* folders_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* theme_switch_ = nullptr;

    QWidget* centre_ = nullptr;
    sunburst::SunburstCanvasView* canvas_ = nullptr;
    first_start::FirstStartPage* first_start_ = nullptr;
    QLabel* hint_ = nullptr;
    QueueZone* queue_zone_ = nullptr;
    DeletionNotices* notices_ = nullptr;

    QWidget* right_ = nullptr;
    ResizeEdge* edge_ = nullptr;
    QScrollArea* right_scroll_ = nullptr;
    panels::RightPanel* right_panel_ = nullptr;
    FadeVeil* right_fade_ = nullptr;

    QTimer* fade_timer_ = nullptr;
    std::optional<bool> themed_light_;
    bool mirrored_ = false;
};

}  // namespace kestrova::app::ui
