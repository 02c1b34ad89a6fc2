/*
 * Shows how old a folder's files are, one row per year, and keeps that view cheap while the window
 * redraws. AgesPanel::sync() picks the folder, counts its years again only when the tree, its size
 * or the folder changed, and hands over to rebuild(), which lays out pooled buttons and texts. A
 * press goes to toggle(), which changes the open year and calls rebuild() itself, working on the
 * tree, folder and theme that the last sync() stored.
 */
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "app/ui/panels/panels_parts.h"
#include "core/i18n/catalog.h"
#include "core/utils/format.h"
#include "core/utils/paths.h"
#include "core/utils/utf8.h"

namespace kestrova::app::ui::panels {

namespace m = metrics::panels;
namespace ages = ::kestrova::panels::ages;
using models::state::ScannerState;

namespace {

// The most files listed under an opened year.
constexpr size_t kLargest = 10;

}  // namespace

AgesPanel::AgesPanel(QWidget* parent) : PanelCard(parent), fonts_(parent->font()) {
    setObjectName(QStringLiteral("ages-panel"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(m::kPadX, m::kPadY, m::kPadX, m::kPadY);
    col->setSpacing(m::kLineGap);
    heading_ = new PanelText(this, fonts_.heading);
    heading_->setObjectName(QStringLiteral("ages-heading"));
    col->addWidget(heading_);
    rows_layout_ = new QVBoxLayout();
    rows_layout_->setSpacing(m::kLineGap);
    col->addLayout(rows_layout_);
}

void AgesPanel::sync(const ScannerState& s) {
    set_light(s.light);
    const Palette& pal = theme_palette(s.light);
    heading_->set_text(tr_key("panel.ages"));
    heading_->set_colour(pal.text_muted);

    // The folder the views are centred on (the opened Other tree's root while one is open).
    const models::node::NodeArena* tree = s.other_arena ? s.other_arena.get() : s.arena.get();
    uint32_t folder = models::node::NO_NODE;
    if (tree && !tree->empty()) {
        // The root is the fallback: it stays when there is no current path, when the path is not
        // found in the tree, and while an Other tree is open, since the current path is not looked
        // up there.
        folder = tree->root;
        if (!s.other_arena && s.current_path) {
            if (auto id = tree->find(*s.current_path)) folder = *id;
        }
    }
    const std::string locale = i18n::current_locale();
    // The node count is compared too, because a tree can gain nodes while its address and the
    // folder's id stay the same.
    const bool same_folder = tree == tree_ && folder == folder_ && tree && tree->size() == tree_nodes_;
    if (same_folder && shown_light_ == s.light && shown_locale_ == locale) return;
    if (!same_folder) {
        // Counted once per folder shown, not on every redraw: a volume holds millions of files.
        years_ = tree && folder != models::node::NO_NODE ? ages::by_year(*tree, folder) : std::vector<ages::YearTotal>{};
        // If only the node count changed, the year the user opened stays open over the new
        // figures.
        if (tree != tree_ || folder != folder_) open_year_.reset();
        tree_ = tree;
        folder_ = folder;
        tree_nodes_ = tree ? tree->size() : 0;
    }
    shown_light_ = s.light;
    shown_locale_ = locale;
    setVisible(!years_.empty());
    rebuild(pal);
}

void AgesPanel::rebuild(const Palette& pal) {
    // Laid out again in order: an opened year's files go between its row and the next.
    while (QLayoutItem* item = rows_layout_->takeAt(0)) delete item;
    // Deleting a layout item leaves its widget alive, so the pooled widgets are hidden here and
    // shown again as they are placed.
    for (QPushButton* b : year_buttons_) b->hide();
    for (PanelText* t : entries_) t->hide();
    size_t used_entries = 0;
    for (size_t i = 0; i < years_.size(); ++i) {
        const ages::YearTotal& y = years_[i];
        if (i >= year_buttons_.size()) {
            auto* b = panel_button(this, fonts_.small, "");
            b->setObjectName(QStringLiteral("ages-year/%1").arg(i));
            b->setCheckable(true);
            // The button keeps its index, not its year: after a change of folder the same button
            // stands for whatever years_ then holds there.
            connect(b, &QPushButton::clicked, this, [this, i] { toggle(i); });
            year_buttons_.push_back(b);
        }
        QPushButton* b = year_buttons_[i];
        const std::string year = y.year == ages::UNKNOWN_YEAR ? i18n::translate("panel.ages.unknown")
                                                              : std::to_string(y.year);
        b->setText(qs(i18n::translate(y.files == 1 ? "panel.ages.year_row_one" : "panel.ages.year_row",
                                      {{"year", year},
                                       {"size", i18n::bidi_value(utils::format::format_bytes(y.bytes))},
                                       {"n", i18n::bidi_value(utils::format::format_count(y.files))}})));
        // An empty open_year_ equals no year, so nothing is open then. Files of an unknown year
        // open like the others, under UNKNOWN_YEAR.
        const bool open = open_year_ == y.year;
        b->setChecked(open);
        rows_layout_->addWidget(b, 0, Qt::AlignLeft);
        b->show();
        if (!open || !tree_) continue;
        // The year opened: its largest files, under its row.
        for (const uint32_t id : ages::largest_of_year(*tree_, folder_, y.year, kLargest)) {
            if (used_entries >= entries_.size()) {
                auto* t = new PanelText(this, fonts_.small, Qt::ElideMiddle);
                entries_.push_back(t);
            }
            PanelText* t = entries_[used_entries];
            t->setObjectName(QStringLiteral("ages-entry/%1").arg(used_entries));
            ++used_entries;
            t->set_text(qs(i18n::bidi_value(utils::format::format_bytes(tree_->nodes[id].size)) + "  " +
                           utils::display_path(tree_->path_of(id))));
            t->set_colour(pal.text_faint);
            rows_layout_->addWidget(t);
            t->show();
        }
    }
    // Pooled texts left over lose their names, so that a search by name finds just the entries in
    // use.
    for (size_t j = used_entries; j < entries_.size(); ++j) entries_[j]->setObjectName(QString());
}

void AgesPanel::toggle(size_t i) {
    if (i >= years_.size()) return;
    const int year = years_[i].year;
    // One year is open at a time: with 2021 open, pressing 2019 moves to 2019, and pressing 2019
    // again closes it. The direct rebuild is needed because sync() does not compare the open year
    // and would return early.
    open_year_ = open_year_ == year ? std::nullopt : std::optional<int>(year);
    rebuild(theme_palette(shown_light_));
}

}  // namespace kestrova::app::ui::panels
