// Command line of tidewell-cli.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {
namespace live {
struct Settings;
}
namespace ws {
struct HandshakeShape;
struct Session;
}
}

namespace tw::cli {

/// Where commands come from, in the order of the command line.
struct Source {
    enum class Kind { Inline /* -c */, File, Stdin } kind;
    std::string value;  // the command (Inline) or the path (File)
};

/// What the user asked to change in the upgrade request (UTF-8).
struct HandshakeOptions {
    std::vector<std::pair<std::string, std::string>> headers;  // --header NAME: VALUE, in order
    std::optional<std::string> origin;                         // --origin
    std::optional<std::string> userAgent;                      // --user-agent
    std::vector<std::string> protocols;                        // --protocol, in order
    bool noCompression = false;                                // --no-compression
};

/// How connections reach their server: TLS trust and identity, the proxy,
/// credentials, redirects.
struct ReachOptions {
    std::string caPath;                      // --ca FILE|DIR
    bool insecure = false;                   // -k, --insecure
    std::string certFile, keyFile;           // --cert, --key
    std::optional<std::string> keyPassword;  // --key-password (a secret)
    std::string keyPasswordFile;             // --key-password-file
    std::string proxy;                       // --proxy URL
    bool noProxy = false;                    // --no-proxy
    std::optional<std::string> auth;         // --auth USER:PASSWORD (a secret)
    bool followRedirects = false;            // -L, --location
};

/// What standard output carries (--output).
enum class OutputMode { Log, Messages, Jsonl };

/// How standard output shows the connection (cli/event_output.h).
struct OutputOptions {
    OutputMode mode = OutputMode::Log;
    bool raw = false;           // --raw: messages' bytes as they came when standard output is no terminal
    bool timestampsMs = false;  // --timestamps ms
    bool noPings = false;       // --no-pings
    bool pings = false;         // --pings: pings and pongs in the messages output
    bool pretty = false;        // --pretty
};

struct Options {
    bool help = false;
    bool version = false;
    /// Direct mode: connect here, then every line of input is a message.
    std::string directAddress;
    HandshakeOptions handshake;
    ReachOptions reach;
    /// --strict: a server's protocol violation fails the connection.
    bool strict = false;
    /// --echo: every text and binary message is sent back; with an address
    /// standard input is not read.
    bool echo = false;
    std::vector<Source> sources;                              // empty: standard input
    std::vector<std::pair<std::string, std::string>> settings;  // --set NAME=VALUE, in order
    /// --ping-interval and --ping-timeout, in seconds.
    std::optional<double> pingInterval;
    std::optional<double> pingTimeout;
    /// --reconnect[=N] (direct mode only): none given, no reconnects;
    /// reconnectAttempts none, no limit.
    bool reconnect = false;
    std::optional<unsigned> reconnectAttempts;
    /// -w/--wait: seconds the connection stays open after the end of input.
    std::optional<double> wait;
    /// --junit FILE, --tap: test reports of the run (cli/report.h).
    std::string junit;
    bool tap = false;
    OutputOptions output;
};

/// Parses argv[1..] through the option table. On a usage error returns
/// false with `error` saying why.
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// ---- the option table ----------------------------------------------------
// Every option of tidewell-cli is one row of one table (cli/options.cpp):
// its names, its argument, where it is documented and what its text says,
// and the handler that takes it. parseOptions() goes through the table, and
// --help, the man page and the README's list are made from it
// (cli/docs.h). A new option is a new row and its handler.

/// The sections the options are documented in, in order.
enum class OptionGroup { Run, Output, Request, Reach, Keep };

struct OptionGroupSpec {
    OptionGroup group;
    const char* title;  // "Reaching the server"; nullptr: the first options, under "Options" alone
    /// A paragraph after the group's options, or nullptr: plain text for
    /// --help and the README, roff for the man page.
    const char* note;
    const char* manNote;
};

struct OptionSpec {
    enum class Takes {
        Nothing,   // a flag: the name alone
        Value,     // NAME VALUE or --long=VALUE
        Optional,  // --long or --long=VALUE, never a separate word
    };
    const char* longName;   // "--header"; nullptr for a short option alone
    const char* shortName;  // "-H"; nullptr for none
    Takes takes;
    /// The value's placeholder as documented ("'NAME: VALUE'", "[=N]" for
    /// an optional one); nullptr for a flag.
    const char* argument;
    OptionGroup group;
    /// What it does, one paragraph of plain text (--help wraps it, the
    /// README shows it).
    const char* help;
    /// The man page's paragraph (roff).
    const char* man;
    /// Takes the option into `options`; the value is there unless the
    /// option is a flag or an optional value was not given. False with
    /// `error` set when it is not usable.
    bool (*take)(Options& options, std::optional<std::string_view> value, std::string& error);
    /// The short form also takes its value attached ("-cquit").
    bool attached = false;
};

std::span<const OptionSpec> optionTable();
std::span<const OptionGroupSpec> optionGroups();
/// The row for a name as typed ("-H", "--header"), or nullptr.
const OptionSpec* findOption(std::string_view name);

/// Replaces one live-service setting by its name (BILIBILI_DANMAKU_ENDPOINT,
/// BILIBILI_ROOM_CONFIG_URL, DOUYU_DANMAKU_ENDPOINT, PINDUODUO_LIVE_ENDPOINT);
/// the value is UTF-8. False for an unknown name.
bool applySetting(live::Settings& live, const std::string& name, const std::string& utf8Value);

/// The names applySetting() knows, for messages.
std::string settingNames();

/// The --help text (made from the option and command tables, cli/docs.h).
std::string usage();

/// The --version line, with its line end.
std::string versionLine();

/// The environment variable a key password may come from.
inline constexpr const char* kKeyPasswordVariable = "TIDEWELL_KEY_PASSWORD";

/// Puts the reach options into the session: the TLS options (the key
/// password from --key-password, else the first line of
/// --key-password-file, else $TIDEWELL_KEY_PASSWORD), the proxy choice, and
/// --auth as an Authorization header ahead of every -H. False with `error`
/// set (never holding a secret) when one cannot be used.
bool applyReach(const ReachOptions& options, ws::Session& session, std::string& error);

/// Puts the handshake options into the session's shape (GBK texts).
void applyHandshake(const HandshakeOptions& options, ws::HandshakeShape& shape);

}  // namespace tw::cli
