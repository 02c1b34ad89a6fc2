// The folder outline. Map of this file:
//   collect_tree_rows, is_image_ext      the lines of a folder, the previewable files
//   Lines: RowWidget, BackLine           one painted line each (cursor and focus ring included)
//   Context menu: MenuItem … MenuLayer   the row menu over the window, holding the keyboard
//   The list: FolderListView             sync from the state, the keyboard cursor and its keys,
//                                        then the actions of lines and menu
#include "app/ui/outline/folder_tree.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "app/reveal.h"
#include "app/ui/common/accessible.h"
#include "app/ui/common/bidi_text.h"
#include "app/ui/chart/chart_paint.h"
#include "app/ui/common/drag_path.h"
#include "app/ui/outline/outline_accessible.h"
#include "app/ui/common/focus.h"
#include "app/ui/common/fonts.h"
#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "app/ui/preview/preview.h"
#include "core/i18n/catalog.h"
#include "core/runs/compare_run.h"
#include "core/models/reclaim_queue.h"
#include "core/utils/format.h"
#include "core/utils/paths.h"
#include "core/utils/saturating.h"
#include "core/utils/utf8.h"

namespace kestrova::app::ui::folder_tree {

using models::node::FLAG_ADDED;
using models::node::FLAG_REMOVED;
using models::node::NO_NODE;
using models::node::Node;
using models::node::NodeArena;
using models::state::ScannerState;
namespace m = metrics::folders;

namespace {

QFont small(const QFont& base) { return scaled_font(base, 0.875); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The palette alone is not enough: a child widget paints its Window colour only when
// autoFillBackground is on.
void fill_background(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// What the cursor stays on across rebuilds of the lines: a fold line's folder or an entry.
std::optional<std::pair<bool, uint32_t>> line_key(const FolderRow& row) {
    // The flag keeps the two kinds apart: the fold line of folder 7 is {true, 7} and the entry 7
    // is {false, 7}. Line numbers would not do, as they shift when a folder opens. Node ids belong
    // to one tree, so a key means nothing in another.
    if (row.is_more && row.more_parent) return std::pair{true, *row.more_parent};
    if (!row.is_more && row.node) return std::pair{false, *row.node};
    return std::nullopt;
}

// Enter, Return and Space act on a focused item.
bool activation_key(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
}

// The right-hand text of an entry line: "removed" or its size.
QString right_text(const FolderRow& row) {
    return row.removed ? qs(i18n::translate("folders_tree.removed"))
                       : qs(i18n::bidi_value(utils::format::format_bytes(row.size)));
}

}  // namespace

// Say the paddings are 10 left and 5 right, the indent 15, the gap 5, the row 200 wide, the text
// 60 and the size 40. At depth 2 the line starts at 40 and ends at 145, so the size fits. At depth
// 10 it would start at 160 and pass the right limit of 195: the size is dropped and x moves back
// to 135.
MoreLine more_line_layout(qreal row_width, unsigned depth, qreal text_width, qreal size_width) {
    const qreal right = row_width - m::kPadRight;
    MoreLine out;
    out.x = m::kFoldPadLeft + m::kIndent * static_cast<qreal>(depth);
    out.with_size = out.x + text_width + m::kGap + size_width <= right;
    if (!out.with_size) {
        // The left padding is applied last and wins: in a row too narrow even for the bare text,
        // the text runs over on the right and does not start further left.
        out.x = std::max<qreal>(std::min<qreal>(out.x, right - text_width), m::kFoldPadLeft);
    }
    return out;
}

// Empty when there is no comparison or no change, and callers leave out the separator or the
// column then. A new entry gets a word; the other kinds get a signed size, so -1536 becomes a
// minus sign and the formatted 1536.
std::string change_text(const FolderRow& row) {
    if (!row.change || *row.change == compare::Change::Unchanged) return {};
    if (*row.change == compare::Change::New) return i18n::translate("compare.new");
    const int64_t d = row.change_bytes;
    // The magnitude is worked out in unsigned arithmetic because the smallest int64_t has no
    // positive counterpart in that type. Inside this function m is this number and hides the
    // namespace alias m.
    const uint64_t m = d < 0 ? uint64_t(0) - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
    return i18n::bidi_value((d < 0 ? "\u2212" : "+") + utils::format::format_bytes(m));
}

// Appends the lines below node, depth first, without a line for node itself. node must be a valid
// index in tree, and rows is not cleared here. changes may be null, which means no comparison.
void collect_tree_rows(const NodeArena& tree, uint32_t node, unsigned depth,
                       const NodeSet& expanded, const NodeSet& show_all,
                       std::vector<FolderRow>& rows, const RowChanges* changes) {
    // Reads changes without a check, so it may be called only where changes is set. The sign is
    // dropped, so a folder that shrank by 500 sorts before one that grew by 300.
    const auto change_size = [&](uint32_t id) {
        const int64_t d = compare::delta_of(changes->result, changes->old_tree, tree, id);
        return d < 0 ? uint64_t(0) - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
    };
    // One folder being listed; an expanded child's folder goes on top and is listed before
    // the rest of its parent. A stack of its own, not the program's: folders can be opened
    // down any depth.
    struct Frame {
        uint32_t node;
        unsigned depth;
        std::vector<uint32_t> kids;  // largest first
        // Where to go on in kids. It is kept in the frame, so the listing of a parent resumes
        // after an expanded child has been listed.
        size_t next = 0;
        bool all = false;
        size_t limit = 0;
        // Smaller children go into the fold line, unless everything is to be shown.
        uint64_t threshold = 0;
        size_t shown = 0;
        // Count and total size of the children left out, for the fold line at the end of the
        // folder.
        uint64_t folded_count = 0;
        uint64_t folded_total = 0;
    };
    // Prepares one folder for listing: its children sorted, its limit and threshold set, nothing
    // shown yet.
    const auto open = [&](uint32_t folder, unsigned at) {
        Frame f{folder, at, {}};
        for (uint32_t c : tree.children(folder)) f.kids.push_back(c);
        if (changes && changes->by_change) {
            // A stable sort leaves children with equal changes in the tree's order, so the same
            // input gives the same lines on each redraw.
            std::stable_sort(f.kids.begin(), f.kids.end(),
                             [&](uint32_t a, uint32_t b) { return change_size(a) > change_size(b); });
        } else {
            std::stable_sort(f.kids.begin(), f.kids.end(), [&](uint32_t a, uint32_t b) {
                return tree.nodes[a].size > tree.nodes[b].size;
            });
        }
        f.all = show_all.contains(folder);
        // Even an unfolded folder has a limit, so a directory with a huge number of entries can
        // still end in a fold line.
        f.limit = f.all ? SHOW_ALL_LIMIT : LIST_LIMIT;
        // One percent of the folder, rounded down: 10,000 bytes give 100. Below 100 bytes the
        // threshold is 0 and no child is folded for its size.
        f.threshold = tree.nodes[folder].size / 100;
        return f;
    };
    std::vector<Frame> stack;
    stack.push_back(open(node, depth));
    while (!stack.empty()) {
        Frame& f = stack.back();
        // All children of this folder are done, and so are the lines of its expanded subfolders.
        // The fold line comes last, at the depth of the children.
        if (f.next == f.kids.size()) {
            if (f.folded_count > 0) {
                FolderRow more;
                more.name = i18n::translate("folders_tree.more", {{"n", std::to_string(f.folded_count)}});
                // A fold line has no node and no path. It is known by the folder it belongs to,
                // which show_all_of and line_key rely on.
                more.more_parent = f.node;
                more.depth = f.depth;
                more.size = f.folded_total;
                more.is_more = true;
                rows.push_back(std::move(more));
            }
            // f refers to the top frame and is invalid after this.
            stack.pop_back();
            continue;
        }
        const uint32_t c = f.kids[f.next++];
        const Node& n = tree.nodes[c];
        const bool removed = (n.flags & FLAG_REMOVED) != 0;
        const bool added = (n.flags & FLAG_ADDED) != 0;
        // With a threshold of 100, a file of 100 bytes is listed and one of 99 is folded. Added
        // and removed entries are listed whatever their size and even past the limit, since they
        // are what a comparison should show; they do count towards the limit of the others.
        const bool listed = removed || added || (f.shown < f.limit && (f.all || n.size >= f.threshold));
        if (!listed) {
            ++f.folded_count;
            // The sum stops at the largest value and does not wrap round to a small one.
            f.folded_total = utils::sat_add(f.folded_total, n.size);
            continue;
        }
        FolderRow row;
        // File names can hold bytes that are not UTF-8, so the shown name may have replacements.
        // Actions go by row.path and row.node, not by this text.
        row.name = utils::to_utf8_lossy(tree.name_bytes(n.name_id));
        row.path = tree.path_of(c);
        row.node = c;
        row.depth = f.depth;
        row.size = n.size;
        // An empty folder gets no arrow, and neither does a removed one, even if the tree still
        // has children for it.
        row.has_children = n.is_dir() && !removed && n.first_child != NO_NODE;
        row.expanded = expanded.contains(c);
        row.is_dir = n.is_dir();
        row.removed = removed;
        row.added = added;
        // Without a comparison row.change stays empty, which change_text takes as nothing to show.
        if (changes) {
            row.change = compare::change_of(changes->result, changes->old_tree, tree, c);
            row.change_bytes = compare::delta_of(changes->result, changes->old_tree, tree, c);
        }
        // Worked out before the move on the next line, which leaves row without dependable
        // contents.
        const bool descend = row.has_children && row.expanded;
        rows.push_back(std::move(row));
        ++f.shown;
        // f is not used past this point: the push may move the frames.
        if (descend) stack.push_back(open(c, f.depth + 1));
    }
}

// Goes by the extension and does not look into the file. A path without an extension is not an
// image.
bool is_image_ext(std::string_view path) {
    const auto ext = utils::extension_of(path);
    if (!ext) return false;
    std::string lower(*ext);
    for (char& ch : lower) {
        // Folds only ASCII letters, so the result does not depend on the locale: "JPG" and "Jpg"
        // both match "jpg".
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    static constexpr std::array<std::string_view, 7> kImageExts = {"jpg",  "png",  "gif", "bmp",
                                                                   "jpeg", "webp", "tiff"};
    return std::find(kImageExts.begin(), kImageExts.end(), lower) != kImageExts.end();
}

// ---- Lines ----------------------------------------------------------------------------------

// One painted line of the list, reused across frames: set_row gives it the line it shows now.
class RowWidget final : public QWidget {
  public:
    // Made without a parent; the layout in sync gives it one when the line is inserted.
    explicit RowWidget(FolderListView* view) : QWidget(nullptr), view_(view) {
        setFont(extra_small(view->font()));
        const QFontMetrics fm(font());
        // High enough for the arrow or the text, whichever is taller, plus the padding.
        setFixedHeight(std::max(m::kArrowH, fm.height()) + 2 * m::kPadY);
        // Ignored across, so a long name cannot widen the list. It is cut in paintEvent to fit the
        // width.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    // Called for each line when the list changes, so it does nothing more when the line is the
    // same. shown_ is part of that test because retire clears the object name but leaves row_ as
    // it was: the same line coming back has to be set up again.
    void set_row(size_t index, const FolderRow& row, bool light) {
        const bool same = shown_ && index_ == index && row_ == row && light_ == light;
        index_ = index;
        light_ = light;
        shown_ = true;
        if (same) return;
        row_ = row;
        setObjectName((row.is_more ? QStringLiteral("agg-") : QStringLiteral("fr-")) +
                      QString::number(index));
        // A screen reader gets the parts that are painted: the name, then the size or "removed",
        // then the change if there is one.
        const std::string change = change_text(row);
        setAccessibleName(
            qs(row.name) + QStringLiteral(", ") +
            (row.is_more ? qs(i18n::bidi_value(utils::format::format_bytes(row.size))) : right_text(row)) +
            (change.empty() ? QString() : QStringLiteral(", ") + qs(change)));
        if (row.is_more) {
            setCursor(Qt::PointingHandCursor);
        } else {
            unsetCursor();
        }
        update();
    }

    // Takes the widget out of use but leaves it in the pool. The name is cleared so that a search
    // by name does not find a hidden line.
    void retire() {
        shown_ = false;
        set_cursor(false, false);
        setObjectName(QString());
        hide();
    }

    // The keyboard cursor is on this line, drawn as under the pointer; ring: the list has
    // the focus.
    void set_cursor(bool on, bool ring) {
        // The ring counts only on the cursor's line. show_cursor passes the same ring flag to all
        // lines, and this test keeps a change of focus from repainting those without the cursor.
        if (cursor_ == on && ring_ == (on && ring)) return;
        cursor_ = on;
        ring_ = on && ring;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const Palette& pal = theme_palette(light_);
        QPainter p(this);
        p.fillRect(rect(), cursor_ ? pal.hover_bg : pal.window_bg);
        p.setRenderHint(QPainter::Antialiasing);
        if (ring_) paint_focus_ring(p, QRectF(rect()), metrics::focus::kRowRadius);
        const QFontMetrics fm(font());
        const int h = height();
        // Laid out from the left, then mirrored as a whole in right-to-left text.
        const auto at = [this](const QRectF& r) { return visual(r); };
        if (row_.is_more) {
            // "129 more…" is never cut: the size goes first when room is short, then the
            // indent gives way.
            QFont italic = font();
            italic.setItalic(true);
            const QFontMetricsF ifm(italic);
            const QFontMetricsF sfm(font());
            const QString text = qs(row_.name);
            const QString size = qs(i18n::bidi_value(utils::format::format_bytes(row_.size)));
            // Rounded up, so that a fraction of a pixel does not make the box narrower than its
            // text.
            const qreal text_w = std::ceil(ifm.horizontalAdvance(text));
            const qreal size_w = std::ceil(sfm.horizontalAdvance(size));
            const MoreLine line = more_line_layout(width(), row_.depth, text_w, size_w);
            const qreal x = line.x;
            const bool with_size = line.with_size;
            p.setPen(pal.text_faint);
            p.setFont(italic);
            p.drawText(at(QRectF(x, 0, text_w, h)), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                       text);
            if (with_size) {
                p.setFont(font());
                p.drawText(at(QRectF(x + text_w + m::kGap, 0, size_w, h)),
                           Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, size);
            }
            return;
        }

        int x = m::kEntryPadLeft + m::kIndent * static_cast<int>(row_.depth);
        if (row_.has_children) {
            p.setPen(pal.text_faint);
            p.drawText(at(QRect(x, (h - m::kArrowH) / 2, m::kArrowW, m::kArrowH)), Qt::AlignCenter,
                       row_.expanded         ? QStringLiteral("▼")
                       : isRightToLeft()     ? QStringLiteral("◀")
                                             : QStringLiteral("▶"));
        }
        // Moves on whether or not an arrow was drawn, and the marker's slot below does the same,
        // so names at one depth start at the same x.
        x += m::kArrowW + m::kGap;
        if (row_.added) {
            p.setPen(Qt::NoPen);
            p.setBrush(kActiveBlue);
            p.drawEllipse(at(QRectF(x, (h - m::kMarker) / 2.0, m::kMarker, m::kMarker)));
        }
        x += m::kMarker + m::kGap;

        // Set up before measuring, since italic text has other widths than upright text.
        QFont right_font = font();
        right_font.setItalic(row_.removed);
        const QFontMetrics rfm(right_font);
        const QString right = right_text(row_);
        const int right_w = rfm.horizontalAdvance(right);
        const int right_x = width() - m::kPadRight - right_w;
        p.setPen(pal.text_faint);
        p.setFont(right_font);
        p.drawText(at(QRect(right_x, 0, right_w, h)), Qt::AlignLeft | Qt::AlignVCenter, right);

        // The comparison mode's change, in its colour, before the size.
        int name_end = right_x;
        if (const std::string change = change_text(row_); !change.empty()) {
            const QString text = qs(change);
            // Measured with rfm because the painter still has right_font set when the change is
            // drawn.
            const int change_w = rfm.horizontalAdvance(text);
            name_end = right_x - m::kGap - change_w;
            p.setPen(sunburst::change_colour(*row_.change, light_));
            p.drawText(at(QRect(name_end, 0, change_w, h)), Qt::AlignLeft | Qt::AlignVCenter, text);
        }

        // The name gets what the size and the change leave over. In a very narrow list nothing
        // remains and it is left out.
        const int name_w = name_end - m::kGap - x;
        if (name_w <= 0) return;
        QFont name_font = font();
        name_font.setStrikeOut(row_.removed);
        // The same font is used for drawing and for the cutting below; with different ones the
        // text could end too early or run over.
        p.setFont(name_font);
        p.setPen(row_.added ? kActiveBlue : row_.removed ? pal.text_faint : pal.text_muted);
        // A name reads in its own direction: "c++" is not turned into "++c" in Arabic.
        draw_line(p, layoutDirection(), at(QRect(x, 0, name_w, h)),
                  Qt::AlignLeft | Qt::AlignVCenter,
                  QFontMetrics(name_font).elidedText(qs(row_.name), Qt::ElideRight, name_w));
    }

    // The cursor and focus move first, then the part of the line that was hit decides: the fold
    // line unfolds, the arrow opens or closes, a folder waits for the release, and a file opens at
    // once. The right button opens the menu for entries that still exist.
    void mousePressEvent(QMouseEvent* e) override {
        e->accept();
        drag_.reset();
        open_on_release_.reset();
        const bool entry = !row_.is_more && row_.path && !row_.removed;
        view_->clicked_line(index_);
        if (e->button() == Qt::LeftButton) {
            if (entry) {
                // Holds copies of path and size, so the drag keeps the entry that was pressed even
                // when this widget shows another line later.
                drag_ = DragPath{*row_.path, row_.size};
                press_pos_ = e->position().toPoint();
            }
            if (row_.is_more) {
                view_->show_all_of(index_);
            } else if (row_.has_children && arrow_box().contains(e->position().toPoint())) {
                view_->toggle_expanded(index_);
            } else if (entry && row_.is_dir) {
                // Opening a folder replaces the list under the pointer, so it waits for the
                // release: a press that moves on drags the folder instead.
                open_on_release_ = *row_.path;
            } else {
                // Reached by files and by removed entries; open_row ignores the removed ones.
                view_->open_row(index_);
            }
        } else if (e->button() == Qt::RightButton && entry) {
            view_->open_menu(index_, mapTo(window(), e->position().toPoint()));
        }
    }

    void mouseMoveEvent(QMouseEvent* e) override {
        if (!drag_ || !(e->buttons() & Qt::LeftButton)) return;
        // A hand that shakes during a click must not start a drag, so the pointer has to travel
        // the distance set in the system first.
        if ((e->position().toPoint() - press_pos_).manhattanLength() <
            QApplication::startDragDistance())
            return;
        // The payload was taken at the press: the press itself may already have moved the
        // list, so this widget can be showing another line by now.
        const DragPath drag = std::move(*drag_);
        // Both are cleared before the drag starts, so one press gives at most one drag and its
        // release does not open the folder as well.
        drag_.reset();
        open_on_release_.reset();
        start_path_drag(this, drag);
    }

    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        drag_.reset();
        const std::optional<std::string> open = std::move(open_on_release_);
        // Moving out of an optional leaves it engaged, so it has to be reset separately.
        open_on_release_.reset();
        // Only where it was pressed, and only while the line still shows that folder.
        if (open && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) &&
            row_.path == open) {
            view_->open_row(index_);
        }
    }

  private:
    QRect arrow_box() const {
        // Must match the place where paintEvent draws the arrow; if one changes without the other,
        // clicks miss what is shown.
        const int x = m::kEntryPadLeft + m::kIndent * static_cast<int>(row_.depth);
        return visual(QRectF(x, (height() - m::kArrowH) / 2, m::kArrowW, m::kArrowH)).toRect();
    }

    // A box laid out from the left edge, where it shows: mirrored in right-to-left text.
    QRectF visual(const QRectF& r) const {
        if (!isRightToLeft()) return r;
        // In a row 200 wide, a box from 10 to 30 comes out from 170 to 190. Width and height stay
        // the same.
        return {width() - r.right(), r.top(), r.width(), r.height()};
    }

    FolderListView* view_;
    FolderRow row_;
    bool cursor_ = false;
    bool ring_ = false;
    size_t index_ = 0;
    bool light_ = false;
    // False until the first set_row and again after retire.
    bool shown_ = false;
    // Set between a left press on an entry and the release or the start of the drag.
    std::optional<DragPath> drag_;
    QPoint press_pos_;
    std::optional<std::string> open_on_release_;  // the folder a left press opens on release
};

// "← Back": moves the chart to the parent of the current folder.
class BackLine final : public QWidget {
  public:
    explicit BackLine(FolderListView* view) : QWidget(nullptr), view_(view) {
        setObjectName(QStringLiteral("folder-back"));
        mark_pressable(this, QAccessible::Button);
        // Makes Qt send the hover events that event() turns into repaints; paintEvent then asks
        // underMouse.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        // Reached with Tab, while a click leaves the focus where it was.
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(qs(i18n::translate("common.back")));
        setFont(extra_small(view->font()));
        const QFontMetrics fm(font());
        // The width comes from the full label, measured once here.
        setFixedSize(m::kBackPadX + fm.horizontalAdvance(label()) + m::kBackPadX,
                     m::kBackPadY + fm.height() + m::kBackPadY);
    }

    void set_light(bool light) {
        if (light_ == light) return;
        light_ = light;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const Palette& pal = theme_palette(light_);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(pal.hover_bg);
            p.drawRoundedRect(QRectF(rect()), m::kBackRadius, m::kBackRadius);
        }
        const QFontMetrics fm(font());
        const QString arrow = QStringLiteral("← ");
        p.setPen(pal.text_faint);
        p.drawText(QRect(m::kBackPadX, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                   arrow);
        p.setPen(pal.text);
        // Drawn as a second piece because the arrow and the word have different colours; it starts
        // where the arrow's width ends.
        p.drawText(QRect(m::kBackPadX + fm.horizontalAdvance(arrow), 0, width(), height()),
                   Qt::AlignLeft | Qt::AlignVCenter, qs(i18n::translate("common.back")));
        if (hasFocus()) paint_focus_ring(p, QRectF(rect()), m::kBackRadius);
    }

    void mousePressEvent(QMouseEvent* e) override {
        e->accept();
        if (e->button() == Qt::LeftButton) view_->go_back();
    }

    void keyPressEvent(QKeyEvent* e) override {
        if (!activation_key(e->key())) {
            // The base class leaves other keys unaccepted, so they can go on to the parent.
            QWidget::keyPressEvent(e);
            return;
        }
        e->accept();
        view_->go_back();
    }

    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave ||
            e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
            update();
        return QWidget::event(e);
    }

  private:
    // Used for measuring. It must stay the same text as the two pieces that paintEvent draws, or
    // the fixed width no longer fits.
    static QString label() { return QStringLiteral("← ") + qs(i18n::translate("common.back")); }

    FolderListView* view_;
    bool light_ = false;
};

// ---- Context menu ---------------------------------------------------------------------------

namespace {

// One item of the menu: its label, highlighted under the pointer; a left mouse-down acts.
// The menu is painted through its shadow effect, whose painter does not know the widget's
// direction: the start of a line is named explicitly.
Qt::Alignment leading(const QWidget* w) {
    // Without AlignAbsolute Qt could mirror left and right once more according to the painter's
    // direction.
    return Qt::AlignAbsolute | (w->isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft);
}

// Keeps a reference to the palette, which must therefore outlive the item. A change of theme does
// not recolour an item: sync_menu replaces the whole layer.
class MenuItem final : public QWidget {
  public:
    MenuItem(const QString& name, const QString& label, const Palette& pal,
             std::function<void()> on_click, QWidget* parent)
        : QWidget(parent), label_(label), pal_(pal), on_click_(std::move(on_click)) {
        setObjectName(name);
        mark_pressable(this, QAccessible::MenuItem);
        setAccessibleName(label);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        setFont(small(parent->font()));
        setFixedHeight(QFontMetrics(font()).height() + 2 * m::kItemPadY);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus()) {
            p.setPen(Qt::NoPen);
            p.setBrush(pal_.hover_bg);
            p.drawRoundedRect(QRectF(rect()), m::kItemRadius, m::kItemRadius);
        }
        // Hover and focus share the fill, so the ring is what tells the keyboard's item from the
        // pointer's.
        if (hasFocus()) paint_focus_ring(p, QRectF(rect()), m::kItemRadius);
        p.setPen(pal_.text);
        const QRect area = rect().adjusted(m::kItemPadX, 0, -m::kItemPadX, 0);
        p.drawText(area, leading(this) | Qt::AlignVCenter,
                   fontMetrics().elidedText(label_, Qt::ElideRight, area.width()));
    }

    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave ||
            e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
            update();
        return QWidget::event(e);
    }

    void mousePressEvent(QMouseEvent* e) override {
        e->accept();
        if (e->button() == Qt::LeftButton && on_click_) on_click_();
    }

    // Enter or Space acts like a click; Up and Down walk the menu.
    void keyPressEvent(QKeyEvent* e) override {
        if (activation_key(e->key())) {
            e->accept();
            if (on_click_) on_click_();
        } else if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
            e->accept();
            // QWidget passes this call up through its parents, so it arrives at MenuLayer's
            // override and goes round inside the menu.
            focusNextPrevChild(e->key() == Qt::Key_Down);
        } else {
            QWidget::keyPressEvent(e);
        }
    }

  private:
    QString label_;
    const Palette& pal_;
    std::function<void()> on_click_;
};

// The target's file name at the top of the menu.
class MenuHeader final : public QWidget {
  public:
    // Has no action and keeps the default of taking no focus. The accessible name is the full
    // text, even when the painted one is cut.
    MenuHeader(const QString& text, const Palette& pal, QWidget* parent)
        : QWidget(parent), text_(text), pal_(pal) {
        setObjectName(QStringLiteral("folder-menu-title"));
        setAccessibleName(text);
        setFont(extra_small(parent->font()));
        setFixedHeight(QFontMetrics(font()).height() + 2 * m::kItemPadY);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(pal_.text_faint);
        const QRect area = rect().adjusted(m::kItemPadX, 0, -m::kItemPadX, 0);
        p.drawText(area, leading(this) | Qt::AlignVCenter,
                   fontMetrics().elidedText(text_, Qt::ElideRight, area.width()));
    }

  private:
    QString text_;
    const Palette& pal_;
};

// The menu's box: the popover background. Mouse-downs inside it stop here.
class MenuBox final : public QWidget {
  public:
    MenuBox(const Palette& pal, QWidget* parent) : QWidget(parent), pal_(pal) {
        setObjectName(QStringLiteral("folder-menu"));
        mark_role(this, QAccessible::PopupMenu);
        setFixedWidth(m::kMenuWidth);
        // Painted around the box by an effect, which is why the children are drawn through another
        // painter than usual.
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(m::kMenuShadowBlur);
        shadow->setOffset(0, m::kMenuShadowDrop);
        shadow->setColor(QColor(0, 0, 0, 110));
        setGraphicsEffect(shadow);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(pal_.border, 1));
        p.setBrush(pal_.card_bg);
        // The inset of half a pixel puts the centre of the one-pixel border in the middle of a
        // pixel, so it is neither blurred nor cut at the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m::kMenuRadius,
                          m::kMenuRadius);
    }
    // An unaccepted press would travel up to MenuLayer, which closes the menu.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }

  private:
    const Palette& pal_;
};

}  // namespace

// The full-window transparent layer under the menu, holding the menu at its anchor. A left
// mouse-down on the layer closes the menu; nothing under it gets the mouse while it is open.
class MenuLayer final : public QWidget {
  public:
    // A child of the window and not of the list, so it can cover everything and is not clipped by
    // the scroll area. It keeps copies of the target and both flags, which matches compares later.
    MenuLayer(FolderListView* view, QWidget* host, const MenuTarget& target, bool light, bool cloud)
        : QWidget(host), view_(view), host_(host), target_(target), light_(light), cloud_(cloud) {
        setObjectName(QStringLiteral("folder-menu-layer"));
        const Palette& pal = theme_palette(light);
        box_ = new MenuBox(pal, this);
        auto* col = new QVBoxLayout(box_);
        col->setContentsMargins(m::kMenuPad, m::kMenuPad, m::kMenuPad, m::kMenuPad);
        col->setSpacing(0);
        const auto name = utils::file_name(target.path);
        col->addWidget(
            new MenuHeader(name ? qs(utils::to_utf8_lossy(*name)) : QString(), pal, box_));
        // The closures need a copy of their own, as they run long after the constructor's argument
        // is gone.
        const std::string path = target.path;
        // Preview is offered for image extensions and only while the view says that the files are
        // here.
        if (is_image_ext(path) && view->files_here()) {
            col->addWidget(new MenuItem(
                QStringLiteral("folder-menu-preview"), qs(i18n::translate("common.preview")), pal,
                [view, path] {
                    view->close_menu();
                    if (view->preview) view->preview(path);
                },
                box_));
        }
        if (!cloud) {
            col->addWidget(new MenuItem(
                QStringLiteral("folder-menu-queue"), qs(i18n::translate("panel.queue")), pal,
                [view] { view->queue_target(); }, box_));
            col->addWidget(new MenuItem(
                QStringLiteral("folder-menu-reveal"), qs(i18n::translate("common.reveal")), pal,
                [view, path] {
                    // Closed first, as Preview does, so the keyboard is back with the list.
                    view->close_menu();
                    if (view->reveal) view->reveal(path);
                },
                box_));
        }
        col->addWidget(new MenuItem(
            QStringLiteral("folder-menu-close"), qs(i18n::translate("common.close")), pal,
            [view] { view->close_menu(); }, box_));
        // place() reads the size of the box, so the box must have its final size before that call.
        box_->adjustSize();
        // The layer does not follow its parent's size by itself; the filter tells it when the
        // window is resized.
        host_->installEventFilter(this);
        place();
        // A child added to a window that is already visible stays hidden until it is shown; raise
        // then puts it above its siblings.
        show();
        raise();
        // The menu holds the keyboard while it is open.
        const std::vector<QWidget*> items = tab_stops(box_);
        if (!items.empty()) items.front()->setFocus(Qt::PopupFocusReason);
    }

    // True when a new layer would get the same inputs. sync_menu then keeps the old one, so an
    // unrelated redraw does not take the focus off the chosen item.
    bool matches(const MenuTarget& target, bool light, bool cloud) const {
        return target.path == target_.path && target.size == target_.size &&
               target.anchor == target_.anchor && light == light_ && cloud == cloud_;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        // The filter just watches: the event goes on to the window as usual.
        if (watched == host_ && e->type() == QEvent::Resize) place();
        return QWidget::eventFilter(watched, e);
    }

    void mousePressEvent(QMouseEvent* e) override {
        e->accept();
        // Other buttons are swallowed without closing the menu.
        if (e->button() == Qt::LeftButton) view_->close_menu();
    }

    // Tab walks the menu's items only.
    bool focusNextPrevChild(bool next) override {
        cycle_focus(box_, next);
        // Reported as handled in each case, so Tab cannot carry the focus to a widget under the
        // menu.
        return true;
    }

  private:
    // Covers the host; the menu sits at the anchor, moved in as far as needed to stay whole.
    void place() {
        setGeometry(host_->rect());
        const QSize box = box_->size();
        // The menu opens towards the line's end: leftwards in right-to-left text.
        const int want = isRightToLeft() ? target_.anchor.x() - box.width() : target_.anchor.x();
        // In a window 1000 wide with a box of 220, an anchor at 900 wants x = 900 and gets 780; in
        // right-to-left text it wants 680 and keeps it. The inner max keeps the upper bound at 0
        // or more when the box is wider than the window.
        const int x = std::clamp(want, 0, std::max(0, width() - box.width()));
        const int y = std::clamp(target_.anchor.y(), 0, std::max(0, height() - box.height()));
        box_->move(x, y);
    }

    FolderListView* view_;
    QWidget* host_;
    MenuTarget target_;
    bool light_;
    bool cloud_;
    MenuBox* box_ = nullptr;
};

// ---- The list -------------------------------------------------------------------------------

FolderListView::FolderListView(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
    install_outline_accessibility();
    setObjectName(QStringLiteral("folder-list"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The list takes the keyboard for its cursor; the scroll area leaves it the keys.
    setFocusPolicy(Qt::StrongFocus);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("folder-scroll"));
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport, which the lines need, since they ask for none
    // themselves.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget;
    content_layout_ = new QVBoxLayout(content_);
    content_layout_->setContentsMargins(0, 0, 0, 0);
    content_layout_->setSpacing(0);
    back_ = new BackLine(this);
    // Stays at index 0 of the layout. The lines go in behind it, before the stretch, and sync
    // counts on this order.
    content_layout_->addWidget(back_, 0, Qt::AlignLeft);
    back_->hide();
    // Takes the height left over, so a short list stays at the top.
    content_layout_->addStretch(1);
    scroll_->setWidget(content_);
    col->addWidget(scroll_);

    // The default actions are kept in members, and the menu calls them through the view if they
    // are set. Revealing does nothing while the tree comes from a snapshot.
    reveal = [this](const std::string& path) {
        // Before "::" the compiler looks only for namespaces and types, so reveal:: here is the
        // namespace and not the member being set.
        if (!ctx_.state().snapshot_source) reveal::reveal_in_files(path);
    };
    preview = [this](const std::string& path) { preview::request_preview(ctx_, path); };
    connect(&ctx_, &AppContext::changed, this, &FolderListView::sync);
    // The first fill, since no change signal has arrived yet.
    sync();
}

// The layer is a child of the window, so it would outlive the list and keep a pointer to it.
FolderListView::~FolderListView() { delete menu_layer_.data(); }

QWidget* FolderListView::back_widget() const { return back_; }

QWidget* FolderListView::line_widget(size_t i) const {
    // Null for an index outside the list, so callers can ask without checking first.
    return i < rows_.size() && i < pool_.size() ? pool_[i] : nullptr;
}

// Brings the widgets in line with the state: work out the lines, apply them if something differs,
// then the cursor, the menu and the accessibility notice. The order matters, since the later steps
// use rows_ and pool_ as the earlier ones left them. It runs on each change of the context, so the
// costly part is skipped when nothing differs.
void FolderListView::sync() {
    const ScannerState& s = ctx_.state();

    // The tree and the list's root.
    models::state::TreePtr tree;
    uint32_t root = 0;
    // Another tree comes first and is shown from its own root; current_path plays no part in it.
    if (s.other_arena) {
        tree = s.other_arena;
        root = tree->root;
    } else if (s.arena) {
        tree = s.arena;
        root = tree->root;
        if (s.current_path) {
            // A path that is not in the tree leaves the list at the tree's root.
            if (auto id = tree->find(*s.current_path)) root = *id;
        }
    }

    std::vector<FolderRow> rows;
    bool reset = false;
    if (tree && root < tree->size()) {
        // The sets name nodes of one tree; anything but a move into an open folder starts the
        // outline afresh.
        if (last_tree_.lock() != tree || !expanded_.contains(root)) {
            // Moving into a folder that was open keeps the outline, so going back to its parent
            // shows it as before. Moving into a closed one leaves just that folder in expanded_,
            // and going back starts again.
            last_tree_ = tree;
            expanded_.clear();
            show_all_.clear();
            // The root counts as open. Without this the test above would fail on the next redraw
            // and close all folders again.
            expanded_.insert(root);
            reset = true;
        }
        std::optional<RowChanges> changes;
        if (runs::compare_run::active(s) && tree == s.arena) {
            // The comparison is about s.arena, so the lines of another tree get no changes.
            changes.emplace(RowChanges{*s.comparison->result, *s.comparison->old_tree, s.comparison->sort_by_change});
        }
        collect_tree_rows(*tree, root, 0, expanded_, show_all_, rows, changes ? &*changes : nullptr);
    }

    // The way back ends at the folder that was scanned, and another tree has none.
    const bool back = !s.other_arena && s.current_path && s.scan_root &&
                      !utils::paths_equal(*s.current_path, *s.scan_root);
    const bool light = s.light;
    // isHidden tells whether the back line itself was hidden; isVisible would also be false while
    // the whole list is not on screen.
    const bool changed =
        !synced_once_ || rows != rows_ || light != shown_light_ || back != !back_->isHidden();
    if (changed) {
        // The backgrounds depend on the theme alone and are left as they are when only the lines
        // changed.
        if (!synced_once_ || light != shown_light_) {
            const Palette& pal = theme_palette(light);
            fill_background(this, pal.window_bg);
            fill_background(scroll_->viewport(), pal.window_bg);
            fill_background(content_, pal.window_bg);
        }
        synced_once_ = true;
        shown_light_ = light;
        rows_ = std::move(rows);
        back_->set_light(light);
        back_->setVisible(back);
        for (size_t i = 0; i < rows_.size(); ++i) {
            // The pool grows by one widget when the list gets longer than ever before, and it does
            // not shrink, so opening and closing folders reuses widgets.
            if (i == pool_.size()) {
                auto* w = new RowWidget(this);
                // One further than the line's number, because the back line is at index 0.
                content_layout_->insertWidget(static_cast<int>(1 + i), w);
                pool_.push_back(w);
            }
            pool_[i]->set_row(i, rows_[i], light);
            pool_[i]->show();
        }
        // Widgets beyond the end of a shorter list are hidden and kept for later.
        for (size_t i = rows_.size(); i < pool_.size(); ++i) pool_[i]->retire();
    }
    // A new outline starts at the top; other changes leave the scroll position alone.
    if (reset) scroll_->verticalScrollBar()->setValue(0);
    // The cursor follows its line to where it is listed now; gone with it.
    cursor_.reset();
    if (unfolded_at_ && *unfolded_at_ < rows_.size()) {
        // Not to the fold line that is left when more entries remain folded.
        cursor_ = *unfolded_at_;
        cursor_key_ = line_key(rows_[*cursor_]);
    } else if (cursor_key_) {
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (line_key(rows_[i]) == cursor_key_) {
                cursor_ = i;
                break;
            }
        }
        if (!cursor_) {
            // The line is gone, for example because its folder was closed. Dropping the key too
            // keeps the cursor from jumping back when the line returns.
            cursor_key_.reset();
            cursor_marked_ = false;
        }
    }
    // Good for one sync only; kept longer, it would pull the cursor back on the next change.
    unfolded_at_.reset();
    show_cursor();
    sync_menu();
    notify_outline_changed(*this);
}

void FolderListView::show_cursor() {
    // A selection made elsewhere (a click on the chart) takes the cursor's mark away.
    if (cursor_ && cursor_marked_ && !rows_[*cursor_].is_more &&
        rows_[*cursor_].path != ctx_.state().selected_path) {
        cursor_marked_ = false;
    }
    const bool ring = hasFocus();
    // With the focus in the list the cursor is shown even when the mark was taken away, because
    // keys act on it.
    const bool marked = cursor_marked_ || ring;
    for (size_t i = 0; i < rows_.size() && i < pool_.size(); ++i) {
        pool_[i]->set_cursor(marked && cursor_ == i, ring);
    }
}

void FolderListView::move_cursor(size_t i) {
    if (rows_.empty()) return;
    // Callers may pass one past the end: Down on the last of 10 lines asks for 10 and stays on 9.
    // The list is known to be non-empty here, so the subtraction cannot wrap.
    i = std::min(i, rows_.size() - 1);
    cursor_ = i;
    cursor_key_ = line_key(rows_[i]);
    // Cursor, key and mark are set before the update below, because sync, which is connected to
    // the context's change signal, works with them.
    cursor_marked_ = true;
    const FolderRow& row = rows_[i];
    if (!row.is_more && row.path) {
        // The entry under the cursor is the selection: the details panel shows it.
        const std::string path = *row.path;
        ctx_.update([&](ScannerState& s) {
            s.selected_path = path;
            s.hover.reset();
        });
    }
    // Needed for fold lines too, which skip the update above.
    show_cursor();
    // With zero margins the list scrolls just as far as it takes to show the line.
    scroll_->ensureWidgetVisible(pool_[i], 0, 0);
    notify_outline_changed(*this);
}

// The first line of the selected path, or 0 when nothing is selected or the selection is not
// listed.
size_t FolderListView::selection_line() const {
    const auto& sel = ctx_.state().selected_path;
    for (size_t i = 0; sel && i < rows_.size(); ++i) {
        if (rows_[i].path == sel) return i;
    }
    return 0;
}

void FolderListView::clicked_line(size_t i) {
    if (i >= rows_.size()) return;
    // Set before the focus moves, so focusInEvent finds a cursor and does not put one on the
    // selection's line.
    cursor_ = i;
    cursor_key_ = line_key(rows_[i]);
    setFocus(Qt::MouseFocusReason);
    // setFocus sends no event when the list already has the focus, so the lines are brought up to
    // date here.
    show_cursor();
}

// Returns true when the key was used, and the caller then accepts the event. False leaves it to
// other widgets.
bool FolderListView::handle_key(QKeyEvent* e) {
    // The arrows on the number pad carry this modifier; without removing it they would be refused
    // below.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const bool menu_key =
        e->key() == Qt::Key_Menu || (e->key() == Qt::Key_F10 && mods == Qt::ShiftModifier);
    if ((mods != Qt::NoModifier && !menu_key) || rows_.empty()) return false;
    // A cursor that is not shown (the selection went elsewhere) does not count: the first
    // key then starts at the selection's line, else at the top, and only shows it.
    const bool live = cursor_ && (cursor_marked_ || hasFocus());
    switch (e->key()) {
        case Qt::Key_Down:
            move_cursor(live ? *cursor_ + 1 : selection_line());
            return true;
        case Qt::Key_Up:
            // The line number is unsigned, so 0 has to be caught before subtracting.
            move_cursor(live ? (*cursor_ == 0 ? 0 : *cursor_ - 1) : selection_line());
            return true;
        case Qt::Key_Home:
            move_cursor(0);
            return true;
        case Qt::Key_End:
            move_cursor(rows_.size() - 1);
            return true;
        default:
            break;
    }
    const bool line_key_pressed = e->key() == Qt::Key_Right || e->key() == Qt::Key_Left ||
                                  e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter ||
                                  menu_key;
    if (!line_key_pressed) return false;
    if (!live) {
        move_cursor(selection_line());
        return true;
    }
    const size_t i = *cursor_;
    // Refers into rows_, which a redraw may replace. The branches below must not read it after
    // toggling, opening or moving.
    const FolderRow& row = rows_[i];
    switch (e->key()) {
        case Qt::Key_Right:
            if (row.has_children && !row.expanded) {
                toggle_expanded(i);
            } else if (row.has_children && i + 1 < rows_.size()) {
                // The folder is already open, so the next line is the first one inside it.
                move_cursor(i + 1);
            }
            return true;
        case Qt::Key_Left:
            if (row.has_children && row.expanded) {
                toggle_expanded(i);
                return true;
            }
            for (size_t j = i; j-- > 0;) {
                if (rows_[j].depth < row.depth) {
                    move_cursor(j);
                    break;
                }
            }
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (row.is_more) {
                show_all_of(i);
            } else {
                open_row(i);
            }
            return true;
        default:
            break;
    }
    if (menu_key) {
        if (!row.is_more && row.path && !row.removed && i < pool_.size()) {
            RowWidget* line = pool_[i];
            // There is no pointer to go by, so the menu is anchored at the lower edge of the line.
            const int x = m::kEntryPadLeft + m::kIndent * static_cast<int>(row.depth) + m::kArrowW;
            open_menu(i, line->mapTo(window(), QPoint(x, line->height())));
        }
        return true;
    }
    return false;
}

void FolderListView::keyPressEvent(QKeyEvent* e) {
    if (handle_key(e)) {
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void FolderListView::focusInEvent(QFocusEvent* e) {
    // The cursor shows where the keys will act.
    if (!cursor_ && !rows_.empty()) {
        // A list that gets the focus for the first time starts at the selected entry, or at the
        // top.
        cursor_ = selection_line();
        cursor_key_ = line_key(rows_[*cursor_]);
    }
    show_cursor();
    QWidget::focusInEvent(e);
    notify_outline_changed(*this);
}

void FolderListView::focusOutEvent(QFocusEvent* e) {
    // hasFocus() is already false here, so the ring disappears, while a line marked by the
    // keyboard keeps its highlight.
    show_cursor();
    QWidget::focusOutEvent(e);
}

// The one place where the layer is made or replaced. Opening and closing just set or clear
// menu_target_ and ask for a redraw, which leads here.
void FolderListView::sync_menu() {
    const ScannerState& s = ctx_.state();
    // Queue and Reveal need the files here: not for a cloud tree nor one read from a file.
    const bool cloud = (s.drive_kind && s.drive_kind->cloud() != nullptr) ||
                       s.snapshot_source.has_value();
    auto* layer = static_cast<MenuLayer*>(menu_layer_.data());
    if (layer && (!menu_target_ || !layer->matches(*menu_target_, s.light, cloud))) {
        // The keyboard goes back to the list when the menu had it.
        QWidget* focus = QApplication::focusWidget();
        // Has to be asked before the layer is deleted, as its items go with it.
        const bool had_focus = focus && layer->isAncestorOf(focus);
        delete layer;
        layer = nullptr;
        // A hidden list must not take the keyboard.
        if (had_focus && isVisible()) setFocus(Qt::OtherFocusReason);
    }
    if (menu_target_ && !layer) {
        menu_layer_ = new MenuLayer(this, window(), *menu_target_, s.light, cloud);
    }
}

void FolderListView::toggle_expanded(size_t i) {
    if (i >= rows_.size() || !rows_[i].node) return;
    const uint32_t id = *rows_[i].node;
    // erase returns how many it removed: 1 means the folder was open and is now closed, 0 means it
    // was closed and is opened. Folders inside it keep their place in the set, so they are open
    // again when it is.
    if (!expanded_.erase(id)) expanded_.insert(id);
    ctx_.redraw();
}

void FolderListView::show_all_of(size_t i) {
    if (i >= rows_.size() || !rows_[i].more_parent) return;
    show_all_.insert(*rows_[i].more_parent);
    // Remembered only when the cursor is on the fold line that was pressed; a cursor elsewhere
    // follows its own key.
    if (cursor_ == i) unfolded_at_ = i;
    ctx_.redraw();
}

void FolderListView::open_row(size_t i) {
    // A removed entry is gone from the disk: there is nothing to move the chart to.
    if (i >= rows_.size() || !rows_[i].path || rows_[i].removed) return;
    const std::string path = *rows_[i].path;
    const bool is_dir = rows_[i].is_dir;
    ctx_.update([&](ScannerState& s) {
        if (is_dir) {
            s.current_path = path;
            s.selected_path.reset();
        } else {
            // A file has no chart of its own, so the chart goes to the folder that holds it and
            // the file becomes the selection: "/srv/a/b.txt" gives "/srv/a". A path without a
            // parent is used as it is.
            s.current_path = utils::parent_path(path).value_or(path);
            s.selected_path = path;
        }
        // Leaves the other tree, so the next sync lists the scanned one again.
        s.other_arena.reset();
        // Opening goes inwards; go_back sets the opposite.
        s.zoom_in = true;
        s.chart_transition_at = std::chrono::steady_clock::now();
    });
}

void FolderListView::open_menu(size_t i, QPoint window_pos) {
    if (i >= rows_.size() || !rows_[i].path || rows_[i].removed) return;
    // Copies of path and size, so the menu keeps its target when the lines are rebuilt. The
    // position is in window coordinates because the layer covers the window.
    menu_target_ = MenuTarget{*rows_[i].path, rows_[i].size, window_pos};
    ctx_.redraw();
}

void FolderListView::go_back() {
    ctx_.update([](ScannerState& s) {
        if (!s.current_path) return;
        // Does not check for the scanned folder: sync hides the back line there. At a path without
        // a parent the current path stays.
        s.current_path = utils::parent_path(*s.current_path).value_or(*s.current_path);
        s.other_arena.reset();
        s.zoom_in = false;
        s.chart_transition_at = std::chrono::steady_clock::now();
    });
}

void FolderListView::close_menu() {
    menu_target_.reset();
    ctx_.redraw();
}

void FolderListView::queue_target() {
    if (!menu_target_) return;
    MenuTarget target = std::move(*menu_target_);
    // Cleared before the update, so the sync that follows closes the menu together with the change
    // of the queue. The reset is needed because moving out of an optional leaves it engaged.
    menu_target_.reset();
    ctx_.update([&](ScannerState& s) {
        models::reclaim_queue::add_one(s, std::move(target.path), target.size);
    });
}

}  // namespace kestrova::app::ui::folder_tree
