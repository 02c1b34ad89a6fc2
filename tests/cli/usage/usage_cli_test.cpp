// kestrova-cli's --help, COMMAND --help and --version, and the usage texts made from the
// manual's source agreeing with what the commands accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli/usage.h"
#include "core/scanner/known.h"
#include "support/temp_tree.h"

namespace {

using kestrova::testing::ProgramResult;
using kestrova::testing::run_program;

ProgramResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), KESTROVA_CLI_PATH);
    return run_program(args);
}

// The synopsis lines at the top of a usage text: up to its first empty line.
std::vector<std::string> synopsis_lines(const std::string& usage) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < usage.size()) {
        const size_t end = usage.find('\n', start);
        std::string line = usage.substr(start, end - start);
        if (line.empty()) break;
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

TEST(CliUsage, VersionIsTheProjects) {
    const ProgramResult r = cli({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "kestrova-cli " KESTROVA_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

// Every command answers --help and -h with its own usage on standard output, and its
// synopses are the ones the program's --help lists.
TEST(CliUsage, EachCommandsHelpIsItsUsageWithTheSynopsesOfTheWhole) {
    const ProgramResult all = cli({"--help"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, kestrova::cli::usage::kAll);
    const std::vector<std::string> every = synopsis_lines(all.out);
    for (const auto& command : kestrova::cli::usage::kCommands) {
        for (const char* flag : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(command.name) + " " + flag);
            const ProgramResult r = cli({std::string(command.name), flag});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, command.text);
            EXPECT_EQ(r.err, "");
            const std::vector<std::string> own = synopsis_lines(r.out);
            ASSERT_FALSE(own.empty());
            for (const std::string& line : own) {
                // The first line reads "usage: ", the others are indented to match.
                const std::string form = line.substr(7);
                EXPECT_TRUE(std::any_of(every.begin(), every.end(),
                                        [&](const std::string& l) { return l.substr(7) == form; }))
                    << line;
            }
        }
    }
}

// Each option a synopsis names is one its command takes: given with a value of its kind and
// followed by --help, the command prints its usage instead of a usage error. An option
// documented but not parsed (or spelt differently) fails here.
TEST(CliUsage, EveryOptionOfTheSynopsesIsAccepted) {
    const std::map<std::string, std::string> value_of = {
        {"N", "1"}, {"BYTES", "1"}, {"FILE", "file"}, {"TAG", "JS"}, {"CMD", "ssh"}};
    const std::regex option(R"((--[a-z-]+)(?: ([A-Z]+)\b(?!\.\.\.))?)");
    size_t checked = 0;
    for (const auto& command : kestrova::cli::usage::kCommands) {
        std::string synopses;
        for (const std::string& line : synopsis_lines(std::string(command.text))) synopses += line + "\n";
        for (std::sregex_iterator m(synopses.begin(), synopses.end(), option), end; m != end; ++m) {
            std::vector<std::string> args = {std::string(command.name), (*m)[1]};
            const std::string meta = (*m)[2];
            if (!meta.empty() && meta != "PATH") {
                ASSERT_TRUE(value_of.count(meta)) << meta;
                args.push_back(value_of.at(meta));
            }
            args.push_back("--help");
            SCOPED_TRACE(args[0] + " " + args[1]);
            const ProgramResult r = cli(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, command.text);
            ++checked;
        }
    }
    EXPECT_GE(checked, 14u);
}

// The tags the manual and the completions offer for caches --disable are the finder's.
TEST(CliUsage, DocumentedDisableTagsAreTheCacheFindersTags) {
    std::vector<std::string> documented(kestrova::cli::usage::kCachesDisableValues.begin(),
                                        kestrova::cli::usage::kCachesDisableValues.end());
    std::vector<std::string> known;
    for (const auto& e : kestrova::scanner::known::list_ecosystems()) known.emplace_back(e.tag);
    EXPECT_EQ(documented, known);
}

}  // namespace
