// The shell completion files of both programs, run by the shells: bash's
// through its completion variables, zsh's checked by zsh itself; and held
// together with the programs: every option --help names, every command and
// every control the help lists is offered.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "tests/cli/cli_run.h"

namespace {

using namespace tw::test::cli;

// Runs the completion files in the shells themselves and compares what comes back with fixed lists
// and with the program's own help. A bash check builds one script that sources the file, fills
// COMP_WORDS and COMP_CWORD as bash would at a Tab, calls the completion function and prints
// COMPREPLY; two layers of quoting carry the typed words through unchanged. The zsh files are
// parsed and searched as text but not executed. The last test takes its options and controls from
// the text of --help, so a name added there fails until both files offer it.
const std::string kDir = TIDEWELL_SOURCE_DIR "/docs/completion/";

// A file that cannot be opened gives an empty string and no error; the callers then fail on the
// text they look for.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command line, its standard output.
std::string shell(const std::string& command) {
    std::string out;
    // popen hands the command to sh and catches standard output alone, so callers add 2>&1 where a
    // message should count. The exit status is dropped; a caller that needs it echoes $? into the
    // output.
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: a'b becomes 'a'\''b'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What bash offers for the words typed (the last is the one completed), one a line, sorted.
std::string bashOffers(const std::string& file, const std::string& function, const std::vector<std::string>& words) {
    std::string array;
    for (const auto& w : words) array += quoted(w) + " ";
    // COMP_CWORD counts from zero, so two words give 1; the list must not be empty. With no offers
    // printf still prints one empty line, which is why "nothing offered" is expected as "\n". The
    // C locale sorts by bytes, the same on any machine.
    const std::string script = "source " + quoted(kDir + file) + "; COMP_WORDS=(" + array + "); COMP_CWORD=" +
                               std::to_string(words.size() - 1) + "; " + function +
                               "; printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
    // The whole script is quoted a second time for sh. Errors join the output, so a broken file
    // fails the comparison rather than passing for one with no offers.
    return shell("bash --norc -c " + quoted(script) + " 2>&1");
}

// The expected offers are the complete output, sorted and with the last line break, so one offer
// too many fails as well.
struct Offer {
    const char* name;
    std::vector<std::string> words;
    std::string offers;
};

TEST(Completion, BashOffersOptionsCommandsAndNames) {
    const Offer cases[] = {
        {"an option", {"tidewell-cli", "--no-p"}, "--no-pings\n--no-proxy\n"},
        {"options of TLS", {"tidewell-cli", "--key"}, "--key\n--key-password\n--key-password-file\n"},
        {"a command of -c", {"tidewell-cli", "-c", "cl"}, "click\nclose\n"},
        {"a button after click, in quotes", {"tidewell-cli", "-c", "'click 按钮_16"},
         "'click 按钮_16进制转字节集'\n'click 按钮_16进制转文本'\n"},
        {"a control after show", {"tidewell-cli", "-c", "show 编辑框_日"}, "show 编辑框_日志\n"},
        {"no names after send", {"tidewell-cli", "-c", "send 编"}, "\n"},
        {"a setting", {"tidewell-cli", "--set", "DOUYU"}, "DOUYU_DANMAKU_ENDPOINT=\n"},
        {"a scheme", {"tidewell-cli", "ws"}, "ws://\nwss://\n"},
        {"the window's page", {"tidewell", "--page", ""}, "功能\n辅助\n"},
        {"the window's options", {"tidewell", "--s"}, "--screenshot\n--script\n--size\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first word picks both the file and the function to call.
        const bool window = c.words[0] == "tidewell";
        EXPECT_EQ(bashOffers(window ? "tidewell.bash" : "tidewell-cli.bash", window ? "_tidewell" : "_tidewell_cli",
                             c.words),
                  c.offers);
    }
}

TEST(Completion, ZshTakesBothFiles) {
    for (const char* file : {"_tidewell-cli", "_tidewell"}) {
        SCOPED_TRACE(file);
        // -n makes zsh parse without executing. Any message printed before rc=0 breaks the
        // equality too.
        EXPECT_EQ(shell("zsh -n " + quoted(kDir + file) + " 2>&1; echo rc=$?"), "rc=0\n");
        // rfind from position 0 tests for a prefix. file + 1 skips the underscore, so _tidewell
        // must begin with "#compdef tidewell" and a line break.
        EXPECT_EQ(readFile(kDir + file).rfind(std::string("#compdef ") + (file + 1) + "\n", 0), 0u);
    }
}

// Every option of the help text, every command and every control it lists,
// in both of tidewell-cli's files.
TEST(Completion, TheFilesOfferWhatTheHelpNames) {
    Result help = runCli({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    std::set<std::string> words;
    // An option must follow a space, a comma, a bracket or the start, so a hyphen inside a word is
    // not taken for one. Group 1 leaves that leading character out.
    const std::regex option(R"((?:^|[\s,\[])(--?[a-zA-Z][a-zA-Z-]*))");
    // The sections are cut between headings, which must keep this order in the help. Without the
    // first heading substr throws.
    const std::string options = help.out.substr(help.out.find("Options:"), help.out.find("Commands (") - help.out.find("Options:"));
    for (std::sregex_iterator it(options.begin(), options.end(), option), end; it != end; ++it) words.insert((*it)[1]);
    // A floor, so that a pattern that stops matching cannot leave the loop below with nothing to
    // check.
    EXPECT_GE(words.size(), 25u);
    const std::string commands = help.out.substr(help.out.find("Commands ("), help.out.find("Controls:") - help.out.find("Commands ("));
    // The commands are listed by hand; a new one has to be added here to be checked.
    for (const char* c : {"set", "click", "show", "wait", "await", "ping", "close", "quit", "connect", "stop", "send",
                          "sendhex", "hex2text", "hex2bytes", "room", "bilibili", "douyu", "pinduoduo"}) {
        EXPECT_TRUE(std::regex_search(commands, std::regex(std::string("\\s") + c + "(\\s|$)"))) << c;
        words.insert(c);
    }
    const std::string controls = help.out.substr(help.out.find("Controls:"), help.out.find("Examples:") - help.out.find("Controls:"));
    // The pattern works on bytes, so the Chinese prefixes are alternatives, not a bracketed set.
    const std::regex name(R"((组合框|编辑框|标签|按钮)_?[^\s]+)");
    for (std::sregex_iterator it(controls.begin(), controls.end(), name), end; it != end; ++it) words.insert(it->str());
    const std::string zsh = readFile(kDir + "_tidewell-cli");
    const auto offered = [](const std::vector<std::string>& typed, const std::string& offer) {
        // Line breaks on both sides make it a match of a whole line: --key-password does not count
        // as --key.
        const std::string offers = "\n" + bashOffers("tidewell-cli.bash", "_tidewell_cli", typed);
        return offers.find("\n" + offer + "\n") != std::string::npos;
    };
    // The order of the branches matters: button names hold an underscore as well and would
    // otherwise be tried after show.
    for (const auto& w : words) {
        SCOPED_TRACE(w);
        // bash offers it where it goes, typed whole.
        if (w[0] == '-')
            EXPECT_TRUE(offered({"tidewell-cli", w}, w));
        else if (w.rfind("按钮", 0) == 0)
            EXPECT_TRUE(offered({"tidewell-cli", "-c", "click " + w}, "click " + w));
        else if (w.find('_') != std::string::npos || w.rfind("标签", 0) == 0)
            EXPECT_TRUE(offered({"tidewell-cli", "-c", "show " + w}, "show " + w));
        else
            EXPECT_TRUE(offered({"tidewell-cli", "-c", w}, w));
        // Hyphens and brackets are escaped, then the word must stand between delimiters. A hyphen
        // is not among the closing ones, so --key-password alone does not satisfy --key.
        const std::regex whole("(^|[\\s'(={,*)])" + std::regex_replace(w, std::regex(R"([-\[\]])"), R"(\$&)") +
                               "($|[\\s'+=)\\[},])");
        EXPECT_TRUE(std::regex_search(zsh, whole));
    }
}

}  // namespace
