// The reclaim panels: developer caches and duplicate groups inside the current folder, each
// row with "Reveal" and a way onto the reclaim queue. Nothing is deleted from here.
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "app/ui/metrics.h"
#include "app/ui/palette.h"
#include "app/ui/panels_parts.h"
#include "app/ui/path_tooltip.h"
#include "core/i18n/catalog.h"
#include "core/models/reclaim_queue.h"
#include "core/utils/format.h"

namespace kestrova::app::ui::panels {

namespace m = metrics::panels;
namespace scope = ::kestrova::panels;
using models::cleanup::CleanupMatch;
using models::dedup::DuplicateGroup;
using models::state::ScannerState;

namespace {

// Compares the fields a row displays and the path its buttons act on. A further field used by
// HotspotRow has to be added here, or a change in that field alone would leave the old row
// standing.
bool same_match(const CleanupMatch& a, const CleanupMatch& b) {
    return a.path == b.path && a.size == b.size && a.name == b.name && a.label == b.label &&
           a.ecosystem == b.ecosystem && a.color == b.color;
}

// The four-iterator form of std::equal also compares lengths, so a list that grew or shrank counts
// as different and neither range is read past its end. Order matters too: the same matches in
// another order are not equal.
bool same_scope(const scope::ReclaimScope& a, const scope::ReclaimScope& b) {
    return a.count == b.count && a.total == b.total &&
           std::equal(a.rows.begin(), a.rows.end(), b.rows.begin(), b.rows.end(), same_match);
}

// Joins a prefix and a zero-based position: "hotspot-row/" and 2 give "hotspot-row/2".
QString indexed(const char* prefix, size_t i) {
    return QString::fromLatin1(prefix) + QString::number(i);
}

// A listed row: the column's hover colour under the pointer.
class RowBase : public QWidget {
  public:
    explicit RowBase(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_Hover); }

  protected:
    // Without the pointer over it the row paints nothing and the card behind shows through. The
    // enter and leave handlers ask for a repaint, so the highlight comes and goes with the
    // pointer.
    void paintEvent(QPaintEvent*) override {
        if (!underMouse()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme_palette(light_).hover_bg);
        p.drawRoundedRect(QRectF(rect()), m::kRowRadius, m::kRowRadius);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

    // Read at paint time, so a derived row's set() has to store the theme before it calls
    // update().
    bool light_ = false;
};

}  // namespace

// --- Reclaimable list ---------------------------------------------------------------------

// One developer-cache folder: chip, label and size, then the folder it sits in with "Reveal"
// and "Queue".
class HotspotRow final : public RowBase {
  public:
    // Builds an empty row; set() gives it names, texts and a match. The connections are made once
    // and read match_ at the click, so a row reused for another match needs no reconnecting.
    explicit HotspotRow(ReclaimPanel& panel, QWidget* parent) : RowBase(parent), panel_(panel) {
        const PanelFonts& f = panel.fonts_;
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(m::kRowPadX, m::kRowPadY, m::kRowPadX, m::kRowPadY);
        col->setSpacing(m::kLineGap);
        auto* top = new QHBoxLayout();
        top->setSpacing(m::kItemGap);
        chip_ = new EcosystemChip(this, f.small);
        label_ = new PanelText(this, f.body);
        size_ = new PanelText(this, f.small, Qt::ElideNone, Qt::AlignRight);
        size_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        top->addWidget(chip_);
        top->addWidget(label_, 1);
        top->addWidget(size_);
        auto* bottom = new QHBoxLayout();
        bottom->setSpacing(m::kItemGap);
        folder_ = new PanelText(this, f.small, Qt::ElideLeft);
        // The label shows the text from match_folder_text(), while the tooltip gives the full path
        // of the match.
        attach_path_tooltip(folder_, [this] { return match_.path; });
        reveal_ = panel_button(this, f.small, "");
        queue_ = panel_button(this, f.small, "");
        bottom->addWidget(folder_, 1);
        bottom->addWidget(reveal_);
        bottom->addWidget(queue_);
        col->addLayout(top);
        col->addLayout(bottom);
        connect(reveal_, &QPushButton::clicked, this, [this] {
            if (panel_.owner_.reveal) panel_.owner_.reveal(match_.path);
        });
        connect(queue_, &QPushButton::clicked, this, [this] {
            // The path is moved out of a copy, so match_ keeps its own for the tooltip and for
            // Reveal. The copy also keeps the queued path and size fixed, whatever happens to the
            // row during the update. The lambda holds it by reference and so must run before this
            // handler returns.
            CleanupMatch target = match_;
            panel_.ctx_.update([&](ScannerState& s) {
                models::reclaim_queue::add_one(s, std::move(target.path), target.size);
            });
        });
    }

    // Points the row at a match and renews what depends on position, theme or language. It does
    // not show the row: ReclaimPanel::sync() does that afterwards, which also brings back a
    // retired one.
    void set(size_t i, const CleanupMatch& match, bool light) {
        setObjectName(indexed("hotspot-row/", i));
        chip_->setObjectName(indexed("hotspot-chip/", i));
        label_->setObjectName(indexed("hotspot-label/", i));
        size_->setObjectName(indexed("hotspot-size/", i));
        folder_->setObjectName(indexed("hotspot-folder/", i));
        reveal_->setObjectName(indexed("hotspot-reveal/", i));
        queue_->setObjectName(indexed("hotspot-queue/", i));
        const Palette& pal = theme_palette(light);
        light_ = light;
        // Has to change together with the texts below, since both buttons and the tooltip act on
        // match_ and not on what the labels say.
        match_ = match;
        chip_->set(qs(match.ecosystem), rgb(match.color));
        label_->set_text(qs(match.label));
        label_->set_colour(pal.text);
        size_->set_text(qs(i18n::bidi_value(utils::format::format_bytes(match.size))));
        size_->set_colour(pal.text_muted);
        folder_->set_text(qs(scope::match_folder_text(match)));
        folder_->set_colour(pal.text_faint);
        reveal_->setText(tr_key("common.reveal"));
        queue_->setText(tr_key("panel.queue"));
        update();
    }

    // Hidden until needed again; its names go so that no search finds a row not shown.
    void retire() {
        // The element type is spelled out because the pointers differ in type. The widgets and
        // connections stay, so set() followed by show() is enough to use the row again.
        for (QObject* o :
             std::initializer_list<QObject*>{this, chip_, label_, size_, folder_, reveal_, queue_})
            o->setObjectName(QString());
        hide();
    }

  private:
    ReclaimPanel& panel_;
    CleanupMatch match_;
    EcosystemChip* chip_;
    PanelText* label_;
    PanelText* size_;
    PanelText* folder_;
    QPushButton* reveal_;
    QPushButton* queue_;
};

// Creates the parts for both states of the panel, the "finding" line and the list; sync() chooses
// which of them is visible. Rows are not made here but when a list first needs them.
ReclaimPanel::ReclaimPanel(AppContext& ctx, RightPanel& owner)
    : PanelCard(&owner), ctx_(ctx), owner_(owner), fonts_(owner.font()) {
    setObjectName(QStringLiteral("hotspots-panel"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(m::kPadX, m::kPadY, m::kPadX, m::kPadY);
    col->setSpacing(m::kLineGap);
    heading_ = new PanelText(this, fonts_.heading);
    heading_->setObjectName(QStringLiteral("hotspots-heading"));
    finding_ = new PanelText(this, fonts_.small);
    finding_->setObjectName(QStringLiteral("hotspots-finding"));
    total_ = new PanelText(this, fonts_.total);
    total_->setObjectName(QStringLiteral("hotspots-total"));
    summary_ = new PanelText(this, fonts_.small);
    summary_->setObjectName(QStringLiteral("hotspots-summary"));
    notice_ = new PanelText(this, fonts_.small);
    notice_->setObjectName(QStringLiteral("hotspots-notice"));
    // Fixed texts: the marker's words are not translated, its tooltip is.
    notice_->set_text(QStringLiteral("ⓘ  Read before deleting"));
    // The rows sit in a widget of their own so that sync() can show or hide the list as one,
    // reaching it through rows_layout_->parentWidget().
    auto* rows = new QWidget(this);
    rows->setObjectName(QStringLiteral("hotspots-rows"));
    rows_layout_ = new QVBoxLayout(rows);
    // The top margin adds to the kLineGap of the outer layout, so the first row stands kBlockGap
    // below what precedes it.
    rows_layout_->setContentsMargins(0, m::kBlockGap - m::kLineGap, 0, 0);
    rows_layout_->setSpacing(m::kRowGap);
    for (QWidget* w :
         std::initializer_list<QWidget*>{heading_, finding_, total_, summary_, notice_, rows})
        col->addWidget(w);
}

// Narrows the matches to the current folder, then compares the result, the running flag, theme and
// language with the last pass. The narrowing runs on each call; what an unchanged result saves is
// the work on the widgets. Comparing the scoped result means that a move to another folder with an
// equal result changes nothing.
void ReclaimPanel::sync(const ScannerState& s) {
    const std::string locale = i18n::current_locale();
    scope::ReclaimScope scoped = scope::scope_reclaimable(s.cleanup_matches, s.current_path);
    if (shown_scope_ && same_scope(*shown_scope_, scoped) && shown_running_ == s.cleanup_running &&
        shown_light_ == s.light && shown_locale_ == locale)
        return;
    // Stored before the mode is known, so that a hidden panel or a "finding" line is remembered as
    // well and an identical call returns early. scoped is empty of meaning after the move; the
    // code below reads the stored copy through sc.
    shown_scope_ = std::move(scoped);
    shown_running_ = s.cleanup_running;
    shown_light_ = s.light;
    shown_locale_ = locale;

    const scope::ReclaimScope& sc = *shown_scope_;
    const scope::ReclaimShow mode = scope::reclaim_show(sc, s.cleanup_running);
    setVisible(mode != scope::ReclaimShow::Hidden);
    if (mode == scope::ReclaimShow::Hidden) return;

    const Palette& pal = theme_palette(s.light);
    set_light(s.light);
    heading_->set_text(tr_key("panel.reclaimable"));
    heading_->set_colour(pal.text_muted);
    // Hidden has already returned, so whatever is not List is shown as the "finding" line.
    const bool list = mode == scope::ReclaimShow::List;
    finding_->setVisible(!list);
    for (QWidget* w :
         std::initializer_list<QWidget*>{total_, summary_, notice_, rows_layout_->parentWidget()})
        w->setVisible(list);
    // The pooled rows are left as they were: their container is hidden, and the next list pass
    // fills or retires them before it ends.
    if (!list) {
        finding_->set_text(tr_key("panel.finding_reclaimable"));
        finding_->set_colour(pal.text_faint);
        return;
    }
    total_->set_text(qs(i18n::bidi_value(utils::format::format_bytes(sc.total))));
    total_->set_colour(pal.text);
    summary_->set_text(qs(scope::reclaim_summary(sc.count)));
    summary_->set_colour(pal.text_muted);
    notice_->set_colour(pal.text_faint);
    notice_->setToolTip(notice_tooltip("notice.reclaim.title", "notice.reclaim.body",
                                       "notice.reclaim.settings_hint"));
    for (size_t i = 0; i < sc.rows.size(); ++i) {
        // The pool grows by one row at a time, so i can equal its size but not exceed it. With two
        // rows in the pool and four matches, rows 0 and 1 are reused and rows 2 and 3 are created.
        if (i == pool_.size()) {
            auto* row = new HotspotRow(*this, rows_layout_->parentWidget());
            rows_layout_->addWidget(row);
            pool_.push_back(row);
        }
        pool_[i]->set(i, sc.rows[i], s.light);
        pool_[i]->show();
    }
    // Surplus rows are kept for later. If four rows exist and one match remains, rows 1 to 3 are
    // retired.
    for (size_t i = sc.rows.size(); i < pool_.size(); ++i) pool_[i]->retire();
}

// --- Duplicates ---------------------------------------------------------------------------

// One group of copies inside the current folder: the space its extras take, how many copies
// of what size, the copies newest first, and "Reveal" (the newest) and "Queue dupes" (the
// rest).
class DupGroupRow final : public RowBase {
  public:
    // Lays out an empty row; set() fills it and adds the lines for the copies, whose number
    // differs from group to group. The handlers read group_ at the click, so they stay valid when
    // the row is given another group.
    DupGroupRow(DuplicatesPanel& panel, QWidget* parent) : RowBase(parent), panel_(panel) {
        const PanelFonts& f = panel.fonts_;
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(m::kRowPadX, m::kRowPadY, m::kRowPadX, m::kRowPadY);
        col->setSpacing(m::kLineGap);
        auto* top = new QHBoxLayout();
        top->setSpacing(m::kItemGap);
        reclaim_ = new PanelText(this, f.strong);
        copies_ = new PanelText(this, f.small, Qt::ElideNone, Qt::AlignRight);
        copies_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        top->addWidget(reclaim_, 1);
        top->addWidget(copies_);
        lines_layout_ = new QVBoxLayout();
        lines_layout_->setSpacing(1);
        auto* bottom = new QHBoxLayout();
        bottom->setSpacing(m::kItemGap);
        reveal_ = panel_button(this, f.small, "");
        queue_ = panel_button(this, f.small, "");
        bottom->addStretch(1);
        bottom->addWidget(reveal_);
        bottom->addWidget(queue_);
        col->addLayout(top);
        col->addLayout(lines_layout_);
        col->addLayout(bottom);
        connect(reveal_, &QPushButton::clicked, this, [this] {
            // front() on an empty vector is undefined, hence the test before it.
            if (!group_.paths.empty() && panel_.owner_.reveal)
                panel_.owner_.reveal(group_.paths.front());
        });
        // The shown group is the scoped one: copies outside the current folder stay off the
        // queue.
        connect(queue_, &QPushButton::clicked, this, [this] {
            // A copy, so that the group handed to add_copies() stays whole even if the row is
            // given another one during the update. It is captured by reference, so the lambda has
            // to run before this handler returns.
            const DuplicateGroup target = group_;
            panel_.ctx_.update(
                [&](ScannerState& s) { models::reclaim_queue::add_copies(s, target); });
        });
    }

    // Fills the row from a group and fits the number of path lines to it, making new lines where
    // the row has too few and hiding those left over. The caller shows the row itself.
    void set(size_t i, const DuplicateGroup& group, bool light) {
        const Palette& pal = theme_palette(light);
        light_ = light;
        group_ = group;
        setObjectName(indexed("dup-group-row/", i));
        reclaim_->setObjectName(indexed("dup-reclaim/", i));
        copies_->setObjectName(indexed("dup-copies/", i));
        reveal_->setObjectName(indexed("dup-reveal/", i));
        queue_->setObjectName(indexed("dup-queue/", i));
        reclaim_->set_text(
            qs(i18n::bidi_value(utils::format::format_bytes(models::dedup::reclaimable_bytes(group)))));
        reclaim_->set_colour(pal.text);
        copies_->set_text(qs(scope::copies_line(group)));
        copies_->set_colour(pal.text_faint);
        // The names carry group and copy, both from zero: the second copy in the third group is
        // "dup-path/2/1".
        const QString line_prefix = indexed("dup-path/", i) + QLatin1Char('/');
        for (size_t j = 0; j < group.paths.size(); ++j) {
            if (j == lines_.size()) {
                auto* line = new PanelText(this, panel_.fonts_.small, Qt::ElideRight);
                attach_path_tooltip(line, [this, j] {
                    return j < group_.paths.size() ? group_.paths[j] : std::string();
                });
                lines_layout_->addWidget(line);
                lines_.push_back(line);
            }
            lines_[j]->setObjectName(line_prefix + QString::number(j));
            lines_[j]->set_text(qs(scope::dup_line_text(group, j)));
            lines_[j]->set_colour(pal.text_muted);
            lines_[j]->show();
        }
        for (size_t j = group.paths.size(); j < lines_.size(); ++j) {
            lines_[j]->setObjectName(QString());
            lines_[j]->hide();
        }
        reveal_->setText(tr_key("common.reveal"));
        queue_->setText(tr_key("panel.queue_dupes"));
        update();
    }

    // Takes the names off the lines too, as they are looked up apart from the row. Their
    // visibility needs no change, since hiding the row hides its children.
    void retire() {
        for (QObject* o : std::initializer_list<QObject*>{this, reclaim_, copies_, reveal_, queue_})
            o->setObjectName(QString());
        for (PanelText* line : lines_) line->setObjectName(QString());
        hide();
    }

  private:
    DuplicatesPanel& panel_;
    DuplicateGroup group_;
    PanelText* reclaim_;
    PanelText* copies_;
    QVBoxLayout* lines_layout_;
    // Grows but does not shrink, and the index of a line is the index of its path in group_.
    std::vector<PanelText*> lines_;
    QPushButton* reveal_;
    QPushButton* queue_;
};

// Builds the header and an empty container for the rows; sync() supplies the wording, the colours
// and the rows themselves.
DuplicatesPanel::DuplicatesPanel(AppContext& ctx, RightPanel& owner)
    : PanelCard(&owner), ctx_(ctx), owner_(owner), fonts_(owner.font()) {
    setObjectName(QStringLiteral("duplicates-panel"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(m::kPadX, m::kPadY, m::kPadX, m::kPadY);
    col->setSpacing(m::kLineGap);
    auto* head = new QHBoxLayout();
    head->setSpacing(m::kItemGap);
    heading_ = new PanelText(this, fonts_.heading);
    heading_->setObjectName(QStringLiteral("dup-heading"));
    heading_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    info_ = new PanelText(this, fonts_.small);
    info_->setObjectName(QStringLiteral("dup-notice"));
    info_->set_text(QStringLiteral("ⓘ"));
    info_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    dismiss_ = panel_button(this, fonts_.small, "dup-dismiss");
    head->addWidget(heading_);
    head->addWidget(info_);
    head->addStretch(1);
    head->addWidget(dismiss_);
    col->addLayout(head);
    auto* rows = new QWidget(this);
    rows->setObjectName(QStringLiteral("dup-rows"));
    rows_layout_ = new QVBoxLayout(rows);
    rows_layout_->setContentsMargins(0, m::kBlockGap - m::kLineGap, 0, 0);
    rows_layout_->setSpacing(m::kRowGap);
    col->addWidget(rows);
    // The search's result goes with the panel; the next search fills it again.
    connect(dismiss_, &QPushButton::clicked, this, [this] {
        // Changes the state and not the panel: sync() hides the panel when it next finds
        // dedup_done false. The groups are replaced by an empty list and not by null, so the
        // pointer can still be dereferenced.
        ctx_.update([](ScannerState& s) {
            s.dup_groups = std::make_shared<const std::vector<DuplicateGroup>>();
            s.dedup_done = false;
        });
    });
}

// Works in two steps, each with its own memory: the groups are scoped again when the result or the
// folder changes, and the rows are refilled when the groups, theme or language change. A theme
// switch therefore costs no new scoping. The caller gets the state that was chosen, also when
// nothing had to be redrawn.
scope::DupShow DuplicatesPanel::sync(const ScannerState& s) {
    if (!s.dedup_done) {
        // Let go of a dismissed or outdated result: it may be large.
        scoped_ = false;
        // With scoped_ cleared, the next finished search is scoped afresh, and that step also
        // clears rows_valid_, so the rows need no reset here.
        scoped_from_.reset();
        groups_.clear();
        hide();
        return scope::DupShow::Hidden;
    }
    // Compares the pointers and not the groups, which is cheap for a large result but relies on a
    // new search bringing a new vector. Holding scoped_from_ keeps the old vector alive, so a new
    // one cannot turn up at the same address and pass for it.
    if (!scoped_ || scoped_from_ != s.dup_groups || scoped_current_ != s.current_path) {
        // Needs dup_groups to be non-null whenever dedup_done is set.
        groups_ = scope::scope_duplicates(*s.dup_groups, s.current_path);
        scoped_from_ = s.dup_groups;
        scoped_current_ = s.current_path;
        scoped_ = true;
        rows_valid_ = false;
    }
    const scope::DupShow show = scope::dup_show(true, groups_);
    setVisible(show == scope::DupShow::Groups);
    // Leaves before rows_valid_ is set, so rows outdated by new scoping are still filled when
    // groups are next shown.
    if (show != scope::DupShow::Groups) return show;

    std::string locale = i18n::current_locale();
    if (rows_valid_ && rows_light_ == s.light && rows_locale_ == locale) return show;
    rows_valid_ = true;
    rows_light_ = s.light;
    rows_locale_ = std::move(locale);

    const Palette& pal = theme_palette(s.light);
    set_light(s.light);
    heading_->set_text(tr_key("panel.duplicates"));
    heading_->set_colour(pal.text_muted);
    info_->set_colour(pal.text_faint);
    info_->setToolTip(
        notice_tooltip("notice.dup.title", "notice.dup.body", "notice.dup.settings_hint"));
    dismiss_->setText(tr_key("common.dismiss"));
    // Same pooling as in ReclaimPanel::sync(): existing rows are refilled by position, missing
    // ones are added at the end, and the surplus is retired below.
    for (size_t i = 0; i < groups_.size(); ++i) {
        if (i == pool_.size()) {
            auto* row = new DupGroupRow(*this, rows_layout_->parentWidget());
            rows_layout_->addWidget(row);
            pool_.push_back(row);
        }
        pool_[i]->set(i, groups_[i], s.light);
        pool_[i]->show();
    }
    for (size_t i = groups_.size(); i < pool_.size(); ++i) pool_[i]->retire();
    return show;
}

}  // namespace kestrova::app::ui::panels
