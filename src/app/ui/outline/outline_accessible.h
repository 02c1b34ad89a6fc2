// The folder outline as assistive technologies read it: a tree whose items are its lines, in
// order (the "Back" line first while it is shown, as a button). Each item is named after its
// entry (or "129 more…" for a fold line), described by its size, expandable when it is a folder
// with entries and then expanded or collapsed, selected when its entry is the selection, and
// focused when the keyboard cursor is on it in the focused outline. Its actions are those of
// the keys: press (Enter), toggle (Right or Left on a folder), the menu (the menu key), focus
// (the cursor goes there). The line menu's items are menu items that press.
//
// The interfaces keep only the line interfaces of the lines last announced, which new lines
// replace.
#pragma once

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QPointer>
#include <vector>

#include "app/ui/common/accessible.h"
#include "app/ui/outline/folder_tree.h"

namespace kestrova::app::ui::folder_tree {

// Installs, once per process, the factory that gives the outline its interface.
void install_outline_accessibility();

// Tells assistive technologies what changed in the outline since the last call: new lines,
// the line under the keyboard cursor while the outline has the focus. Nothing while no
// assistive technology listens.
void notify_outline_changed(FolderListView& view);

class OutlineAccessible final : public QAccessibleWidget {
  public:
    explicit OutlineAccessible(FolderListView* view);
    ~OutlineAccessible() override;

    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // Sends the events for what changed since the last call (see notify_outline_changed).
    void sync();

  private:
    FolderListView* view() const;
    // 1 while the Back line is shown: it comes before the lines.
    int lines_from() const;
    // Drops the line interfaces when the lines are no longer those they were made for.
    void adopt() const;
    QAccessibleInterface* line(size_t i) const;

    mutable std::vector<FolderRow> rows_;
    mutable std::vector<QAccessible::Id> lines_;  // 0: not made yet
    std::optional<size_t> announced_cursor_;
};

class LineAccessible final : public PaintedItemAccessible {
  public:
    LineAccessible(FolderListView* view, size_t index, FolderRow row);

    bool isValid() const override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString& name) override;

    size_t index() const { return index_; }

  private:
    QPointer<FolderListView> view_;
    size_t index_;
    FolderRow row_;  // what the line showed when this interface was made
};

}  // namespace kestrova::app::ui::folder_tree
