// A real OpenSSH server on a free loopback port, for the remote scans: its own host key, one
// user key for the current user, and a client configuration that trusts only that host key.
// Nothing of the machine's own ssh setup is read or changed (ssh reads ~/.ssh from the
// password database, not from HOME, so the client is pointed at its files with -F).
//
//   SshServer server(dir, {{"kestrova-cli", KESTROVA_CLI_PATH}});
//   if (auto why = server.start()) FAIL() << *why;
//   ... KESTROVA_SSH_COMMAND = server.ssh_command(), target "kestrova-test:/path" ...
//
// The sessions' PATH is one folder of links to the given programs only, and their HOME an
// empty folder, so that which of kestrova-cli, ncdu and gdu the remote has is the test's
// choice and no login script of the machine runs.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_tree.h"

namespace kestrova::testing {

inline constexpr const char* SSHD_PATH = "/usr/sbin/sshd";
inline constexpr const char* SSH_HOST_ALIAS = "kestrova-test";

// Why remote tests cannot run here, or none.
inline std::optional<std::string> ssh_unavailable() {
    if (::access(SSHD_PATH, X_OK) != 0) return std::string("no OpenSSH server at /usr/sbin/sshd (openssh-server)");
    if (run_program({"sh", "-c", "command -v ssh && command -v ssh-keygen"}).status != 0) {
        return std::string("no ssh or ssh-keygen on the PATH (openssh-client)");
    }
    return std::nullopt;
}

class SshServer {
public:
    // programs: (name, executable) pairs linked into the sessions' PATH folder.
    SshServer(const TempDir& dir, std::vector<std::pair<std::string, std::string>> programs)
        : dir_(dir), programs_(std::move(programs)) {}
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;
    ~SshServer() { stop(); }

    // Starts sshd and waits until it accepts connections. Returns why it could not.
    std::optional<std::string> start() {
        // A folder of its own, so that one test can start servers one after another.
        static int servers = 0;
        base_ = dir_ / ("ssh-" + std::to_string(++servers));
        const std::string& base = base_;
        ::mkdir(base.c_str(), 0700);
        ::mkdir((base + "/bin").c_str(), 0755);
        ::mkdir((base + "/home").c_str(), 0755);
        for (const auto& [name, exe] : programs_) {
            if (::symlink(exe.c_str(), (base + "/bin/" + name).c_str()) != 0) return "cannot link " + name;
        }
        for (const char* key : {"host_key", "user_key"}) {
            const auto made = run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "kestrova-test",
                                           "-f", base + "/" + key});
            if (made.status != 0) return "ssh-keygen: " + made.err;
        }
        write(base + "/authorized_keys", read(base + "/user_key.pub"));
        write(base + "/known_hosts", std::string(SSH_HOST_ALIAS) + " " + read(base + "/host_key.pub"));
        // Privilege separation needs its empty folder when sshd runs as root.
        if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = free_port();
            write(base + "/sshd_config", sshd_config(base));
            write(base + "/config", client_config(base, base + "/known_hosts"));
            write(base + "/config-unknown", client_config(base, base + "/no_known_hosts"));
            if (spawn_sshd(base) && wait_listening()) return std::nullopt;
            stop();
        }
        return "sshd did not start: " + read(base + "/sshd.log");
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    uint16_t port() const { return port_; }
    // The ssh command (for KESTROVA_SSH_COMMAND or --ssh-command) that reaches the server as
    // SSH_HOST_ALIAS; unknown_key: with a known_hosts file that does not hold its key.
    std::string ssh_command(bool unknown_key = false) const {
        return "ssh -F " + base_ + (unknown_key ? "/config-unknown" : "/config");
    }
    std::string target(const std::string& path) const { return std::string(SSH_HOST_ALIAS) + ":" + path; }
    std::string log() const { return read(base_ + "/sshd.log"); }

private:
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        ::chmod(path.c_str(), 0600);
    }

    static uint16_t free_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        uint16_t port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port = ntohs(addr.sin_port);
        }
        ::close(fd);
        return port;
    }

    std::string sshd_config(const std::string& base) const {
        return "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + base +
               "/host_key\nAuthorizedKeysFile " + base +
               "/authorized_keys\nPidFile none\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
               "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\nPermitRootLogin prohibit-password\n"
               "AllowTcpForwarding no\nX11Forwarding no\nSetEnv PATH=" +
               base + "/bin HOME=" + base + "/home\n";
    }
    std::string client_config(const std::string& base, const std::string& known_hosts) const {
        const passwd* pw = ::getpwuid(::geteuid());
        return std::string("Host ") + SSH_HOST_ALIAS + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) +
               "\n  User " + (pw ? pw->pw_name : "root") + "\n  IdentityFile " + base +
               "/user_key\n  IdentitiesOnly yes\n  IdentityAgent none\n  HostKeyAlias " + SSH_HOST_ALIAS +
               "\n  UserKnownHostsFile " + known_hosts +
               "\n  GlobalKnownHostsFile /dev/null\n  PasswordAuthentication no\n  ConnectTimeout 10\n";
    }

    bool spawn_sshd(const std::string& base) {
        const std::string log = base + "/sshd.log";
        const std::string config = base + "/sshd_config";
        const pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            // The server ends with the test process, even one that crashed.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            const int null = ::open("/dev/null", O_RDWR);
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (null < 0 || err < 0) ::_exit(127);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(err, 2);
            ::execl(SSHD_PATH, SSHD_PATH, "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        pid_ = pid;
        return true;
    }

    bool wait_listening() {
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port_);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            ::close(fd);
            if (up) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    const TempDir& dir_;
    std::vector<std::pair<std::string, std::string>> programs_;
    std::string base_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kestrova::testing
