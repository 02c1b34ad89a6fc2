// Scanning a folder on another machine: ssh runs the walk there (see target.h for the
// remote command) and its standard output, an ncdu-format export, is read as it streams in by
// the same reader an imported file goes through (ncdu_format::read), so the tree, the limits
// and the error texts are an import's.
//
// scan blocks its caller (a worker thread, or kestrova-cli's main thread) until the tree is
// read, the stream fails or another thread sets Progress::cancel; any thread may read the
// progress counters meanwhile. ssh never outlives the call: it is terminated and reaped on
// every way out.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/ncdu_format.h"
#include "core/remote/target.h"

namespace kestrova::remote::remote_scan {

using models::size_basis::SizeBasis;
using ScanResult = utils::Result<models::ncdu_format::Imported, std::string>;

// The error of a scan ended by Progress::cancel.
inline constexpr std::string_view CANCELLED_TEXT = "Cancelled";
// How often the reading loop looks at Progress::cancel while ssh sends nothing.
inline constexpr int CANCEL_CHECK_MS = 100;

struct Progress {
    std::atomic<uint64_t> entries{0};  // files and folders received so far
    std::atomic<uint64_t> bytes{0};    // bytes of the export received so far
    std::atomic<bool> cancel{false};   // set by any thread: ends ssh and the scan
    std::atomic<int> pid{0};           // ssh's process id while it runs (tests)
};

struct Request {
    target::Target target;
    SizeBasis basis = SizeBasis::Apparent;
    std::vector<std::string> ssh{"ssh"};  // target::ssh_command
    target::Prompting prompting = target::Prompting::Never;
    // Variables added to (or replacing in) this process's environment for ssh.
    std::vector<std::string> extra_env;
};

// Runs the remote scan. Errors, in this order of precedence:
// - CANCELLED_TEXT after Progress::cancel;
// - ssh not found: "ssh was not found on the PATH: install OpenSSH's client (openssh-client)"
//   with the command's own name; another spawn failure, "could not start ssh: REASON";
// - when ssh ended with a failure, or sent nothing, what the remote side or ssh wrote on
//   standard error (its last lines: "Host key verification failed.", the remote walk's own
//   text, NO_TOOL_TEXT), else "ssh ended with status N";
// - the reader's text for a damaged stream ("not a valid ncdu export: ... at byte N").
ScanResult scan(const Request& request, Progress& progress);

// The last lines of a program's standard error, trimmed, at most about 2,000 bytes: what an
// error shows.
std::string error_lines(std::string_view err);

}  // namespace kestrova::remote::remote_scan
