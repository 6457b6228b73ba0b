#include "app/frame_commands.h"

#include <charconv>
#include <cstdio>

#include "core/hex.h"
#include "ws/frame_rules.h"

namespace tw {

namespace {

using Kind = ScriptCommand::Kind;

// The most frames one fragment command makes.
constexpr std::uint64_t kMostFragments = 65536;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !isBlank(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

std::optional<std::uint64_t> decimal(std::string_view s, std::uint64_t most) {
    std::uint64_t v = 0;
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v > most) return std::nullopt;
    return v;
}

// Hex as a person types it (core/hex.h readHexPairs); nullopt with the
// problem for anything else (a tester's bytes are never guessed at).
std::optional<Bytes> strictHex(std::string_view s, std::string& problem) {
    const auto digits = readHexPairs(s, problem);
    if (!digits) return std::nullopt;
    return hexToBytes(*digits);
}

std::string shown(std::string_view s) { return "'" + std::string(s) + "'"; }

std::optional<std::uint8_t> opcodeNamed(std::string_view name) {
    static constexpr std::pair<std::string_view, std::uint8_t> kNames[] = {
        {"continuation", HP_WS_CONTINUATION}, {"text", HP_WS_TEXT}, {"binary", HP_WS_BINARY},
        {"close", HP_WS_CLOSE},                {"ping", HP_WS_PING}, {"pong", HP_WS_PONG},
    };
    for (const auto& [n, op] : kNames)
        if (name == n) return op;
    if (auto v = decimal(name, 15)) return static_cast<std::uint8_t>(*v);
    return std::nullopt;
}

const char* opcodeName(std::uint8_t op) {
    switch (op) {
        case HP_WS_CONTINUATION: return "continuation";
        case HP_WS_TEXT: return "text";
        case HP_WS_BINARY: return "binary";
        case HP_WS_CLOSE: return "close";
        case HP_WS_PING: return "ping";
        case HP_WS_PONG: return "pong";
        default: return nullptr;
    }
}

// frame [fin=0|1] [rsv=0-7] [op=NAME|0-15] [mask=KEY|none] [len=7|16|64] HEX
ScriptCommand frameCommand(std::string_view rest) {
    FrameSpec f;
    std::vector<std::string_view> list = words(rest);
    std::size_t i = 0;
    std::string seen;  // the settings given, to refuse one given twice
    for (; i < list.size(); ++i) {
        const std::string_view w = list[i];
        const std::size_t eq = w.find('=');
        if (eq == std::string_view::npos) break;
        const std::string_view name = w.substr(0, eq), value = w.substr(eq + 1);
        if (name != "fin" && name != "rsv" && name != "op" && name != "mask" && name != "len")
            return ScriptCommand::error("frame: unknown setting " + shown(w) + " (fin=, rsv=, op=, mask=, len=)");
        if (seen.find(" " + std::string(name) + " ") != std::string::npos)
            return ScriptCommand::error("frame: " + std::string(name) + "= given twice");
        seen += " " + std::string(name) + " ";
        if (name == "fin") {
            if (value != "0" && value != "1") return ScriptCommand::error("frame: fin must be 0 or 1: " + shown(value));
            f.final = value == "1";
        } else if (name == "rsv") {
            const auto v = decimal(value, 7);
            if (!v) return ScriptCommand::error("frame: rsv must be a number from 0 to 7: " + shown(value));
            f.reserved = static_cast<std::uint8_t>(*v);
        } else if (name == "op") {
            const auto op = opcodeNamed(value);
            if (!op)
                return ScriptCommand::error("frame: op must be text, binary, continuation, ping, pong, close or 0 to 15: " +
                             shown(value));
            f.opcode = *op;
        } else if (name == "mask") {
            if (value == "none") {
                f.masked = false;
            } else {
                std::string problem;
                const auto key = strictHex(value, problem);
                if (!key || key->size() != 4) return ScriptCommand::error("frame: mask must be 4 bytes of hex or none: " + shown(value));
                std::copy(key->begin(), key->end(), f.key.begin());
            }
        } else {
            if (value != "7" && value != "16" && value != "64") return ScriptCommand::error("frame: len must be 7, 16 or 64: " + shown(value));
            f.lengthForm = value == "7" ? 7 : value == "16" ? 16 : 64;
        }
    }
    std::string hex;
    for (; i < list.size(); ++i) {
        if (list[i].find('=') != std::string_view::npos)
            return ScriptCommand::error("frame: settings come before HEX: " + shown(list[i]));
        hex.append(hex.empty() ? "" : " ").append(list[i]);
    }
    std::string problem;
    auto payload = strictHex(hex, problem);
    if (!payload) return ScriptCommand::error("frame: " + problem);
    const std::size_t n = payload->size();
    if ((f.lengthForm == 7 && n > 125) || (f.lengthForm == 16 && n > 0xFFFF))
        return ScriptCommand::error("frame: len=" + std::to_string(f.lengthForm) + " cannot hold " + std::to_string(n) + " bytes");
    f.payload = std::move(*payload);
    ScriptCommand c;
    c.kind = Kind::Frames;
    c.warnings = frameWarnings(f);
    c.frames.push_back(std::move(f));
    return c;
}

// A message of `payload` in `count` frames, their sizes as even as they go
// (the first ones a byte longer), so that a UTF-8 character may be cut.
ScriptCommand fragments(std::uint8_t opcode, const Bytes& payload, std::size_t count) {
    ScriptCommand c;
    c.kind = Kind::Frames;
    const std::size_t each = payload.size() / count, longer = payload.size() % count;
    std::size_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        FrameSpec f;
        f.opcode = k == 0 ? opcode : static_cast<std::uint8_t>(HP_WS_CONTINUATION);
        f.final = k + 1 == count;
        const std::size_t size = each + (k < longer ? 1 : 0);
        f.payload.assign(payload.begin() + static_cast<std::ptrdiff_t>(at),
                         payload.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        c.frames.push_back(std::move(f));
    }
    return c;
}

}  // namespace

std::vector<std::string> frameWarnings(const FrameSpec& f) {
    std::vector<std::string> out;
    for (int bit = 0; bit < 3; ++bit)
        if (f.reserved & (0x4 >> bit))
            out.push_back("RSV" + std::to_string(bit + 1) +
                          (bit == 0 ? " set: valid only on the first frame of a compressed message"
                                    : " set without an extension"));
    const char* name = opcodeName(f.opcode);
    if (!name) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%X", f.opcode);
        out.push_back(std::string("opcode ") + hex + " is reserved");
    }
    const std::size_t n = f.payload.size();
    if (f.opcode >= 8 && name) {
        if (!f.final) out.push_back(std::string("fragmented ") + name);
        if (n > 125) out.push_back(std::string(name) + " of " + std::to_string(n) + " bytes");
        if (f.opcode == HP_WS_CLOSE)
            if (auto v = ws::FrameRules::closePayload(f.payload.data(), n)) out.push_back(v->what);
    }
    if (!f.masked) out.push_back("unmasked frame (a client masks every frame)");
    const int shortest = n < 126 ? 7 : n <= 0xFFFF ? 16 : 64;
    if (f.lengthForm != 0 && f.lengthForm != shortest)
        out.push_back("length " + std::to_string(n) + " in the " + std::to_string(f.lengthForm) +
                      "-bit form (the shortest form is required)");
    if (f.opcode == HP_WS_TEXT && f.final) {
        Utf8Checker utf8;
        if (!utf8.feed(std::string_view(reinterpret_cast<const char*>(f.payload.data()), n)) || !utf8.complete())
            out.push_back("invalid UTF-8 at byte " + std::to_string(utf8.badAt()));
    }
    return out;
}

std::optional<ScriptCommand> parseFrameCommand(std::string_view word, std::optional<std::string_view> rest) {
    const std::string_view args = rest.value_or(std::string_view{});
    if (word == "frame") return frameCommand(args);
    if (word == "texthex") {
        std::string problem;
        auto payload = strictHex(args, problem);
        if (!payload) return ScriptCommand::error("texthex: " + problem);
        ScriptCommand c = fragments(HP_WS_TEXT, *payload, 1);
        c.warnings = frameWarnings(c.frames.front());
        return c;
    }
    if (word == "fragment" || word == "fragmenthex") {
        const std::string w(word);
        const std::size_t blank = args.find_first_of(" \t");
        const std::string_view number = args.substr(0, blank);
        const auto count = decimal(number, kMostFragments);
        if (!count || *count == 0)
            return ScriptCommand::error(w + ": N must be a number from 1 to " + std::to_string(kMostFragments) + ": " + shown(number));
        const std::string_view text = blank == std::string_view::npos ? std::string_view{} : args.substr(blank + 1);
        if (word == "fragment")
            return fragments(HP_WS_TEXT, textToUtf8(utf8ToGbk(unescapeScriptText(text))), *count);
        std::string problem;
        auto payload = strictHex(text, problem);
        if (!payload) return ScriptCommand::error(w + ": " + problem);
        return fragments(HP_WS_BINARY, *payload, *count);
    }
    if (word == "sendfile") {
        std::string_view path = args;
        while (!path.empty() && isBlank(path.front())) path.remove_prefix(1);
        while (!path.empty() && isBlank(path.back())) path.remove_suffix(1);
        if (path.empty()) return ScriptCommand::error("sendfile: missing PATH");
        ScriptCommand c;
        c.kind = Kind::SendFile;
        c.path = std::string(path);
        return c;
    }
    return std::nullopt;
}

}  // namespace tw
