// The Ui of kestrova-cli: no window, a task loop on the thread that calls run. It lets the
// command-line tool drive the same scan runs and live-update steps as the window.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "core/runs/ui.h"

namespace kestrova::cli {

class CliUi final : public runs::ui::Ui {
  public:
    using Clock = std::chrono::steady_clock;

    // Nothing to repaint: the tool prints as things happen.
    void redraw() override {}

    void schedule(std::chrono::milliseconds delay, std::function<void()> task) override {
        {
            std::lock_guard lock(mu_);
            tasks_.emplace(Due{Clock::now() + delay, next_seq_++}, std::move(task));
        }
        cv_.notify_one();
    }

    // The terminal counts as a window that always has the focus.
    bool window_active() const override { return true; }

    // Runs scheduled tasks on this thread when they fall due, in due order (equal due times
    // in the order scheduled), until stop returns true. stop is asked before the first task,
    // after every task and at least every kStopCheck while idle (so a flag set by a signal
    // handler is seen promptly).
    void run(const std::function<bool()>& stop) {
        while (!stop()) {
            std::function<void()> task;
            {
                std::unique_lock lock(mu_);
                Clock::time_point wake = Clock::now() + kStopCheck;
                if (!tasks_.empty() && tasks_.begin()->first.at < wake) {
                    wake = tasks_.begin()->first.at;
                }
                cv_.wait_until(lock, wake, [&] {
                    return !tasks_.empty() && tasks_.begin()->first.at <= Clock::now();
                });
                if (!tasks_.empty() && tasks_.begin()->first.at <= Clock::now()) {
                    task = std::move(tasks_.begin()->second);
                    tasks_.erase(tasks_.begin());
                }
            }
            if (task) task();
        }
    }

  private:
    static constexpr std::chrono::milliseconds kStopCheck{50};

    struct Due {
        Clock::time_point at;
        uint64_t seq;
        bool operator<(const Due& o) const { return at != o.at ? at < o.at : seq < o.seq; }
    };

    std::mutex mu_;
    std::condition_variable cv_;
    std::map<Due, std::function<void()>> tasks_;
    uint64_t next_seq_ = 0;
};

}  // namespace kestrova::cli
