// A line of live counts on standard error, redrawn every 200 ms by a thread of its own while
// a long step runs in a terminal, and erased when it stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kestrova::cli {

class StatusLine {
public:
    // text is called on the line's thread: what it reads must be safe to read from there.
    StatusLine(bool enabled, std::function<std::string()> text) : text_(std::move(text)) {
        if (enabled) thread_ = std::thread([this] { loop(); });
    }
    ~StatusLine() { stop(); }
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    bool enabled() const { return thread_.joinable(); }
    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
        std::fputs("\r\033[K", stderr);
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (!cv_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; })) {
            std::fprintf(stderr, "\r\033[K%s", text_().c_str());
        }
    }
    std::function<std::string()> text_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace kestrova::cli
