/*
 * Builds the documentation of the options and script commands from the tables that define them, so
 * that --help, the man page and the README agree. usage() lays the tables out for a terminal,
 * while docRegion() renders one table as roff or Markdown. fillDocRegions() copies a document and
 * puts such a rendering between each pair of BEGIN and END marker lines, in the format
 * docFormatOf() derives from a path. The three outputs share wrap(), which breaks text by terminal
 * columns instead of bytes.
 */
#include "cli/docs.h"

#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "app/script.h"
#include "cli/options.h"

namespace tw::cli {

namespace {

// --help's layout: descriptions start in this column and lines end before
// the width.
constexpr std::size_t kHelpColumn = 21;
constexpr std::size_t kHelpWidth = 79;
// The man page's and the README's source lines.
constexpr std::size_t kSourceWidth = 78;

// Columns a terminal gives UTF-8 text: the wide CJK characters count two.
std::size_t columns(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        // Lead bytes alone are counted: 日志 is six bytes, of which only E6 and E5 get here, so it
        // takes four columns.
        n += c >= 0xE3 && c <= 0xED ? 2 : 1;  // U+3000 to U+DFFF: CJK and their punctuation
    }
    return n;
}

// `text` as lines of at most `width` columns (the first `firstWidth`, when
// given), words kept whole.
std::vector<std::string> wrap(std::string_view text, std::size_t width, std::size_t firstWidth = 0) {
    // Starting with one empty line means the result is never empty: callers may use front() and
    // back() even for an empty text.
    std::vector<std::string> lines(1);
    std::size_t room = firstWidth ? firstWidth : width;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const std::size_t end = std::min(text.find(' ', i), text.size());
        // Reached when only blanks were left; going on would append an empty word and so a
        // trailing blank.
        if (end == i) break;
        const std::string_view word = text.substr(i, end - i);
        std::string& line = lines.back();
        // With 10 columns, "alpha beta gamma" gives "alpha beta" (5 + 1 + 4 = 10 still fits) and
        // then "gamma". A word wider than the room is not split: it gets a line of its own and
        // runs over.
        if (!line.empty() && columns(line) + 1 + columns(word) > room) {
            lines.emplace_back(word);
            room = width;
        } else {
            if (!line.empty()) line += ' ';
            line += word;
        }
        i = end;
    }
    return lines;
}

// One entry of --help: the synopsis (over several lines, indented by 8,
// when it is too long for one), then the description from column
// kHelpColumn, on the synopsis's last line when that leaves room.
std::string helpEntry(const std::string& synopsis, std::string_view description) {
    // A long option without a short one stands under the long names of the others.
    const std::size_t lead = synopsis.find_first_not_of(' ');
    // wrap() drops leading blanks, so they are taken off the first line's width and put back
    // below. With a lead of 4 the first line has 79 - 2 - 4 = 73 columns, the others 71. The
    // synopsis must contain something other than blanks, or `lead` is npos.
    std::vector<std::string> parts = wrap(synopsis, kHelpWidth - 8, kHelpWidth - 2 - lead);
    parts.front().insert(0, lead, ' ');
    std::string out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) out += (i == 0 ? "  " : "        ") + parts[i] + "\n";
    std::string last = (parts.size() == 1 ? "  " : "        ") + parts.back();
    const std::size_t used = columns(last);
    const std::vector<std::string> lines = wrap(description, kHelpWidth - kHelpColumn);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // At least two blanks separate the synopsis from its description. "  -c COMMAND" uses 12
        // columns and gets 9 blanks; one that uses 20 sends the description to the next line.
        if (i == 0 && used + 2 <= kHelpColumn)
            last += std::string(kHelpColumn - used, ' ') + lines[i];
        else
            last += "\n" + std::string(kHelpColumn, ' ') + lines[i];
    }
    return out + last + "\n";
}

std::string helpParagraph(std::string_view text, std::size_t indent) {
    std::string out;
    for (const std::string& line : wrap(text, kHelpWidth - indent)) out += std::string(indent, ' ') + line + "\n";
    return out;
}

std::string optionSynopsis(const OptionSpec& o) {
    std::string names;
    if (o.shortName) names = o.shortName;
    // Four blanks are as wide as a short name with its comma and blank ("-c, "), which lines the
    // long names up in --help. markdownOptions() strips them again.
    if (o.longName) names += (o.shortName ? ", " : "    ") + std::string(o.longName);
    if (o.argument) names += (o.takes == OptionSpec::Takes::Optional ? "" : " ") + std::string(o.argument);
    return names;
}

// Direct mode's own commands are shown as typed there: /hex HEX.
std::string commandSynopsis(const ScriptCommandSpec& c) {
    // Commands without a parse function belong to direct mode and get the slash. `arguments` must
    // not be null; an empty string means there are none.
    const std::string name = (c.parse ? "" : "/") + std::string(c.name);
    return *c.arguments ? name + " " + c.arguments : name;
}

const OptionGroupSpec& groupOf(OptionGroup group) {
    for (const OptionGroupSpec& g : optionGroups())
        if (g.group == group) return g;
    return optionGroups().front();
}

// ---- roff ----

std::string roffEscape(std::string_view s) {
    // Turns "--help" into "\-\-help", since roff may set a bare hyphen as a typographic one that
    // cannot be pasted into a shell. Apply it only once to a text: a second pass would escape the
    // backslashes added by the first.
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

// An argument in the man page's manner: placeholders (upper-case words)
// in italics, literal words (lower case) in bold, the rest roman.
std::string roffArgument(std::string_view s) {
    // Splits the text into runs of one kind and sets the font for each: "[CODE [REASON]]" becomes
    // "[\fICODE\fR [\fIREASON\fR]]". The run starting at i has at least one character, so the loop
    // always advances.
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto kind = [](char c) {
            if (std::isupper(static_cast<unsigned char>(c)) || c == '_') return 'I';
            if (std::islower(static_cast<unsigned char>(c))) return 'B';
            return 'R';
        };
        const char k = kind(s[i]);
        std::size_t j = i;
        while (j < s.size() && kind(s[j]) == k) ++j;
        // Escaped only after the split; otherwise the letter in an added "\e" would be taken for a
        // literal word and set in bold.
        const std::string piece = roffEscape(s.substr(i, j - i));
        out += k == 'R' ? piece : "\\f" + std::string(1, k) + piece + "\\fR";
        i = j;
    }
    return out;
}

// A paragraph of plain text as roff source lines: capitalised, ended by a
// full stop, no line taken for a request.
std::string roffFromHelp(std::string_view help) {
    std::string text(help);
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (!text.empty() && text.back() != '.') text += '.';
    std::string out;
    for (const std::string& line : wrap(roffEscape(text), kSourceWidth)) {
        // Wrapping can bring any word to the start of a line, where roff reads a dot or an
        // apostrophe as a request. "\&" prints nothing but keeps the character from being first.
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) out += "\\&";
        out += line + "\n";
    }
    return out;
}

std::string manOptions() {
    std::string out;
    std::optional<OptionGroup> group;
    // Writes the note of the group being left, so it has to run before `group` changes and once
    // more after the loop for the last group.
    const auto endGroup = [&] {
        if (group && groupOf(*group).manNote) out += std::string(".PP\n") + groupOf(*group).manNote + "\n";
    };
    for (const OptionSpec& o : optionTable()) {
        // An empty optional differs from every group, so the first option opens one too. Options
        // of a group must stand together in the table, or its heading appears twice.
        if (o.group != group) {
            endGroup();
            group = o.group;
            if (groupOf(o.group).title) out += std::string(".SS ") + groupOf(o.group).title + "\n";
        }
        out += ".TP\n";
        std::string names;
        if (o.shortName) names = "\\fB" + roffEscape(o.shortName) + "\\fR";
        if (o.longName) names += (o.shortName ? ", " : "") + ("\\fB" + roffEscape(o.longName) + "\\fR");
        if (o.argument) names += (o.takes == OptionSpec::Takes::Optional ? "" : " ") + roffArgument(o.argument);
        // The man text goes out unescaped, so the table must hold finished roff source; the names
        // and arguments are escaped here.
        out += names + "\n" + o.man + "\n";
    }
    endGroup();
    return out;
}

std::string manCommands() {
    std::string out;
    for (const ScriptCommandSpec& c : scriptCommands()) {
        out += ".TP\n\\fB" + roffEscape((c.parse ? "" : "/") + std::string(c.name)) + "\\fR";
        if (*c.arguments) out += " " + roffArgument(c.arguments);
        // A command's own man text is likewise taken as roff; without one, the plain help text is
        // converted.
        out += "\n" + (c.man ? std::string(c.man) + "\n" : roffFromHelp(c.help));
    }
    return out;
}

// ---- Markdown ----

std::string markdownText(std::string_view s) {
    std::string out;
    for (char c : s) {
        // The characters that would start emphasis, code or markup (an
        // underscore inside a name starts nothing).
        if (c == '*' || c == '`' || c == '<') out += '\\';
        out += c;
    }
    return out;
}

std::string markdownItem(const std::string& synopsis, std::string_view help) {
    std::string out;
    // The synopsis is not escaped, because backslashes inside a code span would show. Two columns
    // are kept free for "- " or, on later lines, the two blanks that keep the text in the same
    // list item.
    const std::vector<std::string> lines = wrap("`" + synopsis + "` — " + markdownText(help), kSourceWidth - 2);
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? "- " : "  ") + lines[i] + "\n";
    return out;
}

std::string markdownOptions() {
    std::string out;
    std::optional<OptionGroup> group;
    const auto endGroup = [&] {
        if (!group || !groupOf(*group).note) return;
        out += "\n";
        for (const std::string& line : wrap(markdownText(groupOf(*group).note), kSourceWidth)) out += line + "\n";
    };
    for (const OptionSpec& o : optionTable()) {
        if (o.group != group) {
            endGroup();
            if (group) out += "\n";
            group = o.group;
            out += std::string("**") + (groupOf(o.group).title ? groupOf(o.group).title : "Options") + "**\n\n";
        }
        std::string synopsis = optionSynopsis(o);
        if (!o.shortName) synopsis.erase(0, synopsis.find_first_not_of(' '));
        out += markdownItem(synopsis, o.help);
    }
    endGroup();
    return out;
}

std::string markdownCommands() {
    std::string out;
    for (const ScriptCommandSpec& c : scriptCommands()) out += markdownItem(commandSynopsis(c), c.help);
    return out;
}

}  // namespace

std::string docRegion(const std::string& name, DocFormat format) {
    if (name == "options") return format == DocFormat::Man ? manOptions() : markdownOptions();
    if (name == "commands") return format == DocFormat::Man ? manCommands() : markdownCommands();
    // The empty result is how fillDocRegions() recognises an unknown name, so a known region must
    // never come out empty.
    return {};
}

DocFormat docFormatOf(const std::string& path) {
    // "README.md" is Markdown; any other ending, "README.MD" included, means roff. The size test
    // comes first because size() - 3 would wrap around for a shorter path.
    return path.size() >= 3 && path.compare(path.size() - 3, 3, ".md") == 0 ? DocFormat::Markdown : DocFormat::Man;
}

namespace {

// The region a marker line opens or closes ("BEGIN options"), for lines that
// are comments: `.\" ` in roff, `<!-- ` in Markdown.
std::optional<std::string> markerName(std::string_view line, std::string_view word) {
    if (line.rfind(".\\\" ", 0) != 0 && line.rfind("<!-- ", 0) != 0) return std::nullopt;
    const std::size_t at = line.find(word);
    // The openers are 4 and 5 characters long, so the word has to follow directly: "<!-- BEGIN
    // options -->" has it at 5 and yields "options". A mention further along the line is no
    // marker.
    if (at == std::string_view::npos || at > 5) return std::nullopt;
    std::string_view rest = line.substr(at + word.size());
    std::size_t end = 0;
    while (end < rest.size() && std::islower(static_cast<unsigned char>(rest[end]))) ++end;
    return std::string(rest.substr(0, end));
}

}  // namespace

bool fillDocRegions(const std::string& text, DocFormat format, std::string& filled, std::string& error) {
    // `text` and `filled` must be different strings, or this empties the input. After a failure
    // `filled` holds only the part done so far.
    filled.clear();
    std::optional<std::string> open;  // the region being replaced
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        const std::size_t next = nl == std::string::npos ? text.size() : nl + 1;
        // The view leaves out the line break, while the copies below keep it. In "ab\ncd" the
        // first line has 3 - 0 - 1 = 2 characters; the last has no break to subtract.
        const std::string_view line(text.data() + at, next - at - (nl == std::string::npos ? 0 : 1));
        if (!open) {
            filled.append(text, at, next - at);
            if (auto name = markerName(line, "BEGIN ")) {
                const std::string region = docRegion(*name, format);
                if (region.empty()) {
                    error = "unknown region '" + *name + "'";
                    return false;
                }
                // The new text follows the BEGIN line, and the old lines are then skipped until
                // the END line of the same name. Both markers are kept, so the result can be
                // filled again later.
                filled += region;
                open = *name;
            }
        } else if (auto name = markerName(line, "END "); name && *name == *open) {
            filled.append(text, at, next - at);
            open.reset();
        }
        at = next;
    }
    if (open) {
        // Without this check a missing or misspelt END would silently drop the rest of the
        // document.
        error = "region '" + *open + "' has no END line";
        return false;
    }
    return true;
}

std::string usage() {
    // In a raw string the escapes stay as typed, so \x1b reaches the terminal as four visible
    // characters, and the line breaks here are those of the output.
    std::string out = R"(Usage: tidewell-cli [OPTION]... [FILE]...
       tidewell-cli [OPTION]... ws://HOST[:PORT][/PATH]
Drives Tidewell's window model from commands, without a window. Commands come
from each -c COMMAND and FILE in the order given ("-" is standard input), or
from standard input when none is given (with a prompt on a terminal). Every
log line is printed on standard output as the log pane shows it (time,
"：  ", text), in UTF-8, each entry on a line of its own; errors and what
the log does not say about a connection (why a connect failed, a TLS
failure, an answer that is no upgrade, the server's close code and reason)
go to standard error.
Texts are printed so that a terminal shows them and acts on none of them:
control characters (C0 but TAB, DEL, C1) are written escaped as \x1b,
\x7f, \u0085, the bidirectional overrides and isolates (U+202A-U+202E,
U+2066-U+2069) as \u202e, a CR that ends no line as \r. A line break in
an entry's text (CR LF or LF) starts a further line of the same entry,
marked by "  | " at its start, so that no text can pass for several
entries, nor for a line of the program's own.

Given a ws:// or wss:// address, tidewell-cli connects, waits for the
upgrade, and sends every line of standard input as a text message. A line
starting with / is a command: /hex HEX sends binary, /ping [TEXT],
/close [CODE [REASON]], /quit, and every command below (/send TEXT, /stop,
...); //TEXT sends /TEXT. At the end of input the sends go out, the answers
are shown (for -w SEC seconds when given), and the connection is closed
with code 1000.

Options:
)";
    std::optional<OptionGroup> group;
    const auto endGroup = [&] {
        // Indented to the description column, which leaves the note 79 - 21 = 58 columns a line.
        if (group && groupOf(*group).note) out += helpParagraph(groupOf(*group).note, kHelpColumn);
    };
    for (const OptionSpec& o : optionTable()) {
        if (o.group != group) {
            endGroup();
            group = o.group;
            if (groupOf(o.group).title) out += std::string(groupOf(o.group).title) + ":\n";
        }
        out += helpEntry(optionSynopsis(o), o.help);
    }
    // No further option follows to trigger the last group's note.
    endGroup();
    out += R"(
Commands (one a line; blank lines and lines starting with # are skipped;
TEXT is the rest of the line, with the escapes \\ \r \n \t):
)";
    for (const ScriptCommandSpec& c : scriptCommands()) out += helpEntry(commandSynopsis(c), c.help);
    out += R"(HEX is pairs of hex digits, with blanks, ':' or 0x allowed between pairs
("41 42 43", "0x41:0x42"); hex that does not read so is an error and
sends nothing.
ADDRESS is ws[s]://[USER[:PASSWORD]@]HOST[:PORT][/PATH][?QUERY][#FRAGMENT]:
the user info goes out as Authorization: Basic (unless -H gives one) and is
never printed, the fragment is not sent, and characters outside ASCII in
the path and query go out as UTF-8 percent-escapes.

Controls: 组合框_ws地址 编辑框_发送内容 编辑框_房间ID 编辑框_斗鱼房间ID 编辑框_日志
  标签13 按钮_连接 按钮_停止 按钮_发送消息 按钮_发送binary字节消息
  按钮_哔哩哔哩弹屏一键监控 按钮_拼多多直播人气 按钮_哔哩哔哩弹屏一键监控1
  按钮_16进制转文本 按钮_16进制转字节集 (and the labels of the window)

Examples:
  tidewell-cli -c 'connect ws://127.0.0.1:8080/' -c 'await 升级ws协议成功' \
               -c 'send 你好' -c 'await 服务器返回消息成功' -c stop
  echo hello | tidewell-cli ws://127.0.0.1:8080/

On a terminal the prompt edits lines and keeps a history in
$XDG_STATE_HOME/tidewell/history (~/.local/state/tidewell/history).

Exit status (the highest that applies):
  0  success
  2  a usage error or an error in the commands
  3  an await timed out
  4  the connection failed or was lost while the script needed it: the last
     connect failed (bad address, no connection, TLS, an answer that is no
     upgrade), an await or a send found the connection gone, the server
     closed with a code other than 1000 or dropped the connection (unless in
     answer to the script's own close command), the keepalive closed it for
     want of a pong, --reconnect gave up or ended with sends still waiting,
     or messages were still unsent when a close gave up on them; a
     connection lost and then reconnected is none; a stop, or the end of
     input, after the server closed with 1000 is none
  130 Ctrl-C (once: the run ends cleanly; twice: at once)
Every end of a run (stop, quit, close, the end of input, Ctrl-C) lets the
messages already sent go out while the server takes them (giving up after
2 s without progress), sends a close frame (1000) and waits at most 1 s for
the server's. A server's close frame is answered with its code.
When the reader of standard output goes away (a closed pipe), the program
ends at once, with a close frame 1001 (going away).
)";
    return out;
}

}  // namespace tw::cli
