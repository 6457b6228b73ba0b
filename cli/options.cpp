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

bool addSetting(Options& options, const std::string& arg, std::string& error) {
    auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
        error = "--set wants NAME=VALUE, got '" + arg + "'";
        return false;
    }
    std::string name = arg.substr(0, eq);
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

// Takes one handshake option's value; false with the error set when it is
// not usable.
bool addHandshake(Options& options, const std::string& option, const std::string& value, std::string& error) {
    if (breaksLine(value)) {
        error = option + ": the value holds CR, LF or NUL, which would break the request";
        return false;
    }
    HandshakeOptions& h = options.handshake;
    if (option == "--header") {
        const auto colon = value.find(':');
        const std::string_view name = colon == std::string::npos ? std::string_view{} : trimSpaces(std::string_view(value).substr(0, colon));
        if (colon == std::string::npos || !isToken(name)) {
            error = "--header wants 'Name: value', got '" + value + "'";
            return false;
        }
        h.headers.emplace_back(std::string(name), std::string(trimSpaces(std::string_view(value).substr(colon + 1))));
    } else if (option == "--origin") {
        h.origin = value;
    } else if (option == "--user-agent") {
        h.userAgent = value;
    } else {  // --protocol: one or more, comma-separated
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
                h.protocols.emplace_back(one);
                any = true;
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (!any) {
            error = "--protocol needs a subprotocol name";
            return false;
        }
    }
    return true;
}

// ---- how connections reach their server ------------------------------------
// --ca, --cert, --key, --key-password, --key-password-file, --proxy, --auth
// take a value; -k/--insecure and --no-proxy are flags (parseOptions).

bool isReachOption(const std::string& name) {
    return name == "--ca" || name == "--cert" || name == "--key" || name == "--key-password" ||
           name == "--key-password-file" || name == "--proxy" || name == "--auth";
}

bool addReach(Options& options, const std::string& option, const std::string& value, std::string& error) {
    ReachOptions& r = options.reach;
    if (value.empty()) {
        error = option + " needs a value";
        return false;
    }
    if (option == "--ca") {
        r.caPath = value;
    } else if (option == "--cert") {
        r.certFile = value;
    } else if (option == "--key") {
        r.keyFile = value;
    } else if (option == "--key-password") {
        r.keyPassword = value;
    } else if (option == "--key-password-file") {
        r.keyPasswordFile = value;
    } else if (option == "--proxy") {
        ws::ProxyUrl url;
        std::string why;
        if (!ws::parseProxyUrl(value, url, why)) {
            error = "--proxy: " + why;
            return false;
        }
        r.proxy = value;
    } else {  // --auth USER:PASSWORD
        if (value.find(':') == std::string::npos || breaksLine(value)) {
            error = "--auth wants USER:PASSWORD";
            return false;
        }
        r.auth = value;
    }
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
bool readSeconds(const std::string& option, const std::string& value, bool positive, std::optional<double>& out,
                 std::string& error) {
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

struct ValueOption {
    const char* longName;
    const char* shortName;  // nullptr: none
};

// Options that take a value, as --name VALUE, --name=VALUE or -x VALUE.
const ValueOption kValueOptions[] = {
    {"--set", nullptr},        {"--header", "-H"},   {"--origin", "-o"},
    {"--user-agent", nullptr}, {"--protocol", "-s"},
    {"--ca", nullptr},         {"--cert", nullptr},  {"--key", nullptr},
    {"--key-password", nullptr}, {"--key-password-file", nullptr},
    {"--proxy", nullptr},      {"--auth", nullptr},
    {"--ping-interval", nullptr}, {"--ping-timeout", nullptr}, {"--wait", "-w"},
};

// --reconnect or --reconnect=N.
bool readReconnect(const std::string& arg, Options& options, std::string& error) {
    options.reconnect = true;
    if (arg == "--reconnect") return true;
    const std::string value = arg.substr(std::string("--reconnect=").size());
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(value) == 0) {
        error = "--reconnect=N wants a number of attempts of 1 or more, got '" + value + "'";
        return false;
    }
    options.reconnectAttempts = static_cast<unsigned>(std::stoul(value));
    return true;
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

bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    bool optionsEnded = false;
    bool haveCommands = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (arg == "-h" || arg == "--help") {
                options.help = true;
                continue;
            }
            if (arg == "--version") {
                options.version = true;
                continue;
            }
            if (arg == "--") {
                optionsEnded = true;
                continue;
            }
            if (arg == "--no-compression") {
                options.handshake.noCompression = true;
                continue;
            }
            if (arg == "-k" || arg == "--insecure") {
                options.reach.insecure = true;
                continue;
            }
            if (arg == "--no-proxy") {
                options.reach.noProxy = true;
                continue;
            }
            if (arg == "-L" || arg == "--location") {
                options.reach.followRedirects = true;
                continue;
            }
            if (arg == "--reconnect" || arg.rfind("--reconnect=", 0) == 0) {
                if (!readReconnect(arg, options, error)) return false;
                continue;
            }
            if (arg == "--strict" || arg == "--echo") {
                (arg == "--strict" ? options.strict : options.echo) = true;
                continue;
            }
            if (arg == "-c" || (arg.size() > 2 && arg.rfind("-c", 0) == 0)) {
                if (arg == "-c" && i + 1 >= argc) {
                    error = "-c needs an argument";
                    return false;
                }
                options.sources.push_back({Source::Kind::Inline, arg == "-c" ? std::string(argv[++i]) : arg.substr(2)});
                haveCommands = true;
                continue;
            }
            const ValueOption* found = nullptr;
            std::string value;
            bool inlineValue = false;
            for (const auto& o : kValueOptions) {
                const std::string longName = o.longName;
                if (arg == longName || (o.shortName && arg == o.shortName)) {
                    found = &o;
                } else if (arg.rfind(longName + "=", 0) == 0) {
                    found = &o;
                    value = arg.substr(longName.size() + 1);
                    inlineValue = true;
                }
                if (found) break;
            }
            if (!found) {
                // Only the name: a mistyped --key-password=... must not show its value.
                error = "unknown option " + arg.substr(0, arg.find('='));
                return false;
            }
            if (!inlineValue) {
                if (i + 1 >= argc) {
                    error = arg + " needs an argument";
                    return false;
                }
                value = argv[++i];
            }
            const std::string name = found->longName;
            bool taken;
            if (name == "--set")
                taken = addSetting(options, value, error);
            else if (isReachOption(name))
                taken = addReach(options, name, value, error);
            else if (name == "--ping-interval")
                taken = readSeconds(name, value, true, options.pingInterval, error);
            else if (name == "--ping-timeout")
                taken = readSeconds(name, value, true, options.pingTimeout, error);
            else if (name == "--wait")
                taken = readSeconds(name, value, false, options.wait, error);
            else
                taken = addHandshake(options, name, value, error);
            if (!taken) return false;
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
            haveCommands = true;
        } else {
            options.sources.push_back({Source::Kind::File, arg});
            haveCommands = true;
        }
    }
    if (!options.directAddress.empty() && haveCommands) {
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

std::string usage() {
    return R"(Usage: tidewell-cli [OPTION]... [FILE]...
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
  -c COMMAND         run COMMAND (repeatable; may hold several lines)
  --set NAME=VALUE   replace a live-service setting for this run; NAME is one
                     of BILIBILI_DANMAKU_ENDPOINT, BILIBILI_ROOM_CONFIG_URL,
                     DOUYU_DANMAKU_ENDPOINT, PINDUODUO_LIVE_ENDPOINT
  -H, --header 'NAME: VALUE'
                     in the upgrade request, replace the value of the header
                     NAME where it stands, or add the header before the empty
                     line (repeatable)
  -o, --origin ORIGIN          the Origin header's value
      --user-agent TEXT        the User-Agent header's value
  -s, --protocol NAME[,NAME]   offer subprotocols (Sec-WebSocket-Protocol;
                     repeatable); the one the server chose goes to standard
                     error
      --no-compression         leave out the Sec-WebSocket-Extensions line
                     (a value holding CR, LF or NUL is refused; without these
                     options the request is the window's, byte for byte)
Reaching the server:
      --ca FILE|DIR    trust the PEM authorities in FILE, or in the hashed
                     directory DIR, besides the system store (the store is
                     the file SSL_CERT_FILE and the directory SSL_CERT_DIR
                     name when they are set, else /etc/ssl/certs)
  -k, --insecure       connect whatever the server's certificate says; at
                     every connect a warning on standard error says what did
                     not verify
      --cert FILE      present the client certificate (PEM, the chain) in FILE
      --key FILE       its private key (PEM; default: FILE of --cert)
      --key-password PASSWORD
                     the key's password. A command line is visible to other
                     users of the machine: prefer --key-password-file FILE
                     (its first line) or the variable TIDEWELL_KEY_PASSWORD
      --proxy http://[USER:PASSWORD@]HOST[:PORT]
                     tunnel ws:// and wss:// through an HTTP proxy with
                     CONNECT (port 1080 if none is given). Without it, as
                     curl does: https_proxy (wss) or http_proxy (ws), then
                     all_proxy, each read lower case first (HTTP_PROXY never),
                     unless no_proxy names the host (comma-separated hosts,
                     each also naming the domain under it, or *)
      --no-proxy       connect directly, whatever the variables say
      --auth USER:PASSWORD
                     send "Authorization: Basic ..." in the upgrade request
                     (visible to other users as well; -H Authorization wins)
  -L, --location       follow a redirect (301, 302, 303, 307, 308) to a ws://,
                     wss://, http:// (as ws://) or https:// (as wss://)
                     address, at most 5 in a row, each said on standard
                     error; without it the failure shows the Location
Keeping the connection:
      --ping-interval SEC      while connected, send a ping every SEC
                     seconds (decimals allowed, e.g. 0.5) and show the round
                     trip of each pong on standard error ("pong after 1.8
                     ms"); a ping whose pong has not come by the next one is
                     reported ("no pong within SEC s")
      --ping-timeout SEC       with --ping-interval: when a pong has not
                     come SEC seconds after its ping, close the connection
                     (code 1011); the connection counts as lost (exit 4)
      --reconnect[=N]          with an address only: after a lost or
                     failed connection, connect again, waiting 1, 2, 4, 8,
                     16, then 30 s before the attempts, at most N attempts
                     in a row (default: no limit); a connection that held
                     30 s starts the waits and the count afresh. Each step
                     is said on standard error. Lines that send, typed while
                     there is no connection, wait for the next one (1000 at
                     most, further ones are refused). Your own /stop or
                     /close is not reconnected; Ctrl-C and the end of input
                     end the waiting. (A script makes its own connects:
                     its awaits and sends belong to one connection, so a
                     script connects again with connect.)
  -w, --wait SEC               keep the connection open SEC seconds after
                     the end of input (or of the script; not after quit or
                     Ctrl-C), so that late answers are shown; a close of the
                     server ends the wait at once
      --strict       fail the connection when the server breaks the protocol
                     (RFC 6455 section 7.1.7): send a close frame with code
                     1002 (framing, opcodes, control frames, the close
                     frame's code), 1007 (invalid UTF-8 in a text message,
                     found at its first bad byte) or 1009 (a message over
                     64 MiB) and wait for the server's close; without it
                     each violation gets a line on standard error and the
                     connection goes on
      --echo         send every text and binary message received back, whole
                     and with its opcode; with an address, standard input is
                     not read and the program runs until the connection ends
  -h, --help         show this text
      --version      show the version

Commands (one a line; blank lines and lines starting with # are skipped;
TEXT is the rest of the line, with the escapes \\ \r \n \t):
  set CONTROL TEXT   set a control's text as if typed
  click BUTTON       click a button by its name, e.g. click 按钮_连接
  show CONTROL       print a control's text on one line (CR, LF as \r \n,
                     controls escaped as above);
                     show 编辑框_日志 prints the last MiB of the log
  wait MS            let events run for MS milliseconds
  await TEXT [MS]    wait until a log line since the previous await contains
                     TEXT; after MS (default 10000) the program ends, code 3;
                     when the connection fails or closes first, at once,
                     code 4
  ping [TEXT]        send a ping frame with TEXT as its payload
  close [CODE [REASON]]
                     close the connection: the messages sent before go out,
                     then a close frame (no payload, or CODE and REASON), and
                     the server's answer is waited for (at most 1 s)
  frame [fin=0|1] [rsv=0-7] [op=text|binary|continuation|ping|pong|close|0-15]
        [mask=KEY|none] [len=7|16|64] HEX
                     send one frame exactly so, also one that breaks the
                     protocol (a warning line says how); the defaults are a
                     final masked text frame, the shortest length form
  fragment N TEXT    send TEXT as a text message in N frames
  fragmenthex N HEX  send the bytes as a binary message in N frames
  texthex HEX        send a text frame of the bytes, UTF-8 or not
  sendfile PATH      send the file's bytes as one binary message
  quit               stop and exit (the end of the input does the same)
  connect [ADDRESS]  stop              send [TEXT]       sendhex [HEX]
  hex2text [HEX]     hex2bytes [HEX]   room TEXT
  bilibili           douyu             pinduoduo
                     (each is what a user does in the window: fill the box
                     when given an argument, click the button)
HEX is pairs of hex digits, with blanks, ':' or 0x allowed between pairs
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
}

}  // namespace tw::cli
