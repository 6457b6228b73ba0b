// tidewell-cli's two tables (options, commands) and everything made from or
// kept beside them: parsing goes through the tables; --help, the man page
// and the README list each option and command exactly once; the committed
// lists are what the tables give; the shell completions offer exactly the
// table's options and the parser's commands.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/script.h"
#include "cli/docs.h"
#include "cli/options.h"
#include "tests/cli/cli_run.h"

namespace {

using namespace tw::test::cli;
using tw::cli::OptionSpec;

const std::string kSource = TIDEWELL_SOURCE_DIR "/";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t a = text.find(from);
    if (a == std::string::npos) return {};
    const std::size_t b = text.find(to, a + from.size());
    return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// How often each name was found.
using Counts = std::map<std::string, int>;

Counts countMatches(const std::string& text, const std::regex& re) {
    Counts counts;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
        for (std::size_t g = 1; g < it->size(); ++g)
            if ((*it)[g].matched) ++counts[(*it)[g].str()];
    return counts;
}

Counts once(const std::set<std::string>& names) {
    Counts counts;
    for (const auto& n : names) counts[n] = 1;
    return counts;
}

std::set<std::string> tableOptionNames() {
    std::set<std::string> names;
    for (const OptionSpec& o : tw::cli::optionTable()) {
        if (o.longName) names.insert(o.longName);
        if (o.shortName) names.insert(o.shortName);
    }
    return names;
}

// The commands a script may use, and the ones only direct mode knows (/hex).
std::set<std::string> tableCommandNames(bool scripts) {
    std::set<std::string> names;
    for (const auto& c : tw::scriptCommands())
        if ((c.parse != nullptr) == scripts) names.insert(c.name);
    return names;
}

std::set<std::string> words(const std::string& list) {
    std::set<std::string> out;
    std::istringstream in(list);
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

TEST(Docs, TheCommittedListsAreWhatTheTablesGive) {
    for (const char* file : {"README.md", "docs/man/tidewell-cli.1.in"}) {
        SCOPED_TRACE(file);
        const std::string text = readFile(kSource + file);
        ASSERT_FALSE(text.empty());
        // Both lists are there to be compared.
        for (const char* region : {"BEGIN options", "END options", "BEGIN commands", "END commands"})
            EXPECT_NE(text.find(region), std::string::npos) << region;
        std::string filled, error;
        ASSERT_TRUE(tw::cli::fillDocRegions(text, tw::cli::docFormatOf(file), filled, error)) << error;
        EXPECT_EQ(filled, text) << "run: cmake --build build/dev --target docs";
    }
    // A region the tables do not know, or one left open, is an error, not an empty list.
    std::string filled, error;
    EXPECT_FALSE(tw::cli::fillDocRegions(".\\\" BEGIN flags\n.\\\" END flags\n", tw::cli::DocFormat::Man, filled, error));
    EXPECT_EQ(error, "unknown region 'flags'");
    EXPECT_FALSE(tw::cli::fillDocRegions("<!-- BEGIN options -->\nold\n", tw::cli::DocFormat::Markdown, filled, error));
    EXPECT_EQ(error, "region 'options' has no END line");
}

// Each place that lists options has every option of the table exactly once
// as an entry, and no option the table lacks.
TEST(Docs, EveryOptionIsListedOnceInEachPlace) {
    const Counts expected = once(tableOptionNames());
    const Result help = runCli({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    // "  -H, --header 'NAME: VALUE'", "      --user-agent TEXT": an entry's names start its line.
    const std::regex helpEntry(R"((?:^|\n)  (?:(-[a-zA-Z])(?:, (--[a-z][a-z-]*))?|    (--[a-z][a-z-]*)))");
    EXPECT_EQ(countMatches(between(help.out, "\nOptions:\n", "\nCommands ("), helpEntry), expected);
    // The whole man page: a .TP entry outside the made list would count too.
    const std::regex manEntry(R"(\.TP\n\\fB(\\-[a-zA-Z])\\fR(?:, \\fB(\\-\\-[a-z][a-z\\-]*)\\fR)?|\.TP\n\\fB(\\-\\-[a-z][a-z\\-]*)\\fR)");
    Counts man;
    for (const auto& [name, n] : countMatches(readFile(kSource + "docs/man/tidewell-cli.1.in"), manEntry))
        man[std::regex_replace(name, std::regex(R"(\\-)"), "-")] += n;
    EXPECT_EQ(man, expected);
    const std::regex readmeEntry(R"((?:^|\n)- `(?:(-[a-zA-Z])(?:, (--[a-z][a-z-]*))?|(--[a-z][a-z-]*)))");
    EXPECT_EQ(countMatches(readFile(kSource + "README.md"), readmeEntry), expected);
}

TEST(Docs, EveryCommandIsListedOnceInEachPlace) {
    std::set<std::string> all = tableCommandNames(true);
    for (const auto& name : tableCommandNames(false)) all.insert("/" + name);
    const Counts expected = once(all);
    const Result help = runCli({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    const std::regex helpEntry(R"(\n  (/?[a-z0-9]+)(?= |\n))");
    EXPECT_EQ(countMatches(between(help.out, "\nCommands (", "\nHEX is"), helpEntry), expected);
    const std::string manPage = readFile(kSource + "docs/man/tidewell-cli.1.in");
    const std::regex manEntry(R"(\.TP\n\\fB(/?[a-z0-9]+)\\fR)");
    EXPECT_EQ(countMatches(between(manPage, ".SH COMMANDS", ".SH EXIT STATUS"), manEntry), expected);
    const std::regex readmeEntry(R"(\n- `(/?[a-z0-9]+)[` ])");
    EXPECT_EQ(countMatches(between(readFile(kSource + "README.md"), "BEGIN commands", "END commands"), readmeEntry),
              expected);
}

// The parser knows the table's commands and nothing else; direct mode's own
// (/hex) is no command of a script.
TEST(Docs, TheParserTakesExactlyTheTablesCommands) {
    const auto unknown = [](const std::string& line) {
        const auto parsed = tw::parseScriptLine(line);
        return parsed.size() == 1 && parsed[0].kind == tw::ScriptCommand::Kind::Error &&
               parsed[0].message.rfind("unknown command: ", 0) == 0;
    };
    for (const auto& name : tableCommandNames(true)) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(unknown(name));
        EXPECT_FALSE(unknown(name + " x"));
    }
    for (const auto& name : tableCommandNames(false)) EXPECT_TRUE(unknown(name + " 41")) << name;
    for (const char* other : {"Send", "connects", "help", "sleep", "-c", "/send"}) EXPECT_TRUE(unknown(other)) << other;
}

// Every spelling of every option is taken by the parser as its row says.
TEST(Docs, TheParserTakesEveryOptionAsItsRowSays) {
    const auto parse = [](std::vector<std::string> args, tw::cli::Options& o, std::string& error) {
        std::vector<const char*> argv{"tidewell-cli"};
        for (const auto& a : args) argv.push_back(a.c_str());
        return tw::cli::parseOptions(static_cast<int>(argv.size()), argv.data(), o, error);
    };
    for (const OptionSpec& row : tw::cli::optionTable()) {
        for (const char* spelling : {row.shortName, row.longName}) {
            if (!spelling) continue;
            SCOPED_TRACE(spelling);
            tw::cli::Options o;
            std::string error;
            if (row.takes == OptionSpec::Takes::Value) {
                // Known, and wanting its value.
                EXPECT_FALSE(parse({spelling}, o, error));
                EXPECT_EQ(error, std::string(spelling) + " needs an argument");
            } else {
                EXPECT_TRUE(parse({spelling, "ws://127.0.0.1:1/"}, o, error)) << error;
                if (row.longName && row.takes == OptionSpec::Takes::Nothing) {
                    // A flag takes no value, not even attached.
                    EXPECT_FALSE(parse({std::string(row.longName) + "=1"}, o, error));
                    EXPECT_EQ(error, "unknown option " + std::string(row.longName));
                }
            }
        }
    }
}

// The words of a `name='…'` (bash) or `name=(…)` (zsh) list.
std::set<std::string> shellList(const std::string& text, const std::string& name) {
    const std::regex list(name + R"(=['(]([^')]*)[')])");
    std::smatch m;
    if (!std::regex_search(text, m, list)) return {};
    return words(m[1].str());
}

TEST(Docs, TheCompletionsOfferTheTablesOptionsAndCommands) {
    const std::string bash = readFile(kSource + "docs/completion/tidewell-cli.bash");
    const std::string zsh = readFile(kSource + "docs/completion/_tidewell-cli");
    EXPECT_EQ(shellList(bash, "_tidewell_cli_options"), tableOptionNames());
    EXPECT_EQ(shellList(bash, "_tidewell_cli_commands"), tableCommandNames(true));
    EXPECT_EQ(shellList(zsh, "_tw_commands"), tableCommandNames(true));
    // zsh: the option names of the _arguments specs, their descriptions left out.
    std::string specs = between(zsh, "_arguments -s -S", "&& return").substr(std::string("_arguments -s -S").size());
    specs = std::regex_replace(specs, std::regex(R"(\[[^\]]*\])"), " ");
    std::set<std::string> offered;
    const std::regex option(R"((?:^|[\s{,()'*])(--?[a-zA-Z][a-zA-Z-]*))");
    for (std::sregex_iterator it(specs.begin(), specs.end(), option), end; it != end; ++it) offered.insert((*it)[1]);
    EXPECT_EQ(offered, tableOptionNames());
}

}  // namespace
