/*
 * Turns the overlay fields of the state, and the view's queue menu flag, into widgets stacked over
 * the main window. OverlayLayer holds one entry per kind of overlay; sync() asks each entry for a
 * key, discards a page whose key is gone or changed, builds the missing ones and then settles the
 * keyboard focus. The helpers make what goes on a page: a backdrop first, then a centred box,
 * since each raises itself on creation. Closing runs through the same path: an entry's close
 * action clears the flag, and a later sync() removes the page.
 */
#include "app/ui/modals/modals.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <algorithm>

#include "app/ui/common/accessible.h"
#include "app/ui/common/focus.h"
#include "app/ui/common/fonts.h"
#include "app/ui/common/metrics.h"
#include "app/ui/modals/modals_box.h"
#include "app/ui/modals/modals_dialogs.h"
#include "app/ui/pages/view.h"
#include "core/i18n/catalog.h"

namespace kestrova::app::ui::modals {

using models::state::Page;
using models::state::ScannerState;
namespace m = metrics::modals;

namespace {

// Marks the widgets placed by overlay_at(). A child without this property is ordinary content and
// is left where it is in the stacking.
constexpr char kPriorityProperty[] = "kestrova_overlay_priority";

// Blocks the pointer for everything beneath it, whatever its colour. It does not follow the page's
// size: its fixed side has to be larger than the page.
class Backdrop final : public QWidget {
  public:
    Backdrop(QWidget* page, std::function<void()> on_click, QColor colour = QColor(0, 0, 0, 0x66))
        : QWidget(page), on_click_(std::move(on_click)), colour_(colour) {
        setObjectName(QStringLiteral("modal-backdrop"));
        setGeometry(0, 0, m::kBackdropSide, m::kBackdropSide);
        show();
        // Goes above the children the page has so far, so a backdrop must be created before the
        // box that belongs on it.
        raise();
    }

  protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        // With alpha 0 nothing is painted, yet the widget still takes the mouse: this is the
        // transparent variant.
        if (colour_.alpha() != 0) p.fillRect(e->rect(), colour_);
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Taken even without a handler: nothing under a modal may react.
        e->accept();
        // The handler may lead to this widget being discarded, so it runs last and no member is
        // read after it.
        if (e->button() == Qt::LeftButton && on_click_) on_click_();
    }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }

  private:
    std::function<void()> on_click_;
    QColor colour_;
};

// Centres its box and takes the pointer only over the box (through a mask), so that a
// click beside the box lands on the backdrop below.
class CenteredLayer final : public QWidget {
  public:
    CenteredLayer(QWidget* page, QWidget* box) : QWidget(page), box_(box) {
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(0, 0, 0, 0);
        // The layout makes the box a child of this layer. Because of the alignment the box keeps
        // its own size instead of being stretched over the page.
        grid->addWidget(box, 0, 0, Qt::AlignCenter);
        // The layer is in no layout of the page, so watching the page's Resize is how it learns of
        // a new size. The filter on the box keeps the mask in step and stops mouse-downs.
        page->installEventFilter(this);
        box->installEventFilter(this);
        setGeometry(page->rect());
        setMask(QRegion(box->geometry()));
        show();
        raise();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == parent() && e->type() == QEvent::Resize) {
            // One resize runs through both branches: the new geometry makes the grid centre the
            // box again, the box's Move or Resize arrives here, and the mask is set to its new
            // place.
            setGeometry(parentWidget()->rect());
        } else if (watched == box_) {
            switch (e->type()) {
                case QEvent::Move:
                case QEvent::Resize:
                    // A mask left at the old place would cut off part of the box and let clicks on
                    // that part through to the backdrop.
                    setMask(QRegion(box_->geometry()));
                    break;
                case QEvent::MouseButtonPress:
                case QEvent::MouseButtonDblClick:
                    // The box keeps its clicks: they must never close the modal.
                    e->accept();
                    // Buttons and fields in the box still work: they get their press first, and
                    // just a press they leave unhandled travels up to the box and ends here.
                    return true;
                default:
                    break;
            }
        }
        return QWidget::eventFilter(watched, e);
    }

  private:
    QWidget* box_;  // a child of this layer
};

// A menu row painted by hand from the palette, so its colours come from whatever palette its
// popover carries, such as that of overlay_palette(). It acts on mouse-down rather than on
// release.
class MenuItem final : public QWidget {
  public:
    MenuItem(const QString& label, std::function<void()> on_click, QWidget* parent)
        : QWidget(parent), label_(label), on_click_(std::move(on_click)) {
        setObjectName(QStringLiteral("menu-item"));
        mark_pressable(this, QAccessible::MenuItem);
        setAccessibleName(label);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFont(scaled_font(font(), 0.875, QFont::Normal));
        // The row takes the full width of the menu, while its height stays that of sizeHint().
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        QFontMetrics fm(font());
        // The padding counts on both sides: a label 60 px wide with a padding of 10 px would ask
        // for 80 px. paintEvent() takes the same padding off again, so the label is elided just
        // when the row is narrower than this hint.
        return {fm.horizontalAdvance(label_) + 2 * m::kMenuItemPadX,
                fm.height() + 2 * m::kMenuItemPadY};
    }

  protected:
    void enterEvent(QEnterEvent*) override { set_hovered(true); }
    void leaveEvent(QEvent*) override { set_hovered(false); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Keyboard focus highlights a row as the pointer does; a disabled row is never
        // highlighted.
        if ((hovered_ || hasFocus()) && isEnabled()) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(palette().color(QPalette::Highlight));
            p.drawRoundedRect(QRectF(rect()), m::kMenuItemRadius, m::kMenuItemRadius);
        }
        if (hasFocus()) paint_focus_ring(p, QRectF(rect()), m::kMenuItemRadius);
        // The disabled look is chosen here by role, because overlay_palette() gives a role the
        // same colour in the enabled and disabled groups.
        p.setPen(palette().color(isEnabled() ? QPalette::WindowText : QPalette::PlaceholderText));
        const QRect text_rect = rect().adjusted(m::kMenuItemPadX, 0, -m::kMenuItemPadX, 0);
        // Named explicitly: a shadow effect's painter does not know the widget's direction.
        p.drawText(text_rect,
                   Qt::AlignVCenter | Qt::AlignAbsolute |
                       (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft),
                   fontMetrics().elidedText(label_, Qt::ElideRight, text_rect.width()));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) {
            // Left to the parent widget: a right or middle press does not choose the row.
            e->ignore();
            return;
        }
        e->accept();
        if (on_click_) on_click_();
    }
    // Enter or Space acts like a click; Up and Down walk the menu.
    void keyPressEvent(QKeyEvent* e) override {
        switch (e->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                e->accept();
                if (on_click_) on_click_();
                return;
            case Qt::Key_Up:
            case Qt::Key_Down:
                e->accept();
                // Down passes true, Up false. QWidget hands the request to its parents, so inside
                // an OverlayLayer it ends in the layer's own focusNextPrevChild(), which keeps the
                // walk within the top overlay.
                focusNextPrevChild(e->key() == Qt::Key_Down);
                return;
            default:
                e->ignore();
        }
    }
    void focusInEvent(QFocusEvent* e) override {
        update();
        QWidget::focusInEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        update();
        QWidget::focusOutEvent(e);
    }

  private:
    void set_hovered(bool on) {
        if (hovered_ == on) return;
        hovered_ = on;
        update();
    }

    QString label_;
    std::function<void()> on_click_;
    bool hovered_ = false;
};

// Takes w out of the window at once and frees it once the event loop is back: the overlay
// may be removed from inside one of its own handlers.
void discard(QWidget* w) {
    w->hide();
    // Off the parent's child list at once, so that a replacement built in the same sync() pass
    // does not share the layer with the old page while that one waits for deletion.
    w->setParent(nullptr);
    w->deleteLater();
}

}  // namespace

// Reads the state alone, not the widgets: it stays true while a scan or the settings page keeps an
// open overlay from being drawn.
bool overlay_open(const ScannerState& s) {
    return s.confirm_queue_delete || s.about_open || s.add_target_open || s.remote_dialog_open ||
           s.pending_disconnect.has_value() || s.account_menu.has_value();
}

QWidget* modal_backdrop(QWidget* page, std::function<void()> on_click) {
    return new Backdrop(page, std::move(on_click));
}

// A null handler becomes an empty std::function, which the backdrop tests before calling; the
// press is accepted all the same.
QWidget* modal_backdrop_static(QWidget* page) { return new Backdrop(page, nullptr); }

QWidget* modal_backdrop_transparent(QWidget* page, std::function<void()> on_click) {
    return new Backdrop(page, std::move(on_click), QColor(0, 0, 0, 0));
}

QWidget* modal_centered(QWidget* page, QWidget* box) { return new CenteredLayer(page, box); }

// Reparents element to page, which then owns it, and restacks everything placed there before.
// Example: A (priority 1) and C (2) are in place and B (1) is added. The children A, C, B sort to
// A, B, C and are raised in that order, so C ends on top and B lies above A.
QWidget* overlay_at(QWidget* page, int priority, QWidget* element, QPoint pos) {
    element->setParent(page);
    element->setProperty(kPriorityProperty, priority);
    // Qt sets WA_Resized once a size was given explicitly; such a size is kept, otherwise the size
    // hint is used.
    if (!element->testAttribute(Qt::WA_Resized)) element->resize(element->sizeHint());
    element->move(pos);
    // Needed even for a widget that was visible before: setParent() hides it.
    element->show();
    // Children stack in list order, so a stable sort keeps equal priorities in the order
    // they were placed.
    std::vector<QWidget*> placed;
    // Collected into a list of its own first, because raise() reorders page->children() and would
    // disturb a loop running over it.
    for (QObject* child : page->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && w->property(kPriorityProperty).isValid()) placed.push_back(w);
    }
    std::stable_sort(placed.begin(), placed.end(), [](QWidget* a, QWidget* b) {
        return a->property(kPriorityProperty).toInt() < b->property(kPriorityProperty).toInt();
    });
    for (QWidget* w : placed) w->raise();
    return element;
}

QWidget* menu_item(const QString& label, std::function<void()> on_click, QWidget* parent) {
    return new MenuItem(label, std::move(on_click), parent);
}

// setColor() without a group sets the role for active, inactive and disabled widgets alike.
// Highlight carries the hover colour, not a selection colour, which is why HighlightedText remains
// the normal text colour.
QPalette overlay_palette(const Palette& pal) {
    QPalette p;
    p.setColor(QPalette::Window, pal.card_bg);
    p.setColor(QPalette::Base, pal.card_bg);
    p.setColor(QPalette::WindowText, pal.text);
    p.setColor(QPalette::Text, pal.text);
    p.setColor(QPalette::ButtonText, pal.text);
    p.setColor(QPalette::PlaceholderText, pal.text_faint);
    p.setColor(QPalette::Mid, pal.border);
    p.setColor(QPalette::Highlight, pal.hover_bg);
    p.setColor(QPalette::HighlightedText, pal.text);
    p.setColor(QPalette::Link, pal.accent);
    return p;
}

// Fills entries_ once; nothing is added later, so pointers to entries stay valid. The order of the
// push_back calls is the stacking order, and also decides which overlay close_top() and the focus
// treat as the top one.
OverlayLayer::OverlayLayer(AppContext& ctx, AppView& view)
    : QWidget(&view), ctx_(ctx), view_(view) {
    setObjectName(QStringLiteral("overlay-layer"));
    hide();
    // In drawing order.
    entries_.push_back(
        {[](const ScannerState& s) -> std::optional<std::string> {
             // No key means closed: sync() then removes the page if there is one.
             if (!s.confirm_queue_delete) return std::nullopt;
             // What it lists: a change of the queue rebuilds it.
             std::string key = "confirm-delete";
             for (const auto& item : s.reclaim_queue) {
                 // A path cannot contain a NUL, so the separator keeps different queues apart:
                 // "a", "bc" and "ab", "c" would otherwise both end in "abc".
                 key += '\0';
                 key += item.path;
             }
             return key;
         },
         [this](QWidget* page) { build_confirm_delete(page, ctx_); },
         [this] { ctx_.update([](ScannerState& s) { s.confirm_queue_delete = false; }); },
         // A permanent deletion is never one key away: Enter cancels.
         "confirm-delete-cancel"});
    entries_.push_back(
        {[](const ScannerState& s) -> std::optional<std::string> {
             if (!s.pending_disconnect) return std::nullopt;
             // Names the account, so that a different pending account replaces the question
             // instead of leaving the old name on screen.
             return "disconnect|" + s.pending_disconnect->provider + '\0' +
                    s.pending_disconnect->display_name;
         },
         [this](QWidget* page) { build_disconnect(page, ctx_); },
         [this] { ctx_.update([](ScannerState& s) { s.pending_disconnect.reset(); }); },
         "disconnect-cancel"});
    entries_.push_back({[](const ScannerState& s) -> std::optional<std::string> {
                            if (!s.add_target_open) return std::nullopt;
                            // What its buttons and failure line say.
                            std::string key = "add-target";
                            // The button texts themselves go into the key, so whatever changes a
                            // text also rebuilds the buttons.
                            for (const auto p : runs::connect_run::OFFERED_PROVIDERS) {
                                key += '\0' + runs::connect_run::provider_button_text(s, p);
                            }
                            if (s.connect_status) {
                                // Just a failure adds to the key; any other status causes a
                                // rebuild only if it changes a button's text.
                                if (const auto* f = std::get_if<models::state::ConnectFailed>(
                                        &*s.connect_status)) {
                                    key += "|failed|" + f->error;
                                }
                            }
                            return key;
                        },
                        [this](QWidget* page) { build_add_target(page, ctx_, view_); },
                        [this] { ctx_.update([](ScannerState& s) { s.add_target_open = false; }); },
                        "add-target-choose-folder"});
    entries_.push_back({[](const ScannerState& s) -> std::optional<std::string> {
                            // Built once while open: a rebuild would lose what was typed.
                            if (!s.remote_dialog_open) return std::nullopt;
                            return "remote-dialog";
                        },
                        [this](QWidget* page) { build_remote_dialog(page, ctx_, view_); },
                        [this] { ctx_.update([](ScannerState& s) { s.remote_dialog_open = false; }); },
                        "remote-scan"});
    entries_.push_back({[](const ScannerState& s) -> std::optional<std::string> {
                            if (!s.about_open) return std::nullopt;
                            return "about";
                        },
                        [this](QWidget* page) { build_about(page, ctx_); },
                        [this] { ctx_.update([](ScannerState& s) { s.about_open = false; }); },
                        "about-close"});
    entries_.push_back(
        {[this](const ScannerState& s) -> std::optional<std::string> {
             // This flag lives in the view, not in the state, hence the captured this.
             if (!view_.queue_menu_open) return std::nullopt;
             const QPoint a = view_.queue_menu_anchor();
             // Example: anchor (40, 300) with an empty queue and no deletion running gives
             // "queue-menu|40,300|empty". When the anchor moves, the key changes and the menu is
             // built again at the new place.
             return "queue-menu|" + std::to_string(a.x()) + "," + std::to_string(a.y()) +
                    (s.delete_progress ? "|running" : "") +
                    (s.reclaim_queue.empty() ? "|empty" : "");
         },
         [this](QWidget* page) { build_queue_menu(page, ctx_, view_, view_.queue_menu_anchor()); },
         [this] {
             // Since no state field changes, this close asks for the redraw directly instead of
             // going through update().
             view_.queue_menu_open = false;
             ctx_.redraw();
         },
         nullptr, "queue-menu-delete-all"});
    entries_.push_back({[](const ScannerState& s) -> std::optional<std::string> {
                            if (!s.account_menu) return std::nullopt;
                            // The address and position are both part of the key: opening the menu
                            // for another account, or elsewhere, replaces the one shown. With no
                            // default_name or first_name, the focus starts on the menu's first tab
                            // stop.
                            return "account-menu|" + s.account_menu->url + "|" +
                                   std::to_string(s.account_menu->x) + "," +
                                   std::to_string(s.account_menu->y);
                        },
                        [this](QWidget* page) { build_account_menu(page, ctx_); },
                        [this] { ctx_.update([](ScannerState& s) { s.account_menu.reset(); }); }});
    // The signal reports focus moves of the whole application, so keep_focus_inside() has to sort
    // out those of other windows. With this as context the connection ends with the layer.
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { keep_focus_inside(now); });
}

// Brings the pages in line with the state and may be called as often as wanted: if no key changed,
// neither pages nor focus are touched. While overlays are not to be drawn, each key counts as
// absent, so the pages go but the state's flags remain and the pages are built again later.
void OverlayLayer::sync() {
    const ScannerState& s = ctx_.state();
    // Overlays belong to the full main page: not to the scan's reduced page nor to the
    // settings page.
    const bool drawn = !s.scanning && s.page != Page::Settings;
    // What every overlay's look depends on besides its own content.
    const std::string look = std::string(s.light ? "|light|" : "|dark|") + i18n::current_locale();
    bool changed = false;
    bool any = false;
    // Taken before the loop, which changes what top() returns.
    const bool was_open = top() != nullptr;
    // Recorded on each pass with nothing open, so the last value is from the pass that opens the
    // first overlay. A second overlay on top does not overwrite it.
    if (!was_open) focus_before_ = QApplication::focusWidget();
    // Hiding and showing pages can move the focus; keep_focus_inside() must not react while
    // entries are half updated.
    syncing_ = true;
    for (Entry& e : entries_) {
        std::optional<std::string> key = drawn ? e.key(s) : std::nullopt;
        if (key) *key += look;
        // A stale page passes through both steps: switching the theme turns "about|dark|en" into
        // "about|light|en", so the page is discarded here and built anew just below.
        if (e.page && (!key || *key != e.built_key)) {
            discard(e.page);
            e.page = nullptr;
            e.built_key.clear();
            changed = true;
        }
        if (key && !e.page) {
            auto* page = new QWidget(this);
            // Sized before build() runs, so that what the builder places or centres already finds
            // the full area.
            page->setGeometry(rect());
            e.build(page);
            if (e.default_name) {
                // The name is looked up among the built buttons; if none matches, the overlay
                // simply has no default button.
                if (auto* b = page->findChild<QPushButton*>(QString::fromLatin1(e.default_name))) {
                    set_default_button(b);
                }
            }
            page->show();
            e.page = page;
            e.built_key = *key;
            changed = true;
        }
        any = any || e.page;
    }
    if (changed) {
        // A new page starts as the topmost child. If the add-target page is rebuilt while About is
        // open, it would cover About; raising the pages in entry order restores the stacking.
        for (Entry& e : entries_) {
            if (e.page) e.page->raise();
        }
    }
    setVisible(any);
    syncing_ = false;
    if (!changed) return;
    if (any) {
        // Runs after syncing_ is cleared and the layer is visible; the move lands inside the top
        // page, so the guard lets it pass.
        focus_top();
    } else if (was_open && focus_before_ && focus_before_->isVisible()) {
        focus_before_->setFocus(Qt::OtherFocusReason);
    }
}

// Searches from the back because later entries draw above earlier ones.
const OverlayLayer::Entry* OverlayLayer::top_entry() const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->page) return &*it;
    }
    return nullptr;
}

QWidget* OverlayLayer::top() const {
    const Entry* e = top_entry();
    return e ? e->page.data() : nullptr;
}

// Does not remove the page itself: it runs the entry's close action, and the page goes when sync()
// next finds the key missing. One call closes one overlay.
bool OverlayLayer::close_top() {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (!it->page) continue;
        it->close();
        return true;
    }
    return false;
}

// Picks where the keyboard starts in the top overlay. With a first_name: that control, its parent
// while it is disabled, or the page if the name is not found. Without one: the enabled default
// button, else the first tab stop, else the page itself.
void OverlayLayer::focus_top() {
    const Entry* e = top_entry();
    if (!e) return;
    QWidget* t = e->page;
    QWidget* focus = QApplication::focusWidget();
    // Focus already inside stays put, so rebuilding a lower overlay does not pull the user out of
    // a field.
    if (focus && t->isAncestorOf(focus)) return;
    QWidget* target = default_button(t);
    if (e->first_name) {
        // Its box holds the keyboard when the named control cannot take it, so that Enter
        // never falls to the control next to it.
        target = t->findChild<QWidget*>(QString::fromLatin1(e->first_name));
        if (target && !target->isEnabled()) target = target->parentWidget();
        if (!target) target = t;
    } else if (!target || !target->isEnabled()) {
        const std::vector<QWidget*> stops = tab_stops(t);
        target = stops.empty() ? t : stops.front();
    }
    target->setFocus(Qt::TabFocusReason);
}

// Focus that lands behind the top overlay (a click on the menu bar's window, a widget that
// grabs it) goes back into the overlay: nothing behind the backdrop may take keys.
void OverlayLayer::keep_focus_inside(QWidget* now) {
    // A null now means that no widget of the application has the focus; there is nothing to send
    // back.
    if (syncing_ || !now) return;
    QWidget* t = top();
    // Other windows, such as a separate dialog, may take the focus freely; just widgets behind the
    // overlay in this window are refused.
    if (!t || t->isAncestorOf(now) || now->window() != window()) return;
    focus_top();
}

// Child widgets pass Tab and Shift+Tab up to their parents, so this one override governs each
// control in the overlays. Returning true tells Qt that the move is done.
bool OverlayLayer::focusNextPrevChild(bool next) {
    QWidget* t = top();
    if (!t) return QWidget::focusNextPrevChild(next);
    cycle_focus(t, next);
    return true;
}

// Receives the keys that the focused widget ignored.
void OverlayLayer::keyPressEvent(QKeyEvent* e) {
    QWidget* t = top();
    if (t && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        // A focused button took its own Enter: this is Enter elsewhere in the overlay.
        if (QPushButton* b = default_button(t); b && b->isEnabled()) b->click();
        // Enter is used up even when there is no enabled default button, so it cannot travel on to
        // the view behind.
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

// The pages are in no layout and must be resized by hand. A CenteredLayer on a page sees that
// resize through its event filter and centres its box again.
void OverlayLayer::resizeEvent(QResizeEvent* e) {
    for (Entry& entry : entries_) {
        if (entry.page) entry.page->setGeometry(rect());
    }
    QWidget::resizeEvent(e);
}

}  // namespace kestrova::app::ui::modals
