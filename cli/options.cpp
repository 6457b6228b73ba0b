#include "cli/options.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "live/state.h"
#include "core/base64.h"
#include "ws/address.h"
#include "ws/reach.h"
#include "ws/session.h"

namespace tw::cli {

namespace {

struct Setting {
    const char* name;
    Text live::Settings::*field;
};

const Setting kSettings[] = {
    {"BILIBILI_DANMAKU_ENDPOINT", &live::Settings::bilibiliDanmakuEndpoint},
    {"BILIBILI_ROOM_CONFIG_URL", &live::Settings::bilibiliRoomConfigUrl},
    {"DOUYU_DANMAKU_ENDPOINT", &live::Settings::douyuDanmakuEndpoint},
    {"PINDUODUO_LIVE_ENDPOINT", &live::Settings::pinduoduoLiveEndpoint},
};

bool addSetting(Options& options, std::string_view arg, std::string& error) {
    auto eq = arg.find('=');
    if (eq == std::string_view::npos || eq == 0) {
        error = "--set wants NAME=VALUE, got '" + std::string(arg) + "'";
        return false;
    }
    std::string name(arg.substr(0, eq));
    bool known = false;
    for (const auto& s : kSettings) known |= name == s.name;
    if (!known) {
        error = "unknown setting " + name + " (known: " + settingNames() + ")";
        return false;
    }
    options.settings.emplace_back(std::move(name), arg.substr(eq + 1));
    return true;
}

// A value that would end its header line early, or split the request.
bool breaksLine(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// RFC 9110 token characters, what a header name is made of.
bool isToken(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A handshake option's value that would break the request; false with the
// error set.
bool refuseLineBreaks(const char* option, std::string_view value, std::string& error) {
    if (!breaksLine(value)) return true;
    error = std::string(option) + ": the value holds CR, LF or NUL, which would break the request";
    return false;
}

bool takeHeader(Options& options, std::string_view value, std::string& error) {
    if (!refuseLineBreaks("--header", value, error)) return false;
    const auto colon = value.find(':');
    const std::string_view name = colon == std::string_view::npos ? std::string_view{} : trimSpaces(value.substr(0, colon));
    if (colon == std::string_view::npos || !isToken(name)) {
        error = "--header wants 'Name: value', got '" + std::string(value) + "'";
        return false;
    }
    options.handshake.headers.emplace_back(std::string(name), std::string(trimSpaces(value.substr(colon + 1))));
    return true;
}

// --protocol: one or more, comma-separated.
bool takeProtocols(Options& options, std::string_view value, std::string& error) {
    if (!refuseLineBreaks("--protocol", value, error)) return false;
    std::string_view rest = value;
    bool any = false;
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view one = trimSpaces(rest.substr(0, comma));
        if (!one.empty()) {
            if (!isToken(one)) {
                error = "--protocol: not a subprotocol name: '" + std::string(one) + "'";
                return false;
            }
            options.handshake.protocols.emplace_back(one);
            any = true;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (!any) {
        error = "--protocol needs a subprotocol name";
        return false;
    }
    return true;
}

// The reach options want a value that is not empty.
bool notEmpty(const char* option, std::string_view value, std::string& error) {
    if (!value.empty()) return true;
    error = std::string(option) + " needs a value";
    return false;
}

bool takeProxy(Options& options, std::string_view value, std::string& error) {
    if (!notEmpty("--proxy", value, error)) return false;
    ws::ProxyUrl url;
    std::string why;
    if (!ws::parseProxyUrl(std::string(value), url, why)) {
        error = "--proxy: " + why;
        return false;
    }
    options.reach.proxy = value;
    return true;
}

bool takeAuth(Options& options, std::string_view value, std::string& error) {
    if (!notEmpty("--auth", value, error)) return false;
    if (value.find(':') == std::string_view::npos || breaksLine(value)) {
        error = "--auth wants USER:PASSWORD";
        return false;
    }
    options.reach.auth = value;
    return true;
}

// The first line of a key password file.
bool readPasswordFile(const std::string& path, std::string& password, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "--key-password-file: cannot read " + path;
        return false;
    }
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

// The longest time an option takes, in seconds (about 11 days): enough for
// any run, and far from what a clock's duration can hold.
constexpr double kMostSeconds = 1e6;

// Seconds with decimals ("0.5", "2"); `positive` refuses 0.
bool readSeconds(const std::string& option, std::string_view text, bool positive, std::optional<double>& out,
                 std::string& error) {
    const std::string value(text);
    const bool plain = !value.empty() && value.find_first_not_of("0123456789.") == std::string::npos &&
                       value.find('.') == value.rfind('.') && value != ".";
    const double seconds = plain ? std::strtod(value.c_str(), nullptr) : -1;
    if (!plain || seconds > kMostSeconds || (positive && seconds < 0.001)) {
        error = option + " wants seconds (" + (positive ? "more than 0" : "0 or more") + ", decimals allowed, e.g. 0.5), got '" +
                value + "'";
        return false;
    }
    out = seconds;
    return true;
}

using Takes = OptionSpec::Takes;
using Value = std::optional<std::string_view>;

bool setFlag(bool& flag) {
    flag = true;
    return true;
}

// --reconnect or --reconnect=N.
bool takeReconnect(Options& options, Value value, std::string& error) {
    options.reconnect = true;
    if (!value) return true;
    if (value->empty() || value->size() > 9 || value->find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoul(std::string(*value)) == 0) {
        error = "--reconnect=N wants a number of attempts of 1 or more, got '" + std::string(*value) + "'";
        return false;
    }
    options.reconnectAttempts = static_cast<unsigned>(std::stoul(std::string(*value)));
    return true;
}

const OptionGroupSpec kGroups[] = {
    {OptionGroup::Run, nullptr, nullptr, nullptr},
    {OptionGroup::Output, "What standard output shows",
     "(diagnostics go to standard error in every mode; show and await read the log pane's lines whatever "
     "standard output shows)",
     "Diagnostics go to standard error in every mode. The commands \\fBshow\\fR and\n"
     "\\fBawait\\fR read the log pane's lines, whatever standard output shows."},
    {OptionGroup::Request, "The upgrade request",
     "(a value holding CR, LF or NUL is refused; without these options the request is the window's, byte for "
     "byte)",
     "A header value holding CR, LF or NUL is refused (exit status 2). Without these\n"
     "options the upgrade request is the window's, byte for byte."},
    {OptionGroup::Reach, "Reaching the server", nullptr, nullptr},
    {OptionGroup::Keep, "Keeping the connection", nullptr, nullptr},
};

// The rows, in the order they are documented.
const OptionSpec kOptions[] = {
    {nullptr, "-c", Takes::Value, "COMMAND", OptionGroup::Run,
     "run COMMAND (repeatable; may hold several lines)",
     "Run \\fICOMMAND\\fR (repeatable; it may hold several lines).",
     [](Options& o, Value v, std::string&) {
         o.sources.push_back({Source::Kind::Inline, std::string(*v)});
         return true;
     },
     true},
    {"--set", nullptr, Takes::Value, "NAME=VALUE", OptionGroup::Run,
     "replace a live-service setting for this run; NAME is one of BILIBILI_DANMAKU_ENDPOINT, "
     "BILIBILI_ROOM_CONFIG_URL, DOUYU_DANMAKU_ENDPOINT, PINDUODUO_LIVE_ENDPOINT",
     "Replace a live-service setting for this run: BILIBILI_DANMAKU_ENDPOINT,\n"
     "BILIBILI_ROOM_CONFIG_URL, DOUYU_DANMAKU_ENDPOINT or PINDUODUO_LIVE_ENDPOINT.",
     [](Options& o, Value v, std::string& e) { return addSetting(o, *v, e); }},
    {"--strict", nullptr, Takes::Nothing, nullptr, OptionGroup::Run,
     "fail the connection when the server breaks the protocol (RFC 6455 section 7.1.7): send a close frame "
     "with code 1002 (framing, opcodes, control frames, the close frame's code), 1007 (invalid UTF-8 in a text "
     "message, found at its first bad byte) or 1009 (a message over 64 MiB) and wait for the server's close; "
     "without it each violation gets a line on standard error and the connection goes on",
     "Fail the connection when the server breaks the protocol (RFC 6455, section\n"
     "7.1.7): send a close frame with code 1002 for framing, opcode, control-frame\n"
     "and close-code violations, 1007 for invalid UTF-8 in a text message (found at\n"
     "its first bad byte, also across fragments), 1009 for a message over 64 MiB,\n"
     "and wait for the server's close. Without it every violation gets a line on\n"
     "standard error (\\fBprotocol violation by the server: opcode 0x3 is\n"
     "reserved\\fR) and the connection goes on.",
     [](Options& o, Value, std::string&) { return setFlag(o.strict); }},
    {"--echo", nullptr, Takes::Nothing, nullptr, OptionGroup::Run,
     "send every text and binary message received back, whole and with its opcode; with an address, standard "
     "input is not read and the program runs until the connection ends",
     "Send every text and binary message received back, whole (fragments joined)\n"
     "and with its opcode. With an address, standard input is not read: the program\n"
     "runs until the connection ends.",
     [](Options& o, Value, std::string&) { return setFlag(o.echo); }},
    {"--junit", nullptr, Takes::Value, "FILE", OptionGroup::Run,
     "write a JUnit XML report of the run to FILE: a test case per await, named by its text and "
     "line (await \"pong\" (line 4)), with the time it waited; one that did not see its text fails with the "
     "reason (timed out after N ms, the connection gone with its line of standard error, the run cut short) and "
     "the last log lines before it; an error line of the commands is a case in error; the awaits of a FILE or -c "
     "(or of standard input that is a file) the run did not reach are skipped. Written at every end of the run "
     "(exit 2, 3, 4 and Ctrl-C too), whole (a temporary file beside FILE renamed over it)",
     "Write a JUnit XML report of the run to \\fIFILE\\fR, for a CI: one test case\n"
     "per \\fBawait\\fR, named by its text and its line\n"
     "(\\fBawait \"pong\" (line 4)\\fR), with the script as its class and file and the\n"
     "time it waited in seconds. An await that did not see its text fails with the\n"
     "reason (\\fBtimed out after\\fR \\fIN\\fR \\fBms\\fR; \\fBthe connection is\n"
     "gone\\fR, with the line standard error gave for it; the run cut short by\n"
     "Ctrl-C) and the last 20 log lines before its end. Every error line of the\n"
     "commands is a test case in error; the awaits of a \\fIFILE\\fR or of \\fB\\-c\\fR\n"
     "(and of standard input when it is a file) that the run did not reach are\n"
     "skipped; an end that no case shows (status 4 between awaits, a \\fIFILE\\fR\n"
     "that cannot be read) is a case of its own, \\fBthe run\\fR. The suite carries the\n"
     "counts, the run's time and its start (UTC), and the lines of standard error\n"
     "about the connection. Texts are valid UTF-8 whatever a server sent: control\n"
     "characters and characters XML does not allow are written escaped\n"
     "(\\ex1b, \\eufffe), malformed bytes as U+FFFD. The report is written at every\n"
     "end of the run (statuses 2, 3, 4 and 130 included, also at a second Ctrl-C),\n"
     "into a temporary file beside \\fIFILE\\fR that is then renamed over it, so that\n"
     "a reader never sees half a report. A \\fIFILE\\fR that cannot be written there\n"
     "is said before the run (status 2).",
     [](Options& o, Value v, std::string& e) {
         if (!notEmpty("--junit", *v, e)) return false;
         o.junit = *v;
         return true;
     }},
    {"--tap", nullptr, Takes::Nothing, nullptr, OptionGroup::Run,
     "write the same report as TAP version 13 on standard error at the end of the run",
     "Write the same report as TAP version 13 on standard error at the end of the\n"
     "run: \\fB1..\\fR\\fIN\\fR, \\fBok\\fR or \\fBnot ok\\fR for each case with a YAML\n"
     "block (message, type, place, duration, log lines) for one that failed, and\n"
     "\\fB# SKIP not reached\\fR for an await the run did not reach.",
     [](Options& o, Value, std::string&) { return setFlag(o.tap); }},
    {"--help", "-h", Takes::Nothing, nullptr, OptionGroup::Run, "show the usage text", "Show the usage text.",
     [](Options& o, Value, std::string&) { return setFlag(o.help); }},
    {"--version", nullptr, Takes::Nothing, nullptr, OptionGroup::Run, "show the version", "Show the version.",
     [](Options& o, Value, std::string&) { return setFlag(o.version); }},

    {"--output", nullptr, Takes::Value, "log|messages|jsonl", OptionGroup::Output,
     "what standard output shows: log (the default), the log pane's lines; messages, each message received, "
     "whole (fragments joined), one per line: a text as its UTF-8 with its line breaks, a binary message as "
     "lower-case hex; jsonl, one JSON object per line for every event in and out (open, upgrade, text, binary, "
     "ping, pong, close, error) with its time (UTC, milliseconds), its payload as text or base64, its length, "
     "whether it came compressed and in how many fragments. With messages or jsonl the log lines are not "
     "shown and the output of show goes to standard error",
     "What standard output shows.\n"
     "\\fBlog\\fR (the default): the log pane's lines, as the window shows them.\n"
     "\\fBmessages\\fR: every message received, whole (its fragments joined), one per\n"
     "line and nothing else: a text message as its UTF-8 with its own line breaks, a\n"
     "binary message as lower-case hex. Controls in a text are escaped as in the log\n"
     "(\\fB\\ex1b\\fR) unless \\fB\\-\\-raw\\fR is given and standard output is no terminal.\n"
     "\\fBjsonl\\fR: one JSON object per line for every event, received\n"
     "(\\fB\"dir\":\"in\"\\fR) and sent (\\fB\"dir\":\"out\"\\fR):\n"
     "\\fB{\"t\":\"2027-01-04T15:04:05.123Z\",\"dir\":\"in\",\"event\":\"text\",...}\\fR with\n"
     "the event one of open, upgrade (status, headers, protocol), text (\\fBtext\\fR;\n"
     "invalid UTF-8 as U+FFFD with \\fB\"invalid_utf8\":true\\fR), binary\n"
     "(\\fBbase64\\fR), ping, pong (\\fBbase64\\fR), close (\\fBcode\\fR, \\fBreason\\fR)\n"
     "and error (\\fBdiagnostic\\fR); a message carries \\fBlength\\fR,\n"
     "\\fBcompressed\\fR and \\fBfragments\\fR. With \\fBmessages\\fR or \\fBjsonl\\fR the\n"
     "output of \\fBshow\\fR goes to standard error.",
     [](Options& o, Value v, std::string& e) {
         if (*v == "log") o.output.mode = OutputMode::Log;
         else if (*v == "messages") o.output.mode = OutputMode::Messages;
         else if (*v == "jsonl") o.output.mode = OutputMode::Jsonl;
         else {
             e = "--output wants log, messages or jsonl, got '" + std::string(*v) + "'";
             return false;
         }
         return true;
     }},
    {"--raw", nullptr, Takes::Nothing, nullptr, OptionGroup::Output,
     "with --output messages and standard output no terminal: write each text message's bytes as they came, "
     "controls and invalid UTF-8 included",
     "With \\fB\\-\\-output messages\\fR, when standard output is no terminal: write\n"
     "each text message's bytes as they came, controls and invalid UTF-8 included. On\n"
     "a terminal controls are escaped all the same.",
     [](Options& o, Value, std::string&) { return setFlag(o.output.raw); }},
    {"--timestamps", nullptr, Takes::Value, "ms", OptionGroup::Output,
     "in log output, stamp each line to the millisecond, local time as 2027-01-04 15:04:05.123",
     "In log output, stamp each line to the millisecond, in local time as\n"
     "\\fB2027-01-04 15:04:05.123\\fR, instead of the log pane's form to the second.",
     [](Options& o, Value v, std::string& e) {
         if (*v != "ms") {
             e = "--timestamps wants ms, got '" + std::string(*v) + "'";
             return false;
         }
         o.output.timestampsMs = true;
         return true;
     }},
    {"--pings", nullptr, Takes::Nothing, nullptr, OptionGroup::Output,
     "with --output messages: show the pings and pongs received too, as lines \"ping: HEX\" and \"pong: HEX\" "
     "(their payloads; without it that output holds messages alone)",
     "With \\fB\\-\\-output messages\\fR: show the pings and pongs received as well, as\n"
     "lines \\fBping:\\fR \\fIHEX\\fR and \\fBpong:\\fR \\fIHEX\\fR with their payloads in\n"
     "lower-case hex. Without it that output holds the messages alone. The jsonl\n"
     "output always has them, payloads included.",
     [](Options& o, Value, std::string&) { return setFlag(o.output.pings); }},
    {"--no-pings", nullptr, Takes::Nothing, nullptr, OptionGroup::Output,
     "leave the pings and pongs received out of the log and messages output",
     "Leave the pings and pongs received out of the log output and the messages\n"
     "output (\\fBawait\\fR still sees their lines).",
     [](Options& o, Value, std::string&) { return setFlag(o.output.noPings); }},
    {"--pretty", nullptr, Takes::Nothing, nullptr, OptionGroup::Output,
     "show a text message that is a JSON object or array indented, in log and messages output; other texts as "
     "they came",
     "Show a text message that is a JSON object or array indented by two spaces, in\n"
     "log and messages output; any other text, invalid JSON included, as it came.\n"
     "\\fBawait\\fR matches the message as it came.",
     [](Options& o, Value, std::string&) { return setFlag(o.output.pretty); }},

    {"--header", "-H", Takes::Value, "'NAME: VALUE'", OptionGroup::Request,
     "in the upgrade request, replace the value of the header NAME where it stands, or add the header before "
     "the empty line (repeatable)",
     "In the upgrade request, replace the value of the header \\fINAME\\fR where it\n"
     "stands, or add the header before the empty line. Repeatable.",
     [](Options& o, Value v, std::string& e) { return takeHeader(o, *v, e); }},
    {"--origin", "-o", Takes::Value, "ORIGIN", OptionGroup::Request, "the Origin header's value",
     "The value of the Origin header.",
     [](Options& o, Value v, std::string& e) {
         if (!refuseLineBreaks("--origin", *v, e)) return false;
         o.handshake.origin = *v;
         return true;
     }},
    {"--user-agent", nullptr, Takes::Value, "TEXT", OptionGroup::Request, "the User-Agent header's value",
     "The value of the User-Agent header.",
     [](Options& o, Value v, std::string& e) {
         if (!refuseLineBreaks("--user-agent", *v, e)) return false;
         o.handshake.userAgent = *v;
         return true;
     }},
    {"--protocol", "-s", Takes::Value, "NAME[,NAME]", OptionGroup::Request,
     "offer subprotocols (Sec-WebSocket-Protocol; repeatable); the one the server chose goes to standard error",
     "Offer subprotocols in a Sec-WebSocket-Protocol header (repeatable); the one\n"
     "the server chose is said on standard error.",
     [](Options& o, Value v, std::string& e) { return takeProtocols(o, *v, e); }},
    {"--no-compression", nullptr, Takes::Nothing, nullptr, OptionGroup::Request,
     "leave out the Sec-WebSocket-Extensions line", "Leave out the Sec-WebSocket-Extensions line.",
     [](Options& o, Value, std::string&) { return setFlag(o.handshake.noCompression); }},

    {"--ca", nullptr, Takes::Value, "FILE|DIR", OptionGroup::Reach,
     "trust the PEM authorities in FILE, or in the hashed directory DIR, besides the system store (the store is "
     "the file SSL_CERT_FILE and the directory SSL_CERT_DIR name when they are set, else /etc/ssl/certs)",
     "Trust the PEM certificate authorities in \\fIFILE\\fR, or in the hashed\n"
     "directory \\fIDIR\\fR (as \\fBopenssl rehash\\fR makes it), besides the system\n"
     "store. The system store is the file that \\fBSSL_CERT_FILE\\fR and the\n"
     "directory that \\fBSSL_CERT_DIR\\fR name when they are set, else\n"
     "/etc/ssl/certs.",
     [](Options& o, Value v, std::string& e) {
         if (!notEmpty("--ca", *v, e)) return false;
         o.reach.caPath = *v;
         return true;
     }},
    {"--insecure", "-k", Takes::Nothing, nullptr, OptionGroup::Reach,
     "connect whatever the server's certificate says; at every connect a warning on standard error says what "
     "did not verify",
     "Connect whatever the server's certificate says. At every connect a warning on\n"
     "standard error says what did not verify (the chain, the name, the dates).",
     [](Options& o, Value, std::string&) { return setFlag(o.reach.insecure); }},
    {"--cert", nullptr, Takes::Value, "FILE", OptionGroup::Reach,
     "present the client certificate (PEM, the chain) in FILE",
     "Present the client certificate in \\fIFILE\\fR (PEM: the certificate, then its\n"
     "chain) when the server asks for one.",
     [](Options& o, Value v, std::string& e) {
         if (!notEmpty("--cert", *v, e)) return false;
         o.reach.certFile = *v;
         return true;
     }},
    {"--key", nullptr, Takes::Value, "FILE", OptionGroup::Reach, "its private key (PEM; default: FILE of --cert)",
     "The client certificate's private key (PEM); without it, the file of\n"
     "\\fB\\-\\-cert\\fR.",
     [](Options& o, Value v, std::string& e) {
         if (!notEmpty("--key", *v, e)) return false;
         o.reach.keyFile = *v;
         return true;
     }},
    {"--key-password", nullptr, Takes::Value, "PASSWORD", OptionGroup::Reach,
     "the key's password. A command line is visible to other users of the machine: prefer --key-password-file "
     "FILE or the variable TIDEWELL_KEY_PASSWORD",
     "The password of an encrypted key. A command line is visible to other users of\n"
     "the machine: prefer \\fB\\-\\-key\\-password\\-file\\fR or the variable\n"
     "\\fBTIDEWELL_KEY_PASSWORD\\fR. The password is never printed.",
     [](Options& o, Value v, std::string& e) {
         if (!notEmpty("--key-password", *v, e)) return false;
         o.reach.keyPassword = *v;
         return true;
     }},
    {"--key-password-file", nullptr, Takes::Value, "FILE", OptionGroup::Reach,
     "the key's password: the first line of FILE (used when --key-password is not given)",
     "The password of an encrypted key: the first line of \\fIFILE\\fR (used when\n"
     "\\fB\\-\\-key\\-password\\fR is not given; before \\fBTIDEWELL_KEY_PASSWORD\\fR).",
     [](Options& o, Value v, std::string& e) {
         if (!notEmpty("--key-password-file", *v, e)) return false;
         o.reach.keyPasswordFile = *v;
         return true;
     }},
    {"--proxy", nullptr, Takes::Value, "http://[USER:PASSWORD@]HOST[:PORT]", OptionGroup::Reach,
     "tunnel ws:// and wss:// through an HTTP proxy with CONNECT (port 1080 if none is given). Without it, as "
     "curl does: https_proxy (wss) or http_proxy (ws), then all_proxy, each read lower case first (HTTP_PROXY "
     "never), unless no_proxy names the host (comma-separated hosts, each also naming the domain under it, or *)",
     "Tunnel ws:// and wss:// connections through an HTTP proxy with CONNECT (port\n"
     "1080 when none is given), with Basic credentials when given. Without it the\n"
     "variables apply as curl applies them: \\fBhttps_proxy\\fR (wss) or\n"
     "\\fBhttp_proxy\\fR (ws; the upper-case \\fBHTTP_PROXY\\fR is never read), then\n"
     "\\fBall_proxy\\fR, each lower case before upper case, unless \\fBno_proxy\\fR\n"
     "names the host: a comma-separated list of hosts, each naming also the domain\n"
     "under it, or \\fB*\\fR for all. A proxy that refuses says so with its status\n"
     "line.",
     [](Options& o, Value v, std::string& e) { return takeProxy(o, *v, e); }},
    {"--no-proxy", nullptr, Takes::Nothing, nullptr, OptionGroup::Reach,
     "connect directly, whatever the variables say", "Connect directly, whatever the variables say.",
     [](Options& o, Value, std::string&) { return setFlag(o.reach.noProxy); }},
    {"--auth", nullptr, Takes::Value, "USER:PASSWORD", OptionGroup::Reach,
     "send \"Authorization: Basic ...\" in the upgrade request (visible to other users as well; -H "
     "Authorization wins)",
     "Send \\fBAuthorization: Basic\\fR in the upgrade request (an\n"
     "\\fB\\-H Authorization\\fR given as well wins). A 401 answer's\n"
     "WWW-Authenticate value is shown with its status line.",
     [](Options& o, Value v, std::string& e) { return takeAuth(o, *v, e); }},
    {"--location", "-L", Takes::Nothing, nullptr, OptionGroup::Reach,
     "follow a redirect (301, 302, 303, 307, 308) to a ws://, wss://, http:// (as ws://) or https:// (as "
     "wss://) address, at most 5 in a row, each said on standard error; without it the failure shows the "
     "Location",
     "Follow a redirect (301, 302, 303, 307 or 308) to a ws://, wss://, http:// (as\n"
     "ws://) or https:// (as wss://) address, relative ones resolved against the\n"
     "address that answered, at most 5 in a row; each is said on standard error,\n"
     "and a loop or a sixth fails the connect. Without it the failure shows the\n"
     "Location.",
     [](Options& o, Value, std::string&) { return setFlag(o.reach.followRedirects); }},

    {"--ping-interval", nullptr, Takes::Value, "SEC", OptionGroup::Keep,
     "while connected, send a ping every SEC seconds (decimals allowed, e.g. 0.5) and show the round trip of "
     "each pong on standard error (\"pong after 1.8 ms\"); a ping whose pong has not come by the next one is "
     "reported (\"no pong within SEC s\")",
     "While connected, send a ping every \\fISEC\\fR seconds (decimals allowed, e.g.\n"
     "0.5), each with a payload of its own, masked like every frame, and show the\n"
     "round trip of its pong on standard error\n"
     ".RB ( \"pong after 1.8 ms\" ).\n"
     "Pongs with other payloads (sent unasked, or answering a \\fBping\\fR command)\n"
     "are not timed; their log lines stay as always.\n"
     "A ping whose pong has not come by the next one is reported\n"
     ".RB ( \"no pong within 5 s\" ).",
     [](Options& o, Value v, std::string& e) { return readSeconds("--ping-interval", *v, true, o.pingInterval, e); }},
    {"--ping-timeout", nullptr, Takes::Value, "SEC", OptionGroup::Keep,
     "with --ping-interval: when a pong has not come SEC seconds after its ping, close the connection (code "
     "1011); the connection counts as lost (exit 4)",
     "With \\fB\\-\\-ping\\-interval\\fR: when a pong has not come \\fISEC\\fR seconds\n"
     "after its ping, close the connection cleanly (code 1011); it counts as lost\n"
     "(exit status 4).",
     [](Options& o, Value v, std::string& e) { return readSeconds("--ping-timeout", *v, true, o.pingTimeout, e); }},
    {"--reconnect", nullptr, Takes::Optional, "[=N]", OptionGroup::Keep,
     "with an address only: after a lost or failed connection, connect again, waiting 1, 2, 4, 8, 16, then 30 s "
     "before the attempts, at most N attempts in a row (default: no limit); a connection that held 30 s starts "
     "the waits and the count afresh. Each step is said on standard error. Lines that send, typed while there "
     "is no connection, wait for the next one (1000 at most, further ones are refused). Your own /stop or "
     "/close is not reconnected; Ctrl-C and the end of input end the waiting. (A script makes its own "
     "connects: its awaits and sends belong to one connection, so a script connects again with connect.)",
     "With an address only (direct mode): after a lost or failed connection, connect\n"
     "again, waiting 1, 2, 4, 8, 16, then 30 seconds before the attempts; at most\n"
     "\\fIN\\fR attempts in a row (default: no limit). A connection that held 30\n"
     "seconds starts the waits and the count afresh. Each loss, attempt and\n"
     "reconnect is said on standard error; after the last attempt failed the run\n"
     "ends with status 4. Lines that send (text, \\fB/hex\\fR, \\fB/send\\fR,\n"
     "\\fB/sendhex\\fR, \\fB/ping\\fR) typed while there is no connection wait for\n"
     "the next one, 1000 at most; further ones are refused with a message, and\n"
     "those still waiting when the run ends are reported (status 4). Your own\n"
     "\\fB/stop\\fR or \\fB/close\\fR is not reconnected. Ctrl-C and the end of input\n"
     "end a wait at once. A script makes its own connects: its awaits and sends\n"
     "belong to one connection, so a script that wants another one says\n"
     "\\fBconnect\\fR again.",
     takeReconnect},
    {"--wait", "-w", Takes::Value, "SEC", OptionGroup::Keep,
     "keep the connection open SEC seconds after the end of input (or of the script; not after quit or Ctrl-C), "
     "so that late answers are shown; a close of the server ends the wait at once",
     "Keep the connection open \\fISEC\\fR seconds after the end of input (or of the\n"
     "script's commands; not after \\fBquit\\fR or Ctrl-C) before the close, so that\n"
     "late answers are shown; a close from the server ends the wait at once.",
     [](Options& o, Value v, std::string& e) { return readSeconds("--wait", *v, false, o.wait, e); }},
};

// The row for an argument that names an option, with the value it carries
// itself (--name=VALUE, -cVALUE); nullptr when none does.
const OptionSpec* matchOption(std::string_view arg, std::optional<std::string_view>& carried) {
    for (const OptionSpec& o : kOptions) {
        if ((o.longName && arg == o.longName) || (o.shortName && arg == o.shortName)) return &o;
        const std::string_view longName = o.longName ? o.longName : "";
        if (o.takes != Takes::Nothing && !longName.empty() && arg.size() > longName.size() &&
            arg.substr(0, longName.size()) == longName && arg[longName.size()] == '=') {
            carried = arg.substr(longName.size() + 1);
            return &o;
        }
        if (o.attached && o.shortName && arg.size() > 2 && arg.substr(0, 2) == o.shortName) {
            carried = arg.substr(2);
            return &o;
        }
    }
    return nullptr;
}

bool isDirectAddress(std::string_view arg) { return arg.rfind("ws://", 0) == 0 || arg.rfind("wss://", 0) == 0; }

}  // namespace

bool applySetting(live::Settings& live, const std::string& name, const std::string& utf8Value) {
    for (const auto& s : kSettings) {
        if (name == s.name) {
            live.*s.field = utf8ToGbk(utf8Value);
            return true;
        }
    }
    return false;
}

std::string settingNames() {
    std::string out;
    for (const auto& s : kSettings) out += (out.empty() ? "" : ", ") + std::string(s.name);
    return out;
}

std::span<const OptionSpec> optionTable() { return kOptions; }
std::span<const OptionGroupSpec> optionGroups() { return kGroups; }

const OptionSpec* findOption(std::string_view name) {
    for (const OptionSpec& o : kOptions)
        if ((o.longName && name == o.longName) || (o.shortName && name == o.shortName)) return &o;
    return nullptr;
}

bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            std::optional<std::string_view> value;
            const OptionSpec* option = matchOption(arg, value);
            if (!option) {
                // Only the name: a mistyped --key-password=... must not show its value.
                error = "unknown option " + arg.substr(0, arg.find('='));
                return false;
            }
            if (option->takes == Takes::Value && !value) {
                if (i + 1 >= argc) {
                    error = arg + " needs an argument";
                    return false;
                }
                value = argv[++i];
            }
            if (!option->take(options, value, error)) return false;
            continue;
        }
        if (isDirectAddress(arg)) {
            if (!options.directAddress.empty()) {
                error = "only one address: " + maskedAddress(options.directAddress) + " and " + maskedAddress(arg);
                return false;
            }
            options.directAddress = arg;
        } else if (arg == "-") {
            options.sources.push_back({Source::Kind::Stdin, {}});
        } else {
            options.sources.push_back({Source::Kind::File, arg});
        }
    }
    if (!options.directAddress.empty() && !options.sources.empty()) {
        error = "an address runs on its own: lines of standard input are its messages (no -c or FILE with it)";
        return false;
    }
    if (options.reconnect && options.directAddress.empty()) {
        error = "--reconnect works with an address only (tidewell-cli --reconnect ws://HOST/); a script connects "
                "again with its own connect";
        return false;
    }
    if (options.pingTimeout && !options.pingInterval) {
        error = "--ping-timeout needs --ping-interval (the pings it waits for)";
        return false;
    }
    return true;
}

bool applyReach(const ReachOptions& options, ws::Session& session, std::string& error) {
    ws::TlsOptions& tls = session.reach.tls;
    tls.caPath = options.caPath;
    tls.insecure = options.insecure;
    tls.certFile = options.certFile;
    tls.keyFile = options.keyFile;
    if (!options.certFile.empty() && options.keyFile.empty()) tls.keyFile = options.certFile;  // one PEM with both
    if (options.certFile.empty() && !options.keyFile.empty()) {
        error = "--key needs --cert";
        return false;
    }
    tls.keyPassword.clear();
    if (options.keyPassword) {
        tls.keyPassword = *options.keyPassword;
    } else if (!options.keyPasswordFile.empty()) {
        if (!readPasswordFile(options.keyPasswordFile, tls.keyPassword, error)) return false;
    } else if (const char* env = std::getenv(kKeyPasswordVariable)) {
        tls.keyPassword = env;
    }
    if (options.noProxy) {
        session.reach.proxy = ws::ReachOptions::Proxy::Off;
    } else if (!options.proxy.empty()) {
        session.reach.proxy = ws::ReachOptions::Proxy::Given;
        std::string why;
        if (!ws::parseProxyUrl(options.proxy, session.reach.givenProxy, why)) {
            error = "--proxy: " + why;
            return false;
        }
    } else {
        session.reach.proxy = ws::ReachOptions::Proxy::Environment;
    }
    if (options.auth) {
        // First, so that an -H Authorization given as well has the last word.
        auto& headers = session.handshake.headers;
        headers.insert(headers.begin(), {Text("Authorization"), Text("Basic ") + base64Encode(*options.auth)});
    }
    return true;
}

void applyHandshake(const HandshakeOptions& options, ws::HandshakeShape& shape) {
    // As typed: the terminal's UTF-8 goes on the wire unconverted.
    shape.headers = options.headers;
    shape.origin = options.origin;
    shape.userAgent = options.userAgent;
    shape.protocols = options.protocols;
    shape.noCompression = options.noCompression;
}

std::string versionLine() { return std::string("tidewell-cli ") + TIDEWELL_VERSION + "\n"; }

}  // namespace tw::cli
