/*
 * Builds the window's QActions, gives them their work and puts them in the menu bar. The steps
 * share no pointers: register_actions makes each action a named direct child of owner, and
 * connect_window_actions and install_menus look it up there, so register_actions must run first.
 * In those two a name that isn't found is skipped without a message. State comes back through
 * AppContext::changed, which refreshes check marks and enabled states, while shortcuts first pass
 * an event filter that can stop them.
 */
#include "app/actions.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QShortcutEvent>
#include <QTextEdit>
#include <map>

#include "app/app_context.h"
#include "app/commands.h"
#include "app/ui/chart/canvas_view.h"
#include "app/ui/pages/main_page.h"
#include "app/ui/pages/view.h"
#include "core/i18n/catalog.h"
#include "core/models/settings.h"
#include "core/utils/paths.h"

namespace kestrova::app::actions {

namespace settings = models::settings;
using models::state::ScannerState;

namespace {

// The name of the menu bar's own menus, which a new language replaces.
const QString kMenuName = QStringLiteral("menu-bar-menu");

// Null when owner has no such action. Only direct children are searched, so an action deeper in
// the widget tree can't be picked up by mistake.
QAction* find_action(QObject* owner, const char* name) {
    return owner->findChild<QAction*>(QStringLiteral("view::") + QString::fromLatin1(name),
                                      Qt::FindDirectChildrenOnly);
}

// The keys of each action; the first is the one its menu item shows.
const std::map<std::string, QList<QKeySequence>>& shortcut_table() {
    // The names must match those in register_actions letter for letter; one that matches nothing
    // there is simply never looked up.
    static const std::map<std::string, QList<QKeySequence>> table = {
        {"OpenFolder", {QKeySequence(Qt::CTRL | Qt::Key_O)}},
        {"OpenScan", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)}},
        {"Rescan", {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}},
        {"UpOneFolder", {QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::ALT | Qt::Key_Up)}},
        {"FindDuplicatesAction", {QKeySequence(Qt::CTRL | Qt::Key_D)}},
        {"OpenSettings", {QKeySequence(Qt::CTRL | Qt::Key_Comma)}},
        {"AppQuit", {QKeySequence(Qt::CTRL | Qt::Key_Q)}},
        {"ShowAbout", {QKeySequence(Qt::Key_F1)}},
    };
    return table;
}

// False during a scan even if a tree from before it is still held.
bool tree_shown(const ScannerState& s) { return !s.scanning && (s.arena || s.other_arena); }

// The chart can go up: an opened Other entry, or a folder below the scan root.
bool can_go_up(const ScannerState& s) {
    // An opened Other entry can be left without comparing paths. Otherwise both paths must be set
    // and differ: with a scan root of /home, /home/me can go up and /home can't.
    if (!tree_shown(s) || s.page == models::state::Page::Settings) return false;
    if (s.other_arena) return true;
    return s.current_path && s.scan_root && !utils::paths_equal(*s.current_path, *s.scan_root);
}

bool text_field_focused() {
    QWidget* w = QApplication::focusWidget();
    if (!w) return false;
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
        qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w))
        return true;
    // A combo box that only picks from a list takes no text, so it leaves the shortcuts working.
    auto* combo = qobject_cast<QComboBox*>(w);
    return combo && combo->isEditable();
}

// Sits on every action with a shortcut and swallows the shortcut while it must not act. A
// menu click is no shortcut event: it goes through.
class ShortcutGate final : public QObject {
  public:
    ShortcutGate(ui::AppView& view, QObject* parent) : QObject(parent), view_(view) {}

  protected:
    // Returning true ends the event here, so the action never emits triggered; false lets it
    // through. The overlay test comes first and holds back every shortcut, Ctrl combinations and
    // F1 included. Without an overlay, only keys that edit text wait, and only while a text field
    // has the focus.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::Shortcut) return QObject::eventFilter(watched, e);
        const auto* se = static_cast<QShortcutEvent*>(e);
        if (view_.overlay_shown()) return true;
        return text_field_focused() && text_editing_key(se->key());
    }

  private:
    ui::AppView& view_;
};

}  // namespace

// Function keys are ruled out first, since F5 has no Ctrl and would otherwise count as editing. So
// F5 and Ctrl+R give false, while Backspace and Alt+Up give true. An empty sequence or one of
// several strokes gives false.
bool text_editing_key(const QKeySequence& key) {
    if (key.count() != 1) return false;
    const QKeyCombination combo = key[0];
    const int k = combo.key();
    if (k >= Qt::Key_F1 && k <= Qt::Key_F35) return false;
    return !(combo.keyboardModifiers() & Qt::ControlModifier);
}

// Call it once per owner: a second call would add actions of the same names, which find_action
// can't tell apart. The list returned is in the order of kEntries, and owner keeps ownership.
QList<QAction*> register_actions(AppContext& ctx, QObject* owner) {
    struct Entry {
        const char* name;
        // Null means that nothing is connected in the loop below.
        void (*handler)(AppContext&);
    };
    static const Entry kEntries[] = {
        {"AppQuit", app_quit},
        {"ToggleTheme", toggle_theme},
        {"ShowAbout", show_about},
        {"OpenSettings", open_settings},
        {"BackFromSettings", nullptr},
        {"CheckForUpdates", check_for_updates},
        {"RingDepthUp", ring_depth_up},
        {"RingDepthDown", ring_depth_down},
        {"ColorByKind", color_by_kind},
        {"ColorBySize", color_by_size},
        {"ColorByAge", color_by_age},
        {"FindDuplicatesAction", nullptr},
        {"RevealInFinderAction", nullptr},
        {"OpenScan", nullptr},
        {"FastNtfsScan", fast_ntfs_scan},
        {"ToggleSizeOnDisk", toggle_size_on_disk},
        // The window's own: connect_window_actions gives them their work.
        {"OpenFolder", nullptr},
        {"ScanRemote", nullptr},
        {"Rescan", nullptr},
        {"UpOneFolder", nullptr},
    };
    QList<QAction*> out;
    for (const auto& e : kEntries) {
        auto* action = new QAction(QString::fromLatin1(e.name), owner);
        action->setObjectName(QStringLiteral("view::") + QString::fromLatin1(e.name));
        // On macOS, Qt may otherwise move an item into the application menu because of its text,
        // as with "Settings" or "Quit".
        action->setMenuRole(QAction::NoRole);
        if (auto keys = shortcut_table().find(e.name); keys != shortcut_table().end()) {
            action->setShortcuts(keys->second);
        }
        if (e.handler) {
            auto handler = e.handler;
            // With ctx as the receiver the connection ends when ctx is destroyed, so the captured
            // reference is not used after that.
            QObject::connect(action, &QAction::triggered, &ctx, [&ctx, handler] { handler(ctx); });
        }
        out.push_back(action);
    }
    // The View menu's settings: their check marks follow the state whichever way it changes.
    if (QAction* disk = find_action(owner, "ToggleSizeOnDisk")) {
        disk->setCheckable(true);
        disk->setChecked(ctx.state().settings.size_on_disk);
        // setChecked emits toggled but not triggered, so following the state doesn't run the
        // command again.
        QObject::connect(&ctx, &AppContext::changed, disk,
                         [&ctx, disk] { disk->setChecked(ctx.state().settings.size_on_disk); });
    }
    // These names have to stay in kEntries, as the pointers are used below without a null test.
    QAction* by_kind = find_action(owner, "ColorByKind");
    QAction* by_size = find_action(owner, "ColorBySize");
    QAction* by_age = find_action(owner, "ColorByAge");
    QAction* open_folder = find_action(owner, "OpenFolder");
    QAction* open_scan = find_action(owner, "OpenScan");
    QAction* scan_remote = find_action(owner, "ScanRemote");
    QAction* rescan = find_action(owner, "Rescan");
    QAction* up = find_action(owner, "UpOneFolder");
    QAction* dupes = find_action(owner, "FindDuplicatesAction");
    QAction* deeper = find_action(owner, "RingDepthUp");
    QAction* shallower = find_action(owner, "RingDepthDown");
    by_kind->setCheckable(true);
    by_size->setCheckable(true);
    by_age->setCheckable(true);
    // On a click this runs after the command, which was connected earlier in the loop above, so it
    // reads the colour mode just chosen.
    auto follow = [&ctx, by_kind, by_size, by_age, open_folder, open_scan, scan_remote, rescan, up, dupes, deeper,
                   shallower] {
        const ScannerState& s = ctx.state();
        // Checked from the state, not by the click: a click on the checked item keeps it.
        by_kind->setChecked(!s.color_by_age && !s.color_by_size);
        // Age wins over size, because color_by_age leaves color_by_size as it was. After choosing
        // size and then age both flags are true, and only ColorByAge may be checked.
        by_size->setChecked(!s.color_by_age && s.color_by_size);
        by_age->setChecked(s.color_by_age);
        // One walk at a time, as the page offers no folder button while one runs.
        open_folder->setEnabled(!s.scanning);
        open_scan->setEnabled(!s.scanning);
        scan_remote->setEnabled(!s.scanning);
        rescan->setEnabled(tree_shown(s) && s.scan_root.has_value());
        up->setEnabled(can_go_up(s));
        dupes->setEnabled(tree_shown(s) && !s.dedup_running);
        // The same limits as in the commands: at RING_DEPTH_MAX - 1 one more step is offered, at
        // RING_DEPTH_MAX none.
        deeper->setEnabled(s.ring_depth < settings::RING_DEPTH_MAX);
        shallower->setEnabled(s.ring_depth > settings::RING_DEPTH_MIN);
    };
    // Sets the first marks and enabled states now; changed() comes only with a later redraw.
    follow();
    QObject::connect(&ctx, &AppContext::changed, owner, follow);
    // A click on a checked item unchecks it before the handler runs: put the mark back.
    for (QAction* a : {by_kind, by_size, by_age}) QObject::connect(a, &QAction::triggered, owner, follow);
    return out;
}

// Call it once: a second call would connect the work again, and one trigger would then run it
// twice.
void connect_window_actions(QObject* owner, ui::AppView& view) {
    auto on = [owner, &view](const char* name, auto work) {
        QAction* a = find_action(owner, name);
        if (!a) return;
        // Enabled states lag a redraw behind: the work checks again that it may act.
        QObject::connect(a, &QAction::triggered, &view, [a, work] {
            if (a->isEnabled()) work();
        });
    };
    // The pointer is kept by the connections below, so the page has to live as long as they do.
    ui::MainPage* page = view.main_page();
    on("OpenFolder", [&view] { view.prompt_for_directory(); });
    on("OpenScan", [&view] { view.prompt_for_scan_file(); });
    on("ScanRemote", [&view] {
        view.context().update([](models::state::ScannerState& s) { s.remote_dialog_open = true; });
    });
    on("Rescan", [page] { page->rescan(); });
    on("FindDuplicatesAction", [page] { page->find_duplicates(); });
    on("UpOneFolder", [page] { page->canvas()->zoom_out(); });

    auto* gate = new ShortcutGate(view, &view);
    // One gate serves all these actions and belongs to the view. Shortcuts must be set before this
    // point, since an action that has none now gets no filter.
    for (QAction* a : owner->findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!a->shortcuts().isEmpty()) a->installEventFilter(gate);
    }
}

// The menus show the registered actions themselves, not copies, so enabled states, check marks and
// shortcuts need no upkeep here.
void install_menus(QMenuBar* bar, QObject* owner) {
    auto item = [&](QMenu* menu, const char* name, const QString& label) {
        if (QAction* a = find_action(owner, name)) {
            // Replaces the bare action name that register_actions set as the text.
            a->setText(label);
            menu->addAction(a);
        }
    };
    auto tr = [](const char* key) { return QString::fromStdString(i18n::translate(key)); };
    // Built again on a change of language: the menus of the language before go first.
    bar->clear();
    // clear() takes the menus off the bar but doesn't delete them, so they would pile up with each
    // change of language. Their items survive the delete because owner holds them.
    for (QMenu* old : bar->findChildren<QMenu*>(kMenuName, Qt::FindDirectChildrenOnly)) delete old;
    auto menu = [&](QMenu* parent, const QString& title) {
        QMenu* m = parent ? parent->addMenu(title) : bar->addMenu(title);
        // A submenu gets no name: it is deleted with its parent menu, and must not be deleted a
        // second time by the loop above.
        if (!parent) m->setObjectName(kMenuName);
        return m;
    };
    QMenu* app = menu(nullptr, tr("app.name"));
    item(app, "ShowAbout", tr("menu.about"));
    app->addSeparator();
    item(app, "OpenSettings", tr("menu.settings"));
    item(app, "OpenScan", tr("menu.open_scan"));
    app->addSeparator();
    item(app, "CheckForUpdates", tr("menu.check_updates"));
    app->addSeparator();
    item(app, "AppQuit", tr("menu.quit"));
    QMenu* file = menu(nullptr, tr("menu.file"));
    item(file, "OpenFolder", tr("menu.open_folder"));
    item(file, "ScanRemote", tr("remote.add_menu"));
    item(file, "Rescan", tr("toolbar.rescan"));
    file->addSeparator();
    item(file, "FindDuplicatesAction", tr("toolbar.find_duplicates"));
    QMenu* view = menu(nullptr, tr("menu.view"));
    view->addSeparator();
    item(view, "ToggleTheme", tr("menu.toggle_theme"));
    item(view, "ToggleSizeOnDisk", tr("menu.size_on_disk"));
    view->addSeparator();
    QMenu* colour = menu(view, tr("menu.colour"));
    item(colour, "ColorByKind", tr("settings.color_by_kind"));
    item(colour, "ColorBySize", tr("settings.color_by_size"));
    item(colour, "ColorByAge", tr("settings.color_by_age"));
    item(view, "RingDepthUp", tr("menu.more_rings"));
    item(view, "RingDepthDown", tr("menu.fewer_rings"));
    QMenu* go = menu(nullptr, tr("menu.go"));
    item(go, "UpOneFolder", tr("menu.up_one_folder"));
}

}  // namespace kestrova::app::actions
