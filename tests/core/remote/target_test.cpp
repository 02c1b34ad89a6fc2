#include "core/remote/target.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_tree.h"

namespace {

using kestrova::models::size_basis::SizeBasis;
using kestrova::testing::run_program;
using kestrova::testing::ScopedEnv;
using kestrova::testing::TempDir;
namespace target = kestrova::remote::target;

TEST(RemoteTarget, ParsesBothForms) {
    struct Case {
        std::string text;
        target::Target want;
    };
    const Case cases[] = {
        {"ssh://host/srv", {"", "host", std::nullopt, "/srv"}},
        {"ssh://alice@nas.local:2222/srv/data", {"alice", "nas.local", 2222, "/srv/data"}},
        {"ssh://[::1]:22/x", {"", "::1", 22, "/x"}},
        {"ssh://h/a%20b%ffc%25", {"", "h", std::nullopt, "/a b\xff" "c%"}},
        {"ssh://h/", {"", "h", std::nullopt, "/"}},
        {"alice@nas:/srv", {"alice", "nas", std::nullopt, "/srv"}},
        {"build-01.lan:/srv/a'b%20", {"", "build-01.lan", std::nullopt, "/srv/a'b%20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = target::parse(c.text);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got.value(), c.want);
    }
}

TEST(RemoteTarget, RefusesWhatSshWouldMisreadAndNeverRepeatsTheText) {
    struct Case {
        std::string text;
        std::string error_has;
    };
    const Case cases[] = {
        {"ssh://bob:hunter2@host/x", "a password in the target is not accepted"},
        {"ssh://-oProxyCommand=touch%20x/y", "not a valid host"},
        {"-oProxyCommand=touch:/y", "not a valid host"},
        {"ssh://-l@host/x", "not a valid user name"},
        {"ssh://host", "needs a path"},
        {"ssh://host:0/x", "not a valid port"},
        {"ssh://host:65536/x", "not a valid port"},
        {"ssh://host:/x", "not a valid port"},
        {"ssh://host:22x/x", "not a valid port"},
        {"ssh://host/a%zz", "escape"},
        {"ssh://host/a%00b", "NUL"},
        {"ssh://ho st/x", "not a valid host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = target::parse(c.text);
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().find(c.error_has), std::string::npos) << got.error();
        EXPECT_EQ(got.error().find("hunter2"), std::string::npos);
        EXPECT_EQ(got.error().find(c.text), std::string::npos);
    }
}

TEST(RemoteTarget, TheWindowsFieldsMakeATarget) {
    struct Case {
        std::string host, path;
        std::optional<target::Target> want;  // none: refused
    };
    const Case cases[] = {
        {"nas", "/srv", target::Target{"", "nas", std::nullopt, "/srv"}},
        {" alice@nas:2222 ", "/a b%20'", target::Target{"alice", "nas", 2222, "/a b%20'"}},
        {"[::1]:22", "/x", target::Target{"", "::1", 22, "/x"}},
        {"alice@nas:/srv", "", target::Target{"alice", "nas", std::nullopt, "/srv"}},
        {"ssh://nas/a%20b", "", target::Target{"", "nas", std::nullopt, "/a b"}},
        {"", "/srv", std::nullopt},
        {"nas", "", std::nullopt},
        {"nas", "srv", std::nullopt},
        {"-oProxyCommand=x", "/srv", std::nullopt},
        {"nas/x", "/srv", std::nullopt},
        {"me:pw@nas", "/srv", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " | " + c.path);
        const auto got = target::from_fields(c.host, c.path);
        ASSERT_EQ(got.ok(), c.want.has_value()) << (got ? std::string() : got.error());
        if (c.want) {
            EXPECT_EQ(got.value(), *c.want);
        }
    }
}

TEST(RemoteTarget, AColonFormIsRemoteOnlyWithoutALocalFileOfThatName) {
    const auto none = [](std::string_view) { return false; };
    const auto all = [](std::string_view) { return true; };
    EXPECT_TRUE(target::looks_remote("nas:/srv", none));
    EXPECT_TRUE(target::looks_remote("u@nas:/srv", none));
    EXPECT_FALSE(target::looks_remote("nas:/srv", all));
    EXPECT_TRUE(target::looks_remote("ssh://nas/srv", all));
    EXPECT_FALSE(target::looks_remote("nas:srv", none));      // not absolute: a local name
    EXPECT_FALSE(target::looks_remote("./nas:/srv", none));   // a "/" before the colon
    EXPECT_FALSE(target::looks_remote("/tmp/nas:/srv", none));
    EXPECT_FALSE(target::looks_remote(":/srv", none));
    EXPECT_FALSE(target::looks_remote("C:", none));
    // The file system's own answer: no such file in the working folder.
    EXPECT_TRUE(target::looks_remote("kestrova-no-such-host:/srv"));
}

TEST(RemoteTarget, DisplayIsTheFormATargetIsTypedIn) {
    EXPECT_EQ(target::display({"alice", "nas", std::nullopt, "/srv"}), "alice@nas:/srv");
    EXPECT_EQ(target::display({"", "nas", 2222, "/srv"}), "ssh://nas:2222/srv");
    EXPECT_EQ(target::display({"", "::1", std::nullopt, "/srv"}), "ssh://[::1]/srv");
    EXPECT_EQ(target::host_label({"alice", "nas", 2222, "/srv"}), "alice@nas");
    EXPECT_EQ(target::display({"", "nas", 22, "/a b%\xff"}), "ssh://nas:22/a%20b%25%FF");
    EXPECT_EQ(target::display({"", "nas", std::nullopt, "/caf\xe9"}), "ssh://nas/caf%E9");
    EXPECT_EQ(target::display({"", "nas", std::nullopt, "/caf\xc3\xa9 x"}), "nas:/caf\xc3\xa9 x");
    for (const std::string text : {"alice@nas:/srv", "ssh://nas:2222/srv", "ssh://[::1]/srv", "ssh://n/%25%FF%0A"}) {
        EXPECT_EQ(target::display(target::parse(text).value()), text);
    }
    // What the window remembers is parsed back into the same target.
    const target::Target odd{"u", "nas", 2200, "/a b%\n\xff'"};
    EXPECT_EQ(target::parse(target::display(odd)).value(), odd);
}

TEST(RemoteTarget, TheCanonicalFormIsOneForEveryWayOfTypingATarget) {
    struct Case {
        std::vector<std::string> typed;
        std::string canonical;
    };
    const Case cases[] = {
        {{"alice@nas:/srv", "ssh://alice@nas/srv", "ssh://alice@nas//srv/", "alice@nas:/srv/./"}, "ssh://alice@nas/srv"},
        {{"ssh://nas:2222/srv/a", "ssh://nas:2222/srv//a"}, "ssh://nas:2222/srv/a"},
        {{"ssh://[::1]/srv"}, "ssh://[::1]/srv"},
        {{"nas:/caf\xc3\xa9 x", "ssh://nas/caf%C3%A9%20x"}, "ssh://nas/caf\xc3\xa9%20x"},
        {{"ssh://nas/caf%E9"}, "ssh://nas/caf%E9"},
        {{"nas:/"}, "ssh://nas/"},
    };
    for (const Case& c : cases) {
        for (const std::string& text : c.typed) {
            SCOPED_TRACE(text);
            const auto t = target::parse(text);
            ASSERT_TRUE(t) << t.error();
            EXPECT_EQ(target::canonical(t.value()), c.canonical);
            // It names the same folder when read back.
            const auto back = target::parse(c.canonical);
            ASSERT_TRUE(back);
            EXPECT_EQ(target::canonical(back.value()), c.canonical);
        }
    }
    // Another user, port or host is another target.
    EXPECT_NE(target::canonical(target::parse("nas:/srv").value()), target::canonical(target::parse("bob@nas:/srv").value()));
    EXPECT_NE(target::canonical(target::parse("nas:/srv").value()),
              target::canonical(target::parse("ssh://nas:22/srv").value()));
}

TEST(RemoteTarget, SplitsCommandsAsAShellSplitsWords) {
    struct Case {
        std::string text;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"ssh", {"ssh"}},
        {"  ssh\t-v  ", {"ssh", "-v"}},
        {"ssh -i \"/k/my key\" -o 'ProxyJump=a b'", {"ssh", "-i", "/k/my key", "-o", "ProxyJump=a b"}},
        {"ssh\\ x", {"ssh x"}},
        {"\"a\\\"b\\\\c\\d\"", {"a\"b\\c\\d"}},
        {"ssh ''", {"ssh", ""}},
        {"a'b'\"c\"d", {"abcd"}},
        {"'$(id)' \"#x\" '`id`' '|;&<>()'", {"$(id)", "#x", "`id`", "|;&<>()"}},
        {"\"\\$HOME\"", {"$HOME"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = target::split_words(c.text);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got.value(), c.want);
    }
    for (const std::string bad : {"ssh 'x", "ssh \"x", "ssh; touch pwned", "ssh $(id)", "ssh `id`", "ssh \"$HOME\"",
                                  "ssh | cat", "ssh > out", "", "   ", "ssh \\"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(target::split_words(bad));
    }
}

TEST(RemoteTarget, SshCommandComesFromTheOptionThenTheEnvironment) {
    ScopedEnv env;
    env.set("KESTROVA_SSH_COMMAND", std::nullopt);
    EXPECT_EQ(target::ssh_command(std::nullopt).value(), std::vector<std::string>{"ssh"});
    env.set("KESTROVA_SSH_COMMAND", "");
    EXPECT_EQ(target::ssh_command(std::nullopt).value(), std::vector<std::string>{"ssh"});
    env.set("KESTROVA_SSH_COMMAND", "ssh -F '/c f'");
    EXPECT_EQ(target::ssh_command(std::nullopt).value(), (std::vector<std::string>{"ssh", "-F", "/c f"}));
    EXPECT_EQ(target::ssh_command("dbclient -y").value(), (std::vector<std::string>{"dbclient", "-y"}));
    env.set("KESTROVA_SSH_COMMAND", "ssh; touch pwned");
    const auto bad = target::ssh_command(std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("KESTROVA_SSH_COMMAND: ", 0), 0u) << bad.error();
    EXPECT_EQ(target::ssh_command("ssh 'x").error().rfind("--ssh-command: ", 0), 0u);
}

TEST(RemoteTarget, SshArgumentsKeepTheHostAnArgumentAndPromptsOff) {
    const target::Target t{"alice", "nas", 2222, "/srv"};
    const std::string command = target::remote_command("/srv", SizeBasis::Apparent);
    EXPECT_EQ(target::ssh_argv({"ssh", "-F", "c"}, t, SizeBasis::Apparent, target::Prompting::Never),
              (std::vector<std::string>{"ssh", "-F", "c", "-T", "-x", "-a", "-o", "BatchMode=yes", "-l", "alice", "-p",
                                        "2222", "nas", command}));
    EXPECT_EQ(target::ssh_argv({"ssh"}, {"", "nas", std::nullopt, "/srv"}, SizeBasis::Apparent,
                               target::Prompting::Askpass),
              (std::vector<std::string>{"ssh", "-T", "-x", "-a", "nas", command}));
}

TEST(RemoteTarget, ShellQuotingGivesTheShellBackEveryByte) {
    const TempDir t;
    const std::string pwned = t / "pwned";
    const std::string texts[] = {"plain", "a'b", "'; touch " + pwned + "; '", "$(touch " + pwned + ")",
                                 "`touch " + pwned + "`", "a\nb", "\\", "\xff\xfe", "\"", "!", "", "''''",
                                 "*", "~", "-n"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const auto r = run_program({"/bin/sh", "-c", "printf %s " + target::shell_quote(text)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, text);
    }
    EXPECT_NE(::access(pwned.c_str(), F_OK), 0);
}

// The remote command as the remote login shell gets it, run here by /bin/sh with a PATH of
// stand-ins that print their arguments, one per line.
class RemoteCommand : public ::testing::Test {
protected:
    void provide(const std::string& name) {
        const std::string file = t_ / ("bin/" + name);
        std::ofstream(file) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n";
        ::chmod(file.c_str(), 0755);
    }
    kestrova::testing::ProgramResult run(const std::string& path, SizeBasis basis) {
        ScopedEnv env;
        env.set("PATH", t_ / "bin");
        return run_program({"/bin/sh", "-c", target::remote_command(path, basis)});
    }
    void SetUp() override { t_.mkdir("bin"); }
    TempDir t_;
};

TEST_F(RemoteCommand, RunsTheFirstScannerFoundWithThePathAsOneArgument) {
    const std::string pwned = t_ / "pwned";
    const std::string path = "/srv/a'; touch " + pwned + "; '$(touch " + pwned + ")\nb";
    const auto none = run(path, SizeBasis::Apparent);
    EXPECT_EQ(none.status, 127);
    EXPECT_EQ(none.err, std::string(target::NO_TOOL_TEXT) + "\n");
    provide("gdu");
    EXPECT_EQ(run(path, SizeBasis::Apparent).out, "-n\n-x\n-o-\n" + path + "\n");
    provide("ncdu");
    EXPECT_EQ(run(path, SizeBasis::Apparent).out, "-0\n-x\n-o-\n" + path + "\n");
    provide("kestrova-cli");
    EXPECT_EQ(run(path, SizeBasis::Apparent).out, "scan\n" + path + "\n--export-ncdu\n-\n");
    EXPECT_EQ(run(path, SizeBasis::OnDisk).out, "scan\n" + path + "\n--export-ncdu\n-\n--disk-usage\n");
    EXPECT_NE(::access(pwned.c_str(), F_OK), 0);
}

}  // namespace
