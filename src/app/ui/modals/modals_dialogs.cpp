/*
 * Turns the current scanner state into the widgets of the main window's modals and popovers, with
 * one free function for each. Texts, sizes and enabled states are read while a builder runs, so
 * what is on screen is a picture of the state at that moment. What a button does later sits in a
 * closure that refers to the context, and in some cases the view, so both must outlive the page.
 * Such a closure changes a flag through ctx.update, or hands the work to connect_run or
 * delete_run. The boxes go through modal_box and modal_centered; the two menus make their own
 * frame, measure it and place it with overlay_at.
 */
#include "app/ui/modals/modals_dialogs.h"

#include <QApplication>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/assets.h"
#include "app/ui/modals/modals.h"
#include "app/ui/modals/modals_box.h"
#include "app/ui/pages/view.h"
#include "app/ui/common/accessible.h"
#include "app/ui/common/metrics.h"
#include "app/ui/common/shown_texts.h"
#include "core/i18n/catalog.h"
#include "core/models/reclaim_queue.h"
#include "core/runs/connect_run.h"
#include "core/runs/delete_run.h"
#include "core/utils/format.h"
#include "core/utils/paths.h"

namespace kestrova::app::ui::modals {

using models::state::ScannerState;
namespace mm = metrics::modals;

namespace {

// For texts without placeholders; where a value has to be filled in, the builders call
// i18n::translate themselves. The unnamed namespace keeps this apart from the helper of the same
// name in modals_remote.cpp.
QString tr_text(const char* key) { return QString::fromStdString(i18n::translate(key)); }

// Opens url in the desktop's browser. The address goes as one argument, never through a
// shell; a system that cannot open it is ignored.
void open_in_browser(const QString& url) {
    // Started detached, so the click does not wait for the browser and the browser lives on when
    // this program quits.
    QProcess::startDetached(QStringLiteral("xdg-open"), {url});
}

// The small accent dot in front of a feature.
class FeatureMark final : public QWidget {
  public:
    // Both sides are fixed to the same length, so the layout cannot stretch the widget and the
    // ellipse painted into its rect stays a circle.
    FeatureMark(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {
        setFixedSize(mm::kFeatureMark, mm::kFeatureMark);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The default pen would draw a thin black outline around the dot.
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawEllipse(QRectF(rect()));
    }

  private:
    QColor colour_;
};

// Holds keys and not translated texts, so the table can be constexpr and each build of the dialog
// looks the texts up in the language set by then.
struct Feature {
    const char* label;  // catalog keys
    const char* description;
};

// The order here is the order on screen. build_about walks the whole table, so a new entry needs
// its two catalog keys and no other change.
constexpr Feature kFeatures[] = {
    {"modal.about.local_title", "modal.about.local_desc"},
    {"modal.about.cloud_title", "modal.about.cloud_desc"},
    {"modal.about.dupes_title", "modal.about.dupes_desc"},
};

// The returned layout has no parent yet: the caller must add it to another layout, which then owns
// it. The widgets in it are already children of box.
QLayout* feature_row(const Feature& f, const Palette& pal, QWidget* box) {
    auto* row = new QHBoxLayout;
    row->setSpacing(mm::kFeatureGap);
    auto* mark_col = new QVBoxLayout;
    // The top margin lowers the dot towards the first line of text. The stretch under it takes the
    // spare height; without it the fixed-size dot would be centred beside a tall description.
    mark_col->setContentsMargins(0, mm::kFeatureMarkTop, 0, 0);
    mark_col->addWidget(new FeatureMark(pal.accent, box));
    mark_col->addStretch(1);
    row->addLayout(mark_col);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(mm::kFeatureLineGap);
    texts->addWidget(box_label(tr_text(f.label), Tone::Text, 0.875, QFont::DemiBold, box));
    texts->addWidget(box_label(tr_text(f.description), Tone::Muted, 0.75, QFont::Normal, box));
    // The stretch factor gives the texts all the width that the dot leaves over.
    row->addLayout(texts, 1);
    return row;
}

}  // namespace

void build_about(QWidget* page, AppContext& ctx) {
    const Palette& pal = theme_palette(ctx.state().light);
    // Copied into the corner button and the one in the foot, so both close the dialog in the same
    // way.
    auto close = [&ctx] { ctx.update([](ScannerState& s) { s.about_open = false; }); };
    modal_backdrop_static(page);

    QFrame* box = modal_box(QStringLiteral("about-modal"), pal, mm::kBoxWidth);
    QVBoxLayout* col = box_column(box);

    auto* head = new QHBoxLayout;
    head->setSpacing(mm::kAboutHeadGap);
    auto* icon = new QLabel(box);
    icon->setFixedSize(mm::kAboutIcon, mm::kAboutIcon);
    // The size is in logical pixels and the ratio tells how many real ones to render: at a ratio
    // of 2, an icon of 48 is drawn from the SVG with 96 pixels a side and stays sharp.
    icon->setPixmap(assets::icon("icons/kestrova-icon.svg")
                        .pixmap(QSize(mm::kAboutIcon, mm::kAboutIcon), qApp->devicePixelRatio()));
    head->addWidget(icon, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(mm::kAboutNameGap);
    // This stretch and the one after the version share the spare height, which centres the two
    // lines beside the icon.
    names->addStretch(1);
    names->addWidget(box_title(QStringLiteral("Kestrova"), box));
    names->addWidget(box_label(QString::fromStdString(i18n::translate(
                                   "modal.about.version", {{"version", KESTROVA_VERSION}})),
                               Tone::Faint, 0.75, QFont::Normal, box));
    names->addStretch(1);
    // The names take the spare width and so push the corner button to the far end of the head.
    head->addLayout(names, 1);
    head->addWidget(box_button(QStringLiteral("\u00D7"), QStringLiteral("about-x"),
                               ButtonKind::Corner, close, box),
                    0, Qt::AlignTop);
    col->addLayout(head);

    col->addSpacing(mm::kAboutTaglineGap);
    col->addWidget(
        box_label(tr_text("modal.about.tagline"), Tone::Muted, 0.875, QFont::Normal, box));
    col->addSpacing(mm::kAboutTaglineGap);
    for (const Feature& f : kFeatures) col->addLayout(feature_row(f, pal, box));
    col->addSpacing(mm::kFootGap);

    auto* foot = new QHBoxLayout;
    // A QString of its own, because the link's closure keeps a copy that is used long after this
    // function has returned.
    const QString site = QString::fromLatin1(kProductSite);
    QPushButton* link = box_button(
        QStringLiteral("kestrova.app"), QStringLiteral("about-link"), ButtonKind::Link,
        [site] { open_in_browser(site); }, box);
    // The button shows a short name; the tool tip shows the full address that a press opens.
    link->setToolTip(site);
    foot->addWidget(link);
    foot->addStretch(1);
    foot->addWidget(box_button(tr_text("common.close"), QStringLiteral("about-close"),
                               ButtonKind::Primary, close, box));
    col->addLayout(foot);

    modal_centered(page, box);
}

// Three kinds of choice share this box. The folder and remote buttons clear add_target_open
// themselves, while a sign-in button leaves the flag alone, so its progress or failure can be
// shown here on a later build.
void build_add_target(QWidget* page, AppContext& ctx, AppView& view) {
    const Palette& pal = theme_palette(ctx.state().light);
    auto cancel = [&ctx] { ctx.update([](ScannerState& s) { s.add_target_open = false; }); };
    modal_backdrop(page, cancel);

    QFrame* box = modal_box(QStringLiteral("add-target-modal"), pal, mm::kBoxWidth);
    QVBoxLayout* col = box_column(box);
    col->addWidget(box_title(tr_text("disk_picker.add_target"), box));
    col->addWidget(box_label(tr_text("disk_picker.add_target_prompt"),
                             Tone::Muted, 0.875, QFont::Normal, box));
    col->addSpacing(mm::kAddTargetGap);
    col->addWidget(box_button(
        tr_text("disk_picker.choose_folder"), QStringLiteral("add-target-choose-folder"),
        ButtonKind::Primary,
        [&ctx, &view] {
            // The timer below has view as its context object: should view be destroyed before the
            // timer fires, Qt drops the call and the captured reference is not used.
            ctx.update([](ScannerState& s) { s.add_target_open = false; });
            // The folder dialog runs its own event loop: ask once
            // this handler has returned and the modal is gone.
            QTimer::singleShot(0, &view, [&view] { view.prompt_for_directory(); });
        },
        box));
    col->addWidget(box_button(tr_text("remote.add_menu"), QStringLiteral("add-target-remote"), ButtonKind::Secondary,
                              [&ctx] {
                                  // One update swaps the two dialogs, so no redraw falls between
                                  // them and shows the window with neither open.
                                  ctx.update([](ScannerState& s) {
                                      s.add_target_open = false;
                                      s.remote_dialog_open = true;
                                  });
                              },
                              box));

    // One sign-in button per offered provider; each press starts an independent sign-in.
    auto* providers = new QWidget(box);
    // The sign-in buttons get a container of their own, which can be found by this name and has
    // its own spacing between buttons.
    providers->setObjectName(QStringLiteral("add-target-providers"));
    auto* provider_col = new QVBoxLayout(providers);
    // A layout set on a widget starts with the style's margins; with zero the sign-in buttons line
    // up with the other buttons of the box.
    provider_col->setContentsMargins(0, 0, 0, 0);
    provider_col->setSpacing(mm::kProviderGap);
    // A provider this build has no client identifier for is shown but cannot be pressed: its
    // sign-in could only fail, with a text meant for whoever builds the program.
    const cloud::auth::ClientIds& ids = ctx.cloud_context().hooks.client_ids;
    for (const auto provider : runs::connect_run::OFFERED_PROVIDERS) {
        // The serialized name goes into the object name, so a button can be found by the same name
        // in each language.
        const std::string name(cloud::accounts::serialized_name(provider));
        const bool available = cloud::auth::can_sign_in(ids, provider);
        // An available provider gets its text from the state, since that text differs while its
        // sign-in is running. An unavailable one gets a fixed sentence with its display name.
        const QString text =
            available ? QString::fromStdString(runs::connect_run::provider_button_text(ctx.state(), provider))
                      : QString::fromStdString(i18n::translate(
                            "disk_picker.not_in_build",
                            {{"provider", cloud::accounts::provider_display_name(provider)}}));
        // provider is captured by value because the loop variable is gone when the button is
        // pressed; ctx is captured by reference.
        QPushButton* button = box_button(
            text, QStringLiteral("add-target-provider/") + QString::fromStdString(name), ButtonKind::Secondary,
            [&ctx, provider] { runs::connect_run::start_connect(provider, ctx.cloud_context()); }, providers);
        button->setEnabled(available);
        provider_col->addWidget(button);
    }
    col->addWidget(providers);
    // The status is an optional that can hold several kinds of result. Just ConnectFailed adds a
    // line here; with no status, or with another kind, the box ends with the buttons. failed
    // points into the state and is used only while building.
    if (ctx.state().connect_status) {
        if (const auto* failed = std::get_if<models::state::ConnectFailed>(&*ctx.state().connect_status)) {
            QLabel* error = box_label(QString::fromStdString(shown_texts::error(failed->error)),
                                      Tone::Accent, 0.75, QFont::Normal, box);
            error->setObjectName(QStringLiteral("add-target-error"));
            // Lets the user mark the message with the mouse and copy it.
            error->setTextInteractionFlags(Qt::TextSelectableByMouse);
            col->addWidget(error);
        }
    }

    col->addSpacing(mm::kAddTargetGap);
    auto* foot = new QHBoxLayout;
    foot->addStretch(1);
    foot->addWidget(box_button(tr_text("common.cancel"), QStringLiteral("add-target-cancel"),
                               ButtonKind::Secondary, cancel, box));
    col->addLayout(foot);

    modal_centered(page, box);
}

// Must be called while pending_disconnect has a value: it is read below without a check.
// Cancelling resets that value, and with it the reason for this dialog to be open.
void build_disconnect(QWidget* page, AppContext& ctx) {
    const ScannerState& s = ctx.state();
    const Palette& pal = theme_palette(s.light);
    auto cancel = [&ctx] { ctx.update([](ScannerState& st) { st.pending_disconnect.reset(); }); };
    modal_backdrop(page, cancel);

    QFrame* box = modal_box(QStringLiteral("disconnect-modal"), pal, mm::kBoxWidth);
    QVBoxLayout* col = box_column(box);
    // A reference into the state, good for building the texts. The closures do not capture it,
    // because the value may be gone by the time a button is pressed.
    const auto& pending = *s.pending_disconnect;
    col->addWidget(box_title(QString::fromStdString(i18n::translate(
                                 "modal.disconnect.title", {{"provider", pending.provider}})),
                             box));
    col->addWidget(box_label(
        QString::fromStdString(
            i18n::translate("modal.disconnect.body", {{"name", pending.display_name}})),
        Tone::Muted, 0.875, QFont::Normal, box));
    col->addSpacing(mm::kFootGap);
    auto* foot = new QHBoxLayout;
    foot->addStretch(1);
    foot->addWidget(box_button(tr_text("common.cancel"), QStringLiteral("disconnect-cancel"),
                               ButtonKind::Secondary, cancel, box));
    foot->addWidget(box_button(tr_text("modal.disconnect.action"), QStringLiteral("disconnect-ok"),
                               ButtonKind::Primary,
                               [&ctx] {
                                   // auto makes this a copy, so confirm_disconnect gets hooks that
                                   // are separate from the state it is changing.
                                   const auto hooks = ctx.cloud_context().hooks;
                                   ctx.update([&](ScannerState& st) {
                                       runs::connect_run::confirm_disconnect(st, hooks);
                                   });
                               },
                               box));
    col->addLayout(foot);

    modal_centered(page, box);
}

// Must be called while account_menu has a value: its address and position are read without a
// check. The steps are the same as in build_queue_menu: catch clicks outside, fill the frame,
// measure it, then place it.
void build_account_menu(QWidget* page, AppContext& ctx) {
    namespace m = metrics::queue;
    const ScannerState& s = ctx.state();
    const Palette& pal = theme_palette(s.light);
    // A click outside closes it.
    modal_backdrop_transparent(page, [&ctx] { ctx.update([](ScannerState& st) { st.account_menu.reset(); }); });

    auto* menu = new QFrame(page);
    menu->setObjectName(QStringLiteral("account-menu"));
    mark_role(menu, QAccessible::PopupMenu);
    menu->setPalette(overlay_palette(pal));
    menu->setAutoFillBackground(true);
    // The selector names this one frame, so the background and border are not repeated on frames
    // and labels inside it.
    menu->setStyleSheet(QStringLiteral("QFrame#account-menu { background: %1; border: 1px solid %2;"
                                       " border-radius: 8px; }")
                            .arg(pal.card_bg.name(), pal.border.name()));
    // Shows the address before the user decides to open it.
    menu->setToolTip(QString::fromStdString(s.account_menu->url));
    auto* col = new QVBoxLayout(menu);
    col->setContentsMargins(m::kMenuPad, m::kMenuPad, m::kMenuPad, m::kMenuPad);
    QWidget* item = menu_item(tr_text("modal.account.view_online"), [&ctx] {
        const auto hooks = ctx.cloud_context().hooks;
        ctx.update([&](ScannerState& st) { runs::connect_run::view_files_online(st, hooks); });
    }, menu);
    item->setObjectName(QStringLiteral("account-menu-view-online"));
    // Set on the item itself for the reason given at the items of build_queue_menu.
    item->setPalette(overlay_palette(pal));
    col->addWidget(item);
    menu->setFixedWidth(m::kMenuWidth);
    // The placing below needs the final size, and a layout that has not been shown yet has not set
    // one. The width is fixed first, so the height is worked out for that width.
    menu->adjustSize();
    // At the pointer (window coordinates), kept inside the page.
    QPoint pos = page->mapFrom(page->window(), QPoint(int(s.account_menu->x), int(s.account_menu->y)));
    // With a gap of 4, a page 800 wide and a menu 200 wide, the largest x is 596, so a click at
    // 700 opens the menu at 596. The inner max keeps the upper bound from falling below the lower
    // one, which std::clamp does not allow; in a page too narrow for the menu, x is the gap.
    pos.setX(std::clamp(pos.x(), m::kMenuGap, std::max(m::kMenuGap, page->width() - menu->width() - m::kMenuGap)));
    pos.setY(std::clamp(pos.y(), m::kMenuGap, std::max(m::kMenuGap, page->height() - menu->height() - m::kMenuGap)));
    overlay_at(page, 1, menu, pos);
}

// The title, the listed rows and the "more" line are all worked out from the queue as it is now.
// The two delete buttons do not carry this list along: they start the batch from the delete
// context at the time of the press.
void build_confirm_delete(QWidget* page, AppContext& ctx) {
    namespace m = metrics::confirm;
    const ScannerState& s = ctx.state();
    const Palette& pal = theme_palette(s.light);
    // Clears the question and nothing else, so the queue keeps its items.
    auto cancel = [&ctx] { ctx.update([](ScannerState& st) { st.confirm_queue_delete = false; }); };
    modal_backdrop(page, cancel);

    QFrame* box = modal_box(QStringLiteral("confirm-delete-modal"), pal, m::kBoxWidth);
    QVBoxLayout* col = box_column(box);
    // The box offers two ways out, so its title names what goes and the text tells them apart.
    const size_t n = s.reclaim_queue.size();
    const std::string total =
        i18n::bidi_value(utils::format::format_bytes(models::reclaim_queue::queued_total(s)));
    const std::string count = std::to_string(n);
    // A single item has a sentence of its own that takes just the size. Other counts use the form
    // with a number: 3 items pass n as "3" together with the total.
    QLabel* title = box_title(
        QString::fromStdString(n == 1 ? i18n::translate("modal.delete.remove_q_one", {{"size", total}})
                                      : i18n::translate("modal.delete.remove_q_many",
                                                        {{"n", count}, {"size", total}})),
        box);
    title->setObjectName(QStringLiteral("confirm-delete-title"));
    col->addWidget(title);
    QLabel* text =
        box_label(tr_text("modal.delete.remove_choice"), Tone::Muted, 0.875, QFont::Normal, box);
    text->setObjectName(QStringLiteral("confirm-delete-text"));
    col->addWidget(text);
    col->addSpacing(m::kListGap);

    // size_t is spelled out because std::min needs one type for both arguments. If the limit were
    // 5, a queue of 8 would give 5 rows and a last line that counts 3 more.
    const size_t listed = std::min<size_t>(n, m::kListedItems);
    for (size_t i = 0; i < listed; ++i) {
        const auto& item = s.reclaim_queue[i];
        auto* row = new QWidget(box);
        row->setObjectName(QStringLiteral("confirm-delete-row/%1").arg(i));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(m::kRowGap);
        // The path is shortened before bidi_path sees it, so whatever bidi_path adds is neither
        // cut off nor counted against kPathChars.
        QLabel* path = box_label(QString::fromStdString(i18n::bidi_path(utils::format::elide_start(
                                     utils::display_path(item.path), m::kPathChars))),
                                 Tone::Muted, 0.75, QFont::Normal, row);
        // Keeps the row one line high; the tool tip has the path in full.
        path->setWordWrap(false);
        path->setToolTip(QString::fromStdString(i18n::bidi_path(utils::display_path(item.path))));
        QLabel* size = box_label(QString::fromStdString(i18n::bidi_value(utils::format::format_bytes(
                                     models::reclaim_queue::shown_size(s, item)))),
                                 Tone::Faint, 0.75, QFont::Normal, row);
        size->setWordWrap(false);
        // The path takes the spare width, so the sizes of all rows end at the same edge.
        line->addWidget(path, 1);
        line->addWidget(size);
        col->addWidget(row);
    }
    // listed is at most n, so the unsigned subtraction below cannot wrap, and the line is left out
    // when nothing remains to be counted.
    if (n > listed) {
        QLabel* more = box_label(QString::fromStdString(i18n::translate(
                                     "modal.delete.more", {{"n", std::to_string(n - listed)}})),
                                 Tone::Faint, 0.75,
                                 QFont::Normal, box);
        more->setObjectName(QStringLiteral("confirm-delete-more"));
        col->addWidget(more);
    }

    col->addSpacing(mm::kFootGap);
    auto* foot = new QHBoxLayout;
    foot->addStretch(1);
    foot->addWidget(box_button(tr_text("common.cancel"), QStringLiteral("confirm-delete-cancel"),
                               ButtonKind::Secondary, cancel, box));
    // The safer choice beside the permanent one: the same batch, into the Trash.
    foot->addWidget(box_button(tr_text("modal.delete.move_trash"), QStringLiteral("confirm-delete-trash"),
                               ButtonKind::Secondary,
                               [&ctx] {
                                   // confirm_batch is called directly and not inside ctx.update,
                                   // so the redraw has to be asked for afterwards.
                                   runs::delete_run::confirm_batch(ctx.delete_context(),
                                                                   reclaim::batch::DeletionMode::Trash);
                                   ctx.redraw();
                               },
                               box));
    foot->addWidget(box_button(tr_text("modal.delete.permanent"), QStringLiteral("confirm-delete-ok"),
                               ButtonKind::Primary,
                               [&ctx] {
                                   // The mode is left out here, so this button relies on what
                                   // confirm_batch does without one. Changing that default would
                                   // change what the button labelled as permanent does.
                                   runs::delete_run::confirm_batch(ctx.delete_context());
                                   ctx.redraw();
                               },
                               box));
    col->addLayout(foot);

    modal_centered(page, box);
}

// Whether this menu is open is kept in the view and not in the scanner state, so each way out has
// to clear view.queue_menu_open itself.
void build_queue_menu(QWidget* page, AppContext& ctx, AppView& view, QPoint anchor) {
    namespace m = metrics::queue;
    const ScannerState& s = ctx.state();
    const Palette& pal = theme_palette(s.light);
    // No state changes here, so a plain redraw is enough to have the menu taken away.
    auto close = [&ctx, &view] {
        view.queue_menu_open = false;
        ctx.redraw();
    };
    // A click anywhere outside the menu closes it.
    modal_backdrop_transparent(page, close);

    auto* menu = new QFrame(page);
    menu->setObjectName(QStringLiteral("queue-menu"));
    mark_role(menu, QAccessible::PopupMenu);
    menu->setPalette(overlay_palette(pal));
    menu->setAutoFillBackground(true);
    menu->setFrameShape(QFrame::StyledPanel);
    menu->setStyleSheet(QStringLiteral("QFrame#queue-menu { background: %1; border: 1px solid %2;"
                                       " border-radius: 8px; }")
                            .arg(pal.card_bg.name(), pal.border.name()));
    auto* col = new QVBoxLayout(menu);
    col->setContentsMargins(m::kMenuPad, m::kMenuPad, m::kMenuPad, m::kMenuPad);
    col->setSpacing(0);
    QWidget* clear = menu_item(tr_text("common.clear"), [&ctx, &view] {
        // Cleared before the update, so a redraw caused by the update already finds the menu
        // closed.
        view.queue_menu_open = false;
        ctx.update([](ScannerState& st) { models::reclaim_queue::clear(st); });
    }, menu);
    clear->setObjectName(QStringLiteral("queue-menu-clear"));
    // The frame's style sheet stops the palette from reaching its children: give it to them.
    clear->setPalette(overlay_palette(pal));
    col->addWidget(clear);
    // Withheld while a batch runs, so that nothing leaves the queue undeleted.
    const bool can_delete = !s.delete_progress && !s.reclaim_queue.empty();
    QWidget* del = menu_item(tr_text("folders.delete_all"), [&ctx, &view] {
        view.queue_menu_open = false;
        // The condition is tested again on the state at the time of the press: a batch may have
        // started, or the queue may have been emptied, since the menu was built.
        ctx.update([](ScannerState& st) {
            if (!st.delete_progress && !st.reclaim_queue.empty()) st.confirm_queue_delete = true;
        });
    }, menu);
    del->setObjectName(QStringLiteral("queue-menu-delete-all"));
    del->setPalette(overlay_palette(pal));
    del->setEnabled(can_delete);
    col->addWidget(del);
    menu->setFixedWidth(m::kMenuWidth);
    menu->adjustSize();
    // Above the button, its right edge on the button's, kept inside the window.
    QPoint pos(anchor.x() - menu->width(), anchor.y() - menu->height() - m::kMenuGap);
    pos.setX(std::clamp(pos.x(), m::kMenuGap,
                        std::max(m::kMenuGap, page->width() - menu->width() - m::kMenuGap)));
    // Just the top needs a bound, as the menu lies above its anchor. Where there is too little
    // room above, it moves down and may cover the button.
    pos.setY(std::max(m::kMenuGap, pos.y()));
    overlay_at(page, 1, menu, pos);
}

}  // namespace kestrova::app::ui::modals
