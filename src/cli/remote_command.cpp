// The remote targets of kestrova-cli's scan and caches: ssh://[user@]host[:port]/path and
// [user@]host:/path (core/remote/target.h says when a text is one).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cli/commands.h"
#include "core/remote/remote_scan.h"
#include "core/utils/utf8.h"

namespace kestrova::cli {

namespace {

namespace remote_scan = remote::remote_scan;

// "Receiving… N entries" on standard error while the export streams in to a terminal.
class ReceiveLine {
public:
    ReceiveLine(bool enabled, const remote_scan::Progress& progress) : progress_(progress) {
        if (enabled) thread_ = std::thread([this] { loop(); });
    }
    ~ReceiveLine() {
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
            std::fprintf(stderr, "\r\033[KReceiving… %llu entries",
                         static_cast<unsigned long long>(progress_.entries.load()));
        }
    }
    const remote_scan::Progress& progress_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

bool is_remote_target(std::string_view path) { return remote::target::looks_remote(path); }

RemoteTree scan_remote(std::string_view text, models::size_basis::SizeBasis basis,
                       const std::optional<std::string>& ssh_option) {
    auto target = remote::target::parse(text);
    if (!target) return {utils::err(target.error()), 2, {}};
    auto ssh = remote::target::ssh_command(ssh_option);
    if (!ssh) return {utils::err(ssh.error()), 2, {}};
    remote_scan::Request request;
    request.target = target.value();
    request.basis = basis;
    request.ssh = std::move(ssh.value());
    request.prompting = remote::target::Prompting::Never;
    remote_scan::Progress progress;
    remote_scan::ScanResult result = [&] {
        ReceiveLine line(isatty(STDERR_FILENO) != 0, progress);
        return remote_scan::scan(request, progress);
    }();
    if (!result) return {utils::err(result.error()), 1, remote::target::display(target.value())};
    return {std::move(result), 0, remote::target::display(target.value())};
}

}  // namespace kestrova::cli
