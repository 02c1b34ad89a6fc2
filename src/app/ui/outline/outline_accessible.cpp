/*
 * Answers assistive technologies from the view's own rows and cursor. A factory gives Qt an
 * interface for the view, and that interface keeps a copy of the rows it last saw, with line
 * interfaces made on request. Lookups of lines compare the copy with the view first, so that a
 * rebuilt list drops the old line interfaces before new ones are handed out. Change notices
 * compare rows and cursor with what was last announced. Actions on a line are queued to the event
 * loop and checked again there before they reach the view.
 */
#include "app/ui/outline/outline_accessible.h"

#include <QAccessible>
#include <QWidget>
#include <QWindow>

#include "app/ui/common/accessible.h"
#include "core/i18n/catalog.h"
#include "core/utils/format.h"

namespace kestrova::app::ui::folder_tree {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Qt offers class names to the installed factories; null for a foreign name leaves that object to
// others. The name check is what makes the static_cast valid.
QAccessibleInterface* make_outline_interface(const QString& key, QObject* object) {
    if (key != QLatin1String(FolderListView::staticMetaObject.className())) return nullptr;
    return new OutlineAccessible(static_cast<FolderListView*>(object));
}

}  // namespace

void install_outline_accessibility() {
    // The initialiser of a function-local static runs once, so further calls install nothing.
    static const bool installed = [] {
        QAccessible::installFactory(make_outline_interface);
        return true;
    }();
    (void)installed;
}

// The listening check comes first because the query would otherwise create an interface nobody
// reads. The cast gives null when the view has some other interface.
void notify_outline_changed(FolderListView& view) {
    if (!accessibility_listening()) return;
    auto* iface = dynamic_cast<OutlineAccessible*>(QAccessible::queryAccessibleInterface(&view));
    if (iface) iface->sync();
}

// ---- The outline ----------------------------------------------------------------------------

OutlineAccessible::OutlineAccessible(FolderListView* view)
    : QAccessibleWidget(view, QAccessible::Tree) {}

// The line interfaces are registered with Qt's cache, which owns them, so they are released by id.
// An id of 0 was never registered.
OutlineAccessible::~OutlineAccessible() {
    for (QAccessible::Id id : lines_) {
        if (id) QAccessible::deleteAccessibleInterface(id);
    }
}

FolderListView* OutlineAccessible::view() const { return static_cast<FolderListView*>(widget()); }

QString OutlineAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) return qs(i18n::translate("a11y.outline"));
    return QAccessibleWidget::text(t);
}

int OutlineAccessible::lines_from() const { return view()->back_widget()->isHidden() ? 0 : 1; }

// Const because the queries call it, hence the mutable members. Rows are compared by value: one
// changed size among five lines drops all five interfaces, and pointers to them obtained earlier
// must not be used afterwards.
void OutlineAccessible::adopt() const {
    const std::vector<FolderRow>& rows = view()->rows();
    if (rows == rows_ && lines_.size() == rows.size()) return;
    for (QAccessible::Id id : lines_) {
        if (id) QAccessible::deleteAccessibleInterface(id);
    }
    rows_ = rows;
    lines_.assign(rows.size(), 0);
}

int OutlineAccessible::childCount() const {
    adopt();
    return lines_from() + static_cast<int>(rows_.size());
}

// Makes the interface at its first request and then returns the same one until adopt() drops it.
// The caller does not own the result.
QAccessibleInterface* OutlineAccessible::line(size_t i) const {
    adopt();
    if (i >= lines_.size()) return nullptr;
    if (!lines_[i]) {
        lines_[i] =
            QAccessible::registerAccessibleInterface(new LineAccessible(view(), i, rows_[i]));
    }
    return QAccessible::accessibleInterface(lines_[i]);
}

QAccessibleInterface* OutlineAccessible::child(int index) const {
    if (index < 0) return nullptr;
    const int from = lines_from();
    if (index < from) return QAccessible::queryAccessibleInterface(view()->back_widget());
    return line(static_cast<size_t>(index - from));
}

int OutlineAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (!child) return -1;
    if (child->object() && child->object() == view()->back_widget()) return lines_from() ? 0 : -1;
    const auto* l = dynamic_cast<const LineAccessible*>(child);
    if (!l) return -1;
    adopt();
    const size_t i = l->index();
    // An index alone proves nothing: the interface must be the very one registered for that line
    // now, or it belongs to an earlier set of rows.
    if (i >= lines_.size() || !lines_[i] || QAccessible::accessibleInterface(lines_[i]) != child) {
        return -1;
    }
    return lines_from() + static_cast<int>(i);
}

// Takes screen coordinates. A line without a widget has an empty rectangle, which contains no
// point, and is passed over.
QAccessibleInterface* OutlineAccessible::childAt(int x, int y) const {
    const int n = childCount();
    for (int i = 0; i < n; ++i) {
        QAccessibleInterface* c = child(i);
        if (c && c->rect().contains(x, y)) return c;
    }
    return nullptr;
}

QAccessibleInterface* OutlineAccessible::focusChild() const {
    FolderListView* v = view();
    if (!v->hasFocus() || !v->cursor()) return nullptr;
    return line(*v->cursor());
}

void OutlineAccessible::sync() {
    FolderListView* v = view();
    const bool fresh = !(v->rows() == rows_ && lines_.size() == rows_.size());
    if (fresh) {
        adopt();
        announced_cursor_.reset();
        QAccessibleEvent reorder(v, QAccessible::ObjectReorder);
        tell(reorder);
    }
    // Losing the focus is recorded as no cursor, without an event. Coming back to the same line
    // therefore counts as a change and is announced again.
    const std::optional<size_t> cursor = v->hasFocus() ? v->cursor() : std::nullopt;
    if (cursor != announced_cursor_) {
        announced_cursor_ = cursor;
        if (cursor) {
            if (QAccessibleInterface* l = line(*cursor)) {
                QAccessibleEvent moved(l, QAccessible::Focus);
                tell(moved);
            }
        }
    }
}

// ---- One line -------------------------------------------------------------------------------

LineAccessible::LineAccessible(FolderListView* view, size_t index, FolderRow row)
    : view_(view), index_(index), row_(std::move(row)) {}

// The index is checked before the row is read, and the row is compared whole: the same position
// with another entry, or only another size, is no longer this line.
bool LineAccessible::isValid() const {
    return view_ && index_ < view_->rows().size() && view_->rows()[index_] == row_;
}

QWindow* LineAccessible::window() const {
    return view_ ? view_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* LineAccessible::parent() const {
    return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
}

QString LineAccessible::text(QAccessible::Text t) const {
    switch (t) {
        case QAccessible::Name:
            return qs(row_.name);
        case QAccessible::Description:
            return row_.removed ? qs(i18n::translate("folders_tree.removed"))
                                : qs(utils::format::format_bytes(row_.size));
        default:
            return {};
    }
}

QRect LineAccessible::rect() const {
    const QWidget* w = isValid() ? view_->line_widget(index_) : nullptr;
    if (!w) return {};
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

QAccessible::State LineAccessible::state() const {
    QAccessible::State st;
    if (!isValid()) {
        st.invalid = true;
        return st;
    }
    st.focusable = true;
    st.selectable = true;
    st.invisible = !view_->isVisible();
    st.expandable = row_.has_children;
    // A line without children is neither expanded nor collapsed.
    st.expanded = row_.has_children && row_.expanded;
    st.collapsed = row_.has_children && !row_.expanded;
    const std::optional<std::string>& selected = view_->ctx_.state().selected_path;
    // The path must be present, since two empty optionals compare equal and would mark a line as
    // selected when nothing is.
    st.selected = !row_.is_more && row_.path && row_.path == selected;
    st.focused = view_->hasFocus() && view_->cursor() == index_;
    return st;
}

QStringList LineAccessible::actionNames() const {
    QStringList names{pressAction()};
    if (row_.has_children) names << toggleAction();
    // The same condition keeps the menu from fold lines and removed entries.
    if (!row_.is_more && row_.path && !row_.removed) names << showMenuAction();
    names << setFocusAction();
    return names;
}

void LineAccessible::doAction(const QString& name) {
    if (!isValid()) return;
    // Later, from the event loop, and only while the line still shows what it showed: every
    // action rebuilds the lines, and with them these interfaces.
    QMetaObject::invokeMethod(
        view_.data(),
        [view = view_, i = index_, row = row_, name] {
            if (!view || i >= view->rows().size() || !(view->rows()[i] == row)) return;
            if (name == pressAction()) {
                row.is_more ? view->show_all_of(i) : view->open_row(i);
            } else if (name == toggleAction() && row.has_children) {
                view->toggle_expanded(i);
            } else if (name == showMenuAction()) {
                QWidget* line = view->line_widget(i);
                // There is no pointer position to use, so the menu is anchored at the line's lower
                // left corner, in window coordinates.
                view->open_menu(i, line->mapTo(view->window(), QPoint(0, line->height())));
            } else if (name == setFocusAction()) {
                view->setFocus(Qt::OtherFocusReason);
                view->move_cursor(i);
            }
        },
        Qt::QueuedConnection);
}

}  // namespace kestrova::app::ui::folder_tree
