// The chart as assistive technologies read it. The canvas is a named, focusable chart whose
// children are the segments it shows (depth-first, as the scene lists them): each is named
// after its entry, described by its size and its share of the chart's folder, placed at its
// bounding box, selected when its entry is the selection, focused when it is also under the
// keyboard cursor of the focused chart, and pressed as a click presses it (a folder is entered,
// a file selected). The widgets shown over the chart (the deletion notices) follow them.
//
// The interfaces read the canvas and its state on every call; they keep only the segment
// interfaces of the scene last announced, which a new scene replaces.
#pragma once

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/common/accessible.h"
#include "app/ui/chart/chart_paint.h"

namespace kestrova::app::ui::sunburst {

class SunburstCanvasView;

// Installs, once per process, the factory that gives every chart canvas its interface.
void install_chart_accessibility();

// Tells assistive technologies what changed on canvas since the last call: a new set of
// segments, the chart's description, the segment under the keyboard cursor while the chart has
// the focus. Nothing while no assistive technology listens.
void notify_chart_changed(SunburstCanvasView& canvas);

class ChartAccessible final : public QAccessibleWidget {
  public:
    explicit ChartAccessible(SunburstCanvasView* canvas);
    ~ChartAccessible() override;

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // The segments shown now: none while a scan runs or no tree is shown.
    std::shared_ptr<const PaintedScene> shown_scene() const;
    // The segment of the selected entry, if the chart shows it.
    std::optional<size_t> selected_segment() const;
    // Sends the events for what changed since the last call (see notify_chart_changed).
    void sync();

  private:
    SunburstCanvasView* canvas() const;
    // The widgets shown over the chart (the deletion notices), after the segments.
    std::vector<QWidget*> overlays() const;
    // Drops the segment interfaces of an older scene.
    void adopt(const std::shared_ptr<const PaintedScene>& scene) const;

    mutable std::shared_ptr<const PaintedScene> scene_;
    mutable std::vector<QAccessible::Id> children_;  // 0: not made yet
    std::optional<size_t> announced_focus_;
    QString announced_description_;
};

class SegmentAccessible final : public PaintedItemAccessible {
  public:
    SegmentAccessible(SunburstCanvasView* canvas, std::shared_ptr<const PaintedScene> scene,
                      size_t index);

    bool isValid() const override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString& name) override;

    size_t index() const { return index_; }

  private:
    const kestrova::sunburst::scene::Segment* segment() const;

    QPointer<SunburstCanvasView> canvas_;
    std::shared_ptr<const PaintedScene> scene_;
    size_t index_;
};

}  // namespace kestrova::app::ui::sunburst
