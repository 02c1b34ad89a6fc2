// The remote targets of kestrova-cli's scan and caches: ssh://[user@]host[:port]/path and
// [user@]host:/path (core/remote/target.h says when a text is one).
#include <unistd.h>

#include <string>

#include "cli/commands.h"
#include "cli/status_line.h"
#include "core/remote/remote_scan.h"
#include "core/utils/utf8.h"

namespace kestrova::cli {

namespace remote_scan = remote::remote_scan;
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
        // "Receiving… N entries" while the export streams in to a terminal.
        StatusLine line(isatty(STDERR_FILENO) != 0, [&progress] {
            return "Receiving… " + std::to_string(progress.entries.load()) + " entries";
        });
        return remote_scan::scan(request, progress);
    }();
    if (!result) return {utils::err(result.error()), 1, remote::target::display(target.value())};
    return {std::move(result), 0, remote::target::display(target.value())};
}

}  // namespace kestrova::cli
