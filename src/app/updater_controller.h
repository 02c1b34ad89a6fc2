// The updater's controller: one background check at launch and interactive checks on request,
// against the update feed (see core/utils/update_feed.h). Lives on the GUI thread; the fetch runs
// on a worker thread and its result comes back through the event loop.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "core/utils/update_feed.h"

namespace kestrova::app::updater {

enum class Outcome {
    NoFeed,    // this build names no feed: updates come from the package manager
    Newer,     // the feed offers a newer version
    UpToDate,  // the feed's version is not newer than the running one
    Failed,    // fetching or reading the feed failed
};

struct Report {
    Outcome outcome = Outcome::Failed;
    std::string running_version;
    utils::update_feed::Feed feed;  // Newer and UpToDate
    std::string error;              // Failed: a text for the user
};

struct Options {
    std::string feed_url;         // empty: no feed
    std::string running_version;  // dotted number, e.g. "0.1.0"
    // Tells the user a result; called on the GUI thread, never while a check is still marked
    // as running (it may start another).
    std::function<void(const Report&)> present;
};

class Controller : public QObject {
    Q_OBJECT
  public:
    explicit Controller(Options options, QObject* parent = nullptr);
    // Cancels a running fetch and waits for its worker (about a second at most).
    ~Controller() override;

    // The launch check: the first call with a feed starts one background check, which tells the
    // user only about a newer version. Without a feed, and on later calls, nothing happens.
    void start();

    // An interactive check whose result is always told. Without a feed it tells at once that
    // updates come from the package manager. While a check runs no second one starts: the running
    // one becomes interactive, so its result is told.
    void check_now();

    bool busy() const { return busy_; }
    const Options& options() const { return options_; }

  private:
    void begin_check(bool interactive);
    void finish(const utils::Result<std::string, std::string>& fetched);

    Options options_;
    bool started_ = false;
    bool busy_ = false;
    bool interactive_ = false;
    std::atomic<bool> cancel_{false};
    std::thread worker_;
};

// The process-wide controller the C entry points made (owned by the application object), or
// null before the first of them ran. GUI thread only.
Controller* global_controller();

// Options of the process-wide controller: the build's feed (KESTROVA_UPDATE_FEED_URL), the
// build's version and the real dialogs.
Options build_options();

}  // namespace kestrova::app::updater
