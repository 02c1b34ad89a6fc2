#include "core/remote/target.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/utils/paths.h"
#include "core/utils/utf8.h"

namespace kestrova::remote::target {

namespace {

using models::size_basis::SizeBasis;

bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hex_value(s[i + 1]);
        const int lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// Host names and ~/.ssh/config aliases: what ssh itself takes as a host name, never an option.
bool valid_host(std::string_view host, bool bracketed) {
    if (host.empty() || host.front() == '-') return false;
    for (const char c : host) {
        if (is_alnum(c) || c == '.' || c == '-' || c == '_') continue;
        if (bracketed && (c == ':' || c == '%')) continue;
        return false;
    }
    return true;
}

bool valid_user(std::string_view user) {
    if (user.empty() || user.front() == '-') return false;
    for (const char c : user) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '/' || c == ':' || c == '@') return false;
    }
    return true;
}

utils::Result<std::string, std::string> valid_path(std::string path) {
    if (path.empty() || path.front() != '/') {
        return utils::err(std::string("a remote path must be absolute (start with \"/\")"));
    }
    if (path.find('\0') != std::string::npos) return utils::err(std::string("a remote path cannot hold a NUL byte"));
    return path;
}

const std::string kPasswordText =
    "a password in the target is not accepted: set up a key (ssh-keygen, ssh-copy-id) or an ssh agent";

utils::Result<Target, std::string> parse_url(std::string_view rest) {
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return utils::err(std::string("an ssh:// target needs a path after the host"));
    std::string_view authority = rest.substr(0, slash);
    Target t;
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        if (userinfo.find(':') != std::string_view::npos) return utils::err(kPasswordText);
        const auto user = percent_decode(userinfo);
        if (!user || !valid_user(*user)) return utils::err(std::string("not a valid user name in the target"));
        t.user = *user;
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    bool bracketed = false;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return utils::err(std::string("an unclosed \"[\" in the target's host"));
        t.host = std::string(authority.substr(1, close - 1));
        bracketed = true;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return utils::err(std::string("not a valid host in the target"));
            port = after.substr(1);
            if (port.empty()) return utils::err(std::string("not a valid port in the target"));
        }
    } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
        t.host = std::string(authority.substr(0, colon));
        port = authority.substr(colon + 1);
        if (port.empty()) return utils::err(std::string("not a valid port in the target"));
    } else {
        t.host = std::string(authority);
    }
    if (!valid_host(t.host, bracketed)) return utils::err(std::string("not a valid host in the target"));
    if (!port.empty()) {
        uint32_t n = 0;
        for (const char c : port) {
            if (c < '0' || c > '9' || n > 65535) return utils::err(std::string("not a valid port in the target"));
            n = n * 10 + static_cast<uint32_t>(c - '0');
        }
        if (n == 0 || n > 65535) return utils::err(std::string("not a valid port in the target"));
        t.port = static_cast<uint16_t>(n);
    }
    const auto path = percent_decode(rest.substr(slash));
    if (!path) return utils::err(std::string("a \"%\" in an ssh:// path must start an escape such as %20 or %25"));
    auto checked = valid_path(*path);
    if (!checked) return utils::err(checked.error());
    t.path = std::move(checked.value());
    return t;
}

utils::Result<Target, std::string> parse_scp(std::string_view text) {
    const size_t colon = text.find(':');
    std::string_view left = text.substr(0, colon);
    Target t;
    if (const size_t at = left.rfind('@'); at != std::string_view::npos) {
        t.user = std::string(left.substr(0, at));
        if (!valid_user(t.user)) return utils::err(std::string("not a valid user name in the target"));
        left.remove_prefix(at + 1);
    }
    t.host = std::string(left);
    if (!valid_host(t.host, false)) return utils::err(std::string("not a valid host in the target"));
    auto checked = valid_path(std::string(text.substr(colon + 1)));
    if (!checked) return utils::err(checked.error());
    t.path = std::move(checked.value());
    return t;
}

}  // namespace

bool looks_remote_text(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    if (text.substr(0, colon).find('/') != std::string_view::npos) return false;
    return colon + 1 < text.size() && text[colon + 1] == '/';
}

bool looks_remote(std::string_view text) {
    return looks_remote(text, [](std::string_view name) {
        struct stat st {};
        return ::lstat(std::string(name).c_str(), &st) == 0;
    });
}

utils::Result<Target, std::string> parse(std::string_view text) {
    if (text.starts_with("ssh://")) return parse_url(text.substr(6));
    if (!looks_remote_text(text)) return utils::err(std::string("not a remote target: ssh://[user@]host[:port]/path or [user@]host:/path"));
    return parse_scp(text);
}

utils::Result<Target, std::string> from_fields(std::string_view host, std::string_view path) {
    const auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    };
    host = trim(host);
    if (path.empty() && (host.starts_with("ssh://") || looks_remote_text(host))) return parse(host);
    if (host.empty()) return utils::err(std::string("a host is needed"));
    if (host.find('/') != std::string_view::npos) return utils::err(std::string("not a valid host in the target"));
    // The path goes through the ssh:// form escaped, so that parse gives back every byte.
    std::string url = "ssh://" + std::string(host);
    if (path.empty() || path.front() != '/') return utils::err(std::string("a remote path must be absolute (start with \"/\")"));
    for (const char c : path) {
        if (c == '%') {
            url += "%25";
        } else if (c == '\0') {
            url += "%00";
        } else {
            url += c;
        }
    }
    return parse(url);
}

std::string host_label(const Target& target) {
    const bool v6 = target.host.find(':') != std::string::npos;
    std::string out = target.user.empty() ? std::string() : target.user + "@";
    out += v6 ? "[" + target.host + "]" : target.host;
    return out;
}

namespace {

// The ssh:// form of target with path in place of its own.
std::string url_form(const Target& target, std::string_view path) {
    std::string out = "ssh://" + host_label(target);
    if (target.port) out += ":" + std::to_string(*target.port);
    // Escaped so that parse gives the same path back: "%", control bytes, spaces and bytes
    // that are not UTF-8.
    static constexpr char hex[] = "0123456789ABCDEF";
    const bool utf8 = utils::is_valid_utf8(path);
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '%' || u <= 0x20 || u == 0x7f || (u >= 0x80 && !utf8)) {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string display(const Target& target) {
    const bool v6 = target.host.find(':') != std::string::npos;
    if (!target.port && !v6 && utils::is_valid_utf8(target.path)) return host_label(target) + ":" + target.path;
    return url_form(target, target.path);
}

std::string canonical(const Target& target) { return url_form(target, utils::normalized_path(target.path)); }

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

utils::Result<std::vector<std::string>, std::string> split_words(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            const size_t end = command.find('\'', i + 1);
            if (end == std::string_view::npos) return utils::err(std::string("an unmatched ' quote"));
            word.append(command.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            size_t j = i + 1;
            for (; j < command.size() && command[j] != '"'; ++j) {
                const char d = command[j];
                if (d == '\\' && j + 1 < command.size()) {
                    const char e = command[j + 1];
                    if (e == '$' || e == '`' || e == '"' || e == '\\') {
                        word += e;
                        ++j;
                        continue;
                    }
                    if (e == '\n') {
                        ++j;
                        continue;
                    }
                }
                if (d == '$' || d == '`') {
                    return utils::err(std::string("a ") + d + " is not expanded here (no shell runs the command)");
                }
                word += d;
            }
            if (j >= command.size()) return utils::err(std::string("an unmatched \" quote"));
            i = j;
        } else if (c == '\\') {
            if (i + 1 >= command.size()) return utils::err(std::string("a \\ at the end"));
            if (command[i + 1] != '\n') word += command[i + 1];
            ++i;
        } else if (std::string_view("$`|&;<>()").find(c) != std::string_view::npos) {
            return utils::err(std::string("a ") + c + " is not understood here (no shell runs the command)");
        } else {
            word += c;
        }
    }
    if (in_word) words.push_back(std::move(word));
    if (words.empty()) return utils::err(std::string("no command"));
    return words;
}

utils::Result<std::vector<std::string>, std::string> ssh_command(const std::optional<std::string>& option) {
    std::string source;
    std::string text;
    if (option) {
        source = "--ssh-command";
        text = *option;
    } else if (const char* env = std::getenv("KESTROVA_SSH_COMMAND"); env && *env) {
        source = "KESTROVA_SSH_COMMAND";
        text = env;
    } else {
        return std::vector<std::string>{"ssh"};
    }
    auto words = split_words(text);
    if (!words) return utils::err(source + ": " + words.error());
    return words;
}

std::string remote_script(SizeBasis basis) {
    const std::string disk = basis == SizeBasis::OnDisk ? " --disk-usage" : "";
    return "if command -v kestrova-cli >/dev/null 2>&1; then exec kestrova-cli scan \"$1\" --export-ncdu -" + disk +
           "; elif command -v ncdu >/dev/null 2>&1; then exec ncdu -0 -x -o- \"$1\""
           "; elif command -v gdu >/dev/null 2>&1; then exec gdu -n -x -o- \"$1\""
           "; else echo " + shell_quote(NO_TOOL_TEXT) + " >&2; exit 127; fi";
}

std::string remote_command(std::string_view path, SizeBasis basis) {
    return "/bin/sh -c " + shell_quote(remote_script(basis)) + " kestrova " + shell_quote(path);
}

std::vector<std::string> ssh_argv(const std::vector<std::string>& ssh, const Target& target, SizeBasis basis,
                                  Prompting prompting) {
    std::vector<std::string> argv = ssh;
    argv.insert(argv.end(), {"-T", "-x", "-a"});
    if (prompting == Prompting::Never) argv.insert(argv.end(), {"-o", "BatchMode=yes"});
    if (!target.user.empty()) argv.insert(argv.end(), {"-l", target.user});
    if (target.port) argv.insert(argv.end(), {"-p", std::to_string(*target.port)});
    argv.push_back(target.host);
    argv.push_back(remote_command(target.path, basis));
    return argv;
}

}  // namespace kestrova::remote::target
