// Remote folders: what names one, and the ssh command line that scans it.
//
// A target names a folder on another machine in one of two forms:
//   ssh://[user@]host[:port]/path   the path percent-decoded ("%20", "%ff"), so any byte can
//                                   be named; an IPv6 address in brackets ("ssh://[::1]/srv")
//   [user@]host:/path               as scp takes it: the path as typed
// The second form is recognised conservatively, since a local name may hold a colon: only
// when no local file of that name exists, the part before the first ":" holds no "/", and the
// path after it is absolute. Anything else is a local path.
//
// The walk runs on the remote machine through the system's ssh. The remote side gets one
// command line, read by the remote user's login shell, that hands the path as a positional
// parameter to /bin/sh, every piece in single quotes ('\'' for a quote), so that no byte of the
// path is ever read as shell syntax. That shell runs the first of
//   kestrova-cli scan PATH --export-ncdu - [--disk-usage]
//   ncdu -0 -x -o- PATH
//   gdu -n -x -o- PATH
// found by `command -v`, or fails with NO_TOOL_TEXT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models/size_basis.h"
#include "core/utils/result.h"

namespace kestrova::remote::target {

struct Target {
    std::string user;  // empty: ssh's own choice (the config's User, else the local name)
    std::string host;  // a name, an alias of ~/.ssh/config or an address; never starts with "-"
    std::optional<uint16_t> port;
    std::string path;  // absolute, on the remote machine

    bool operator==(const Target&) const = default;
};

// Printed on the remote's standard error (exit status 127) when none of the three programs is
// on its PATH.
inline constexpr std::string_view NO_TOOL_TEXT =
    "kestrova: no kestrova-cli, ncdu or gdu on the remote machine's PATH: install one of them there "
    "(Debian and Ubuntu: apt install ncdu)";

// Whether text is written as a remote target (without checking that it is a valid one):
// "ssh://...", or the scp form when local_exists(text) is false.
template <typename Exists>
bool looks_remote(std::string_view text, Exists&& local_exists);
bool looks_remote(std::string_view text);  // local_exists: the file system here

// Parses a target. Errors name what is wrong without repeating the text (it may hold a
// password: "ssh://user:secret@host/" is refused as such).
utils::Result<Target, std::string> parse(std::string_view text);

// A target from the window's two fields: host "[user@]host[:port]" (an IPv6 address in
// brackets) and an absolute path taken as typed. A whole target typed into the host field
// with the path left empty is parsed as such. Errors as parse's.
utils::Result<Target, std::string> from_fields(std::string_view host, std::string_view path);

// The target as a user types it, which parse reads back as the same target: "user@host:/path",
// or the ssh:// form (the path's "%", spaces, control bytes and, in a path that is not UTF-8,
// every byte above 0x7f escaped) when there is a port, an IPv6 address or such a path.
std::string display(const Target& target);
// The target always in the ssh:// form, its path normalized ("/srv//a/" is "/srv/a") and
// escaped as display escapes it: what the scan history keys a remote tree by. Both forms of a
// target give the same text, and none equals a local path.
std::string canonical(const Target& target);
// "user@host" or "host": what a status line names.
std::string host_label(const Target& target);

// text in single quotes for a POSIX shell, each "'" written as '\''.
std::string shell_quote(std::string_view text);

// Splits a command the way a POSIX shell splits words (blanks separate; '...' is literal;
// "..." keeps blanks, with \ escaping $ ` " \ and a newline; \ outside quotes escapes the next
// character) without running a shell: unquoted $, `, |, &, ;, <, >, (, ) are refused, since
// nothing would expand or redirect them. Errors: an unmatched quote, such a character, no
// word at all.
utils::Result<std::vector<std::string>, std::string> split_words(std::string_view command);

// The ssh command: --ssh-command when given, else KESTROVA_SSH_COMMAND when set and not
// empty, else "ssh", split by split_words. Errors name where the text came from.
utils::Result<std::vector<std::string>, std::string> ssh_command(const std::optional<std::string>& option);

// The script /bin/sh runs on the remote machine, its path in "$1".
std::string remote_script(models::size_basis::SizeBasis basis);
// The command line sent to the remote login shell for path.
std::string remote_command(std::string_view path, models::size_basis::SizeBasis basis);

// How ssh may ask for what it needs.
enum class Prompting {
    Never,    // BatchMode=yes: a password or passphrase prompt fails the connection
    Askpass,  // through SSH_ASKPASS (the caller sets SSH_ASKPASS_REQUIRE=prefer)
};

// The whole argument vector: the ssh command, -T (no terminal), -x and -a (no X11 or agent
// forwarding), -o BatchMode=yes when prompting is Never, -l user, -p port, the host, and the
// remote command as one argument.
std::vector<std::string> ssh_argv(const std::vector<std::string>& ssh, const Target& target,
                                  models::size_basis::SizeBasis basis, Prompting prompting);

}  // namespace kestrova::remote::target

namespace kestrova::remote::target {

bool looks_remote_text(std::string_view text);

template <typename Exists>
bool looks_remote(std::string_view text, Exists&& local_exists) {
    if (text.starts_with("ssh://")) return true;
    return looks_remote_text(text) && !local_exists(text);
}

}  // namespace kestrova::remote::target
