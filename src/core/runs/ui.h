// What core code asks of the user-interface framework. The application implements Ui with Qt;
// tests use the recording double in tests/support/recording_ui.h.
//
// Every polling loop is a step function that does exactly one poll and says whether to go on
// (Poll::Pending) or stop (Poll::Done). poll_every hands such a step to the Ui, which calls it
// on the user-interface thread at the given interval; tests call steps directly.
#pragma once

#include <chrono>
#include <functional>

namespace kestrova::runs::ui {

enum class Poll { Pending, Done };

class Ui {
  public:
    virtual ~Ui() = default;

    // Asks every window to repaint from the state. User-interface thread only; requests may
    // be merged into one repaint.
    virtual void redraw() = 0;

    // Runs task once on the user-interface thread, no sooner than delay from now (zero: after
    // the work in progress returns, never inside this call). Any thread may call it; tasks
    // with equal due times run in the order they were scheduled.
    virtual void schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;

    // Whether one of the application's windows has the keyboard focus. User-interface thread
    // only.
    virtual bool window_active() const = 0;
};

// Calls step on the user-interface thread as soon as possible and then every interval until
// it returns Done. Whatever step refers to must outlive the loop.
void poll_every(Ui& ui, std::chrono::milliseconds interval, std::function<Poll()> step);

}  // namespace kestrova::runs::ui
