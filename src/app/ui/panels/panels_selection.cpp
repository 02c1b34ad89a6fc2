// The selection panel: what the chart points at, in numbers.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/common/accessible.h"
#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "app/ui/common/path_tooltip.h"
#include "app/ui/panels/panels_parts.h"
#include "core/i18n/catalog.h"

namespace kestrova::app::ui::panels {

namespace m = metrics::panels;
using ::kestrova::panels::Marking;
using models::state::ScannerState;

// Creates the widgets once, with names, fonts and layout; sync() supplies the wording and colours,
// which change with language and theme. The owner is kept by reference and its reveal callback is
// used later, so it has to outlive the panel's use.
SelectionPanel::SelectionPanel(RightPanel& owner)
    : PanelCard(&owner), owner_(owner), fonts_(owner.font()) {
    setObjectName(QStringLiteral("selection-panel"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(m::kPadX, m::kPadY, m::kPadX, m::kPadY);
    col->setSpacing(m::kLineGap);

    heading_ = new PanelText(this, fonts_.heading);
    heading_->setObjectName(QStringLiteral("selection-heading"));
    mark_group(this, heading_);
    col->addWidget(heading_);
    // The layout already puts kLineGap between neighbours, so the spacer carries the rest and the
    // gap between the two blocks comes to kBlockGap.
    col->addSpacing(m::kBlockGap - m::kLineGap);

    auto* name_row = new QHBoxLayout();
    name_row->setSpacing(m::kItemGap);
    name_ = new PanelText(this, fonts_.strong, Qt::ElideMiddle);
    name_->setObjectName(QStringLiteral("selection-name"));
    QFont marker_font = fonts_.small;
    marker_font.setItalic(true);
    marker_ = new PanelText(this, marker_font);
    marker_->setObjectName(QStringLiteral("selection-marker"));
    // With a fixed policy and no stretch the marker keeps its width, and a long name is what gets
    // shortened.
    marker_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    name_row->addWidget(name_, 1);
    name_row->addWidget(marker_);
    col->addLayout(name_row);

    // The start of a long path gives way first: the item's own name stays readable.
    path_ = new PanelText(this, fonts_.small, Qt::ElideLeft);
    path_->setObjectName(QStringLiteral("selection-path"));
    // The lambda reads shown_ when it is called, so it follows the selection without being
    // attached again. Before the first sync(), or with no path or an empty path_text, it yields an
    // empty string.
    attach_path_tooltip(path_, [this] {
        return shown_ && shown_->path && !shown_->path_text.empty() ? *shown_->path : std::string();
    });
    col->addWidget(path_);
    col->addSpacing(m::kBlockGap - m::kLineGap);

    auto* stats = new QGridLayout();
    stats->setHorizontalSpacing(m::kStatGapX);
    stats->setVerticalSpacing(m::kStatGapY);
    stats->setContentsMargins(0, 0, 0, 0);
    size_ = add_stat(this, "selection-size");
    pct_ = add_stat(this, "selection-pct");
    kind_ = add_stat(this, "selection-kind");
    folders_ = add_stat(this, "selection-folders");
    files_ = add_stat(this, "selection-files");
    modified_ = add_stat(this, "selection-modified");
    // Stacks a caption over its value. Stat holds two pointers, so passing it by value copies no
    // widget.
    auto cell = [](Stat st) {
        auto* box = new QVBoxLayout();
        box->setSpacing(1);
        box->addWidget(st.label);
        box->addWidget(st.value);
        return box;
    };
    stats->addLayout(cell(size_), 0, 0);
    stats->addLayout(cell(pct_), 0, 1);
    // The last two numbers are the row span and column span: kind_ takes both columns of row 1, as
    // modified_ does in row 3.
    stats->addLayout(cell(kind_), 1, 0, 1, 2);
    stats->addLayout(cell(folders_), 2, 0);
    stats->addLayout(cell(files_), 2, 1);
    stats->addLayout(cell(modified_), 3, 0, 1, 2);
    stats->setColumnStretch(0, 1);
    stats->setColumnStretch(1, 1);
    col->addLayout(stats);
    col->addSpacing(m::kBlockGap - m::kLineGap);

    // The share of the shown folder, named and given in figures beside its bar.
    auto* share_row = new QHBoxLayout();
    share_row->setSpacing(m::kItemGap);
    share_ = new PanelText(this, fonts_.small, Qt::ElideMiddle);
    share_->setObjectName(QStringLiteral("selection-share"));
    share_pct_ = new PanelText(this, fonts_.small);
    share_pct_->setObjectName(QStringLiteral("selection-share-pct"));
    share_pct_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    share_row->addWidget(share_, 1);
    share_row->addWidget(share_pct_);
    bar_ = new ShareBar(this);
    bar_->setObjectName(QStringLiteral("selection-share-bar"));
    col->addLayout(share_row);
    col->addWidget(bar_);

    read_only_ = new QLabel(this);
    read_only_->setObjectName(QStringLiteral("selection-readonly"));
    read_only_->setFont(fonts_.small);
    read_only_->setWordWrap(true);
    read_only_->hide();
    col->addSpacing(m::kBlockGap - m::kLineGap);
    col->addWidget(read_only_);

    reveal_ = panel_button(this, fonts_.small, "selection-reveal");
    col->addWidget(reveal_, 0, Qt::AlignLeft);
    // The path and the callback are both tested at the click: shown_ is empty until the first
    // sync(), and owner_.reveal may be unset.
    connect(reveal_, &QPushButton::clicked, this, [this] {
        if (shown_ && shown_->path && owner_.reveal) owner_.reveal(*shown_->path);
    });
}

// Makes a caption and a value that share a name: for "selection-size" the value gets that name and
// the caption "selection-size-label". Neither is in a layout yet; the constructor's cell() sees to
// that.
SelectionPanel::Stat SelectionPanel::add_stat(QWidget* parent, const char* name) {
    const QString id = QString::fromLatin1(name);
    Stat st{new PanelText(parent, fonts_.heading), new PanelText(parent, fonts_.body)};
    st.label->setObjectName(id + QStringLiteral("-label"));
    st.value->setObjectName(id);
    return st;
}

// Describes the selection afresh on each call, then leaves the widgets alone if description, theme
// and language match the last full pass. Theme and language are tested apart from the view because
// they change colours and wording even when the same item stays selected.
void SelectionPanel::sync(const ScannerState& s) {
    ::kestrova::panels::SelectionView view =
        ::kestrova::panels::describe_selection(::kestrova::panels::selection_inputs(s));
    std::string locale = i18n::current_locale();
    if (shown_ && *shown_ == view && shown_light_ == s.light && shown_locale_ == locale) return;

    const Palette& pal = theme_palette(s.light);
    set_light(s.light);
    heading_->set_text(tr_key("panel.selection"));
    heading_->set_colour(pal.text_muted);

    name_->set_text(qs(view.name));
    // Removed is tested first and gives the faint colour, Added gives the blue, and other markings
    // fall through to the normal text colour.
    name_->set_colour(view.marking == Marking::Removed ? pal.text_faint
                      : view.marking == Marking::Added ? kActiveBlue
                                                       : pal.text);
    marker_->setVisible(view.marking == Marking::Removed);
    marker_->set_text(tr_key("folders_tree.removed"));
    marker_->set_colour(pal.text_faint);
    path_->set_text(qs(i18n::bidi_path(view.path_text)));
    path_->set_colour(pal.text_faint);

    // Pairs each stat with its catalog key by address, so the loop works on the members
    // themselves. It sets captions and colours; the values follow one by one because their
    // formatting differs.
    const std::pair<Stat*, const char*> labels[] = {
        {&size_, "panel.stat.size"},   {&pct_, "panel.stat.pct"},
        {&kind_, "panel.stat.kind"},   {&folders_, "panel.stat.folders"},
        {&files_, "panel.stat.files"}, {&modified_, "panel.stat.modified"},
    };
    for (const auto& [stat, key] : labels) {
        stat->label->set_text(tr_key(key));
        stat->label->set_colour(pal.text_faint);
        stat->value->set_colour(pal.text);
    }
    size_.value->set_text(qs(i18n::bidi_value(view.size_text)));
    pct_.value->set_text(qs(i18n::bidi_value(view.pct_text)));
    kind_.value->set_text(qs(view.kind_text));
    folders_.value->set_text(qs(i18n::bidi_value(view.folders_text)));
    files_.value->set_text(qs(i18n::bidi_value(view.files_text)));
    modified_.value->set_text(qs(view.modified_text));

    share_->set_text(qs(view.share_text));
    share_->set_colour(pal.text_muted);
    share_pct_->set_text(qs(i18n::bidi_value(view.share_pct_text)));
    share_pct_->set_colour(pal.text_muted);
    bar_->set(view.bar, s.light);

    read_only_->setVisible(view.read_only);
    // The wording is set in the same pass that shows the label, so a text left over from another
    // language is replaced before it can be seen.
    if (view.read_only) read_only_->setText(tr_key("panel.readonly_selection"));
    reveal_->setText(tr_key("common.reveal"));
    reveal_->setVisible(view.path.has_value() && !s.snapshot_source);

    // The view is moved from here, so whatever reads it has to come earlier. From this point the
    // tooltip and the reveal button act on the new selection.
    shown_ = std::move(view);
    shown_light_ = s.light;
    shown_locale_ = std::move(locale);
}

}  // namespace kestrova::app::ui::panels
