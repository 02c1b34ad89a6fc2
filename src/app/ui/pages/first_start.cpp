/*
 * Shows the page that stands in for the chart while there is no tree and no scan: a logo, two
 * buttons and a card per volume. The constructor builds the fixed widgets once; sync() then brings
 * texts, theme and cards in line with the state and ends in reflow(), which fits the column,
 * buttons and card grid to the viewport. Resizes of the viewport call reflow() alone. The page
 * starts nothing itself: presses go out through the callbacks in actions_.
 */
#include "app/ui/pages/first_start.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <algorithm>
#include <cstdlib>

#include "app/assets.h"
#include "app/ui/common/focus.h"
#include "app/ui/common/fonts.h"
#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "app/ui/pages/volumes.h"
#include "app/ui/pages/volumes_card.h"
#include "core/i18n/catalog.h"
#include "core/utils/paths.h"

namespace kestrova::app::ui::first_start {

using models::state::ScannerState;
namespace m = metrics::first_start;

namespace {

QString tr_key(std::string_view key) { return QString::fromStdString(i18n::translate(key)); }

QPushButton* page_button(const char* name, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setCursor(Qt::PointingHandCursor);
    // Enter presses a focused button here as it does in a dialog.
    b->setAutoDefault(true);
    return b;
}

// Takes a card out of the page. It may be the sender of the press that led here: deleted
// later, and out of sight and of name lookups now.
void retire(volumes::VolCard* card, QObject* owner) {
    card->hide();
    card->setObjectName(QString());
    // Cuts the card's connections to the page, so that a press arriving before the deletion opens
    // nothing.
    card->disconnect(owner);
    card->deleteLater();
}

}  // namespace

// A running scan hides the page even before it has a tree to show.
bool shown_for(const ScannerState& s) { return s.arena == nullptr && !s.scanning; }

// An unset and an empty HOME both count as no home folder, so callers never get an empty path.
std::optional<std::string> home_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    return std::string(home);
}

int card_columns(int width, int count) {
    // Four cards need four widths but only three gaps. Adding one gap to the available width makes
    // that four equal steps of width plus gap, so the division counts exactly the cards that fit.
    const int fit = (width + m::kCardGap) / (m::kCardWidth + m::kCardGap);
    // At least one column, even when the page is narrower than a card or count is 0, because
    // reflow() divides by the result. Three cards with room for five give three columns.
    return std::max(1, std::min(fit, count));
}

// Widgets are created from the outside in, and sync() comes last because it writes to all of them.
FirstStartPage::FirstStartPage(AppContext& ctx, Actions actions, QWidget* parent)
    : QWidget(parent), ctx_(ctx), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("first-start-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Many volumes, or a low window, scroll; the page's controls stay the Tab stops.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("first-start-scroll"));
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width and scrolls only vertically; with the horizontal bar
    // off, anything wider would be cut.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport is watched instead of the page, because a vertical scroll bar that appears
    // narrows it without resizing the page.
    scroll_->viewport()->installEventFilter(this);
    outer->addWidget(scroll_);

    // The column sits in the middle of the page, centred both ways while it fits.
    // The column's width follows the page's (reflow), so that nothing in it asks for more.
    auto* content = new QWidget(scroll_);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(m::kPad, m::kPad, m::kPad, m::kPad);
    column_ = new QWidget(content);
    column_->setObjectName(QStringLiteral("first-start-column"));
    rows->addStretch(1);
    rows->addWidget(column_, 0, Qt::AlignHCenter);
    rows->addStretch(1);
    scroll_->setWidget(content);

    auto* col = new QVBoxLayout(column_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* logo = new QLabel(column_);
    logo->setObjectName(QStringLiteral("first-start-logo"));
    logo->setFixedSize(m::kLogoSide, m::kLogoSide);
    logo->setPixmap(assets::icon("icons/kestrova-icon.svg")
                        .pixmap(QSize(m::kLogoSide, m::kLogoSide), qApp->devicePixelRatio()));
    col->addWidget(logo, 0, Qt::AlignHCenter);
    col->addSpacing(m::kLogoGap);

    title_ = new QLabel(column_);
    title_->setObjectName(QStringLiteral("first-start-title"));
    title_->setFont(scaled_font(font(), m::kTitleScale, QFont::DemiBold));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    col->addWidget(title_);
    col->addSpacing(m::kTitleGap);
    prompt_ = new QLabel(column_);
    prompt_->setObjectName(QStringLiteral("first-start-prompt"));
    prompt_->setProperty("muted", true);
    prompt_->setFont(scaled_font(font(), m::kPromptScale));
    prompt_->setAlignment(Qt::AlignCenter);
    prompt_->setWordWrap(true);
    col->addWidget(prompt_);
    col->addSpacing(m::kButtonsGap);

    // The two buttons in a holder of their own size, so that it can be centred whichever way
    // they are stacked.
    auto* holder = new QWidget(column_);
    buttons_ = new QBoxLayout(QBoxLayout::LeftToRight, holder);
    buttons_->setContentsMargins(0, 0, 0, 0);
    buttons_->setSpacing(m::kButtonGap);
    scan_home_ = page_button("first-start-scan-home", holder);
    scan_home_->setProperty("primary", true);
    scan_home_->setFont(scaled_font(font(), m::kPromptScale, QFont::DemiBold));
    choose_folder_ = page_button("first-start-choose-folder", holder);
    choose_folder_->setFont(scaled_font(font(), m::kPromptScale));
    buttons_->addWidget(scan_home_);
    buttons_->addWidget(choose_folder_);
    col->addWidget(holder, 0, Qt::AlignHCenter);
    connect(scan_home_, &QPushButton::clicked, this, [this] {
        // Read when pressed, as the dialog would be asked then.
        if (auto home = home_folder(); home && actions_.open) actions_.open(*home);
    });
    // A missing callback makes the press do nothing.
    connect(choose_folder_, &QPushButton::clicked, this, [this] {
        if (actions_.choose_folder) actions_.choose_folder();
    });

    col->addSpacing(m::kVolumesGap);
    volumes_header_ = new QLabel(column_);
    volumes_header_->setObjectName(QStringLiteral("first-start-volumes-header"));
    volumes_header_->setProperty("muted", true);
    volumes_header_->setFont(scaled_font(font(), 0.75, QFont::DemiBold));
    col->addWidget(volumes_header_, 0, Qt::AlignHCenter);
    col->addSpacing(m::kHeaderGap);
    cards_box_ = new QWidget(column_);
    cards_box_->setObjectName(QStringLiteral("first-start-cards"));
    grid_ = new QGridLayout(cards_box_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(m::kCardGap);
    col->addWidget(cards_box_, 0, Qt::AlignHCenter);

    sync();
}

// May be called at any time and as often as needed: cards whose content is unchanged are kept, so
// their focus and hover survive. Theme and texts are set before reflow(), which measures the
// buttons by them.
void FirstStartPage::sync() {
    const ScannerState& s = ctx_.state();
    const Palette& colors = theme_palette(s.light);
    // light_ is empty until the first call, which therefore applies the theme whatever the state
    // says.
    const bool restyle = !light_ || *light_ != s.light;
    if (restyle) apply_theme(s.light);

    title_->setText(tr_key("first_start.title"));
    prompt_->setText(tr_key("first_start.prompt"));
    scan_home_->setText(tr_key("first_start.scan_home"));
    choose_folder_->setText(tr_key("disk_picker.choose_folder"));
    volumes_header_->setText(tr_key("volumes.header"));
    const std::optional<std::string> home = home_folder();
    scan_home_->setEnabled(home.has_value());
    scan_home_->setToolTip(home ? QString::fromStdString(utils::display_path(*home)) : QString());

    // Nothing is shown here, so no card is the active one: each opens its volume.
    bool changed = false;
    for (size_t i = 0; i < s.disks.size(); ++i) {
        volumes::VolCardContent content = volumes::volume_card_content(s.disks[i], std::nullopt);
        // Cards are matched with disks by position. If the list A, B becomes C, A, B, positions 0
        // and 1 get new cards and a third is appended. A change of theme replaces them all, since
        // a card gets its colours when it is made.
        if (i < cards_.size() && !restyle && cards_[i]->content() == content) continue;
        auto* card = new volumes::VolCard(std::move(content), colors, cards_box_);
        // The target is read back from the card because content has been moved from.
        card->setObjectName(QStringLiteral("first-start-card/") +
                            QString::fromStdString(card->content().target));
        // The target is copied into the handler, so the press does not depend on the state's disk
        // list staying as it was.
        connect(card, &volumes::VolCard::pressed, this, [this, target = card->content().target] {
            if (actions_.open) actions_.open(target);
        });
        if (i < cards_.size()) {
            retire(cards_[i], this);
            cards_[i] = card;
        } else {
            cards_.push_back(card);
        }
        changed = true;
    }
    // Fewer disks than before: with three cards and one disk, the last two go.
    while (cards_.size() > s.disks.size()) {
        retire(cards_.back(), this);
        cards_.pop_back();
        changed = true;
    }
    volumes_header_->setVisible(!cards_.empty());
    cards_box_->setVisible(!cards_.empty());
    // Zero is never a result of card_columns(), so reflow() is forced to lay the grid out again
    // even when the number of columns stays the same.
    if (changed) columns_ = 0;
    reflow();
}

void FirstStartPage::focus_primary() {
    // A disabled button cannot take the focus, so without a home folder it goes to the folder
    // chooser.
    QPushButton* target = scan_home_->isEnabled() ? scan_home_ : choose_folder_;
    target->setFocus(Qt::OtherFocusReason);
}

void FirstStartPage::apply_theme(bool light) {
    // Recorded here so that the next sync() sees no change of theme and keeps its cards.
    light_ = light;
    const Palette& c = theme_palette(light);
    auto hex = [](const QColor& col) { return col.name(QColor::HexRgb); };
    // The primary button in the accent, its text in the colour of the page it stands on.
    const QColor on_accent = light ? c.card_bg : c.window_bg;
    const QString pad = QStringLiteral("%1px %2px").arg(m::kButtonPadY).arg(m::kButtonPadX);
    const QString ring_pad =
        QStringLiteral("%1px %2px").arg(m::kButtonPadY - 1).arg(m::kButtonPadX - 1);
    // The two single arg() calls fill %1 and %2; the call with five strings then fills %3 to %7 in
    // order, so a new colour must be added at the matching place in both.
    setStyleSheet(QStringLiteral("QPushButton { padding: %1; border-radius: %2px; }"
                                 "QPushButton[primary=\"true\"] { color: %3; background: %4;"
                                 " border: 1px solid %4; }"
                                 "QPushButton[primary=\"true\"]:hover { background: %5;"
                                 " border-color: %5; }"
                                 "QPushButton[primary=\"true\"]:disabled { color: %6;"
                                 " background: transparent; border-color: %7; }")
                      .arg(pad)
                      .arg(m::kButtonRadius)
                      .arg(hex(on_accent), hex(c.accent), hex(c.accent.lighter(112)),
                           hex(c.text_faint), hex(c.border)) +
                  focus_ring_css(QStringLiteral("QPushButton"), ring_pad) +
                  focus_ring_css(QStringLiteral("QPushButton[primary=\"true\"]"), ring_pad));
    update();
}

// Safe to repeat: widths, direction and grid are touched only when they differ, which keeps a
// resize from setting off needless layout passes.
void FirstStartPage::reflow() {
    // The room left inside the padding, held between 1 and the column's maximum, so a viewport
    // narrower than its padding still gives a valid width.
    const int width = std::clamp(scroll_->viewport()->width() - 2 * m::kPad, 1, m::kColumnMaxWidth);
    if (column_->minimumWidth() != width || column_->maximumWidth() != width) {
        column_->setFixedWidth(width);
    }
    // The buttons side by side while both fit on one line.
    const int both =
        scan_home_->sizeHint().width() + m::kButtonGap + choose_folder_->sizeHint().width();
    // An exact fit still counts as side by side; one pixel less stacks the buttons.
    const auto direction = both <= width ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (buttons_->direction() != direction) buttons_->setDirection(direction);

    const int count = int(cards_.size());
    // Without cards the column and buttons are already done, and the hidden grid needs nothing.
    if (count == 0) return;
    const int columns = card_columns(width, count);
    // Three columns take three card widths and two gaps. The cap matters when even a single card
    // is wider than the column.
    const int box_width = std::min(width, columns * m::kCardWidth + (columns - 1) * m::kCardGap);
    if (cards_box_->minimumWidth() != box_width || cards_box_->maximumWidth() != box_width) {
        cards_box_->setFixedWidth(box_width);
    }
    // The grid is rebuilt only for another number of columns or after sync() reset columns_.
    // Emptying it deletes the layout items, not the cards, which are then added again.
    if (columns == columns_) return;
    columns_ = columns;
    while (grid_->count() > 0) delete grid_->takeAt(0);
    for (int i = 0; i < count; ++i) {
        // Filled row by row: with five cards in two columns, card 3 lands in row 1, column 1, and
        // card 4 in row 2, column 0.
        grid_->addWidget(cards_[size_t(i)], i / columns, i % columns);
        // A child created while its parent is already visible stays hidden until it is shown
        // explicitly.
        cards_[size_t(i)]->show();
    }
}

void FirstStartPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A window restored by the desktop gets back the focus it had.
    if (!e->spontaneous()) focus_primary();
}

bool FirstStartPage::eventFilter(QObject* watched, QEvent* e) {
    // Only reacts to the resize; the event is passed on, so the scroll area still handles it.
    if (watched == scroll_->viewport() && e->type() == QEvent::Resize) reflow();
    return QWidget::eventFilter(watched, e);
}

void FirstStartPage::paintEvent(QPaintEvent*) {
    // The chart area's own background: the page stands where the chart will be.
    QPainter p(this);
    p.fillRect(rect(), theme_palette(ctx_.state().light).chart_bg);
}

}  // namespace kestrova::app::ui::first_start
