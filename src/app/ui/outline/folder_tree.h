// The folder outline of the sidebar: the contents of the folder at the centre of the chart,
// largest first, as an expandable outline. Folders open in place with an arrow, small entries
// fold into one "%{n} more…" line per folder, entries added or removed by live changes are
// marked, and every entry can be clicked (the chart moves there), dragged onto the reclaim
// queue or opened in a small context menu (preview, queue, reveal).
//
// The view keeps only its expansion sets and its menu; everything else it shows and changes
// lives in ScannerState.
//
// The outline (this folder) sits in the main page's sidebar. It meets the chart only through
// the state (both show the current folder), the queue through path drags
// (common/drag_path.h), and opens image previews (preview/).
#pragma once

#include <QtGlobal>

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/app_context.h"
#include "core/compare/compare.h"
#include "core/models/node.h"

class QScrollArea;
class QVBoxLayout;

namespace kestrova::app::ui::folder_tree {

// Entries of one folder listed before the rest fold, and the same for a folder in show_all.
inline constexpr size_t LIST_LIMIT = 30;
inline constexpr size_t SHOW_ALL_LIMIT = 500;

// One line of the list: an entry of the tree, or the fold line of a folder's small entries.
struct FolderRow {
    std::string name;                     // lossy UTF-8 name, or "%{n} more…" for a fold line
    std::optional<std::string> path;      // none for a fold line
    std::optional<uint32_t> node;         // none for a fold line
    std::optional<uint32_t> more_parent;  // fold line: the folder whose entries it folds
    unsigned depth = 0;                   // 0 for the entries of the list's root
    uint64_t size = 0;                    // fold line: the sum of the folded sizes
    bool has_children = false;            // a folder, not removed, with at least one child
    bool is_more = false;
    bool expanded = false;
    bool is_dir = false;
    bool removed = false;
    bool added = false;
    // In the comparison mode: how the entry changed since the earlier scan, and by how much.
    std::optional<compare::Change> change;
    int64_t change_bytes = 0;

    friend bool operator==(const FolderRow&, const FolderRow&) = default;
};

// The comparison the lines tell the changes of (ScannerState::comparison, for the tree
// listed), and whether entries are listed by their change instead of their size: the largest
// change first, growth or shrinking alike, a new entry by its size.
struct RowChanges {
    const compare::Comparison& result;
    const models::node::NodeArena& old_tree;
    bool by_change = false;
};

// A line's change as the outline shows it: "+1.2 GB", "−300.0 MB" (a true minus sign), "new",
// or nothing for an unchanged entry.
std::string change_text(const FolderRow& row);

using NodeSet = std::unordered_set<uint32_t>;

// Appends to rows the lines for the entries of node, largest first (ties keep child-list
// order), and right after each open folder, at any depth, the lines of its entries. Removed and
// added entries are always listed; the others while fewer than LIST_LIMIT entries
// (SHOW_ALL_LIMIT in show_all) are listed and, outside show_all, only when they hold at least
// 1/100 of node's size. The rest fold into one line after the entries.
// With changes, each line carries its entry's change and the entries may be ordered by it.
void collect_tree_rows(const models::node::NodeArena& tree, uint32_t node, unsigned depth,
                       const NodeSet& expanded, const NodeSet& show_all,
                       std::vector<FolderRow>& rows, const RowChanges* changes = nullptr);

// Whether path names a file the preview window can show, by its extension (case-insensitive:
// jpg, jpeg, png, gif, bmp, webp, tiff). A name whose only "." is its first character has no
// extension; an extension that is not valid UTF-8 is none.
bool is_image_ext(std::string_view path);

// Where a folded line ("129 more…" and the folded size) is drawn in a line row_width wide, at
// outline depth depth, for a text text_width wide and a size size_width wide: the text's left
// edge, and whether the size is shown. The text is never cut: the size is left out first,
// then the indent gives way.
struct MoreLine {
    qreal x = 0;
    bool with_size = true;
};
MoreLine more_line_layout(qreal row_width, unsigned depth, qreal text_width, qreal size_width);

// The entry whose context menu is open, and where (window coordinates of the pointer).
struct MenuTarget {
    std::string path;
    uint64_t size = 0;
    QPoint anchor;
};

class RowWidget;
class BackLine;
class MenuLayer;

class FolderListView final : public QWidget {
    Q_OBJECT
  public:
    explicit FolderListView(AppContext& ctx, QWidget* parent = nullptr);
    ~FolderListView() override;

    // Rebuilds the list from the state (runs on every redraw of the context). Cheap when
    // nothing the list shows has changed.
    void sync();

    // The lines shown now, in order; line i is the child named "fr-i" or "agg-i".
    const std::vector<FolderRow>& rows() const { return rows_; }
    const std::optional<MenuTarget>& menu_target() const { return menu_target_; }

    // What "Reveal" and "Preview" do with the target path; replaceable by tests.
    std::function<void(const std::string&)> reveal;
    std::function<void(const std::string&)> preview;
    // The files of the shown tree are on this machine (it was not read from a file).
    bool files_here() const { return !ctx_.state().snapshot_source; }

    // The keyboard cursor: the line that Up and Down reach, or none.
    std::optional<size_t> cursor() const { return cursor_; }
    // The outline's keys, from the list itself or from the chart that shares its cursor; true
    // when taken. Up and Down move the cursor (the line's entry becomes the selection), Right
    // opens a folder in place or steps into it, Left closes it or steps to its parent, Enter
    // does what a click on the line does, the menu key and Shift+F10 open the line's menu.
    bool handle_key(QKeyEvent* e);
    // Closes the line's context menu.
    void close_menu();

  protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

  private:
    friend class RowWidget;
    friend class BackLine;
    friend class MenuLayer;
    // The accessible interfaces read the lines and act on them as the keys do.
    friend class OutlineAccessible;
    friend class LineAccessible;
    QWidget* back_widget() const;
    QWidget* line_widget(size_t i) const;  // null past the lines shown

    // Row actions; i indexes rows_ as last shown.
    void toggle_expanded(size_t i);
    void show_all_of(size_t i);
    void open_row(size_t i);
    void open_menu(size_t i, QPoint window_pos);
    void go_back();
    void queue_target();
    void sync_menu();
    // Puts the cursor on line i and selects its entry.
    void move_cursor(size_t i);
    // A press on line i: the cursor goes there and the list takes the keyboard.
    void clicked_line(size_t i);
    // The line of the selected entry, else the first line.
    size_t selection_line() const;
    void show_cursor();

    AppContext& ctx_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* content_layout_ = nullptr;
    BackLine* back_ = nullptr;
    std::vector<RowWidget*> pool_;  // never shrinks: a row may be the source of a running drag
    std::vector<FolderRow> rows_;
    bool shown_light_ = false;
    bool synced_once_ = false;

    NodeSet expanded_;
    NodeSet show_all_;
    std::weak_ptr<const models::node::NodeArena> last_tree_;
    std::optional<MenuTarget> menu_target_;
    // The cursor's line, and what it shows (a node, or the folder of a fold line), so that
    // the cursor stays on it when the lines are rebuilt.
    std::optional<size_t> cursor_;
    std::optional<std::pair<bool, uint32_t>> cursor_key_;
    // The cursor's line is drawn while the list has the focus, and after keys moved it (from
    // the chart too) until the selection goes elsewhere.
    bool cursor_marked_ = false;
    // The line of a fold line the cursor was on when it was unfolded: the first of the
    // entries it lists takes that line, and the cursor stays there.
    std::optional<size_t> unfolded_at_;
    QPointer<QWidget> menu_layer_;  // a child of the window, above everything else
};

}  // namespace kestrova::app::ui::folder_tree
