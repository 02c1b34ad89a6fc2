// The chart area of the main window: the scan's progress while a walk runs, else the sunburst
// chart of the current folder (or of an opened "Other" entry), else a line saying there is no
// data. On the chart it keeps the hover details of ScannerState current, turns clicks into
// navigation (enter a folder, go up, open "Other", select, preview an image), animates each
// change of the chart root and offers the hovered item for dragging into the reclaim queue.
//
// What the view keeps of its own: the scene it last laid out (shared with its mouse handlers)
// and the last pointer position. Everything else is read from ScannerState on every frame and
// changed only through AppContext::update. Scenes are built by kestrova::sunburst::scene and
// cached, one entry per thread, under everything they depend on; painting replays them.
//
// The chart (this folder): this view and its painting (chart_paint.h). The main page puts it
// in its centre column; it opens image previews (preview/), offers drags the queue accepts
// (common/drag_path.h) and takes the outline's rule for which files preview.
#pragma once

#include <QPointF>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/ui/chart/chart_paint.h"
#include "app/ui/common/drag_path.h"

class QPushButton;
class QTimer;

namespace kestrova::app::ui::sunburst {

// What the progress view says while a scan runs.
struct ProgressTexts {
    std::string header;   // "%{size} scanned", or "%{n} items" for a cloud scan
    // A local scan's entries so far, then the time left once known: "1.2M entries · About 2
    // min left"; empty for other scans.
    std::string detail;
    std::string title;    // "Scanning…", or "Stopping…" while the part walked is awaited
    std::string item;     // the current large item, the cloud scan's status, or "—"
    double fraction = 0;  // of the progress bar, 0 to 1
};
ProgressTexts progress_texts(const models::state::ScannerState& s);

// "Less than a minute left", "About 3 min left" (minutes rounded up), "About 2 h left" from
// 100 minutes on (hours rounded).
std::string time_left_text(double seconds);

// Whether the running scan can be cancelled (Cancel, Escape): a local walk, not a file being
// read nor a cloud listing.
bool scan_cancellable(const models::state::ScannerState& s);

// Whether a modal or popover of the window is open; the chart ignores the pointer meanwhile.
bool overlay_open(const models::state::ScannerState& s);

// One line of the legend shown while the chart is coloured by kind or by age: the kind's or the
// band's name and the
// colours of its swatch (one colour for a known kind; several for the rest, whose siblings
// spread around the hue circle).
struct LegendEntry {
    std::string key;  // catalog key of the label
    std::vector<QColor> swatch;
};

// The kinds that the scene's named segments belong to, in the legend's fixed order (video,
// audio, images, documents, code, archives, then everything else). name(i) is segment i's
// name, empty for the Other entry (which counts as everything else).
std::vector<LegendEntry> kind_legend(const kestrova::sunburst::scene::SunburstScene& s,
                                     const std::function<std::string_view(size_t)>& name);

// The legend of the comparison mode: grown, shrunk, new, unchanged.
std::vector<LegendEntry> change_legend(bool light);
// While the chart is coloured by age: the age bands its segments' entries fall in as of now
// (seconds since 1970), newest first, each with its colour (this month, this year, 1-3
// years, older, unknown).
std::vector<LegendEntry> age_legend(const kestrova::sunburst::scene::SunburstScene& s,
                                    const kestrova::models::node::NodeArena& tree, int64_t now);

class SunburstCanvasView final : public QWidget {
    Q_OBJECT
  public:
    explicit SunburstCanvasView(AppContext& ctx, QWidget* parent = nullptr);
    ~SunburstCanvasView() override;

    // The scene last laid out for this view; null before the first layout or when no tree is
    // shown.
    std::shared_ptr<const PaintedScene> scene() const;

    // Opens the preview window of an image file (a double click on it). Replaceable by tests.
    std::function<void(const std::string&)> on_preview;
    // Starts the drag of the hovered item out of the drag handle; returns when the drag ends.
    // Replaceable by tests.
    std::function<void(const DragPath&)> start_drag;
    // Keys pressed while the chart has the focus; true when taken. The window gives them to
    // the folder outline, whose cursor the chart shares.
    std::function<bool(QKeyEvent*)> on_key;

    // One level up, as a click in the centre disc does: out of an opened Other entry, else to
    // the parent of the current folder, never above the scan root.
    void zoom_out();

  protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    class DragHandle;
    friend class DragHandle;
    // The accessible interfaces read the scene and act on segments as a click does.
    friend class ChartAccessible;
    friend class SegmentAccessible;

    // The layout step: the scene for the current state and size, from the cache or newly
    // built, published into the scene slot. Null when no tree is shown.
    std::shared_ptr<const PaintedScene> layout();
    void publish(std::shared_ptr<const PaintedScene> scene);

    void on_state_changed();
    // Runs the frame timer exactly while something animates (a scan, a chart transition).
    void sync_frames();
    bool needs_frames() const;
    void place_drag_handle();

    // Whether the pointer may act on the chart now: a chart is shown and no overlay is open.
    bool chart_interactive() const;
    void hover_at(QPointF pos);
    void click_at(QPointF pos, int click_count);
    // What a click on the segment hit does: enter a folder or the Other entry, select a file,
    // preview an image on the second click.
    void act_on(const kestrova::sunburst::scene::SegmentHit& hit, int click_count);
    void begin_handle_drag();

    void paint_content(QPainter& p);
    void paint_progress(QPainter& p);
    // Where the progress view's lines go, from the top of the spinner down to the bar.
    struct ProgressPlace {
        qreal top = 0, left = 0, column = 0;
        qreal header_h = 0, detail_h = 0, title_h = 0, item_h = 0;
        qreal bar_top = 0;
    };
    ProgressPlace progress_place() const;
    // Shows the Cancel buttons below the bar while a cancellable scan runs.
    void place_scan_buttons();
    void paint_labels(QPainter& p, const std::shared_ptr<const PaintedScene>& scene);
    void paint_legend(QPainter& p, const std::shared_ptr<const PaintedScene>& scene);
    // The segment names and the kind legend of scene, worked out once per scene: placing names
    // elides text, and the legend reads every segment's name.
    struct SceneDecor {
        std::shared_ptr<const PaintedScene> scene;
        QFont font;
        std::vector<SegmentLabel> labels;
        std::vector<LegendEntry> legend;
    };
    const SceneDecor& decor_for(const std::shared_ptr<const PaintedScene>& scene);
    void report_first_chart(const PaintedScene& scene);

    AppContext& ctx_;
    // The scene slot: written by the layout step, read by the mouse handlers.
    mutable std::shared_mutex scene_mu_;
    std::shared_ptr<const PaintedScene> scene_;
    QPointF pointer_;
    QTimer* frames_ = nullptr;
    DragHandle* handle_ = nullptr;
    QPushButton* cancel_ = nullptr;        // stops the scan and puts back what was shown
    QPushButton* show_scanned_ = nullptr;  // stops the scan and shows the part walked
    bool dragging_ = false;
    SceneDecor decor_;
    bool ring_ = false;  // the focus ring is shown: the focus came, or keys came, by keyboard
};

}  // namespace kestrova::app::ui::sunburst
