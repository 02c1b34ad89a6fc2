// The chart area. Map of this file:
//   free functions        the scene cache (one per thread, keyed by all a scene depends on),
//                         the shown tree and its size, hover changes, the known kinds, the
//                         scan's progress texts and whether an overlay is open
//   DragHandle            the grip at the pointer that drags the hovered item
//   SunburstCanvasView    construction; layout and frames (the scene, the animation timer,
//                         the grip's place); pointer (hover, click, zoom out, drag); keys and
//                         focus; painting of the chart, its labels (decor_for), the first
//                         chart's report and the scan's progress with its Cancel buttons
#include "app/ui/chart/canvas_view.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/ui/chart/chart_accessible.h"
#include "app/ui/common/focus.h"
#include "app/ui/outline/folder_tree.h"
#include "app/ui/common/fonts.h"
#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "app/ui/common/shown_texts.h"
#include "app/ui/preview/preview.h"
#include "core/compare/compare.h"
#include "core/i18n/catalog.h"
#include "core/runs/scan_run.h"
#include "core/runs/compare_run.h"
#include "core/utils/color.h"
#include "core/scanner/tree.h"
#include "core/utils/format.h"
#include "core/utils/paths.h"

namespace kestrova::app::ui::sunburst {

namespace scene = kestrova::sunburst::scene;
using models::node::NodeArena;
using models::state::NodeInfo;
using models::state::ScannerState;
using models::state::SteadyTime;
using models::state::TreePtr;
using scene::NO_NODE;
using scene::SegmentHit;
namespace m = metrics::chart;

namespace {

// About one frame of a 60 Hz display.
constexpr int FRAME_MS = 16;
// A hovered Other entry counts as the same while its share moves by no more than this.
constexpr float FRACTION_EPSILON = 1e-5f;
constexpr double PULSE_PERIOD_S = 1.4;

// Seconds since the first frame the process drew: the clock of the spinner and the pulse.
double seconds_since_first_frame() {
    static const std::chrono::steady_clock::time_point first = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
}

// Trees compare by identity. A weak reference keeps the control block alive, so a new tree
// can never take the place of one the cache remembers.
bool same_tree(const std::weak_ptr<const NodeArena>& a, const std::weak_ptr<const NodeArena>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// Seconds since 1970 by the wall clock: what ages are counted to.
int64_t seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Everything a scene depends on. The opened Other tree is keyed by its identity too, not just
// by its presence: opening an Other entry inside an opened Other changes nothing else.
struct SceneCacheKey {
    std::optional<std::string> root_path;
    std::weak_ptr<const NodeArena> tree;
    size_t tree_nodes = 0;
    std::weak_ptr<const NodeArena> other_tree;
    size_t other_nodes = 0;
    size_t ring_depth = 0;
    unsigned width = 0;
    unsigned height = 0;
    bool color_by_kind = false;
    bool color_by_age = false;
    int64_t today = 0;  // by age: the day ages are counted to
    bool has_other = false;
    bool light = false;
    // The comparison the segments are coloured by (identity), if any.
    const void* comparison = nullptr;

    bool operator==(const SceneCacheKey& o) const {
        return root_path == o.root_path && same_tree(tree, o.tree) && tree_nodes == o.tree_nodes &&
               comparison == o.comparison && same_tree(other_tree, o.other_tree) &&
               other_nodes == o.other_nodes && ring_depth == o.ring_depth && width == o.width &&
               height == o.height && color_by_kind == o.color_by_kind &&
               color_by_age == o.color_by_age && today == o.today && has_other == o.has_other &&
               light == o.light;
    }
};

// One scene per thread: switching between two chart roots rebuilds each time, which is
// cheap next to keeping several large scenes alive.
struct SceneCache {
    std::optional<SceneCacheKey> key;
    std::shared_ptr<const PaintedScene> scene;
};

SceneCache& scene_cache() {
    thread_local SceneCache cache;
    return cache;
}

SceneCacheKey key_of(const ScannerState& s, const QSize& size) {
    SceneCacheKey k;
    k.root_path = s.current_path;
    k.tree = s.arena;
    k.tree_nodes = s.arena ? s.arena->size() : 0;
    k.other_tree = s.other_arena;
    k.other_nodes = s.other_arena ? s.other_arena->size() : 0;
    k.ring_depth = s.ring_depth;
    k.width = static_cast<unsigned>(std::max(size.width(), 0));
    k.height = static_cast<unsigned>(std::max(size.height(), 0));
    k.color_by_kind = !s.color_by_size;
    k.color_by_age = s.color_by_age;
    if (s.color_by_age) k.today = seconds_now() / 86400;
    k.has_other = s.other_arena != nullptr;
    k.light = s.light;
    if (runs::compare_run::active(s)) k.comparison = s.comparison->result.get();
    return k;
}

// The comparison mode keeps today's sizes and colours each segment by its change; the Other
// bucket counts as unchanged.
void colour_by_change(scene::SunburstScene& sn, const ScannerState& s) {
    const auto& c = *s.comparison;
    for (scene::Segment& seg : sn.segments) {
        compare::Change change = compare::Change::Unchanged;
        if (seg.node != NO_NODE && seg.node < s.arena->size()) {
            change = compare::change_of(*c.result, *c.old_tree, *s.arena, seg.node);
        }
        const QColor fill = change_colour(change, s.light);
        const QColor hover = fill.lighter(125);
        seg.fill = seg.color = fill.rgb() & 0xFFFFFFu;
        seg.hover_fill = hover.rgb() & 0xFFFFFFu;
    }
}

// The tree the chart shows and hit node ids refer to: the opened Other tree, else the main one.
const NodeArena* shown_tree(const ScannerState& s) {
    return s.other_arena ? s.other_arena.get() : s.arena.get();
}

// Size of the folder at the chart's centre.
uint64_t chart_root_size(const ScannerState& s) {
    const NodeArena* tree = shown_tree(s);
    if (!tree || tree->empty()) return 0;
    uint32_t root = tree->root;
    if (!s.other_arena && s.current_path) {
        if (const std::optional<uint32_t> found = tree->find(*s.current_path)) root = *found;
    }
    return tree->nodes[root].size;
}

// The rule by which hover details are replaced: a hit appears or goes, the node changes, or,
// on the Other entry, its ring, size or share changes.
bool hover_changed(const std::optional<NodeInfo>& current, const std::optional<SegmentHit>& hit) {
    if (current.has_value() != hit.has_value()) return true;
    if (!hit) return false;
    if (hit->node != current->node) return true;
    if (hit->node != NO_NODE) return false;
    return hit->depth != current->depth || hit->size != current->size ||
           std::fabs(hit->fraction - current->fraction) > FRACTION_EPSILON;
}

SteadyTime now() { return std::chrono::steady_clock::now(); }

struct KnownKind {
    float hue;
    const char* key;
    const char* sample;  // a name of that kind, for its colour
};
constexpr KnownKind kKnownKinds[] = {
    {18.0f, "legend.video", "a.mp4"},      {52.0f, "legend.audio", "a.mp3"},
    {128.0f, "legend.images", "a.jpg"},    {192.0f, "legend.documents", "a.pdf"},
    {265.0f, "legend.code", "a.c"},        {310.0f, "legend.archives", "a.zip"},
};

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ProgressTexts progress_texts(const ScannerState& s) {
    ProgressTexts t;
    const bool cloud = s.drive_kind && s.drive_kind->cloud();
    const uint64_t bytes = s.live ? s.live->bytes.load(std::memory_order_relaxed) : 0;
    t.header = cloud ? i18n::translate("scan.items_fetched",
                                       {{"n", utils::format::format_count(s.cloud_progress)}})
                     : i18n::translate("scan.bytes_scanned",
                                       {{"size", utils::format::format_bytes(bytes)}});
    t.title = i18n::translate("scan.scanning");
    if (s.live && !cloud && !s.snapshot_source) {
        t.detail = i18n::translate("scan.entries_counted",
                                   {{"n", utils::format::format_count(s.live->entries())}});
        if (s.scan_estimate && s.scan_estimate->seconds_left) {
            t.detail += " · " + time_left_text(*s.scan_estimate->seconds_left);
        }
        if (s.live->cancel.load() == models::scan_cancel::Cancel::KeepPartial) {
            t.title = i18n::translate("scan.stopping");
        }
    }
    std::optional<std::string> item = s.live ? s.live->current() : std::nullopt;
    // A cloud scan tells what it is doing instead.
    if (!item && cloud && s.status) item = shown_texts::status(*s.status);
    if (s.snapshot_source) {
        // A file being read: no bytes counted, only which file.
        t.header = shown_texts::status(s.status.value_or(""));
        item = utils::display_path(*s.snapshot_source);
    }
    t.item = item ? *item : "—";

    // Against the used space of the volume being scanned, when the scan root is one.
    uint64_t expected = 0;
    if (s.scan_root) {
        for (const utils::disks::DiskEntry& d : s.disks) {
            if (utils::paths_equal(d.mount_point, *s.scan_root)) {
                expected = d.used_bytes();
                break;
            }
        }
    }
    if (expected > 0) {
        t.fraction = std::min(static_cast<double>(bytes) / static_cast<double>(expected), 1.0);
    }
    // Better: against both the used inodes and the used bytes the root's file system reports.
    if (s.live && s.scan_estimate && s.scan_estimate->fraction) t.fraction = *s.scan_estimate->fraction;
    const uint32_t phase = s.live ? s.live->phase.load(std::memory_order_relaxed) : 0;
    if (phase != 0) t.fraction = std::min(phase / 1000.0, 1.0);
    return t;
}

std::string time_left_text(double seconds) {
    const double minutes = std::ceil(std::max(seconds, 0.0) / 60);
    if (minutes <= 1) return i18n::translate("scan.left_under_minute");
    if (minutes < 100) {
        return i18n::translate("scan.left_minutes", {{"n", std::to_string(static_cast<int>(minutes))}});
    }
    return i18n::translate("scan.left_hours",
                           {{"n", std::to_string(static_cast<int>(std::lround(minutes / 60)))}});
}

bool scan_cancellable(const ScannerState& s) {
    const bool cloud = s.drive_kind && s.drive_kind->cloud();
    return s.scanning && s.live && !s.snapshot_source && !cloud;
}

bool overlay_open(const ScannerState& s) {
    return s.confirm_queue_delete || s.about_open || s.add_target_open || s.remote_dialog_open ||
           s.pending_disconnect.has_value() || s.account_menu.has_value();
}

// The "⠿" grip shown at the pointer while the hovered item has a path. Pressing and moving
// it drags the item; plain moves over it still count as moves over the chart.
class SunburstCanvasView::DragHandle final : public QWidget {
  public:
    explicit DragHandle(SunburstCanvasView& canvas) : QWidget(&canvas), canvas_(canvas) {
        setObjectName(QStringLiteral("drag-affordance"));
        setFixedSize(m::kHandleSide, m::kHandleSide);
        setCursor(Qt::OpenHandCursor);
        setMouseTracking(true);
        hide();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const Palette& pal = theme_palette(canvas_.ctx_.state().light);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(pal.border);
        p.setBrush(pal.card_bg);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m::kHandleRadius,
                          m::kHandleRadius);
        p.setPen(pal.text_muted);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("⠿"));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) {
            press_ = e->position();
        } else {
            e->ignore();  // other buttons act on the chart beneath
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (press_ && (e->buttons() & Qt::LeftButton)) {
            if ((e->position() - *press_).manhattanLength() >= QApplication::startDragDistance()) {
                press_.reset();
                canvas_.begin_handle_drag();
            }
            return;
        }
        canvas_.hover_at(mapTo(&canvas_, e->position()));
    }
    // A press that never became a drag is a click on the chart beneath the handle.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (press_ && e->button() == Qt::LeftButton) {
            press_.reset();
            canvas_.click_at(mapTo(&canvas_, e->position()), 1);
        }
    }

  private:
    SunburstCanvasView& canvas_;
    std::optional<QPointF> press_;
};

SunburstCanvasView::SunburstCanvasView(AppContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
    install_chart_accessibility();
    setObjectName(QStringLiteral("sunburst-canvas"));
    setMouseTracking(true);
    // A click on the chart gives it the keyboard too.
    setFocusPolicy(Qt::StrongFocus);
    on_preview = [this](const std::string& path) { preview::open_preview(ctx_, path); };
    start_drag = [this](const DragPath& d) { start_path_drag(this, d); };
    frames_ = new QTimer(this);
    frames_->setInterval(FRAME_MS);
    connect(frames_, &QTimer::timeout, this, [this] {
        update();
        if (!needs_frames()) frames_->stop();
    });
    handle_ = new DragHandle(*this);
    auto button = [this](const char* name, bool keep_partial) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setCursor(Qt::PointingHandCursor);
        b->hide();
        connect(b, &QPushButton::clicked, this, [this, keep_partial] {
            // The button goes away: the keyboard stays with the chart area, not the next control.
            setFocus(Qt::OtherFocusReason);
            runs::scan_run::cancel_scan(ctx_.scan_context(), keep_partial);
            ctx_.redraw();
        });
        return b;
    };
    cancel_ = button("scan-cancel", false);
    show_scanned_ = button("scan-show-scanned", true);
    connect(&ctx_, &AppContext::changed, this, &SunburstCanvasView::on_state_changed);
    sync_frames();
}

SunburstCanvasView::~SunburstCanvasView() = default;

std::shared_ptr<const PaintedScene> SunburstCanvasView::scene() const {
    std::shared_lock lock(scene_mu_);
    return scene_;
}

void SunburstCanvasView::publish(std::shared_ptr<const PaintedScene> s) {
    std::unique_lock lock(scene_mu_);
    scene_ = std::move(s);
}

std::shared_ptr<const PaintedScene> SunburstCanvasView::layout() {
    const ScannerState& s = ctx_.state();
    if (!s.arena && !s.other_arena) {
        publish(nullptr);
        return nullptr;
    }
    SceneCacheKey key = key_of(s, size());
    SceneCache& cache = scene_cache();
    if (!cache.key || !(*cache.key == key)) {
        const scene::Bounds bounds{0, 0, static_cast<float>(width()), static_cast<float>(height())};
        std::optional<std::string_view> root;
        if (s.current_path) root = *s.current_path;
        scene::SunburstScene built = scene::build_scene(
            bounds, s.arena.get(), s.other_arena.get(), root, s.ring_depth, s.color_by_size,
            s.light, s.color_by_age, key.today * 86400);
        if (key.comparison) colour_by_change(built, s);
        cache.scene = make_painted_scene(std::move(built));
        cache.key = std::move(key);
    }
    publish(cache.scene);
    return cache.scene;
}

void SunburstCanvasView::on_state_changed() {
    update();
    sync_frames();
    place_drag_handle();
    place_scan_buttons();
    notify_chart_changed(*this);
}

void SunburstCanvasView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    place_scan_buttons();
}

void SunburstCanvasView::place_scan_buttons() {
    const ScannerState& s = ctx_.state();
    const bool shown = scan_cancellable(s);
    // Once the part walked is asked for, only Cancel is left: it still drops it.
    const bool partial_asked = shown && s.live->cancel.load() != models::scan_cancel::Cancel::None;
    cancel_->setVisible(shown);
    show_scanned_->setVisible(shown && !partial_asked);
    if (!shown) return;
    cancel_->setText(qs(i18n::translate("scan.cancel")));
    show_scanned_->setText(qs(i18n::translate("scan.show_scanned")));
    const QSize a = cancel_->sizeHint();
    const QSize b = show_scanned_->isVisibleTo(this) ? show_scanned_->sizeHint() : QSize(0, 0);
    const int gap = b.isEmpty() ? 0 : m::kButtonSpacing;
    const ProgressPlace place = progress_place();
    const int y = static_cast<int>(place.bar_top + m::kProgressBarHeight + m::kButtonsGap);
    int x = (width() - (a.width() + gap + b.width())) / 2;
    // In Arabic the first button sits on the right, as the page reads.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QPushButton* first = rtl && !b.isEmpty() ? show_scanned_ : cancel_;
    QPushButton* second = first == cancel_ ? show_scanned_ : cancel_;
    const QSize fs = first == cancel_ ? a : b;
    first->setGeometry(x, y, fs.width(), fs.height());
    x += fs.width() + gap;
    if (!b.isEmpty()) {
        const QSize ss = second == cancel_ ? a : b;
        second->setGeometry(x, y, ss.width(), ss.height());
    }
}

bool SunburstCanvasView::needs_frames() const {
    const ScannerState& s = ctx_.state();
    return s.scanning || transition_running(s.chart_transition_at, s.zoom_in, now());
}

void SunburstCanvasView::sync_frames() {
    if (needs_frames()) {
        if (!frames_->isActive()) frames_->start();
    } else {
        frames_->stop();
    }
}

bool SunburstCanvasView::chart_interactive() const {
    const ScannerState& s = ctx_.state();
    return !s.scanning && !overlay_open(s) && (s.arena || s.other_arena);
}

void SunburstCanvasView::place_drag_handle() {
    const ScannerState& s = ctx_.state();
    const bool show = !dragging_ && chart_interactive() && s.hover && s.hover->path;
    if (!show) {
        handle_->hide();
        return;
    }
    QPointF origin;
    if (const std::shared_ptr<const PaintedScene> sc = scene()) {
        origin = {sc->scene.origin_x, sc->scene.origin_y};
    }
    handle_->move((pointer_ - origin).toPoint() + QPoint(m::kHandleOffset, m::kHandleOffset));
    handle_->show();
    handle_->raise();
}

void SunburstCanvasView::hover_at(QPointF pos) {
    const ScannerState& s = ctx_.state();
    if (dragging_ || overlay_open(s)) return;
    pointer_ = pos;
    if (s.scanning) return;
    const std::shared_ptr<const PaintedScene> sc = layout();
    std::optional<SegmentHit> hit;
    if (sc)
        hit = scene::hit_test_scene(sc->scene, static_cast<float>(pos.x()),
                                    static_cast<float>(pos.y()));
    if (!hover_changed(s.hover, hit)) return;

    std::optional<NodeInfo> info;
    if (hit) {
        NodeInfo n;
        n.size = hit->size;
        n.depth = hit->depth;
        n.fraction = hit->fraction;
        n.node = hit->node;
        n.is_dir = hit->is_dir;
        const NodeArena* tree = shown_tree(s);
        if (hit->node == NO_NODE) {
            n.name = i18n::translate("legend.other");
        } else if (tree && hit->node < tree->size()) {
            n.name = std::string(tree->name_of(hit->node));
            n.path = tree->path_of(hit->node);
            n.path_text = utils::display_path(*n.path);
        }
        info = std::move(n);
    }
    ctx_.update([&](ScannerState& st) { st.hover = std::move(info); });
}

void SunburstCanvasView::click_at(QPointF pos, int click_count) {
    if (!chart_interactive()) return;
    const std::shared_ptr<const PaintedScene> sc = layout();
    if (!sc || sc->scene.empty()) return;
    const scene::SunburstScene& sn = sc->scene;
    const float x = static_cast<float>(pos.x());
    const float y = static_cast<float>(pos.y());
    const float dx = x - sn.center_x;
    const float dy = y - sn.center_y;
    if (std::sqrt(dx * dx + dy * dy) < sn.hole_radius) {
        zoom_out();
        return;
    }
    const std::optional<SegmentHit> hit = scene::hit_test_scene(sn, x, y);
    if (hit) act_on(*hit, click_count);
}

void SunburstCanvasView::act_on(const SegmentHit& hit, int click_count) {
    const ScannerState& s = ctx_.state();

    if (hit.node == NO_NODE) {
        if (!hit.is_dir) return;
        // Open the Other entry: a small tree of the children it folds.
        const NodeArena* source = shown_tree(s);
        uint32_t parent = hit.other_parent;
        if (parent == NO_NODE) {
            if (!s.arena || !s.current_path) return;
            const std::optional<uint32_t> found = s.arena->find(*s.current_path);
            if (!found) return;
            source = s.arena.get();
            parent = *found;
        }
        if (!source || parent >= source->size()) return;
        auto other =
            std::make_shared<const NodeArena>(scanner::tree::build_other_arena(*source, parent));
        ctx_.update([&](ScannerState& st) {
            st.other_arena = std::move(other);
            st.hover.reset();
            st.zoom_in = true;
            st.chart_transition_at = now();
        });
        return;
    }

    const NodeArena* tree = shown_tree(s);
    if (!tree || hit.node >= tree->size()) return;
    const std::string path = tree->path_of(hit.node);
    const bool preview = !hit.is_dir && click_count >= 2 &&
                         !(s.drive_kind && s.drive_kind->cloud()) &&
                         folder_tree::is_image_ext(path);
    const bool enter = hit.is_dir;
    ctx_.update([&](ScannerState& st) {
        st.selected_path = path;
        if (enter) {
            st.current_path = path;
            st.other_arena.reset();
            st.hover.reset();
            st.zoom_in = true;
            st.chart_transition_at = now();
        }
    });
    if (preview && on_preview) on_preview(path);
}

void SunburstCanvasView::zoom_out() {
    const ScannerState& s = ctx_.state();
    if (s.other_arena) {
        ctx_.update([](ScannerState& st) {
            st.other_arena.reset();
            st.hover.reset();
            st.selected_path.reset();
            st.zoom_in = false;
            st.chart_transition_at = now();
        });
        return;
    }
    // Never above the scan root.
    if (!s.current_path || !s.scan_root || utils::paths_equal(*s.current_path, *s.scan_root)) {
        return;
    }
    std::string up = utils::parent_path(*s.current_path).value_or(*s.scan_root);
    ctx_.update([&](ScannerState& st) {
        st.current_path = std::move(up);
        st.hover.reset();
        st.selected_path.reset();
        st.zoom_in = false;
        st.chart_transition_at = now();
    });
}

void SunburstCanvasView::begin_handle_drag() {
    const ScannerState& s = ctx_.state();
    if (dragging_ || !s.hover || !s.hover->path || !start_drag) return;
    const DragPath drag{*s.hover->path, s.hover->size};
    dragging_ = true;
    handle_->hide();
    start_drag(drag);
    dragging_ = false;
    place_drag_handle();
}

void SunburstCanvasView::mouseMoveEvent(QMouseEvent* e) { hover_at(e->position()); }

void SunburstCanvasView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        click_at(e->position(), 1);
    } else if (e->button() == Qt::RightButton && chart_interactive()) {
        zoom_out();
    }
}

void SunburstCanvasView::mouseDoubleClickEvent(QMouseEvent* e) {
    // The second press of a double click: a click with count 2, or another right mouse-down.
    if (e->button() == Qt::LeftButton) {
        click_at(e->position(), 2);
    } else if (e->button() == Qt::RightButton && chart_interactive()) {
        zoom_out();
    }
}

void SunburstCanvasView::keyPressEvent(QKeyEvent* e) {
    // Keys in use: the ring shows where they go, even after a click gave the focus.
    if (!ring_) {
        ring_ = true;
        update();
    }
    if (on_key && on_key(e)) {
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void SunburstCanvasView::focusInEvent(QFocusEvent* e) {
    // A click on the chart gives it the keyboard without framing the whole chart.
    ring_ = e->reason() != Qt::MouseFocusReason;
    update();
    QWidget::focusInEvent(e);
    notify_chart_changed(*this);
}

void SunburstCanvasView::focusOutEvent(QFocusEvent* e) {
    update();
    QWidget::focusOutEvent(e);
}

void SunburstCanvasView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_content(p);
    if (ring_ && hasFocus()) paint_focus_ring(p, QRectF(rect()), metrics::focus::kRingRadius);
}

void SunburstCanvasView::paint_content(QPainter& p) {
    const ScannerState& s = ctx_.state();
    const Palette& pal = theme_palette(s.light);
    p.fillRect(rect(), pal.chart_bg);
    if (needs_frames() && !frames_->isActive()) frames_->start();

    if (s.scanning) {
        paint_progress(p);
        return;
    }
    const std::shared_ptr<const PaintedScene> sc = layout();
    if (!sc) {
        p.setPen(pal.text_muted);
        p.drawText(rect(), Qt::AlignCenter, qs(i18n::translate("scan.no_data")));
        return;
    }
    const double eased = transition_eased(s.chart_transition_at, s.zoom_in, now());
    paint_chart(p, *sc, s.hover, pal.chart_bg, eased, s.zoom_in);
    paint_labels(p, sc);
    paint_legend(p, sc);
    report_first_chart(*sc);
}

std::vector<LegendEntry> kind_legend(const scene::SunburstScene& sn,
                                     const std::function<std::string_view(size_t)>& name) {
    constexpr size_t kinds = std::size(kKnownKinds);
    bool present[kinds + 1] = {};
    for (size_t i = 0; i < sn.segments.size(); ++i) {
        const float hue = utils::color::kind_hue(name(i));
        size_t k = kinds;
        for (size_t j = 0; j < kinds; ++j) {
            if (kKnownKinds[j].hue == hue) k = j;
        }
        present[k] = true;
    }
    std::vector<LegendEntry> out;
    for (size_t j = 0; j < kinds; ++j) {
        if (!present[j]) continue;
        out.push_back({kKnownKinds[j].key, {rgb(utils::color::color_for_kind(kKnownKinds[j].sample, 0, 0))}});
    }
    if (present[kinds]) {
        LegendEntry other{"legend.other", {}};
        for (size_t i = 0; i < 3; ++i) other.swatch.push_back(rgb(utils::color::color_for_kind("", i, 0)));
        out.push_back(std::move(other));
    }
    return out;
}

std::vector<LegendEntry> change_legend(bool light) {
    using compare::Change;
    return {{"compare.legend_grown", {change_colour(Change::Grown, light)}},
            {"compare.legend_shrunk", {change_colour(Change::Shrunk, light)}},
            {"compare.legend_new", {change_colour(Change::New, light)}},
            {"compare.legend_unchanged", {change_colour(Change::Unchanged, light)}}};
}

// The age bands the chart's segments fall in, newest first.
std::vector<LegendEntry> age_legend(const scene::SunburstScene& sn, const NodeArena& tree, int64_t now) {
    using utils::color::AgeBand;
    constexpr const char* kKeys[] = {"legend.age.month", "legend.age.year", "legend.age.three_years",
                                     "legend.age.older", "legend.age.unknown"};
    bool present[std::size(kKeys)] = {};
    for (const scene::Segment& seg : sn.segments) {
        if (seg.node == NO_NODE || seg.node >= tree.size()) continue;
        present[static_cast<size_t>(utils::color::age_band(tree.nodes[seg.node].mtime, now))] = true;
    }
    std::vector<LegendEntry> out;
    for (const AgeBand band : utils::color::AGE_BANDS) {
        const auto i = static_cast<size_t>(band);
        if (present[i]) out.push_back({kKeys[i], {rgb(utils::color::color_for_age(band))}});
    }
    return out;
}

const SunburstCanvasView::SceneDecor& SunburstCanvasView::decor_for(
    const std::shared_ptr<const PaintedScene>& scene) {
    const QFont label_font = scaled_font(font(), m::kLabelScale, QFont::Normal);
    if (decor_.scene == scene && decor_.font == label_font) return decor_;
    const ScannerState& s = ctx_.state();
    const NodeArena* tree = shown_tree(s);
    const scene::SunburstScene& sn = scene->scene;
    const auto name = [&](size_t i) -> std::string_view {
        const uint32_t node = sn.segments[i].node;
        if (!tree || node == NO_NODE || node >= tree->size()) return {};
        return tree->name_of(node);
    };
    decor_.scene = scene;
    decor_.font = label_font;
    decor_.labels = place_segment_labels(
        sn, [&](size_t i) { return QString::fromUtf8(name(i)); }, label_font, m::kLabelRings,
        m::kLabelMinChars, m::kLabelPad);
    if (runs::compare_run::active(s)) {
        decor_.legend = change_legend(s.light);
    } else if (s.color_by_age && tree) {
        decor_.legend = age_legend(sn, *tree, seconds_now());
    } else {
        decor_.legend = kind_legend(sn, name);
    }
    return decor_;
}

void SunburstCanvasView::paint_labels(QPainter& p,
                                      const std::shared_ptr<const PaintedScene>& scene) {
    const scene::SunburstScene& sn = scene->scene;
    if (!(sn.outer_radius > 0)) return;
    const ScannerState& s = ctx_.state();
    const Palette& pal = theme_palette(s.light);
    p.save();

    // Segment names on the inner rings, shown with the chart: while it fades in they fade with
    // it, while it is uncovered from the centre they are uncovered with it.
    {
        const double eased = transition_eased(s.chart_transition_at, s.zoom_in, now());
        p.save();
        if (eased < 1) {
            if (s.zoom_in) {
                p.setOpacity(eased);
            } else {
                const qreal r = eased * (sn.outer_radius + 2.0);
                QPainterPath shown;
                shown.addEllipse(QPointF(sn.center_x, sn.center_y), r, r);
                p.setClipPath(shown);
            }
        }
        const SceneDecor& decor = decor_for(scene);
        paint_segment_labels(p, decor.labels, decor.font);
        p.restore();
    }

    // The chart root's size inside the centre disc: shrunk, then elided, to stay in the hole.
    const qreal disc = std::max(sn.hole_radius - 1.0f, 4.0f);
    const QString total = qs(i18n::bidi_value(utils::format::format_bytes(chart_root_size(s))));
    const QFont size_font =
        centre_text_font(scaled_font(font(), m::kCentreScale, QFont::Bold), total, disc,
                         m::kCentreMinScale / m::kCentreScale, m::kCentreInset);
    const qreal room = centre_text_room(size_font, disc, m::kCentreInset);
    p.setFont(size_font);
    p.setPen(pal.text);
    const QRectF disc_box(sn.center_x - disc, sn.center_y - disc, 2 * disc, 2 * disc);
    p.drawText(disc_box, Qt::AlignCenter,
               QFontMetricsF(size_font).elidedText(total, Qt::ElideRight, room));

    // The hovered item below the chart: its name, then its size and share.
    if (s.hover) {
        const qreal w = std::max<qreal>(width() - 2 * m::kHoverPadX, 0);
        const QFont name_font = scaled_font(font(), 1.0, QFont::Bold);
        const QFontMetricsF nm(name_font);
        const QFont detail_font = scaled_font(font(), 0.875, QFont::Normal);
        // Under the chart, kept inside the canvas when the chart takes nearly all its height.
        const qreal lines = nm.height() + m::kHoverLineGap + QFontMetricsF(detail_font).height();
        const qreal top = std::min<qreal>(sn.center_y + sn.outer_radius + m::kHoverTop,
                                          height() - lines - m::kHoverLineGap);
        p.setFont(name_font);
        p.setPen(pal.text);
        const QRectF name_box(m::kHoverPadX, top, w, nm.height());
        p.drawText(name_box, Qt::AlignHCenter | Qt::AlignTop,
                   nm.elidedText(qs(s.hover->name), Qt::ElideMiddle, w));

        const std::string share = i18n::bidi_value(utils::format::decimal_1(s.hover->fraction * 100.0) + "%");
        p.setFont(detail_font);
        p.setPen(pal.text_muted);
        p.drawText(QRectF(m::kHoverPadX, name_box.bottom() + m::kHoverLineGap, w,
                          QFontMetricsF(detail_font).height()),
                   Qt::AlignHCenter | Qt::AlignTop,
                   qs(i18n::bidi_value(utils::format::format_bytes(s.hover->size)) + "  ·  " + share));
    }
    p.restore();
}

// With KESTROVA_FIRST_PAINT set, the first frame that draws a chart says so on standard error
// with the wall-clock time, once per process: the window benchmark measures launch to first
// chart from it.
void SunburstCanvasView::report_first_chart(const PaintedScene& ps) {
    static const bool wanted = std::getenv("KESTROVA_FIRST_PAINT") != nullptr;
    static bool reported = false;
    if (!wanted || reported || ps.scene.empty()) return;
    reported = true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::fprintf(stderr, "kestrova: first chart at %lld ns\n", static_cast<long long>(ns));
    std::fflush(stderr);
}

void SunburstCanvasView::paint_legend(QPainter& p,
                                      const std::shared_ptr<const PaintedScene>& scene) {
    const ScannerState& s = ctx_.state();
    if (s.color_by_size && !s.color_by_age && !runs::compare_run::active(s)) return;
    const SceneDecor& decor = decor_for(scene);
    const std::vector<LegendEntry>& legend = decor.legend;
    if (legend.empty()) return;
    const Palette& pal = theme_palette(s.light);
    const QFont& f = decor.font;
    const QFontMetricsF fm(f);
    const qreal line = std::max<qreal>(fm.height(), m::kLegendSwatch);
    qreal y = height() - m::kLegendPad - line * legend.size() -
              m::kLegendGap * (legend.size() - 1);
    const bool rtl = i18n::right_to_left();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setFont(f);
    for (const LegendEntry& e : legend) {
        const QString label = qs(i18n::translate(e.key));
        const qreal text_w = fm.horizontalAdvance(label);
        const qreal sw = m::kLegendSwatch;
        // Mirrored with the page: the legend sits in the leading corner either way.
        const qreal swatch_x = rtl ? width() - m::kLegendPad - sw : m::kLegendPad;
        const qreal text_x = rtl ? swatch_x - m::kLegendGap - text_w : swatch_x + sw + m::kLegendGap;
        const QRectF box(swatch_x, y + (line - sw) / 2, sw, sw);
        const qreal band = sw / e.swatch.size();
        for (size_t i = 0; i < e.swatch.size(); ++i) {
            p.fillRect(QRectF(box.left() + band * i, box.top(), band, sw), e.swatch[i]);
        }
        p.setPen(pal.text_muted);
        p.drawText(QRectF(text_x, y, text_w + 1, line), Qt::AlignVCenter | Qt::AlignLeft, label);
        y += line + m::kLegendGap;
    }
    p.restore();
}

SunburstCanvasView::ProgressPlace SunburstCanvasView::progress_place() const {
    const ScannerState& s = ctx_.state();
    ProgressPlace pl;
    pl.header_h = QFontMetricsF(scaled_font(font(), 1.125, QFont::Bold)).height();
    pl.title_h = QFontMetricsF(font()).height();
    pl.item_h = QFontMetricsF(scaled_font(font(), 0.875, QFont::Normal)).height();
    // The entries line only for a local walk, whose Cancel buttons sit below the bar.
    const bool local = scan_cancellable(s);
    if (local) pl.detail_h = pl.item_h + m::kDetailGap;
    const qreal buttons = local ? m::kButtonsGap + cancel_->sizeHint().height() : 0;
    const qreal total = m::kSpinner + m::kSpinnerGap + pl.header_h + pl.detail_h + m::kHeaderGap +
                        pl.title_h + m::kTitleGap + pl.item_h + m::kItemGap + m::kProgressBarHeight +
                        buttons;
    pl.column =
        std::max<qreal>(std::min<qreal>(m::kColumnMax, width() - m::kColumnInset), m::kColumnMin);
    pl.left = (width() - pl.column) / 2;
    pl.top = std::max<qreal>((height() - total) / 2, m::kProgressTopMin);
    pl.bar_top = pl.top + m::kSpinner + m::kSpinnerGap + pl.header_h + pl.detail_h + m::kHeaderGap +
                 pl.title_h + m::kTitleGap + pl.item_h + m::kItemGap;
    return pl;
}

void SunburstCanvasView::paint_progress(QPainter& p) {
    const ScannerState& s = ctx_.state();
    const Palette& pal = theme_palette(s.light);
    const ProgressTexts t = progress_texts(s);
    const double seconds = seconds_since_first_frame();
    const double pulse = std::fmod(seconds / PULSE_PERIOD_S, 1.0);

    const QFont header_font = scaled_font(font(), 1.125, QFont::Bold);
    const QFont title_font = font();
    const QFont item_font = scaled_font(font(), 0.875, QFont::Normal);
    const QFontMetricsF item_metrics(item_font);
    const ProgressPlace pl = progress_place();
    const qreal header_h = pl.header_h, title_h = pl.title_h, item_h = pl.item_h;
    constexpr qreal spinner = m::kSpinner;
    constexpr qreal bar_h = m::kProgressBarHeight;
    const qreal col_w = pl.column;
    const qreal left = pl.left;
    qreal y = pl.top;

    p.save();
    paint_spinner(p, QRectF((width() - spinner) / 2, y, spinner, spinner), seconds);
    y += spinner + m::kSpinnerGap;
    p.setFont(header_font);
    p.setPen(pal.text);
    p.drawText(QRectF(0, y, width(), header_h), Qt::AlignHCenter | Qt::AlignTop, qs(t.header));
    y += header_h;
    if (pl.detail_h > 0) {
        p.setFont(item_font);
        p.setPen(pal.text_muted);
        p.drawText(QRectF(0, y + m::kDetailGap, width(), item_h), Qt::AlignHCenter | Qt::AlignTop,
                   qs(t.detail));
        y += pl.detail_h;
    }
    y += m::kHeaderGap;
    p.setFont(title_font);
    p.setPen(pal.text_muted);
    p.drawText(QRectF(0, y, width(), title_h), Qt::AlignHCenter | Qt::AlignTop, qs(t.title));
    y += title_h + m::kTitleGap;
    QString item = qs(t.item);
    item.replace(QLatin1Char('\n'), QLatin1Char(' '));
    p.setFont(item_font);
    p.setPen(pal.text_faint);
    p.drawText(QRectF(left, y, col_w, item_h), Qt::AlignHCenter | Qt::AlignTop,
               item_metrics.elidedText(item, Qt::ElideMiddle, col_w));
    y += item_h + m::kItemGap;
    render_progress_bar_pulsed(p, QRectF(left, y, col_w, bar_h), t.fraction, pulse);
    p.restore();
}

}  // namespace kestrova::app::ui::sunburst
