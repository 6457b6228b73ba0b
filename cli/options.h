// Command line of tidewell-cli.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tw {
namespace live {
struct Settings;
}
}

namespace tw::cli {

/// Where commands come from, in the order of the command line.
struct Source {
    enum class Kind { Inline /* -c */, File, Stdin } kind;
    std::string value;  // the command (Inline) or the path (File)
};

struct Options {
    bool help = false;
    std::vector<Source> sources;                              // empty: standard input
    std::vector<std::pair<std::string, std::string>> settings;  // --set NAME=VALUE, in order
};

/// Parses argv[1..]. On a usage error returns false with `error` saying why.
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error);

/// Replaces one live-service setting by its name (BILIBILI_DANMAKU_ENDPOINT,
/// BILIBILI_ROOM_CONFIG_URL, DOUYU_DANMAKU_ENDPOINT, PINDUODUO_LIVE_ENDPOINT);
/// the value is UTF-8. False for an unknown name.
bool applySetting(live::Settings& live, const std::string& name, const std::string& utf8Value);

/// The names applySetting() knows, for messages.
std::string settingNames();

/// The --help text.
std::string usage();

}  // namespace tw::cli
