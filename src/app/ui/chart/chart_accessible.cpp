/*
 * Presents the chart to Qt's accessibility layer as a tree: one interface for the canvas, one
 * child per segment of the painted scene, then the widgets lying over the canvas. Queries fetch
 * the current layout through shown_scene, which adopts it and discards segment interfaces made for
 * another scene; child then makes new ones on demand. Notifications go the other way:
 * notify_chart_changed calls sync, which compares the chart with what it last announced and sends
 * events for the differences. Both directions share one cached scene and id list, so even a const
 * query can replace the segment interfaces.
 */
#include "app/ui/chart/chart_accessible.h"

#include <QAccessible>
#include <QWidget>
#include <QWindow>

#include "app/ui/chart/canvas_view.h"
#include "app/ui/common/accessible.h"
#include "core/i18n/catalog.h"
#include "core/utils/format.h"
#include "core/utils/paths.h"
#include "core/utils/utf8.h"

namespace kestrova::app::ui::sunburst {

namespace scene = kestrova::sunburst::scene;
using models::node::NodeArena;
using models::state::ScannerState;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The tree whose node ids the scene's segments hold: the opened Other tree, else the main one.
const NodeArena* shown_tree(const ScannerState& s) {
    return s.other_arena ? s.other_arena.get() : s.arena.get();
}

// The node of the chart's folder in the shown tree.
std::optional<uint32_t> chart_root(const ScannerState& s) {
    const NodeArena* tree = shown_tree(s);
    if (!tree || tree->empty()) return std::nullopt;
    // current_path is looked up only in the main tree, so it is ignored while the Other tree is
    // open. A path the main tree does not hold falls back to that tree's root.
    if (!s.other_arena && s.current_path) {
        if (const std::optional<uint32_t> found = tree->find(*s.current_path)) return found;
    }
    return tree->root;
}

// The node of the selected entry in the shown tree.
std::optional<uint32_t> selected_node(const ScannerState& s) {
    const NodeArena* tree = shown_tree(s);
    if (!tree || !s.selected_path) return std::nullopt;
    return tree->locate(*s.selected_path);
}

QString segment_name(const ScannerState& s, const scene::Segment& seg) {
    const NodeArena* tree = shown_tree(s);
    // Segments without a node, and ids past the end of the shown tree, take the Other name, so
    // name_of is asked only for ids within the tree's range.
    if (seg.node == scene::NO_NODE || !tree || seg.node >= tree->size()) {
        return qs(i18n::translate("a11y.other"));
    }
    return qs(utils::to_utf8_lossy(tree->name_of(seg.node)));
}

// Qt asks its factories by class name, starting at the object's own class and going up through its
// bases. The match on key is what makes the static_cast valid; null passes the request on to the
// other factories.
QAccessibleInterface* make_chart_interface(const QString& key, QObject* object) {
    if (key != QLatin1String(SunburstCanvasView::staticMetaObject.className())) return nullptr;
    return new ChartAccessible(static_cast<SunburstCanvasView*>(object));
}

}  // namespace

void install_chart_accessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(make_chart_interface);
        return true;
    }();
    (void)installed;
}

void notify_chart_changed(SunburstCanvasView& canvas) {
    // Leaving before the query matters: queryAccessibleInterface would otherwise create an
    // interface for the canvas while nobody listens.
    if (!accessibility_listening()) return;
    // Qt caches the interface after the first query, which is how sync still has the values it
    // announced last time.
    auto* iface = dynamic_cast<ChartAccessible*>(QAccessible::queryAccessibleInterface(&canvas));
    if (iface) iface->sync();
}

// ---- The chart ------------------------------------------------------------------------------

ChartAccessible::ChartAccessible(SunburstCanvasView* canvas)
    : QAccessibleWidget(canvas, QAccessible::Chart) {}

// The segment interfaces are registered with Qt's cache, which does not tie them to this chart, so
// they have to be deleted by id or they would outlive it.
ChartAccessible::~ChartAccessible() {
    for (QAccessible::Id id : children_) {
        if (id) QAccessible::deleteAccessibleInterface(id);
    }
}

SunburstCanvasView* ChartAccessible::canvas() const {
    return static_cast<SunburstCanvasView*>(widget());
}

std::shared_ptr<const PaintedScene> ChartAccessible::shown_scene() const {
    SunburstCanvasView* c = canvas();
    if (c->ctx_.state().scanning) return nullptr;
    std::shared_ptr<const PaintedScene> sc = c->layout();
    // A canvas too small to draw in has nothing to show.
    if (sc && !(sc->scene.outer_radius > 0)) return nullptr;
    // Runs before the scene is handed out, so that children_ has one slot for each of its
    // segments. It may delete interfaces that earlier calls to child returned, so those pointers
    // must not be kept across a query.
    adopt(sc);
    return sc;
}

void ChartAccessible::adopt(const std::shared_ptr<const PaintedScene>& sc) const {
    // Scenes are compared by pointer, not by content: the same object keeps its interfaces, and a
    // rebuilt scene with equal segments still replaces them all.
    if (sc == scene_) return;
    // The ids are this chart's only handle on the registered interfaces, so they are deleted
    // before the list is overwritten. Each interface also shares ownership of its scene and would
    // keep the old one in memory.
    for (QAccessible::Id id : children_) {
        if (id) QAccessible::deleteAccessibleInterface(id);
    }
    scene_ = sc;
    children_.assign(sc ? sc->scene.segments.size() : 0, 0);
}

QString ChartAccessible::text(QAccessible::Text t) const {
    const ScannerState& s = canvas()->ctx_.state();
    if (t == QAccessible::Name) return qs(i18n::translate("a11y.chart"));
    if (t != QAccessible::Description) return QAccessibleWidget::text(t);
    if (s.scanning) {
        const ProgressTexts p = progress_texts(s);
        return qs(p.title + " " + p.header);
    }
    const std::optional<uint32_t> root = chart_root(s);
    if (!root) return qs(i18n::translate("scan.no_data"));
    // chart_root finds a node only when a tree is shown, so the pointer is not null here.
    const NodeArena& tree = *shown_tree(s);
    std::string folder;
    if (s.other_arena) {
        folder = i18n::translate("a11y.other");
    } else {
        // name is a view, so path stays a named local until folder has been built from it. When
        // the path has no last part, the whole path is shown instead.
        const std::string path = tree.path_of(*root);
        const std::optional<std::string_view> name = utils::file_name(path);
        folder = name ? utils::to_utf8_lossy(*name) : utils::display_path(path);
    }
    return qs(i18n::translate(
        "a11y.chart_folder",
        {{"folder", folder}, {"size", utils::format::format_bytes(tree.nodes[*root].size)}}));
}

QAccessible::State ChartAccessible::state() const {
    QAccessible::State st = QAccessibleWidget::state();
    // Set whatever the base class derives from the widget's focus policy.
    st.focusable = true;
    return st;
}

// child and indexOfChild both number the overlays by their position in this list, so the order and
// the filter must stay in this one place.
std::vector<QWidget*> ChartAccessible::overlays() const {
    std::vector<QWidget*> out;
    for (QObject* o : canvas()->children()) {
        // The drag grip follows the pointer: the segment under it is what it stands for.
        if (!o->isWidgetType() || o->objectName() == QLatin1String("drag-affordance")) continue;
        auto* w = static_cast<QWidget*>(o);
        // isHidden concerns the widget itself, so an overlay still counts while only an ancestor
        // is not showing.
        if (!w->isHidden()) out.push_back(w);
    }
    return out;
}

int ChartAccessible::childCount() const {
    const std::shared_ptr<const PaintedScene> sc = shown_scene();
    return (sc ? static_cast<int>(sc->scene.segments.size()) : 0) +
           static_cast<int>(overlays().size());
}

QAccessibleInterface* ChartAccessible::child(int index) const {
    // Asked for first because it may resize children_, on which the index arithmetic below
    // depends.
    const std::shared_ptr<const PaintedScene> sc = shown_scene();
    if (index < 0) return nullptr;
    // Segments come first, overlays after them. With 100 segments and 2 overlays, index 99 is the
    // last segment, 100 is the first overlay and 102 gives null.
    if (static_cast<size_t>(index) >= children_.size()) {
        const std::vector<QWidget*> over = overlays();
        const size_t i = static_cast<size_t>(index) - children_.size();
        return i < over.size() ? QAccessible::queryAccessibleInterface(over[i]) : nullptr;
    }
    QAccessible::Id& id = children_[static_cast<size_t>(index)];
    // Made at the first request and registered, so that later calls return the same interface
    // through its id until another scene is adopted.
    if (!id) {
        id = QAccessible::registerAccessibleInterface(
            new SegmentAccessible(canvas(), sc, static_cast<size_t>(index)));
    }
    return QAccessible::accessibleInterface(id);
}

// Works on children_ as it stands, without asking for the shown scene: adopting another one here
// would delete the very interface being looked up. A null child gives -1.
int ChartAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* seg = dynamic_cast<const SegmentAccessible*>(child);
    if (!seg) {
        const std::vector<QWidget*> over = overlays();
        for (size_t i = 0; child && i < over.size(); ++i) {
            if (child->object() == over[i]) return static_cast<int>(children_.size() + i);
        }
        return -1;
    }
    const size_t i = seg->index();
    if (i >= children_.size() || !children_[i]) return -1;
    // The index alone proves nothing, as an interface from another scene can carry the same
    // number; only the one registered in that slot counts.
    return QAccessible::accessibleInterface(children_[i]) == child ? static_cast<int>(i) : -1;
}

QAccessibleInterface* ChartAccessible::childAt(int x, int y) const {
    const std::shared_ptr<const PaintedScene> sc = shown_scene();
    if (!sc) return nullptr;
    // Qt passes screen coordinates, while the hit test works in those of the canvas.
    const QPoint local = canvas()->mapFromGlobal(QPoint(x, y));
    const std::optional<scene::SegmentHit> hit = scene::hit_test_scene(
        sc->scene, static_cast<float>(local.x()), static_cast<float>(local.y()));
    if (!hit) return nullptr;
    const std::vector<scene::Segment>& segs = sc->scene.segments;
    for (size_t i = 0; i < segs.size(); ++i) {
        const scene::Segment& g = segs[i];
        // The hit carries no index, so the segment is found again by its fields. The node alone
        // would not do, because segments without an entry share NO_NODE.
        if (g.node == hit->node && g.depth == hit->depth && g.other_parent == hit->other_parent &&
            g.size == hit->size) {
            return child(static_cast<int>(i));
        }
    }
    return nullptr;
}

// Gives the first segment holding the selected node. A selected entry need not have a segment in
// the scene, and callers then get nothing.
std::optional<size_t> ChartAccessible::selected_segment() const {
    const std::shared_ptr<const PaintedScene> sc = shown_scene();
    const std::optional<uint32_t> node = selected_node(canvas()->ctx_.state());
    if (!sc || !node) return std::nullopt;
    const std::vector<scene::Segment>& segs = sc->scene.segments;
    for (size_t i = 0; i < segs.size(); ++i) {
        if (segs[i].node == *node) return i;
    }
    return std::nullopt;
}

QAccessibleInterface* ChartAccessible::focusChild() const {
    if (!canvas()->hasFocus()) return nullptr;
    const std::optional<size_t> i = selected_segment();
    return i ? child(static_cast<int>(*i)) : nullptr;
}

void ChartAccessible::sync() {
    SunburstCanvasView* c = canvas();
    // Copied before shown_scene is called, since that call may overwrite scene_.
    const std::shared_ptr<const PaintedScene> before = scene_;
    const std::shared_ptr<const PaintedScene> now = shown_scene();
    if (now != before) {
        // An index of the old scene means nothing in the new one, so the focus is announced again
        // even if the number happens to be the same.
        announced_focus_.reset();
        QAccessibleEvent reorder(c, QAccessible::ObjectReorder);
        tell(reorder);
    }
    const QString description = text(QAccessible::Description);
    // During a scan the description is the progress text, so this event follows the progress
    // whenever its wording changes.
    if (description != announced_description_) {
        announced_description_ = description;
        QAccessibleEvent changed(c, QAccessible::DescriptionChanged);
        tell(changed);
    }
    // The keyboard cursor moves the selection; on the focused chart its segment is the focus.
    const std::optional<size_t> focus = c->hasFocus() ? selected_segment() : std::nullopt;
    if (focus != announced_focus_) {
        // Losing the focus is recorded without an event; coming back to the same segment later
        // then counts as a change and is announced.
        announced_focus_ = focus;
        if (focus) {
            if (QAccessibleInterface* seg = child(static_cast<int>(*focus))) {
                QAccessibleEvent moved(seg, QAccessible::Focus);
                tell(moved);
            }
        }
    }
}

// ---- One segment ----------------------------------------------------------------------------

SegmentAccessible::SegmentAccessible(SunburstCanvasView* canvas,
                                     std::shared_ptr<const PaintedScene> scene, size_t index)
    : canvas_(canvas), scene_(std::move(scene)), index_(index) {}

// The common guard of the methods below. canvas_ turns null when the canvas is destroyed, and the
// returned pointer stays valid as long as this interface, which shares ownership of the scene.
const scene::Segment* SegmentAccessible::segment() const {
    if (!canvas_ || !scene_ || index_ >= scene_->scene.segments.size()) return nullptr;
    return &scene_->scene.segments[index_];
}

bool SegmentAccessible::isValid() const { return segment() != nullptr; }

QWindow* SegmentAccessible::window() const {
    // The canvas need not have a native window of its own, so the handle comes from its top-level
    // widget.
    return canvas_ ? canvas_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* SegmentAccessible::parent() const {
    return canvas_ ? QAccessible::queryAccessibleInterface(canvas_.data()) : nullptr;
}

QString SegmentAccessible::text(QAccessible::Text t) const {
    const scene::Segment* seg = segment();
    if (!seg) return {};
    const ScannerState& s = canvas_->ctx_.state();
    switch (t) {
        case QAccessible::Name:
            return segment_name(s, *seg);
        case QAccessible::Description:
            // The share is held as a fraction of 1: 0.256 reaches the formatter as 25.6.
            return qs(i18n::translate(
                "a11y.segment",
                {{"size", utils::format::format_bytes(seg->size)},
                 {"share", utils::format::decimal_1(seg->fraction * 100.0) + "%"}}));
        default:
            return {};
    }
}

QRect SegmentAccessible::rect() const {
    const scene::Segment* seg = segment();
    if (!seg) return {};
    // The painted segments run parallel to the scene's, so the bounds check in segment() covers
    // this index too.
    const PaintedSegment& painted = scene_->segments[index_];
    const QRectF box = painted.polygon.isEmpty() ? painted.fill_path.boundingRect()
                                                 : painted.polygon.boundingRect();
    // Rounds outwards so that the whole shape stays inside: an extent from 10.4 to 20.2 becomes 10
    // to 21.
    const QRect local = box.toAlignedRect();
    return QRect(canvas_->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State SegmentAccessible::state() const {
    QAccessible::State st;
    const scene::Segment* seg = segment();
    if (!seg) {
        st.invalid = true;
        return st;
    }
    st.focusable = true;
    st.selectable = true;
    st.invisible = !canvas_->isVisible();
    // From this segment's own scene: asking the chart could replace its segments, this one too.
    st.selected = seg->node != scene::NO_NODE && selected_node(canvas_->ctx_.state()) == seg->node;
    // The same two conditions as in focusChild, so that the segment and the chart agree on where
    // the focus is.
    st.focused = st.selected && canvas_->hasFocus();
    return st;
}

QStringList SegmentAccessible::actionNames() const {
    return {QAccessibleActionInterface::pressAction()};
}

void SegmentAccessible::doAction(const QString& name) {
    const scene::Segment* seg = segment();
    if (!seg || name != QAccessibleActionInterface::pressAction()) return;
    // Copied by value, because this interface may be gone when the queued call runs.
    const scene::SegmentHit hit{seg->size,     seg->node,  seg->other_parent,
                                seg->fraction, seg->depth, seg->is_dir};
    // Later, from the event loop: the new scene the press brings replaces this interface.
    QMetaObject::invokeMethod(
        canvas_.data(),
        [canvas = canvas_, hit] {
            // Checked when the call runs, not when it is queued, as the chart may have stopped
            // being interactive in between.
            if (canvas && canvas->chart_interactive()) canvas->act_on(hit, 1);
        },
        Qt::QueuedConnection);
}

}  // namespace kestrova::app::ui::sunburst
