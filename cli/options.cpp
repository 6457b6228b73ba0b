#include "cli/options.h"

#include "live/state.h"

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
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            options.help = true;
        } else if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "-c" || arg == "--set")) {
            if (i + 1 >= argc) {
                error = arg + " needs an argument";
                return false;
            }
            std::string value = argv[++i];
            if (arg == "-c")
                options.sources.push_back({Source::Kind::Inline, value});
            else if (!addSetting(options, value, error))
                return false;
        } else if (!optionsEnded && arg.rfind("--set=", 0) == 0) {
            if (!addSetting(options, arg.substr(6), error)) return false;
        } else if (!optionsEnded && arg.size() > 2 && arg.rfind("-c", 0) == 0) {
            options.sources.push_back({Source::Kind::Inline, arg.substr(2)});
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (arg == "-") {
            options.sources.push_back({Source::Kind::Stdin, {}});
        } else {
            options.sources.push_back({Source::Kind::File, arg});
        }
    }
    return true;
}

std::string usage() {
    return R"(Usage: tidewell-cli [OPTION]... [FILE]...
Drives Tidewell's window model from commands, without a window. Commands come
from each -c COMMAND and FILE in the order given ("-" is standard input), or
from standard input when none is given (with a prompt on a terminal). Every
log line is printed on standard output as the log pane shows it (time,
"：  ", text), in UTF-8, each entry on a line of its own; errors go to
standard error.
Texts are printed so that a terminal shows them and acts on none of them:
control characters (C0 but TAB, DEL, C1) are written escaped as \x1b,
\x7f, \u0085, the bidirectional overrides and isolates (U+202A-U+202E,
U+2066-U+2069) as \u202e, a CR that ends no line as \r. A line break in
an entry's text (CR LF or LF) starts a further line of the same entry,
marked by "  | " at its start, so that no text can pass for several
entries, nor for a line of the program's own.

Options:
  -c COMMAND         run COMMAND (repeatable; may hold several lines)
  --set NAME=VALUE   replace a live-service setting for this run; NAME is one
                     of BILIBILI_DANMAKU_ENDPOINT, BILIBILI_ROOM_CONFIG_URL,
                     DOUYU_DANMAKU_ENDPOINT, PINDUODUO_LIVE_ENDPOINT
  -h, --help         show this text

Commands (one a line; blank lines and lines starting with # are skipped;
TEXT is the rest of the line, with the escapes \\ \r \n \t):
  set CONTROL TEXT   set a control's text as if typed
  click BUTTON       click a button by its name, e.g. click 按钮_连接
  show CONTROL       print a control's text on one line (CR, LF as \r \n,
                     controls escaped as above);
                     show 编辑框_日志 prints the last MiB of the log
  wait MS            let events run for MS milliseconds
  await TEXT [MS]    wait until a log line since the previous await contains
                     TEXT; after MS (default 10000) the program ends, code 3
  quit               stop and exit (the end of the input does the same)
  connect [ADDRESS]  stop              send [TEXT]       sendhex [HEX]
  hex2text [HEX]     hex2bytes [HEX]   room TEXT
  bilibili           douyu             pinduoduo
                     (each is what a user does in the window: fill the box
                     when given an argument, click the button)

Controls: 组合框_ws地址 编辑框_发送内容 编辑框_房间ID 编辑框_斗鱼房间ID 编辑框_日志
  标签13 按钮_连接 按钮_停止 按钮_发送消息 按钮_发送binary字节消息
  按钮_哔哩哔哩弹屏一键监控 按钮_拼多多直播人气 按钮_哔哩哔哩弹屏一键监控1
  按钮_16进制转文本 按钮_16进制转字节集 (and the labels of the window)

Example:
  tidewell-cli -c 'connect ws://127.0.0.1:8080/' -c 'await 连接成功' \
               -c 'send 你好' -c 'await 服务器返回消息成功' -c stop

Exit status: 0 success, 2 a usage error or an error in the commands,
3 an await timed out. Output to a closed pipe ends the program quietly.
)";
}

}  // namespace tw::cli
