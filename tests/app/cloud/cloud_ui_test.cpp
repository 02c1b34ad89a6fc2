// The window's cloud side: account cards, the sign-in buttons of the add-target dialog, the
// disconnect dialog and the account popover, driven by clicks in a shown window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/ui/pages/view.h"
#include "app/ui/pages/volumes_card.h"
#include "core/cloud/ops.h"
#include "support/arena_builder.h"
#include "support/temp_tree.h"

namespace kestrova::app::ui {
namespace {

using cloud::accounts::CloudAccount;
using cloud::accounts::CloudProvider;
using cloud::providers::CloudItem;
using models::state::ScannerState;
using utils::disks::DriveKind;

// Clicks through a shown window and checks the cloud account flow in three places: the state, the
// widgets and the calls that the hooks recorded. make() builds the context, installs the hooks and
// then creates the view, so it has to run before the other helpers. press() and set() change
// something and let the window settle, while wait_for() polls for work that ends later, such as a
// sign-in or a scan. The records listed_, stored_, saved_lists_ and opened_ are filled by the
// hooks and read by the tests.
const CloudAccount DROPBOX{CloudProvider::Dropbox, "ann@example.com", "t", "r", std::nullopt};
const CloudAccount GOOGLE{CloudProvider::GoogleDrive, "g@example.com", "t", "r", std::nullopt};
// This title names the card widget and is also the value scan_root takes. The name painted on the
// card is a different text, with a dash in place of the brackets.
const std::string DROPBOX_TITLE = "Dropbox (ann@example.com)";

// A shown window over a fixture context whose cloud services are all stand-ins: listings come
// from a table, sign-ins answer what the test hands them, nothing is stored or opened for real.
class CloudUiTest : public ::testing::Test {
  protected:
    // ids: the client identifiers the window is built with; by default every provider has one.
    void make(std::vector<CloudAccount> accounts,
              cloud::auth::ClientIds ids = {"google-id", "dropbox-key", "onedrive-id"}) {
        ctx_ = std::make_unique<AppContext>(ScannerState(models::settings::AppSettings{}, {}, std::move(accounts), true),
                                            dir_.path());
        runs::scan_run::ScanHooks scan;
        scan.save = nullptr;
        scan.find_cleanup = nullptr;
        ctx_->set_scan_hooks(scan);
        runs::cloud_scan_run::CloudScanHooks hooks;
        // The shared pointer is captured by value, so this hook keeps the vector alive on its own.
        // The sign-in, store, save and open hooks capture this instead and need the fixture to be
        // alive.
        hooks.list = [listed = listed_](const CloudAccount& a, const auto&) -> cloud::providers::ListingResult {
            // Recorded before the answer is given, so listed_ counts listings and tells a rescan
            // from a click that did nothing.
            listed->push_back(a.display_name);
            // The file's parent_id matches the folder's id, so the answer forms one small tree of
            // 10 bytes. It is the same for each account asked about.
            return std::vector<CloudItem>{CloudItem{.id = "root", .name = "Dropbox", .is_dir = true},
                                          CloudItem{.id = "f", .name = "a.png", .remote_ref = "/a.png",
                                                    .parent_id = "root", .size = 10}};
        };
        // Calls to this hook are dropped, so stored_ holds just what the connect action's own
        // store hook received.
        hooks.store = [](const CloudAccount&) {};
        ctx_->set_cloud_scan_hooks(hooks);
        runs::connect_run::CloudActionHooks actions;
        // get() blocks until the test sets a value, which lets a test look at the window while the
        // sign-in is pending. It has to run off the window's thread, because the test sets the
        // value on that thread after the press returns. A promise hands out its future once, so a
        // second sign-in needs a new promise assigned first.
        actions.sign_in = [this](CloudProvider) { return sign_in_result_.get_future().get(); };
        actions.client_ids = std::move(ids);
        actions.store = [this](const CloudAccount& a) { stored_.push_back(a); };
        actions.save_list = [this](const std::vector<CloudAccount>& list) { saved_lists_.push_back(list); };
        actions.open_url = [this](const std::string& url) { opened_.push_back(url); };
        ctx_->set_cloud_hooks(actions);
        // The view refers to the context, whose hooks are all in place by now, so nothing the view
        // triggers can run ahead of them.
        view_ = std::make_unique<AppView>(*ctx_);
        view_->resize(1100, 760);
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        settle();
    }

    // Handling one event can post others, hence three rounds. processEvents() can leave
    // deleteLater() requests waiting when no outer event loop runs, so they are sent by type;
    // otherwise a removed widget could still be found by name.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Lets the event loop (and so the polling timers) run until done() holds; bounded.
    template <typename Done>
    void wait_for(Done done) {
        // The condition is tested before each wait, so a result that is already there costs no
        // time. The limit is 2000 waits of 5 ms, about 10 seconds.
        for (int i = 0; i < 2000 && !done(); ++i) QTest::qWait(5);
        settle();
        // The condition is evaluated again after settling, so it must still hold once the pending
        // events are handled. A failure here ends this helper, not the test that called it.
        ASSERT_TRUE(done());
    }
    // Changes go through update() and not straight into state(), and the window has handled the
    // resulting events by the time this returns.
    void set(const std::function<void(ScannerState&)>& fn) {
        ctx_->update(fn);
        settle();
    }
    ScannerState& state() { return ctx_->state(); }
    // Returns null both for a widget that does not exist and for one that is hidden, so one
    // comparison with nullptr covers either way of taking it away. A click can replace widgets, so
    // look them up again afterwards rather than keep the pointer.
    template <typename W = QWidget>
    W* shown(const QString& name) {
        auto* w = view_->findChild<W*>(name);
        return w && w->isVisible() ? w : nullptr;
    }
    // The title is part of the object name, so it must match the provider and account text
    // exactly, brackets included. A mismatch gives null.
    volumes::VolCard* card(const std::string& title) {
        return shown<volumes::VolCard>(QStringLiteral("cloud-card/") + QString::fromStdString(title));
    }
    // The click is sent to the window at the mapped point, not to the widget itself, so Qt chooses
    // the receiver as for a real pointer: something lying over w would get the click. w must not
    // be null and must be inside the view.
    void press(QWidget* w, QPoint local, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(view_->windowHandle(), button, {}, w->mapTo(view_.get(), local));
        settle();
    }
    void press(QWidget* w) { press(w, w->rect().center()); }
    // The close mark is found through the card's geometry, in the card's own coordinates, and not
    // as a widget with a name.
    void press_close(volumes::VolCard* c) { press(c, c->card_geometry().close.center().toPoint()); }
    // A missing or hidden button yields a marker text, so absence can be expected like any other
    // label and a failed lookup reads clearly in the output.
    QString button_text(const char* provider) {
        auto* b = shown<QPushButton>(QStringLiteral("add-target-provider/") + QLatin1String(provider));
        return b ? b->text() : QStringLiteral("(missing)");
    }
    // The view of a scanned Dropbox tree with its folder Docs open.
    void show_dropbox_tree() {
        set([](ScannerState& s) {
            // Filled in directly, without a scan, with the same scan_root that a finished scan of
            // this account leaves.
            s.scan_root = DROPBOX_TITLE;
            s.drive_kind = DriveKind::Cloud{"Dropbox"};
            testing::ArenaBuilder b("/cloud/ann@example.com", "ann@example.com");
            // The inner call adds Docs under node 0 and returns its index, which the outer call
            // takes as the parent of the 10-byte file.
            b.add(b.add(0, "Docs", 0, true), "a.png", 10);
            s.arena = std::make_shared<const models::node::NodeArena>(std::move(b.arena));
            s.current_path = "/cloud/ann@example.com/Docs";
            // Ties the path inside the tree to the provider's own reference. The online address of
            // the open folder is expected to be built from /Docs, not from the longer tree path.
            s.cloud_refs = {{"/cloud/ann@example.com/Docs", "/Docs"}};
        });
    }

    testing::TempDir dir_;
    std::unique_ptr<AppContext> ctx_;
    // Declared after the context and so destroyed before it, which the view needs because it holds
    // a reference to it.
    std::unique_ptr<AppView> view_;
    std::promise<utils::Result<CloudAccount, std::string>> sign_in_result_;
    std::shared_ptr<std::vector<std::string>> listed_ = std::make_shared<std::vector<std::string>>();
    std::vector<CloudAccount> stored_;
    // Each entry is one whole list as saved. No entries means that nothing was saved, while an
    // empty last entry means that the last account was removed.
    std::vector<std::vector<CloudAccount>> saved_lists_;
    std::vector<std::string> opened_;
};

TEST_F(CloudUiTest, ProviderButtonsShowTheSignInAndItsFailureThenConnect) {
    make({});
    set([](ScannerState& s) { s.add_target_open = true; });
    EXPECT_EQ(button_text("ICloud"), "+ iCloud Drive");
    EXPECT_EQ(button_text("Dropbox"), "+ Dropbox");
    EXPECT_EQ(button_text("OneDrive"), "+ OneDrive");
    // Missing although make() supplied an identifier for this provider, so the identifier is not
    // what hides the button.
    EXPECT_EQ(button_text("GoogleDrive"), "(missing)");

    press(shown(QStringLiteral("add-target-provider/Dropbox")));
    // The promise has no value yet, so the sign-in is certainly still pending at this check.
    EXPECT_EQ(button_text("Dropbox"), "Connecting to Dropbox…");
    EXPECT_EQ(button_text("OneDrive"), "+ OneDrive");

    // Releases the waiting hook. The result reaches the dialog while events are handled, so the
    // next line waits instead of checking at once.
    sign_in_result_.set_value(utils::err(std::string("access_denied: The user said no")));
    wait_for([&] { return shown<QLabel>(QStringLiteral("add-target-error")) != nullptr; });
    EXPECT_EQ(shown<QLabel>(QStringLiteral("add-target-error"))->text(), "access_denied: The user said no");
    EXPECT_EQ(button_text("Dropbox"), "+ Dropbox");

    // The failure outlives closing and opening the dialog.
    press(shown(QStringLiteral("add-target-cancel")));
    EXPECT_EQ(shown(QStringLiteral("add-target-modal")), nullptr);
    set([](ScannerState& s) { s.add_target_open = true; });
    ASSERT_NE(shown<QLabel>(QStringLiteral("add-target-error")), nullptr);

    // The next press replaces it; success closes the dialog, adds the card and scans.
    sign_in_result_ = {};
    press(shown(QStringLiteral("add-target-provider/Dropbox")));
    // Checked before the second result is set, so it is the press that clears the old failure and
    // not the later success.
    EXPECT_EQ(shown(QStringLiteral("add-target-error")), nullptr);
    sign_in_result_.set_value(DROPBOX);
    // scanning is also false before the scan begins, so the arena test is what keeps this wait
    // from ending too early.
    wait_for([&] { return state().arena != nullptr && !state().scanning; });
    EXPECT_EQ(shown(QStringLiteral("add-target-modal")), nullptr);
    // A single entry also shows that the failed sign-in stored nothing.
    EXPECT_EQ(stored_, std::vector<CloudAccount>{DROPBOX});
    ASSERT_NE(card(DROPBOX_TITLE), nullptr);
    EXPECT_EQ(state().scan_root, DROPBOX_TITLE);
    EXPECT_EQ(*listed_, std::vector<std::string>{"ann@example.com"});
}

// The button keeps its place but is disabled and says why, while the other providers stay usable.
// A click on it has to leave the state untouched.
TEST_F(CloudUiTest, ProvidersWithoutAClientIdentifierAreShownAsNotAvailable) {
    make({}, cloud::auth::ClientIds{.google = "", .dropbox = "", .onedrive = "onedrive-id"});
    set([](ScannerState& s) { s.add_target_open = true; });
    EXPECT_EQ(button_text("Dropbox"), "Dropbox: not available in this build");
    EXPECT_EQ(button_text("OneDrive"), "+ OneDrive");
    EXPECT_EQ(button_text("ICloud"), "+ iCloud Drive");  // needs no identifier
    auto* dropbox = shown<QPushButton>(QStringLiteral("add-target-provider/Dropbox"));
    ASSERT_NE(dropbox, nullptr);
    EXPECT_FALSE(dropbox->isEnabled());
    EXPECT_TRUE(shown<QPushButton>(QStringLiteral("add-target-provider/OneDrive"))->isEnabled());

    // A press starts no sign-in, so no text meant for builders can come back from one.
    press(dropbox);
    EXPECT_FALSE(state().connect_status.has_value());
    EXPECT_EQ(shown(QStringLiteral("add-target-error")), nullptr);
}

// The number of listings tells the cases apart: it is 1 after the first click on the card, still 1
// after the second, and 2 after Rescan.
TEST_F(CloudUiTest, AccountCardsShowTheirLinesAndScanOnlyWhenNotShownRescanListsAgain) {
    make({GOOGLE, DROPBOX});
    volumes::VolCard* dropbox = card(DROPBOX_TITLE);
    volumes::VolCard* google = card("Google Drive (g@example.com)");
    ASSERT_TRUE(dropbox && google);
    EXPECT_LT(google->y(), dropbox->y());  // in the order of the accounts
    EXPECT_EQ(dropbox->content().name, "Dropbox — ann@example.com");
    EXPECT_EQ(dropbox->content().sub, "Click to scan · right-click for options");
    EXPECT_EQ(dropbox->content().icon, "icons/dropbox.svg");
    EXPECT_EQ(google->content().sub, "Read-only — deletes go via your local Drive folder");
    EXPECT_EQ(google->content().icon, "icons/drive-cloud.svg");
    EXPECT_FALSE(dropbox->content().active);

    press(dropbox);
    wait_for([&] { return state().arena != nullptr && !state().scanning; });
    EXPECT_EQ(state().scan_root, DROPBOX_TITLE);
    // Looked up anew, since the page was updated by the scan and the earlier pointer may belong to
    // a card that is gone.
    ASSERT_NE(card(DROPBOX_TITLE), nullptr);
    EXPECT_TRUE(card(DROPBOX_TITLE)->content().active);

    // The drive on screen is not listed again by its card, but by Rescan.
    press(card(DROPBOX_TITLE));
    settle();
    EXPECT_FALSE(state().scanning);
    EXPECT_EQ(listed_->size(), 1u);
    press(shown(QStringLiteral("toolbar-rescan")));
    // The listing is recorded at the start of the hook, before the scan has used the answer, so
    // the count alone would not show that the scan has ended.
    wait_for([&] { return listed_->size() == 2 && !state().scanning; });
    EXPECT_EQ(state().scan_root, DROPBOX_TITLE);
    EXPECT_FALSE(state().error.has_value());
}

TEST_F(CloudUiTest, DisconnectAsksFirstAndEmptiesTheViewOnlyForTheShownAccount) {
    make({GOOGLE, DROPBOX});
    show_dropbox_tree();

    // Cancel keeps everything.
    press_close(card(DROPBOX_TITLE));
    ASSERT_NE(shown(QStringLiteral("disconnect-modal")), nullptr);
    press(shown(QStringLiteral("disconnect-cancel")));
    EXPECT_EQ(shown(QStringLiteral("disconnect-modal")), nullptr);
    EXPECT_EQ(state().cloud_accounts.size(), 2u);
    EXPECT_TRUE(saved_lists_.empty());

    // Another account goes without touching the view.
    press_close(card("Google Drive (g@example.com)"));
    press(shown(QStringLiteral("disconnect-ok")));
    // What is saved is the list of accounts that remain, so removing Google writes a list with
    // Dropbox alone.
    EXPECT_EQ(saved_lists_, (std::vector<std::vector<CloudAccount>>{{DROPBOX}}));
    EXPECT_EQ(card("Google Drive (g@example.com)"), nullptr);
    EXPECT_NE(state().arena, nullptr);

    // The shown one takes the view with it.
    press_close(card(DROPBOX_TITLE));
    press(shown(QStringLiteral("disconnect-ok")));
    // Removing the last account saves an empty list; skipping the save would leave the earlier
    // entry, with Dropbox in it, at the back.
    EXPECT_EQ(saved_lists_.back(), std::vector<CloudAccount>{});
    EXPECT_EQ(shown(QStringLiteral("disconnect-modal")), nullptr);
    EXPECT_EQ(card(DROPBOX_TITLE), nullptr);
    EXPECT_EQ(state().arena, nullptr);
    EXPECT_FALSE(state().scan_root.has_value());
    EXPECT_FALSE(state().drive_kind.has_value());
    EXPECT_TRUE(state().cloud_refs.empty());
}

TEST_F(CloudUiTest, ViewFilesOnlineOpensTheShownFolderOrTheHomePage) {
    make({DROPBOX});
    // Both expected addresses come from folder_web_url(), so this test checks which folder is
    // chosen and not how an address looks. The two must differ, or the later comparison could not
    // tell the cases apart.
    const std::string home = cloud::ops::folder_web_url(CloudProvider::Dropbox, "");
    const std::string docs = cloud::ops::folder_web_url(CloudProvider::Dropbox, "/Docs");
    ASSERT_NE(home, docs);

    press(card(DROPBOX_TITLE), {20, 10}, Qt::RightButton);
    ASSERT_NE(shown(QStringLiteral("account-menu")), nullptr);
    // No tree is shown yet, so there is no open folder to point to and the home page is expected.
    press(shown(QStringLiteral("account-menu-view-online")));
    EXPECT_EQ(shown(QStringLiteral("account-menu")), nullptr);
    EXPECT_FALSE(state().account_menu.has_value());

    show_dropbox_tree();
    press(card(DROPBOX_TITLE), {20, 10}, Qt::RightButton);
    press(shown(QStringLiteral("account-menu-view-online")));
    // The order matters: home came from the click without a tree, docs from the click with Docs
    // open.
    EXPECT_EQ(opened_, (std::vector<std::string>{home, docs}));

    // A click beside the popover only closes it.
    press(card(DROPBOX_TITLE), {20, 10}, Qt::RightButton);
    ASSERT_NE(shown(QStringLiteral("account-menu")), nullptr);
    // Aimed at the window five pixels in from its bottom right corner, because no particular
    // widget is meant to receive it.
    QTest::mouseClick(view_->windowHandle(), Qt::LeftButton, {}, QPoint(view_->width() - 5, view_->height() - 5));
    settle();
    EXPECT_FALSE(state().account_menu.has_value());
    EXPECT_EQ(opened_.size(), 2u);
}

}  // namespace
}  // namespace kestrova::app::ui
