// The settings page. Map of this file:
//   settings_page         the page's data: languages, ecosystem names and groups
//   Switch                the painted on/off control
//   building blocks       labels, buttons, sections (each a titled card) and their rows
//   SettingsPage          construction section by section (appearance, caches, duplicates,
//                         privacy, history), the theme's style sheet, sync() from the state, and the
//                         two rebuilt parts (folder rows, details panel)
#include "app/ui/pages/settings_page.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <span>
#include <algorithm>

#include "app/app_context.h"
#include "app/commands.h"
#include "app/permissions.h"
#include "app/ui/common/accessible.h"
#include "app/ui/common/focus.h"
#include "app/ui/common/fonts.h"
#include "app/ui/common/metrics.h"
#include "app/ui/common/palette.h"
#include "app/ui/common/shown_texts.h"
#include "app/ui/pages/view.h"
#include "core/history/history.h"
#include "core/i18n/catalog.h"
#include "core/models/settings.h"
#include "core/utils/format.h"

namespace kestrova::app::ui {

using models::state::Page;
using models::state::ScannerState;
using scanner::known::CacheKind;
namespace settings = models::settings;
namespace m = metrics::settings;

namespace settings_page {

// Returns the table's own code rather than a view of chosen, so the result does not depend on how
// long the caller's string lives. A saved choice wins over the running locale. When neither is in
// LANGUAGES the answer is nullopt, and sync() then leaves the language buttons unmarked.
std::optional<std::string_view> marked_language(const std::optional<std::string>& chosen,
                                                std::string_view current_locale) {
    std::string_view wanted = chosen ? std::string_view(*chosen) : current_locale;
    for (const Language& l : LANGUAGES) {
        if (l.code == wanted) return l.code;
    }
    return std::nullopt;
}

// Compares the tag with the short table below, letter case included: "RS" gives "Rust", while an
// unlisted "XYZ" comes back as "XYZ". In that second case the result is a view of the caller's own
// text, so the tag must outlive it.
std::string_view ecosystem_display_name(std::string_view tag) {
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"JS", "JavaScript / Node.js"},
        {"RS", "Rust"},
        {"PY", "Python"},
        {"JVM", "Java / Gradle"},
        {"MVN", "Maven"},
        {"SBT", "Scala / sbt"},
        {"KT", "Kotlin"},
        {"XC", "Xcode"},
        {"iOS", "iOS / watchOS"},
        {"NET", ".NET / NuGet"},
        {"GO", "Go"},
        {"RB", "Ruby / Bundler"},
        {"FL", "Flutter / Dart"},
        {"DK", "Docker"},
        {"TF", "Terraform"},
        {"3D", "3D / VFX"},
        {"UE", "Unreal Engine"},
        {"GD", "Godot"},
        {"AI", "AI / ML"},
        {"DVR", "DaVinci Resolve"},
        {"ADO", "Adobe"},
        {"STM", "Steam / Gaming"},
        {"CC", "Generic Cache"},
    };
    for (const auto& [t, name] : kNames) {
        if (t == tag) return name;
    }
    return tag;
}

// Keeps the order of list_ecosystems(), which is therefore the order of the blocks in the details
// panel. The constructor calls this once for each of the two kinds and holds on to the results.
std::vector<std::string> ecosystem_group(CacheKind kind) {
    std::vector<std::string> tags;
    for (const auto& e : scanner::known::list_ecosystems()) {
        if (scanner::known::ecosystem_kind(e.tag) == kind) tags.push_back(e.tag);
    }
    return tags;
}

}  // namespace settings_page

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
// Looks the key up in the language current at the time of the call. A text set once would keep its
// old language after a switch, which is why sync() sets the texts again on each run.
QString tr_key(std::string_view key) { return QString::fromStdString(i18n::translate(key)); }
// Gives "#rrggbb", the form the style sheet takes; an alpha value would be dropped here.
QString hex(const QColor& c) { return c.name(QColor::HexRgb); }

const QColor kGranted = rgb(0x4ADE80);

// An on/off switch: a rounded track with a round knob at its end when on. The knob's "on" end
// is the trailing one, so the switch mirrors with the page.
class Switch final : public QAbstractButton {
  public:
    // Being checkable, the switch flips its own checked flag on a click, before clicked is
    // emitted. The handlers work from the stored setting instead, and sync() then sets the flag to
    // match it.
    explicit Switch(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(m::kSwitchWidth, m::kSwitchHeight);
    }
    // The control is painted by hand, so the page's style sheet has no effect on its colours;
    // apply_theme() passes the theme in here.
    void set_theme(bool light) {
        light_ = light;
        update();
    }
    QSize sizeHint() const override { return {m::kSwitchWidth, m::kSwitchHeight}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        const Palette& c = theme_palette(light_);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Moving the edges in by half a pixel puts the centre of the one-pixel pen on a pixel row,
        // so the antialiased outline stays crisp and is not cut off at the widget's edge.
        QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal r = track.height() / 2;
        p.setPen(isChecked() ? Qt::NoPen : QPen(c.border, 1));
        p.setBrush(isChecked() ? kActiveBlue : c.hover_bg);
        p.drawRoundedRect(track, r, r);
        const qreal knob = height() - 2 * m::kKnobInset;
        // The knob is on the right when exactly one of the two holds: on in a left-to-right page,
        // or off in a mirrored one. On in a mirrored page puts it on the left.
        const bool at_right = isChecked() != isRightToLeft();
        // With a width of 40, a height of 24 and an inset of 3, the knob would be 24 - 6 = 18
        // across and start at 40 - 3 - 18 = 19 on the right, or at 3 on the left.
        const qreal x = at_right ? width() - m::kKnobInset - knob : m::kKnobInset;
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? QColor(Qt::white) : c.text_muted);
        p.drawEllipse(QRectF(x, m::kKnobInset, knob, knob));
        if (hasFocus()) paint_focus_ring(p, QRectF(rect()), r);
    }

  private:
    bool light_ = false;
};

// Creates the label without a text. The object name is what ties it to the rest: sync() finds it
// by that name to fill it in, and some style sheet rules select on it, so a rename has to be made
// in those places too.
QLabel* label(QWidget* parent, const char* name, qreal scale = 1.0,
              QFont::Weight weight = QFont::Normal) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(true);
    // Plain text keeps a folder name that happens to contain markup characters from being read as
    // rich text.
    l->setTextFormat(Qt::PlainText);
    // The scale is relative to the font the label starts with, so 0.875 means seven eighths of the
    // normal size. At the defaults the font is left unset and goes on following its parent.
    if (scale != 1.0 || weight != QFont::Normal) l->setFont(scaled_font(l->font(), scale, weight));
    return l;
}

// A text that is not translated (a path, a folder or ecosystem name)
// reads left to right even on a mirrored page; align_texts() still puts it on the page's side.
QLabel* latin(QLabel* l) {
    l->setLayoutDirection(Qt::LeftToRight);
    return l;
}

// The style sheet picks the muted colour through this property. It is set straight after the label
// is made, before the style has looked at it, so no repolish is needed as it is for the access
// status in sync().
QLabel* muted(QLabel* l) {
    l->setProperty("muted", true);
    return l;
}

// A checkable button toggles itself on a click and belongs to no exclusive group. Where a row
// allows one choice, it is sync() that unmarks the others.
QPushButton* button(QWidget* parent, const QString& name, bool checkable = false) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setCheckable(checkable);
    return b;
}

// Takes w out of the page at once (tests look children up by name) and deletes it when the
// event loop comes round: it may be the very button whose click led here.
void discard(QWidget* w) {
    // Once it has no parent the widget is no longer deleted along with the page, so the
    // deleteLater() below is what frees it.
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

// A section: its title in small capitals above a card; returns the card's column.
QVBoxLayout* section(QBoxLayout* column, QWidget* parent, const char* title_name) {
    auto* title = label(parent, title_name, 0.75, QFont::DemiBold);
    title->setProperty("faint", true);
    // Marks the title for sync(), which goes through the labels with this property to set their
    // letter spacing by language.
    title->setProperty("section_title", true);
    column->addSpacing(m::kSectionGap);
    column->addWidget(title);
    column->addSpacing(m::kSectionTitleGap);
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("settings-card"));
    mark_group(card, title);
    // The layout is installed on the card itself. The build functions rely on that when they get
    // the card back with rows->parentWidget() to use it as the parent of their controls.
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(m::kCardPadX, m::kCardPadY, m::kCardPadX, m::kCardPadY);
    rows->setSpacing(m::kRowGap);
    column->addWidget(card);
    return rows;
}

// A row of a card: a title (and a description under it) at the start, the controls at the
// end. Returns the controls' layout.
QHBoxLayout* side_row(QVBoxLayout* rows, const char* title_name, const char* desc_name = nullptr) {
    // The labels are made as children of the card, since a layout cannot be the parent of a
    // widget.
    QWidget* card = rows->parentWidget();
    auto* row = new QHBoxLayout;
    row->setSpacing(m::kControlGap);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(m::kTextGap);
    texts->addWidget(label(card, title_name));
    if (desc_name) texts->addWidget(muted(label(card, desc_name, 0.875)));
    // The texts take the stretch, so they wrap in the space that is left while the controls keep
    // their own width at the end of the row.
    row->addLayout(texts, 1);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(m::kChoiceGap);
    row->addLayout(controls);
    rows->addLayout(row);
    return controls;
}

// A row whose controls take a line of their own under its title.
QHBoxLayout* stacked_row(QVBoxLayout* rows, const char* title_name) {
    QWidget* card = rows->parentWidget();
    auto* block = new QVBoxLayout;
    block->setSpacing(m::kSectionTitleGap);
    block->addWidget(label(card, title_name));
    auto* controls = new QHBoxLayout;
    controls->setSpacing(m::kChoiceGap);
    block->addLayout(controls);
    rows->addLayout(block);
    return controls;
}

}  // namespace

SettingsPage::SettingsPage(AppContext& ctx, AppView& view, QWidget* parent)
    : QWidget(parent), ctx_(ctx), view_(view) {
    setObjectName(QStringLiteral("settings-page"));
    // This is the default action of the privacy section's button. The click handler reads the
    // member at the time of the click, so replacing it later takes effect.
    open_permission_settings = [] { permissions::open_fda_settings(); };
    // Index 0 holds the package caches and index 1 the compilation caches; build_caches(), sync()
    // and sync_details() all count on this. The groups must be filled before build_caches() runs,
    // as the switches' handlers keep references to them.
    cache_groups_[0] = settings_page::ecosystem_group(CacheKind::Package);
    cache_groups_[1] = settings_page::ecosystem_group(CacheKind::Compilation);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The header stays in place over the scrolled sections and lines up with them.
    auto* header_row = new QHBoxLayout;
    header_row->setContentsMargins(m::kPadX, m::kPadY, m::kPadX, 0);
    auto* header_widget = new QWidget(this);
    header_widget->setMaximumWidth(m::kColumnMaxWidth);
    auto* header = new QHBoxLayout(header_widget);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(m::kHeaderGap);
    back_ = button(header_widget, QStringLiteral("settings-back"));
    back_->setProperty("flat", true);
    title_ = label(header_widget, "settings-title", 1.125, QFont::DemiBold);
    header->addWidget(back_);
    header->addWidget(title_, 1);
    header_row->addStretch(1);
    // The 1 : 100 : 1 stretch gives the header nearly the full width in a narrow window: of 1020
    // pixels it gets 1000 and the sides 10 each. Past its maximum width the rest is shared equally
    // by the two sides, which centres it. The scrolled column below uses the same numbers.
    header_row->addWidget(header_widget, 100);
    header_row->addStretch(1);
    outer->addLayout(header_row);
    // Back leads to the chart when a tree is loaded, else to the volumes.
    connect(back_, &QPushButton::clicked, this, [this] {
        ctx_.update([](ScannerState& s) { s.page = s.arena ? Page::Chart : Page::Volumes; });
    });

    // The sections scroll when the window is smaller than the page; on a wide window they keep
    // a readable width in the middle.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("settings-scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so long labels wrap again when the window
    // changes size. With the horizontal bar turned off there would be no other way to reach text
    // beyond the edge.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll_);
    content->setObjectName(QStringLiteral("settings-content"));
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(m::kPadX, 0, m::kPadX, m::kPadY);
    auto* column_widget = new QWidget(content);
    column_widget->setMaximumWidth(m::kColumnMaxWidth);
    auto* column = new QVBoxLayout(column_widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    centre->addStretch(1);
    centre->addWidget(column_widget, 100);
    centre->addStretch(1);
    // The order of these calls is the order of the sections from top to bottom.
    build_appearance(column);
    build_caches(column);
    build_duplicates(column);
    build_privacy(column);
    build_history(column);
    // Takes up the spare height in a tall window, so the sections stay together at the top.
    column->addStretch(1);
    scroll_->setWidget(content);
    outer->addWidget(scroll_, 1);
}

// The controls are created here without their translated texts or current values; sync() supplies
// both. The handlers only change the state and leave it to the next sync() to show the result.
void SettingsPage::build_appearance(QBoxLayout* column) {
    QVBoxLayout* rows = section(column, this, "settings-section-appearance");
    QWidget* card = rows->parentWidget();

    QHBoxLayout* light = side_row(rows, "settings-light-mode-label");
    auto* moon = label(card, "settings-light-moon");
    moon->setText(QStringLiteral("☾"));
    auto* sun = label(card, "settings-light-sun");
    sun->setText(QStringLiteral("☀"));
    auto* light_switch = new Switch(card);
    light_switch->setObjectName(QStringLiteral("settings-light-mode"));
    // Registers the switch with apply_theme(). A switch left out of this list would keep the
    // colours of its initial dark theme.
    switches_.push_back(light_switch);
    light->setSpacing(m::kSymbolGap);
    light->addWidget(moon);
    light->addWidget(light_switch);
    light->addWidget(sun);
    // The handler is connected to clicked, which setChecked() does not emit. sync() can therefore
    // set the switch without running the command again; toggled would fire in that case too.
    connect(light_switch, &QAbstractButton::clicked, this, [this] { commands::toggle_theme(ctx_); });

    QHBoxLayout* colour = side_row(rows, "settings-color-label");
    const std::pair<const char*, void (*)(AppContext&)> modes[] = {
        {"settings-color-kind", commands::color_by_kind},
        {"settings-color-size", commands::color_by_size},
        {"settings-color-age", commands::color_by_age},
    };
    // Each button is paired with the command that selects its colouring. Clicking the choice that
    // is already active unchecks the button for a moment, until sync() marks it from the state.
    for (const auto& [name, choose] : modes) {
        auto* b = button(card, QString::fromLatin1(name), true);
        b->setProperty("choice", true);
        colour->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, choose] { choose(ctx_); });
    }

    // The view's depth decides, as for the menu actions; at a limit nothing is saved.
    QHBoxLayout* ring = side_row(rows, "settings-ring-label");
    auto* down = button(card, QStringLiteral("settings-ring-down"));
    down->setText(QStringLiteral("−"));
    ring_value_ = label(card, "settings-ring-value");
    ring_value_->setWordWrap(false);
    ring_value_->setAlignment(Qt::AlignCenter);
    // The minimum width keeps the minus and plus buttons in place when the number changes its
    // digits. The label is also centred between them, and align_texts() leaves it out for that
    // reason.
    ring_value_->setMinimumWidth(m::kRingValueWidth);
    auto* up = button(card, QStringLiteral("settings-ring-up"));
    up->setText(QStringLiteral("+"));
    ring->addWidget(down);
    ring->addWidget(ring_value_);
    ring->addWidget(up);
    connect(down, &QPushButton::clicked, this, [this] { commands::ring_depth_down(ctx_); });
    connect(up, &QPushButton::clicked, this, [this] { commands::ring_depth_up(ctx_); });

    QHBoxLayout* languages = stacked_row(rows, "settings-language-label");
    for (const auto& l : settings_page::LANGUAGES) {
        // The name is built from the language code and sync() builds the same one to mark the
        // active language, so the prefix must agree in both places.
        auto* b = button(card, QStringLiteral("settings-language-") + q(l.code), true);
        b->setProperty("choice", true);
        b->setText(q(l.label));
        languages->addWidget(b);
        // The handler gets a string of its own, which it can use long after the loop has ended.
        const std::string code(l.code);
        // The catalog switches at once; the redraw that follows repaints every window in it.
        connect(b, &QPushButton::clicked, this, [this, code] {
            ctx_.update([&](ScannerState& s) {
                settings::choose_language(s.settings, code, ctx_.settings_dir());
                i18n::set_locale(code);
            });
        });
    }
    languages->addStretch(1);

    QHBoxLayout* basis = side_row(rows, "settings-size-basis-label", "settings-size-basis-desc");
    // The two buttons stand for the two values of one setting: false is the apparent size, true
    // the size on disk.
    for (bool on_disk : {false, true}) {
        auto* b = button(card, on_disk ? QStringLiteral("settings-size-on-disk")
                                       : QStringLiteral("settings-size-apparent"),
                         true);
        b->setProperty("choice", true);
        basis->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, on_disk] {
            // The command is a toggle, so it may run only when the click asks for the other value.
            // With size_on_disk already true, a click on "on disk" would otherwise switch to
            // apparent sizes.
            if (ctx_.state().settings.size_on_disk != on_disk) commands::toggle_size_on_disk(ctx_);
            else ctx_.redraw();  // puts the clicked choice back as it was
        });
    }
}

// Both cache groups get a row with a details button and a switch. They share a single details
// panel, which sits under the two rows and is filled by sync_details() for whichever group is
// open.
void SettingsPage::build_caches(QBoxLayout* column) {
    QVBoxLayout* rows = section(column, this, "settings-section-build-cache");
    QWidget* card = rows->parentWidget();
    rows->addWidget(muted(label(card, "settings-ecosystems-hint", 0.875)));
    auto* notice = new QFrame(card);
    notice->setObjectName(QStringLiteral("settings-reclaim-notice"));
    auto* nl = new QVBoxLayout(notice);
    nl->setContentsMargins(m::kNoticePad, m::kNoticePad, m::kNoticePad, m::kNoticePad);
    nl->setSpacing(m::kTextGap);
    nl->addWidget(label(notice, "settings-reclaim-notice-title", 0.875, QFont::DemiBold));
    nl->addWidget(muted(label(notice, "settings-reclaim-notice-body", 0.875)));
    rows->addWidget(notice);

    // Package caches first in the state's enum, compilation first on the page.
    const std::pair<CacheKind, const char*> groups[] = {{CacheKind::Compilation, "compilation"},
                                                        {CacheKind::Package, "package"}};
    for (const auto& [kind, id] : groups) {
        const std::string base = std::string("settings-cache-") + id;
        // These strings need to live only as long as the side_row() call, because label() copies
        // the name into a QString. sync() refers to the same names in full, as
        // "settings-cache-package-title" for example.
        const std::string title = base + "-title", desc = base + "-desc";
        QHBoxLayout* controls = side_row(rows, title.c_str(), desc.c_str());
        auto* details = button(card, QStringLiteral("settings-details-") + QString::fromLatin1(id));
        auto* sw = new Switch(card);
        sw->setObjectName(q(base));
        switches_.push_back(sw);
        controls->addWidget(details);
        // The layout already leaves kChoiceGap between the button and the switch, and this adds
        // the difference to kControlGap. With gaps of 6 and 16 it adds 10, for 16 in total.
        controls->addSpacing(m::kControlGap - m::kChoiceGap);
        controls->addWidget(sw);
        // tags refers to the page's own vector and not to a local copy, so the reference captured
        // by the handler stays valid after this function returns, for as long as the page exists.
        const std::vector<std::string>& tags = cache_groups_[kind == CacheKind::Package ? 0 : 1];
        connect(sw, &QAbstractButton::clicked, this, [this, &tags] {
            ctx_.update([&](ScannerState& s) {
                // The new value is the opposite of what the settings say about the group, not of
                // the switch's checked flag, which the click has already flipped.
                const bool on = settings::ecosystem_group_on(s.settings, std::span(tags));
                settings::set_ecosystem_group(s.settings, std::span(tags), !on, ctx_.settings_dir());
            });
        });
        connect(details, &QPushButton::clicked, this, [this, kind = kind] {
            // This sets the open group and does not toggle it: a second click leaves the panel
            // open, and a click in the other row changes its contents. Closing is done by the
            // button inside the panel.
            ctx_.update([kind](ScannerState& s) { s.cache_details_open = kind; });
        });
    }
    // The panel starts hidden and without a layout. sync_details() gives it a new layout each time
    // it is filled.
    details_ = new QFrame(card);
    details_->setObjectName(QStringLiteral("settings-details-panel"));
    details_->hide();
    rows->addWidget(details_);
}

void SettingsPage::build_duplicates(QBoxLayout* column) {
    QVBoxLayout* rows = section(column, this, "settings-section-duplicates");
    QWidget* card = rows->parentWidget();
    rows->addWidget(muted(label(card, "settings-dedup-hint", 0.875)));

    auto* folders = new QVBoxLayout;
    folders->setSpacing(m::kSectionTitleGap);
    folders->addWidget(label(card, "settings-ignored-folders-label"));
    // Stays empty until sync_folders() adds a row per ignored folder. Having a layout of its own
    // means the rows can be replaced without touching the label above or the button below.
    folder_rows_ = new QVBoxLayout;
    folder_rows_->setSpacing(m::kFolderRowGap);
    folders->addLayout(folder_rows_);
    auto* add = button(card, QStringLiteral("settings-add-folder"));
    folders->addWidget(add, 0, Qt::AlignLeading);
    folders->addWidget(muted(label(card, "settings-ignored-folders-hint", 0.875)));
    rows->addLayout(folders);
    connect(add, &QPushButton::clicked, this, [this] { view_.prompt_for_ignore_folder(); });

    QHBoxLayout* types = stacked_row(rows, "settings-ignored-types-label");
    // Several types can be ignored together, so each button switches its own extension on or off,
    // unlike the minimum sizes below, where one value replaces another. The handler keeps a view
    // of the table's text, which lasts as long as the program.
    for (std::string_view ext : settings_page::TYPE_CHIPS) {
        auto* b = button(card, QStringLiteral("settings-ext-") + q(ext), true);
        b->setProperty("choice", true);
        b->setText(q(ext));
        types->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, ext] {
            ctx_.update([&](ScannerState& s) {
                settings::toggle_ignored_ext(s.settings, ext, ctx_.settings_dir());
            });
        });
    }
    types->addStretch(1);

    QHBoxLayout* sizes = stacked_row(rows, "settings-ignore-smaller-label");
    for (const auto& o : settings_page::MIN_SIZE_OPTIONS) {
        // The name carries the size in bytes, so the option of 0 bytes becomes
        // "settings-min-size-0". That one gets its translated word from the text table in sync();
        // the others get their label in a loop there.
        auto* b = button(card, QStringLiteral("settings-min-size-") + QString::number(o.bytes), true);
        b->setProperty("choice", true);
        sizes->addWidget(b);
        const uint64_t bytes = o.bytes;
        connect(b, &QPushButton::clicked, this, [this, bytes] {
            ctx_.update([&](ScannerState& s) {
                settings::choose_min_file_size(s.settings, bytes, ctx_.settings_dir());
            });
        });
    }
    sizes->addStretch(1);

    QHBoxLayout* hidden = side_row(rows, "settings-skip-hidden-label", "settings-skip-hidden-hint");
    auto* hidden_switch = new Switch(card);
    hidden_switch->setObjectName(QStringLiteral("settings-skip-hidden"));
    switches_.push_back(hidden_switch);
    hidden->addWidget(hidden_switch);
    connect(hidden_switch, &QAbstractButton::clicked, this, [this] {
        ctx_.update([&](ScannerState& s) {
            settings::toggle_skip_hidden(s.settings, ctx_.settings_dir());
        });
    });

    auto* reset = button(card, QStringLiteral("settings-reset"));
    rows->addWidget(reset, 0, Qt::AlignLeading);
    // The handler changes the settings alone. The folder rows, the type and size buttons and the
    // switch above catch up in the next sync().
    connect(reset, &QPushButton::clicked, this, [this] {
        ctx_.update([&](ScannerState& s) {
            settings::reset_dedup_defaults(s.settings, ctx_.settings_dir());
        });
    });
}

// The status text and the visibility of the button both depend on full_disk_access and are set in
// sync().
void SettingsPage::build_privacy(QBoxLayout* column) {
    QVBoxLayout* rows = section(column, this, "settings-section-privacy");
    QWidget* card = rows->parentWidget();
    QHBoxLayout* controls = side_row(rows, "settings-fda-label");
    auto* status = label(card, "settings-fda-status");
    status->setWordWrap(true);
    auto* open = button(card, QStringLiteral("settings-open-fda"));
    controls->addWidget(status);
    controls->addWidget(open);
    connect(open, &QPushButton::clicked, this, [this] {
        // The action may be empty, in which case the click does nothing.
        if (open_permission_settings) open_permission_settings();
    });
}

// The scan history: whether finished scans are recorded, and a button that forgets them all.
void SettingsPage::build_history(QBoxLayout* column) {
    QVBoxLayout* rows = section(column, this, "settings-section-history");
    QWidget* card = rows->parentWidget();
    QHBoxLayout* keep = side_row(rows, "settings-history-label", "settings-history-hint");
    auto* keep_switch = new Switch(card);
    keep_switch->setObjectName(QStringLiteral("settings-history"));
    switches_.push_back(keep_switch);
    keep->addWidget(keep_switch);
    connect(keep_switch, &QAbstractButton::clicked, this, [this] {
        ctx_.update([&](ScannerState& s) {
            // The value to store is worked out from the settings inside the update, so it does not
            // depend on the state of the switch.
            settings::set_history(s.settings, !s.settings.history, ctx_.settings_dir());
        });
    });
    auto* clear = button(card, QStringLiteral("settings-clear-history"));
    rows->addWidget(clear, 0, Qt::AlignLeading);
    connect(clear, &QPushButton::clicked, this, [this] {
        // The files are removed before the state is touched, and the outcome decides below whether
        // a message is shown. The earlier message is reset first, so a successful attempt also
        // takes away the error of a failed one.
        const auto removed = history::clear(history::history_dir(ctx_.settings_dir()));
        ctx_.update([&](ScannerState& s) {
            // An open comparison keeps the tree it read; only the files go.
            s.comparison_message.reset();
            if (!removed) s.comparison_message = "The history could not be cleared: " + removed.error();
        });
    });
}

// The style sheet makes the scroll area and its content transparent, so this fill is the
// background seen between the cards.
void SettingsPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), theme_palette(ctx_.state().light).root_bg);
}

void SettingsPage::apply_theme(bool light) {
    // sync() calls this on every run, while setting a style sheet makes Qt restyle all the
    // children, so an unchanged theme stops here. themed_light_ starts out empty and equals
    // neither value, which lets the first call through.
    if (themed_light_ == light) return;
    themed_light_ = light;
    const Palette& c = theme_palette(light);
    // The first arg() call fills %1 to %9 and the second %10 to %12. Qt hands the values to the
    // lowest numbers present in the text, in order. Removing the last use of a number therefore
    // shifts the values after it: without %5, the hover colour would land in %6. Keep the numbers
    // without gaps when editing the rules.
    const QString sheet =
        QStringLiteral(
            "QLabel { color: %1; }"
            "QLabel[muted=\"true\"] { color: %2; }"
            "QLabel[faint=\"true\"] { color: %3; }"
            "QLabel#settings-fda-status[granted=\"true\"] { color: %9; }"
            "QFrame#settings-card { background: %6; border: 1px solid %4; border-radius: %7px; }"
            "QFrame#settings-details-panel, QFrame#settings-reclaim-notice {"
            " background: %8; border: 1px solid %4; border-radius: %10px; }"
            "QWidget#settings-ignored-folder { background: %8; border-radius: %10px; }"
            "QPushButton { color: %1; background: transparent; border: 1px solid %4;"
            " border-radius: %10px; padding: %11px %12px; }"
            "QPushButton:hover { background: %5; }"
            "QPushButton:checked { background: #3D8FD9; border-color: #3D8FD9; color: #FFFFFF; }"
            "QPushButton[flat=\"true\"] { border: none; padding: 4px 0; }"
            "QPushButton#settings-ignored-folder-remove { border: none; padding: 0; color: %3; }"
            "QPushButton#settings-ignored-folder-remove:hover { color: %1; }"
            "QScrollArea, QScrollArea > QWidget > QWidget#settings-content { background: transparent; }"
            )
            .arg(hex(c.text), hex(c.text_muted), hex(c.text_faint), hex(c.border), hex(c.hover_bg),
                 hex(c.card_bg), QString::number(m::kCardRadius), hex(c.window_bg), hex(kGranted))
            .arg(QString::number(m::kChoiceRadius), QString::number(m::kChoicePadY),
                 QString::number(m::kChoicePadX));
    // The ring takes the place of the border (one pixel wider): the padding gives that back.
    const int ring_extra = metrics::focus::kRingWidth - 1;
    // Each kind of button has its own padding and so needs its own focus rule. If a ring two
    // pixels wide replaces the one-pixel border, a padding of 6 becomes 5, and the button keeps
    // its size when it gets the focus. max() stops a small padding from going below zero.
    setStyleSheet(
        sheet +
        focus_ring_css(QStringLiteral("QPushButton"),
                       QStringLiteral("%1px %2px")
                           .arg(std::max(0, m::kChoicePadY - ring_extra))
                           .arg(std::max(0, m::kChoicePadX - ring_extra))) +
        focus_ring_css(QStringLiteral("QPushButton[flat=\"true\"]"), QStringLiteral("2px 0")) +
        focus_ring_css(QStringLiteral("QPushButton#settings-ignored-folder-remove"),
                       QStringLiteral("0")));
    // The cast holds because the build functions put nothing but Switch objects into switches_.
    // Keep it so when adding to the list.
    for (QAbstractButton* sw : switches_) static_cast<Switch*>(sw)->set_theme(light);
    update();
}

// Tries the name as a label first and then as a push button, at any depth under the page. A name
// that matches neither is passed over silently, so a misspelt entry in the table shows up only as
// a control without text.
void SettingsPage::set_text(const char* name, std::string_view key) {
    if (auto* l = findChild<QLabel*>(QString::fromLatin1(name))) {
        l->setText(tr_key(key));
    } else if (auto* b = findChild<QPushButton*>(QString::fromLatin1(name))) {
        b->setText(tr_key(key));
    }
}

// Brings the built controls into line with the state and the current language without changing
// either, so it can run any number of times. The theme comes first; the rebuilt parts and the
// alignment come last.
void SettingsPage::sync() {
    const ScannerState& s = ctx_.state();
    const settings::AppSettings& st = s.settings;
    apply_theme(s.light);

    // Pairs the object names given in the build functions with catalog keys. A new control with a
    // fixed text needs an entry here. Texts with values in them, and those of the folder rows and
    // the details panel, are set elsewhere.
    static constexpr std::pair<const char*, std::string_view> kTexts[] = {
        {"settings-back", "settings.back"},
        {"settings-title", "settings.title"},
        {"settings-section-appearance", "settings.section_appearance"},
        {"settings-light-mode-label", "settings.light_mode"},
        {"settings-color-kind", "settings.color_by_kind"},
        {"settings-color-size", "settings.color_by_size"},
        {"settings-color-age", "settings.color_by_age"},
        {"settings-language-label", "settings.language"},
        {"settings-section-build-cache", "settings.section_build_cache"},
        {"settings-ecosystems-hint", "settings.ecosystems_hint"},
        {"settings-reclaim-notice-title", "notice.reclaim.title"},
        {"settings-reclaim-notice-body", "notice.reclaim.body"},
        {"settings-cache-compilation-title", "settings.cache.compilation_title"},
        {"settings-cache-compilation-desc", "settings.cache.compilation_desc"},
        {"settings-cache-package-title", "settings.cache.package_title"},
        {"settings-cache-package-desc", "settings.cache.package_desc"},
        {"settings-details-compilation", "settings.details"},
        {"settings-details-package", "settings.details"},
        {"settings-section-duplicates", "settings.section_duplicates"},
        {"settings-dedup-hint", "settings.dedup_hint"},
        {"settings-ignored-folders-label", "settings.ignored_folders"},
        {"settings-add-folder", "settings.add_folder"},
        {"settings-ignored-folders-hint", "settings.ignored_folders_hint"},
        {"settings-ignored-types-label", "settings.ignored_types"},
        {"settings-ignore-smaller-label", "settings.ignore_smaller_than"},
        {"settings-skip-hidden-label", "settings.skip_hidden"},
        {"settings-skip-hidden-hint", "settings.skip_hidden_hint"},
        {"settings-reset", "settings.reset_defaults"},
        {"settings-section-privacy", "settings.section_privacy"},
        {"settings-fda-label", "settings.access_title"},
        {"settings-open-fda", "settings.open_settings_arrow"},
        {"settings-color-label", "settings.chart_colours"},
        {"settings-ring-label", "settings.chart_rings"},
        {"settings-size-basis-label", "settings.sizes"},
        {"settings-size-basis-desc", "settings.sizes_desc"},
        {"settings-size-apparent", "size_basis.apparent"},
        {"settings-size-on-disk", "size_basis.on_disk"},
        {"settings-min-size-0", "settings.min_size_off"},
        {"settings-section-history", "settings.section_history"},
        {"settings-history-label", "settings.history"},
        {"settings-clear-history", "settings.clear_history"},
    };
    for (const auto& [name, key] : kTexts) set_text(name, key);
    if (auto* hint = findChild<QLabel*>(QStringLiteral("settings-history-hint"))) {
        // The bounds are the history's own, each an isolated run in Arabic.
        const history::Bounds bounds;
        hint->setText(q(i18n::translate(
            "settings.history_hint", {{"n", std::to_string(bounds.per_root)},
                                      {"size", utils::format::format_bytes(bounds.budget)}})));
    }
    // Spaced letters suit the capitals of a Latin title; in Arabic they pull the joined letters
    // of a word apart, so Arabic titles are set solid.
    for (QLabel* title : findChildren<QLabel*>()) {
        // Labels without the property give an invalid value, which reads as false, so just the
        // section titles go on from here.
        if (!title->property("section_title").toBool()) continue;
        QFont f = title->font();
        f.setLetterSpacing(QFont::AbsoluteSpacing, i18n::right_to_left() ? 0 : 1);
        // Setting a font makes the label work out its size again, so it is done only when the
        // spacing has really changed.
        if (f != title->font()) title->setFont(f);
    }
    // A size keeps its number before its unit in Arabic ("Off", the zero, is a word, set above).
    for (const auto& o : settings_page::MIN_SIZE_OPTIONS) {
        if (o.bytes == 0) continue;
        if (auto* b = findChild<QPushButton*>(QStringLiteral("settings-min-size-") +
                                              QString::number(o.bytes)))
            b->setText(q(i18n::bidi_value(o.label)));
    }
    // The switches show no text of their own: screen readers take the row's title.
    static constexpr std::pair<const char*, std::string_view> kSwitchNames[] = {
        {"settings-light-mode", "settings.light_mode"},
        {"settings-cache-compilation", "settings.cache.compilation_title"},
        {"settings-cache-package", "settings.cache.package_title"},
        {"settings-skip-hidden", "settings.skip_hidden"},
        {"settings-history", "settings.history"},
    };
    for (const auto& [name, key] : kSwitchNames) {
        // The result of the search is used directly, so each name in the list must belong to a
        // switch made by the build functions. Renaming or removing a switch means changing the
        // list as well.
        findChild<QAbstractButton*>(QString::fromLatin1(name))->setAccessibleName(tr_key(key));
    }
    // The symbol buttons are named for what they do: a screen reader would spell the symbol.
    findChild<QPushButton*>(QStringLiteral("settings-ring-down"))
        ->setAccessibleName(tr_key("a11y.ring_fewer"));
    findChild<QPushButton*>(QStringLiteral("settings-ring-up"))
        ->setAccessibleName(tr_key("a11y.ring_more"));

    // Covers switches and push buttons alike, as both are QAbstractButtons. Since setChecked()
    // does not emit clicked, no command runs from here. It also undoes the flip a button gave
    // itself when it was clicked without a change in the state.
    auto check = [this](const QString& name, bool on) {
        if (auto* b = findChild<QAbstractButton*>(name)) b->setChecked(on);
    };
    check(QStringLiteral("settings-light-mode"), st.light_mode);
    // Age takes precedence over size, and kind is what remains when neither is set. With both
    // flags true only the age button is marked, so exactly one of the three is on in each case.
    check(QStringLiteral("settings-color-kind"), !s.color_by_age && !s.color_by_size);
    check(QStringLiteral("settings-color-size"), !s.color_by_age && s.color_by_size);
    check(QStringLiteral("settings-color-age"), s.color_by_age);
    ring_value_->setText(QString::number(s.ring_depth));
    // An empty result compares unequal to every code, so no button is marked when the language is
    // not in the table.
    const auto marked = settings_page::marked_language(st.language, i18n::current_locale());
    for (const auto& l : settings_page::LANGUAGES) {
        check(QStringLiteral("settings-language-") + q(l.code), marked == l.code);
    }
    check(QStringLiteral("settings-size-apparent"), !st.size_on_disk);
    check(QStringLiteral("settings-size-on-disk"), st.size_on_disk);
    // The index follows the order set in the constructor: 0 for packages, 1 for compilation.
    check(QStringLiteral("settings-cache-package"),
          settings::ecosystem_group_on(st, std::span(cache_groups_[0])));
    check(QStringLiteral("settings-cache-compilation"),
          settings::ecosystem_group_on(st, std::span(cache_groups_[1])));
    for (std::string_view ext : settings_page::TYPE_CHIPS) {
        const auto& exts = st.dedup_ignored_exts;
        check(QStringLiteral("settings-ext-") + q(ext),
              std::find(exts.begin(), exts.end(), ext) != exts.end());
    }
    // A stored size that is none of the options leaves the whole row unmarked.
    for (const auto& o : settings_page::MIN_SIZE_OPTIONS) {
        check(QStringLiteral("settings-min-size-") + QString::number(o.bytes),
              st.dedup_min_file_size == o.bytes);
    }
    check(QStringLiteral("settings-skip-hidden"), st.dedup_skip_hidden);
    check(QStringLiteral("settings-history"), st.history);

    auto* status = findChild<QLabel*>(QStringLiteral("settings-fda-status"));
    // Linux has no permission to grant: outside a sandbox the user's own file permissions are
    // the only limit, inside one the folders the sandbox lets through.
    status->setText(tr_key(s.full_disk_access ? "settings.access_unconfined" : "settings.access_sandboxed"));
    // Qt evaluates a property selector when it polishes the widget, so changing "granted" alone
    // would leave the old colour in place. A property that was never set reads as false; a first
    // run without full access therefore has nothing to do here.
    if (status->property("granted").toBool() != s.full_disk_access) {
        status->setProperty("granted", s.full_disk_access);
        status->style()->unpolish(status);
        status->style()->polish(status);
    }
    // With full access there is nothing to open, so the button is hidden and the status text
    // stands alone.
    findChild<QPushButton*>(QStringLiteral("settings-open-fda"))->setVisible(!s.full_disk_access);

    // Both functions may create new labels, so align_texts() has to come after them. Run earlier,
    // it would miss the new rows until the next sync().
    sync_folders();
    sync_details();
    align_texts();
}

void SettingsPage::align_texts() {
    // A paragraph takes its direction from its own letters, so Latin texts (folder names,
    // ecosystem names) would keep to the left of a mirrored page: their
    // side is fixed here instead.
    const Qt::Alignment side = layoutDirection() == Qt::RightToLeft
                                   ? Qt::AlignRight | Qt::AlignAbsolute
                                   : Qt::Alignment(Qt::AlignLeft);
    for (QLabel* l : findChildren<QLabel*>()) {
        // The ring number stays centred between its two buttons.
        if (l == ring_value_) continue;
        // Replaces the horizontal side and keeps the vertical part. On a mirrored page the side
        // includes AlignAbsolute, without which a right-to-left label would mirror AlignRight once
        // more and end up on the left.
        const Qt::Alignment want = side | (l->alignment() & Qt::AlignVertical_Mask);
        // Labels that already have the wanted side are left alone, which spares them a new layout
        // and repaint on each run.
        if (l->alignment() != want) l->setAlignment(want);
    }
}

void SettingsPage::sync_folders() {
    const std::vector<std::string>& folders = ctx_.state().settings.dedup_ignored_folders;
    // The rows' accessible names are in the interface language: a new language remakes them.
    const std::string locale = i18n::current_locale();
    // With the same folders in the same language the existing rows stay, so an unrelated redraw
    // does not destroy a button that has the focus or is being pressed.
    if (shown_folders_ == folders && folders_locale_ == locale) return;
    shown_folders_ = folders;
    folders_locale_ = locale;
    // takeAt() hands over the layout item but leaves the widget under the card, so the two are
    // freed separately. The item can go at once; the widget goes through discard(), because the
    // click on its remove button may still be running.
    while (QLayoutItem* item = folder_rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) discard(w);
        delete item;
    }
    // For a nested layout parentWidget() goes up to the widget that holds the outermost one, which
    // here is the duplicates card.
    QWidget* card = folder_rows_->parentWidget();
    for (const std::string& folder : folders) {
        auto* row = new QWidget(card);
        row->setObjectName(QStringLiteral("settings-ignored-folder"));
        row->setAttribute(Qt::WA_StyledBackground);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(m::kFolderRowPadX, m::kFolderRowPadY, m::kFolderRowPadX,
                              m::kFolderRowPadY);
        auto* text = latin(label(row, "settings-ignored-folder-text"));
        text->setWordWrap(false);
        text->setText(QString::fromStdString(folder));
        // A long path must not widen the page past the window.
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The label can be narrower than its text, since its size policy ignores the text's width.
        // The tooltip shows the path in full.
        text->setToolTip(QString::fromStdString(folder));
        auto* remove = button(row, QStringLiteral("settings-ignored-folder-remove"));
        remove->setText(QStringLiteral("×"));
        remove->setFixedSize(m::kRemoveSide, m::kRemoveSide);
        remove->setToolTip(QString::fromStdString(folder));
        remove->setAccessibleName(q(i18n::translate("a11y.ignored_remove", {{"folder", folder}})));
        h->addWidget(text, 1);
        h->addWidget(remove);
        // The handler holds a copy of the folder's name, because the list it came from changes
        // when the folder is removed. Removing by name also does not depend on the row's position.
        connect(remove, &QPushButton::clicked, this, [this, folder] {
            ctx_.update([&](ScannerState& s) {
                settings::remove_ignored_folder(s.settings, folder, ctx_.settings_dir());
            });
        });
        folder_rows_->addWidget(row);
    }
}

void SettingsPage::sync_details() {
    const auto open = ctx_.state().cache_details_open;
    auto wanted = std::make_pair(open, i18n::current_locale());
    // The language is part of the comparison because the texts inside are set only while the panel
    // is being built. A switch of language with the panel open must rebuild it.
    if (shown_details_ == wanted) return;
    shown_details_ = wanted;
    // A widget accepts one layout at a time, so the old one must go before a new one is made.
    // Deleting it also deletes the nested layouts but not the widgets, which belong to the panel
    // and are discarded next. On the first run there is no layout, and deleting null does nothing.
    delete details_->layout();
    // Taking the direct children is enough, since whatever is inside them goes with them. The
    // search returns a finished list, so removing widgets during the loop does not disturb it.
    for (QWidget* w : details_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) discard(w);
    details_->setVisible(open.has_value());
    // A closed panel is left empty and hidden, without a layout.
    if (!open) return;

    const bool package = *open == CacheKind::Package;
    auto* col = new QVBoxLayout(details_);
    col->setContentsMargins(m::kDetailsPad, m::kDetailsPad, m::kDetailsPad, m::kDetailsPad);
    col->setSpacing(m::kDetailsGap);
    auto* title = label(details_, "settings-details-title", 1.0, QFont::DemiBold);
    title->setText(tr_key(package ? "settings.cache.package_patterns_title"
                                  : "settings.cache.compilation_patterns_title"));
    auto* intro = muted(label(details_, "settings-details-intro", 0.875));
    intro->setText(tr_key(package ? "settings.cache.package_patterns_intro"
                                  : "settings.cache.compilation_patterns_intro"));
    col->addWidget(title);
    col->addWidget(intro);
    // Goes through the same group that the switch of this row turns on and off, so the panel lists
    // exactly the ecosystems the switch affects.
    for (const std::string& tag : cache_groups_[package ? 0 : 1]) {
        auto* name = latin(label(details_, "settings-details-ecosystem", 0.875, QFont::DemiBold));
        // Two of the names are words rather than names of tools.
        name->setText(tag == "STM"  ? tr_key("settings.ecosystem.steam")
                      : tag == "CC" ? tr_key("settings.ecosystem.generic")
                                    : q(settings_page::ecosystem_display_name(tag)));
        // Every ecosystem has its own grid, so the width of the folder column is set by the
        // longest folder name within that block.
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(m::kPatternGapX);
        grid->setVerticalSpacing(m::kPatternGapY);
        int line = 0;
        for (const auto& [folder, what] : scanner::known::patterns_for_ecosystem(tag)) {
            auto* f = latin(label(details_, "settings-details-folder", 0.875));
            f->setText(q(folder));
            // Folder names stay on one line; the description beside them may wrap.
            f->setWordWrap(false);
            auto* l = muted(label(details_, "settings-details-label", 0.875));
            l->setText(q(shown_texts::cache_label(what)));
            grid->addWidget(f, line, 0);
            grid->addWidget(l, line, 1);
            ++line;
        }
        // The description column takes the spare width, which keeps the folder names close to the
        // start.
        grid->setColumnStretch(1, 1);
        auto* block = new QVBoxLayout;
        block->setSpacing(m::kTextGap);
        block->addWidget(name);
        block->addLayout(grid);
        col->addLayout(block);
    }
    auto* close = button(details_, QStringLiteral("settings-details-close"));
    close->setText(tr_key("common.close"));
    col->addWidget(close, 0, Qt::AlignLeading);
    // Clearing the open group makes the next sync_details() empty the panel, this button included.
    // discard() puts off the deletion, so the button outlives its own click.
    connect(close, &QPushButton::clicked, this, [this] {
        ctx_.update([](ScannerState& s) { s.cache_details_open.reset(); });
    });
}

}  // namespace kestrova::app::ui
