// kestrova-cli scan, caches, diff and history of a remote target, against a real OpenSSH
// server on a loopback port (support/ssh_server.h) whose sessions find this build's
// kestrova-cli.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/history/history.h"
#include "core/models/ncdu_format.h"
#include "core/models/scan_store.h"
#include "core/scanner/fs.h"
#include "support/scoped_env.h"
#include "support/ssh_server.h"
#include "support/temp_tree.h"
#include "support/tree_compare.h"

namespace {

using kestrova::testing::ProgramResult;
using kestrova::testing::run_program;
using kestrova::testing::ScopedEnv;
using kestrova::testing::SshServer;
using kestrova::testing::TempDir;
using nlohmann::json;

ProgramResult cli(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KESTROVA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The output's JSON, its "\udcHH" (a name's byte that is not UTF-8) read as "\u00HH": the
// parser takes no lone surrogates, and both sides are compared alike.
json parse_output(std::string out) {
    for (size_t at = out.find("\\udc"); at != std::string::npos; at = out.find("\\udc", at)) out.replace(at, 4, "\\u00");
    return json::parse(out);
}

class RemoteCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = kestrova::testing::ssh_unavailable()) GTEST_SKIP() << *why;
        t_.mkdir("data");
        t_.mkdir(std::string("data/caf\xe9"));
        t_.mkdir("data/web");
        t_.mkdir("data/web/node_modules");
        t_.data_file("data/web/node_modules/i.js", 3000);
        t_.data_file(std::string("data/caf\xe9/menu\xff"), 4000);
        t_.data_file("data/notes.txt", 512);
        server_ = std::make_unique<SshServer>(t_, std::vector<std::pair<std::string, std::string>>{
                                                      {"kestrova-cli", KESTROVA_CLI_PATH}});
        if (auto why = server_->start()) FAIL() << *why;
        env_.set("KESTROVA_SSH_COMMAND", server_->ssh_command());
    }
    TempDir t_;
    std::unique_ptr<SshServer> server_;
    ScopedEnv env_;
};

TEST_F(RemoteCli, ScanPrintsWhatTheLocalScanPrints) {
    for (const std::string form : {"scp", "url"}) {
        SCOPED_TRACE(form);
        const std::string target = form == "scp" ? server_->target(t_ / "data") : "ssh://kestrova-test" + t_ / "data";
        const auto remote = cli({"scan", target, "--json", "--disk-usage"});
        ASSERT_EQ(remote.status, 0) << remote.err;
        const auto local = cli({"scan", t_ / "data", "--json", "--disk-usage"});
        ASSERT_EQ(local.status, 0) << local.err;
        const json r = parse_output(remote.out);
        const json l = parse_output(local.out);
        EXPECT_EQ(r["target"], server_->target(t_ / "data"));
        for (const char* key : {"root", "size", "basis", "files", "dirs", "top"}) EXPECT_EQ(r[key], l[key]) << key;
    }
    const auto text = cli({"scan", server_->target(t_ / "data")});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind(server_->target(t_ / "data") + "\n", 0), 0u) << text.out;
}

TEST_F(RemoteCli, SaveAndExportHoldTheRemoteTree) {
    const std::string saved = t_ / "remote.bin";
    const auto r = cli({"scan", server_->target(t_ / "data"), "--save", saved, "--export-ncdu", t_ / "remote.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto local = kestrova::models::ncdu_format::import_file(saved, kestrova::models::size_basis::SizeBasis::Apparent);
    ASSERT_TRUE(local) << local.error();
    const auto exported = kestrova::models::ncdu_format::import_file(t_ / "remote.json",
                                                                     kestrova::models::size_basis::SizeBasis::Apparent);
    ASSERT_TRUE(exported) << exported.error();
    using kestrova::testing::canonical_tree;
    EXPECT_TRUE(kestrova::testing::same_entries(canonical_tree(local.value().arena), canonical_tree(exported.value().arena)));
    EXPECT_TRUE(local.value().arena.locate(t_ / std::string("data/caf\xe9/menu\xff")));
    // Standard output carries the export alone.
    const auto piped = cli({"scan", server_->target(t_ / "data"), "--export-ncdu", "-"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(kestrova::models::ncdu_format::read_string(piped.out, kestrova::models::size_basis::SizeBasis::Apparent));
}

TEST_F(RemoteCli, CachesListsTheRemoteCaches) {
    const auto r = cli({"caches", server_->target(t_ / "data"), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json list = json::parse(r.out);
    ASSERT_EQ(list.size(), 1u) << r.out;
    EXPECT_EQ(list[0]["path"], t_ / "data/web/node_modules");
    EXPECT_EQ(list[0]["size"], 3000);
}

TEST_F(RemoteCli, FailuresSayWhyWithoutRepeatingSecrets) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::optional<std::string> path_env;  // PATH for kestrova-cli itself
        int status;
        std::string err_has;
    };
    const std::string target = server_->target(t_ / "data");
    const Case cases[] = {
        {"unknown host key", {"scan", target, "--ssh-command", server_->ssh_command(true)}, {}, 1,
         "Host key verification failed"},
        {"no such folder", {"scan", server_->target(t_ / "nothing")}, {}, 1, "No such file or directory"},
        {"no ssh", {"scan", target}, t_ / "empty-path", 1, "ssh was not found on the PATH: install OpenSSH's client"},
        {"password", {"scan", "ssh://me:hunter2@kestrova-test/x"}, {}, 2, "a password in the target is not accepted"},
        {"shell syntax", {"scan", target, "--ssh-command", "ssh; touch " + t_ / "pwned"}, {}, 2,
         "--ssh-command: a ; is not understood here"},
        {"local ssh command", {"scan", t_ / "data", "--ssh-command", "ssh"}, {}, 2,
         "--ssh-command applies to a remote target only"},
        {"caches", {"caches", server_->target(t_ / "nothing")}, {}, 1, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        if (c.path_env) {
            env.set("KESTROVA_SSH_COMMAND", std::nullopt);
            env.set("PATH", *c.path_env);
        }
        const auto r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(has(r.err, c.err_has)) << r.err;
        EXPECT_FALSE(has(r.err, "hunter2"));
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_NE(::access((t_ / "pwned").c_str(), F_OK), 0);
}

TEST_F(RemoteCli, TheOptionWinsOverTheEnvironment) {
    env_.set("KESTROVA_SSH_COMMAND", "ssh -F " + t_ / "no-such-config");
    EXPECT_NE(cli({"scan", server_->target(t_ / "data")}).status, 0);
    const auto r = cli({"scan", server_->target(t_ / "data"), "--ssh-command", server_->ssh_command()});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The window records a remote tree under the target's ssh:// form (the command line records
// nothing itself, so the test writes the history as the window would): diff and history of
// the target read those records only, never those of the local folder of the same path.
TEST_F(RemoteCli, DiffAndHistoryOfATargetReadItsOwnRecords) {
    namespace history = kestrova::history;
    using kestrova::models::size_basis::SizeBasis;
    constexpr uint64_t MiB = uint64_t{1} << 20;
    TempDir config;
    env_.set("XDG_CONFIG_HOME", config.path());
    const std::string data = t_ / "data";
    const std::string canonical = "ssh://kestrova-test" + data;
    const auto scan_here = [&] {
        auto tree = kestrova::scanner::fs::scan_root_frac(data, {}, {}, SizeBasis::Apparent, {});
        EXPECT_TRUE(tree);
        return std::move(tree.value());
    };
    const auto now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // A week ago on the server; an hour ago, the local folder of the same path held a file more.
    const auto remote_file = history::record(scan_here(), canonical, now - 7 * 86400, SizeBasis::Apparent);
    ASSERT_TRUE(remote_file) << remote_file.error();
    t_.data_file("data/local-only.bin", 2 * MiB);
    ASSERT_TRUE(history::record(scan_here(), data, now - 3600, SizeBasis::Apparent));
    ASSERT_EQ(::unlink((t_ / "data/local-only.bin").c_str()), 0);
    // Since then, on the server:
    t_.data_file("data/web/big.bin", 3 * MiB);

    for (const std::string& target : {server_->target(data), canonical + "/"}) {
        SCOPED_TRACE(target);
        const auto listed = cli({"history", target, "--json"});
        ASSERT_EQ(listed.status, 0) << listed.err;
        const json records = json::parse(listed.out);
        ASSERT_EQ(records.size(), 1u) << listed.out;
        EXPECT_EQ(records[0]["root"], canonical);
        EXPECT_EQ(records[0]["file"], remote_file.value());
    }
    const auto local = cli({"history", data, "--json"});
    ASSERT_EQ(local.status, 0) << local.err;
    ASSERT_EQ(json::parse(local.out).size(), 1u) << local.out;
    EXPECT_EQ(json::parse(local.out)[0]["root"], data);

    struct Case {
        std::string name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"the target's newest record", {"diff", server_->target(data), "--json"}},
        {"a record and the target", {"diff", remote_file.value(), server_->target(data), "--json"}},
        {"a record alone", {"diff", remote_file.value(), "--json"}},
        {"the option's ssh", {"diff", server_->target(data), "--json", "--ssh-command", server_->ssh_command()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        if (c.name == "the option's ssh") env.set("KESTROVA_SSH_COMMAND", "ssh -F " + t_ / "no-such-config");
        const auto r = cli(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const json j = parse_output(r.out);
        EXPECT_EQ(j["change"], 3 * MiB) << r.out;
        ASSERT_EQ(j["changes"].size(), 1u) << r.out;
        EXPECT_EQ(j["changes"][0]["path"], t_ / "data/web/big.bin");
        EXPECT_EQ(j["changes"][0]["kind"], "new");
        EXPECT_EQ(j["new_entries"], 1);
        EXPECT_EQ(j["removed_entries"], 0);
        EXPECT_EQ(j["old"]["target"], canonical);
        EXPECT_EQ(j["new"]["target"], server_->target(data));
        EXPECT_EQ(j["new"]["root"], data);
    }

    // Text names the target on both sides.
    const auto text = cli({"diff", server_->target(data)});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(has(text.out, canonical + " (history")) << text.out;
    EXPECT_TRUE(has(text.out, server_->target(data) + " (scanned now")) << text.out;
    EXPECT_TRUE(has(text.out, "new      " + t_ / "data/web/big.bin")) << text.out;
    // A target never scanned: nothing to compare with.
    const auto never = cli({"diff", server_->target(t_ / "data/web")});
    EXPECT_EQ(never.status, 1);
    EXPECT_TRUE(has(never.err, "no scan of " + server_->target(t_ / "data/web") + " in the history")) << never.err;
}

}  // namespace
