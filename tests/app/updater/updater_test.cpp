/*
 * Runs the update check against a real HTTP server on the loopback address: each path answers with
 * a fixed feed, a controller fetches it, and its reports are gathered in a vector for the
 * assertions. Tests that fetch start a check and then turn the Qt event loop until a report or an
 * idle controller is seen. The dialog tests need no network: they build a report by hand and look
 * the box up among the application's top-level widgets, so each closes its boxes before it ends.
 * The last test goes through the C entry points and the process-wide controller behind them.
 */
#include "app/updater.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/updater_controller.h"
#include "app/updater_dialog.h"

namespace kestrova::app::updater {
namespace {

// The version has to equal the running version that Recorder::make() passes, or "/same" would no
// longer give UpToDate.
const char* const kFeedSame = R"({"version": "0.1.0", "url": "https://example.org/r/0.1.0"})";

// A feed server on 127.0.0.1. "/held" answers only once release() is called, so a test can
// act while a check is in flight.
class FeedServer {
  public:
    FeedServer() {
        // Runs ahead of routing, so paths without a route, such as "/missing", are counted too.
        // Returning Unhandled lets the normal routing go on.
        server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++requests_;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // The handler keeps the bare pointer, so a body must outlive the server. String literals
        // and kFeedSame do.
        auto json = [](const char* body) {
            return [body](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, "application/json");
            };
        };
        server_.Get("/newer", json(R"({"version": "0.2.0", "url": "https://example.org/r/0.2.0",
                                       "notes": "Faster scans."})"));
        server_.Get("/same", json(kFeedSame));
        server_.Get("/older",
                    json(R"({"version": "0.0.9", "url": "https://example.org/r/0.0.9"})"));
        server_.Get("/bad", json("{\"version\": "));
        // Leading spaces are legal in JSON, so this body would parse. Only its size can make it
        // fail: 100 * 1024 = 102400 bytes of padding against a limit of 65536.
        server_.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100 * 1024, ' ') + kFeedSame, "application/json");
        });
        server_.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
            // Counted before the wait, so a test that sees held() reach 1 knows the request has
            // arrived and is still unanswered.
            ++held_;
            std::unique_lock lock(mutex_);
            released_cv_.wait(lock, [this] { return released_; });
            res.set_content(kFeedSame, "application/json");
        });
        // The port is known before the thread starts, so url() can read it without a lock.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would be missed and the join would hang.
        while (!server_.is_running()) std::this_thread::yield();
    }
    // The order matters: a "/held" handler still waiting would keep the server from winding down,
    // and the join would then hang. The join also ends all use of the members before they are
    // destroyed.
    ~FeedServer() {
        release();
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex so that a handler can't miss the wake-up between testing the
            // flag and going to sleep. It is not reset, so later "/held" requests are answered at
            // once.
            released_ = true;
        }
        released_cv_.notify_all();
    }
    int requests() const { return requests_; }
    int held() const { return held_; }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Atomic because the handlers write them on server threads while the test thread reads them.
    std::atomic<int> requests_{0};
    std::atomic<int> held_{0};
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
};

// Runs the event loop until `done` or a generous bound; a timer keeps the loop waking up.
bool wait_for(const std::function<bool()>& done) {
    QTimer tick;
    tick.start(20);
    QElapsedTimer clock;
    clock.start();
    // WaitForMoreEvents sleeps until an event comes. The server's counters change on other threads
    // without posting one, so it is the 20 ms tick that gets `done` asked again.
    while (!done() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Asked once more, so a condition met just as the minute runs out still counts.
    return done();
}

// A controller whose results land in `reports`.
struct Recorder {
    std::vector<Report> reports;
    // The callback captures this recorder's address, so the recorder must stay in place and
    // outlive the controllers it makes.
    std::unique_ptr<Controller> make(const std::string& url) {
        return std::make_unique<Controller>(
            Options{url, "0.1.0", [this](const Report& r) { reports.push_back(r); }});
    }
};

// An address on which nothing listens: a port the system handed out, then closed again.
std::string closed_port_url() {
    // With the port left at zero, bind() picks a free one and getsockname() reads it back in
    // network byte order, hence ntohs().
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/feed";
}

// Both members are new for each test, so request counts start at zero. Controllers are locals of
// the test bodies and go before the recorder and the server.
class UpdaterCheck : public ::testing::Test {
  protected:
    FeedServer server;
    Recorder rec;
};

TEST_F(UpdaterCheck, InteractiveCheckTellsEveryResult) {
    struct Case {
        std::string url;
        Outcome outcome;
        const char* error_part;  // Failed only
    };
    // "/missing" has no route, which gives the 404. An older feed version counts as up to date, so
    // 0.0.9 against 0.1.0 is not a failure.
    const Case cases[] = {
        {server.url("/newer"), Outcome::Newer, ""},
        {server.url("/same"), Outcome::UpToDate, ""},
        {server.url("/older"), Outcome::UpToDate, ""},
        {server.url("/missing"), Outcome::Failed, "HTTP status 404"},
        {server.url("/bad"), Outcome::Failed, "not a JSON object"},
        {server.url("/huge"), Outcome::Failed, "larger than 64 KiB"},
        {closed_port_url(), Outcome::Failed, "Could not reach the update server"},
        // Plain HTTP to another machine is refused before any connection is made.
        {"http://example.invalid/feed.json", Outcome::Failed, "not an HTTPS address"},
        {"ftp://127.0.0.1/feed.json", Outcome::Failed, "not an HTTPS address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        rec.reports.clear();
        auto controller = rec.make(c.url);
        controller->check_now();
        ASSERT_TRUE(wait_for([&] { return !rec.reports.empty(); }));
        EXPECT_FALSE(controller->busy());
        const Report& r = rec.reports.front();
        EXPECT_EQ(r.outcome, c.outcome) << r.error;
        EXPECT_EQ(r.running_version, "0.1.0");
        if (c.outcome == Outcome::Failed) {
            EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
        } else {
            EXPECT_EQ(r.error, "");
        }
        if (c.outcome == Outcome::Newer) {
            EXPECT_EQ(r.feed.version, "0.2.0");
            EXPECT_EQ(r.feed.url, "https://example.org/r/0.2.0");
            EXPECT_EQ(r.feed.notes, "Faster scans.");
        }
    }
    // The vector is emptied at the start of each case, so this counts the reports of the last one.
    EXPECT_EQ(rec.reports.size(), 1u);
}

TEST_F(UpdaterCheck, BackgroundCheckRunsOnceAndTellsOnlyOfANewerVersion) {
    struct Case {
        const char* path;
        size_t told;
    };
    // Without a user asking, a failed check stays as silent as an up-to-date one.
    const Case cases[] = {{"/newer", 1}, {"/same", 0}, {"/missing", 0}, {"/bad", 0}};
    int expected_requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        rec.reports.clear();
        auto controller = rec.make(server.url(c.path));
        controller->start();
        ASSERT_TRUE(wait_for([&] { return !controller->busy(); }));
        controller->start();  // the launch check happens once per controller
        EXPECT_FALSE(controller->busy());
        // Delivers anything the second start() might have queued, so a surplus report would show
        // in the count below.
        QCoreApplication::processEvents();
        EXPECT_EQ(rec.reports.size(), c.told);
        if (c.told) {
            EXPECT_EQ(rec.reports.front().outcome, Outcome::Newer);
        }
        // One server serves all cases, so the count runs on: 1, 2, 3, 4. A fetch by the repeated
        // start() would push it ahead.
        EXPECT_EQ(server.requests(), ++expected_requests);
    }
}

// A check asked for while the launch check is in flight joins it: one request, one told result.
TEST_F(UpdaterCheck, CheckNowDuringTheLaunchCheckJoinsIt) {
    auto controller = rec.make(server.url("/held"));
    controller->start();
    ASSERT_TRUE(wait_for([&] { return server.held() == 1; }));
    // A launch check alone would keep quiet about UpToDate. Joining it makes the result told, yet
    // two calls still yield a single report.
    controller->check_now();
    controller->check_now();
    EXPECT_TRUE(controller->busy());
    server.release();
    ASSERT_TRUE(wait_for([&] { return !controller->busy(); }));
    ASSERT_EQ(rec.reports.size(), 1u);
    EXPECT_EQ(rec.reports.front().outcome, Outcome::UpToDate);
    EXPECT_EQ(server.requests(), 1);

    // The server is already released, so this request does not block.
    controller->check_now();  // a later check is a new request
    ASSERT_TRUE(wait_for([&] { return rec.reports.size() == 2; }));
    EXPECT_EQ(server.requests(), 2);
}

TEST_F(UpdaterCheck, DestroyingTheControllerCancelsARunningCheck) {
    auto controller = rec.make(server.url("/held"));
    controller->check_now();
    ASSERT_TRUE(wait_for([&] { return server.held() == 1; }));
    controller.reset();  // returns although the server never answers
    // Gives a report still queued by the cancelled check its chance to arrive before the vector is
    // tested.
    QCoreApplication::processEvents();
    EXPECT_TRUE(rec.reports.empty());
}

TEST(UpdaterNoFeed, StartDoesNothingAndCheckNowPointsToThePackageManager) {
    Recorder rec;
    auto controller = rec.make("");
    controller->start();
    EXPECT_FALSE(controller->busy());
    QCoreApplication::processEvents();
    EXPECT_TRUE(rec.reports.empty());
    controller->check_now();  // told at once, no fetch
    // No events are processed after check_now(), so the report has to come from within the call.
    ASSERT_EQ(rec.reports.size(), 1u);
    EXPECT_EQ(rec.reports.front().outcome, Outcome::NoFeed);
    EXPECT_EQ(rec.reports.front().running_version, "0.1.0");
    EXPECT_FALSE(controller->busy());
}

// What a label shows, markup rendered.
QString rendered_text(const QLabel* label) {
    // Follows the label's own choice: AutoText is rendered only if it looks like markup.
    // "<b>Faster</b> scans." would come out as "Faster scans." there, but keeps its tags in a
    // plain text label.
    bool rich = label->textFormat() == Qt::RichText ||
                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich) return label->text();
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

// Everything the box's labels show, one label a line.
QString shown_text(const QMessageBox* box) {
    QStringList shown;
    for (QLabel* label : box->findChildren<QLabel*>()) shown << rendered_text(label);
    return shown.join("\n");
}

// The visibility test leaves out boxes that are closed but not yet deleted. Boxes left open by
// another test would be found too.
QList<QMessageBox*> shown_dialogs() {
    QList<QMessageBox*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "updater-dialog" && w->isVisible())
            out << qobject_cast<QMessageBox*>(w);
    return out;
}

void close_dialogs() {
    for (QMessageBox* box : shown_dialogs()) box->close();
    QCoreApplication::processEvents();
    // processEvents() does not carry out deferred deletions when no event loop is running, so they
    // are sent explicitly. The test of the release button relies on this to see its box gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(UpdaterDialog, TellsEachOutcomeWithoutBlocking) {
    struct Case {
        Outcome outcome;
        const char* text;
        const char* info_part;
    };
    const Case cases[] = {
        {Outcome::NoFeed, "This build of Kestrova is updated by your system's package manager.",
         "You are running Kestrova 0.1.0."},
        {Outcome::UpToDate, "Kestrova 0.1.0 is up to date.", ""},
        {Outcome::Newer, "Kestrova 0.2.0 is available.", "<b>Faster</b> scans."},
        {Outcome::Failed, "Kestrova could not check for updates.", "HTTP status 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Report r;
        r.outcome = c.outcome;
        r.running_version = "0.1.0";
        // Filled in for every outcome, so whether the release button exists depends on the outcome
        // alone.
        r.feed = {"0.2.0", "https://example.org/r", "<b>Faster</b> scans."};
        if (c.outcome == Outcome::Failed)
            r.error = "The update server answered with HTTP status 404.";
        QMessageBox* box = show_report(r, [](const std::string&) {});
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(box->isModal());
        EXPECT_EQ(box->text(), c.text);
        // Feed texts are shown as written, never as markup.
        EXPECT_TRUE(shown_text(box).contains(c.info_part)) << shown_text(box).toStdString();
        EXPECT_EQ(box->findChild<QPushButton*>("updater-open-release") != nullptr,
                  c.outcome == Outcome::Newer);
        EXPECT_EQ(shown_dialogs().size(), 1);  // the previous box was closed
    }
    close_dialogs();
}

TEST(UpdaterDialog, ReleaseButtonOpensTheFeedsPage) {
    Report r;
    r.outcome = Outcome::Newer;
    r.running_version = "0.1.0";
    r.feed = {"1.0", "https://example.org/r/1.0", ""};
    std::vector<std::string> opened;
    // The QPointer turns null once the box is deleted. The opener refers to `opened`, which must
    // therefore live until close_dialogs() has removed the box.
    QPointer<QMessageBox> box = show_report(r, [&](const std::string& u) { opened.push_back(u); });
    auto* go = box->findChild<QPushButton*>("updater-open-release");
    ASSERT_NE(go, nullptr);
    QTest::mouseClick(go, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/r/1.0"});
    close_dialogs();
    EXPECT_TRUE(box.isNull());
}

TEST(UpdaterDialog, OpenerRefusesAnythingButWebAddresses) {
    for (const char* url :
         {"file:///etc/passwd", "--help", "javascript:alert(1)", "", "https://e.org/a b"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(open_in_browser(url));
    }
}

// The C entry points use the build's feed; a build configured with one is not tested here, as
// it would reach the network.
TEST(UpdaterBridge, CheckNowBeforeStartCreatesTheControllerAndStartCreatesNoOther) {
    if (std::string(KESTROVA_UPDATE_FEED_URL) != "") GTEST_SKIP() << "build names a feed";
    // Needs a process in which nothing has created the global controller yet.
    ASSERT_EQ(global_controller(), nullptr);
    kestrova_updater_check_now();
    Controller* made = global_controller();
    ASSERT_NE(made, nullptr);
    auto dialogs = shown_dialogs();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs.front()->text(),
              "This build of Kestrova is updated by your system's package manager.");

    kestrova_updater_start();
    kestrova_updater_start();
    EXPECT_EQ(global_controller(), made);
    EXPECT_FALSE(made->busy());
    // Compares the box pointers, so a replaced box would fail as well as an additional one.
    EXPECT_EQ(shown_dialogs(), dialogs);  // starting without a feed tells nothing
    close_dialogs();
}

}  // namespace
}  // namespace kestrova::app::updater
