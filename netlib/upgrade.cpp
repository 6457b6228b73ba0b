// The upgrade verdict and the permessage-deflate negotiation (detail/upgrade.h).
//
// Extension lists follow RFC 6455 9.1: elements separated by commas, each a
// token with parameters after semicolons, a parameter a token with an
// optional value that is a token or a quoted string (which, unescaped, must
// be a token again). Empty list elements are skipped, as HTTP's list rule
// allows; anything else that does not fit the grammar makes the answer fail.
#include <openssl/evp.h>

#include "netlib/detail/upgrade.h"

namespace netlib::detail {

namespace {

// Decides whether an HTTP answer completes a WebSocket handshake and which compression settings
// come with it. judgeUpgrade checks the status, the two upgrade headers and the accept hash first,
// then joins the extension headers and passes them to judgeExtensions. That function reads the
// answer and our own offer with the same ListReader and holds the answer to what was offered. The
// functions share no state, and they report failure through the returned value. The reason text of
// a refused extension ends in ExtensionVerdict, as judgeUpgrade does not pass it on.
constexpr std::string_view kDeflate = "permessage-deflate";

// The ranges are spelled out, so the result does not depend on the locale as std::isalnum would. A
// NUL is no token character either: the view below is built from a literal and stops before its
// terminator.
bool isTchar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Empty text is no token, which is why a quoted "" fails as a parameter value.
bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isTchar(c)) return false;
    return true;
}

struct Param {
    std::string name;
    // nullopt means the parameter came without '='. A value that is present is never empty, since
    // both token() and quoted() refuse empty text.
    std::optional<std::string> value;
};

struct Extension {
    std::string name;
    std::vector<Param> params;
};

/// A cursor over one header value.
class ListReader {
public:
    // Keeps a view, so the header text must outlive the reader. The elements read() returns own
    // copies and may outlive both.
    explicit ListReader(std::string_view s) : m_s(s) {}

    /// Every element of the list; nullopt when the value breaks the grammar.
    std::optional<std::vector<Extension>> read() {
        std::vector<Extension> out;
        for (;;) {
            skipOws();
            // Also reached after a trailing comma: "a, " gives one element, and an empty value
            // gives an empty list rather than a failure.
            if (atEnd()) return out;
            if (peek() == ',') {  // an empty element
                ++m_at;
                continue;
            }
            Extension e;
            if (!token(e.name)) return std::nullopt;
            // Spaces are skipped before the first test and after each parameter, so "a ; b" reads
            // like "a;b" and the cursor leaves the loop at the end or on a character that is
            // neither space nor ';'.
            for (skipOws(); !atEnd() && peek() == ';'; skipOws()) {
                ++m_at;
                skipOws();
                Param p;
                // A semicolon promises a parameter: "a;" and "a;;b" both fail here.
                if (!token(p.name)) return std::nullopt;
                skipOws();
                if (!atEnd() && peek() == '=') {
                    ++m_at;
                    skipOws();
                    std::string v;
                    // At the end of the text peek() gives '\0', so "x=" goes to token(), which
                    // finds nothing and fails.
                    if (!(peek() == '"' ? quoted(v) : token(v))) return std::nullopt;
                    p.value = std::move(v);
                }
                e.params.push_back(std::move(p));
            }
            out.push_back(std::move(e));
            if (atEnd()) return out;
            // Only a comma may follow a finished element: "a b" stops on the b and fails.
            if (peek() != ',') return std::nullopt;
            ++m_at;
        }
    }

private:
    bool atEnd() const { return m_at >= m_s.size(); }
    // The '\0' at the end lets callers compare a character without a bounds check of their own.
    char peek() const { return atEnd() ? '\0' : m_s[m_at]; }
    void skipOws() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t')) ++m_at;
    }
    // Takes the longest run of token characters and fails when there is none. It skips no spaces,
    // so callers do that first.
    bool token(std::string& out) {
        std::size_t start = m_at;
        while (!atEnd() && isTchar(peek())) ++m_at;
        out.assign(m_s.substr(start, m_at - start));
        return !out.empty();
    }
    // The cursor must stand on the opening quote.
    bool quoted(std::string& out) {
        ++m_at;  // the opening quote
        out.clear();
        while (!atEnd()) {
            char c = m_s[m_at++];
            // The check runs on the unescaped text, so "1\0" in quotes counts as 10, while a
            // quoted space or comma fails.
            if (c == '"') return isToken(out);
            // The character after a backslash is taken as it is, so an escaped quote does not end
            // the string.
            if (c == '\\') {
                if (atEnd()) return false;
                c = m_s[m_at++];
            }
            out.push_back(c);
        }
        return false;  // no closing quote
    }

    std::string_view m_s;
    std::size_t m_at = 0;
};

/// A window size: a decimal 8..15 without leading zeros (RFC 7692 7.1.2).
std::optional<int> windowBits(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    if (*v == "8" || *v == "9") return (*v)[0] - '0';
    // "15" gives 10 + 5 = 15; "08", "16" and "010" fall through to nullopt.
    if (v->size() == 2 && (*v)[0] == '1' && (*v)[1] >= '0' && (*v)[1] <= '5') return 10 + ((*v)[1] - '0');
    return std::nullopt;
}

ExtensionVerdict fail(std::string why) { return {false, std::nullopt, std::move(why)}; }

struct Offer {
    bool deflate = false;
    bool clientMaxWindowBits = false;
};

// Several permessage-deflate elements in one offer are merged: client_max_window_bits in one of
// them is enough, with or without a value.
Offer readOffer(std::string_view offered) {
    Offer o;
    // An offer that does not parse offers nothing we could hold the answer to.
    auto list = ListReader(offered).read();
    if (!list) return o;
    for (const Extension& e : *list) {
        if (!iequals(e.name, kDeflate)) continue;
        o.deflate = true;
        for (const Param& p : e.params)
            if (iequals(p.name, "client_max_window_bits")) o.clientMaxWindowBits = true;
    }
    return o;
}

}  // namespace

ExtensionVerdict judgeExtensions(std::string_view offered, std::string_view answered) {
    auto list = ListReader(answered).read();
    if (!list) return fail("malformed Sec-WebSocket-Extensions");
    // Success here never sets ok, so the defaults of ExtensionVerdict have to mean an accepted
    // answer without compression.
    if (list->empty()) return {};
    const Offer offer = readOffer(offered);
    ExtensionVerdict v;
    for (const Extension& e : *list) {
        if (!iequals(e.name, kDeflate)) return fail("extension " + e.name + " is not supported");
        if (!offer.deflate) return fail("permessage-deflate was not offered");
        // v.deflate is filled at the end of each round, so a second element finds it set.
        if (v.deflate) return fail("permessage-deflate accepted twice");
        DeflateParams d;
        bool seen[4] = {false, false, false, false};
        for (const Param& p : e.params) {
            // The order matters: the index is compared below, with 0 and 1 the flags without a
            // value, 2 and 3 the window sizes, and the server's one first in each pair.
            static constexpr std::string_view kNames[4] = {"server_no_context_takeover", "client_no_context_takeover",
                                                           "server_max_window_bits", "client_max_window_bits"};
            int which = 0;
            while (which < 4 && !iequals(p.name, kNames[which])) ++which;
            if (which == 4) return fail("unknown permessage-deflate parameter " + p.name);
            if (seen[which]) return fail("permessage-deflate parameter " + p.name + " given twice");
            seen[which] = true;
            if (which < 2) {
                if (p.value) return fail(p.name + " takes no value");
                (which == 0 ? d.serverNoContextTakeover : d.clientNoContextTakeover) = true;
                continue;
            }
            auto bits = windowBits(p.value);
            // windowBits() gives nullopt for a missing value too, so a bare server_max_window_bits
            // ends here.
            if (!bits) return fail(p.name + " needs a value from 8 to 15");
            // Only the client's window is tied to the offer; server_max_window_bits is accepted
            // without having been offered.
            if (which == 3 && !offer.clientMaxWindowBits) return fail("client_max_window_bits was not offered");
            (which == 2 ? d.serverMaxWindowBits : d.clientMaxWindowBits) = *bits;
        }
        v.deflate = d;
    }
    return v;
}

// Repeated fields become one list in their order: "a" and "b" give "a, b". Without a match the
// result is empty, which judgeExtensions reads as no extension.
std::string joinedValues(const Fields& fields, std::string_view name) {
    std::string out;
    for (const auto& [n, value] : fields) {
        if (!iequals(n, name)) continue;
        if (!out.empty()) out += ", ";
        out += value;
    }
    return out;
}

// Each failed check returns the default verdict, so the caller learns of a refusal but not which
// check made it.
UpgradeVerdict judgeUpgrade(int status, const Fields& fields, const UpgradeOffer& offer) {
    if (status != 101) return {};
    bool upgradeWs = false, connectionUpgrade = false;
    const std::string* accept = nullptr;
    // The two flags are set and never cleared, so the tokens may be spread over repeated fields;
    // of repeated accept fields the last one counts. The pointer refers into fields, so the loop
    // variable must stay a reference.
    for (const auto& [name, value] : fields) {
        if (iequals(name, "Upgrade") && hasToken(value, "websocket")) upgradeWs = true;
        if (iequals(name, "Connection") && hasToken(value, "Upgrade")) connectionUpgrade = true;
        if (iequals(name, "Sec-WebSocket-Accept")) accept = &value;
    }
    if (!upgradeWs || !connectionUpgrade || !accept || offer.key.empty()) return {};
    const std::string expected = websocketAccept(offer.key);
    // websocketAccept() returns an empty string when hashing fails; without the first test an
    // empty accept header would then match.
    if (expected.empty() || *accept != expected) return {};
    ExtensionVerdict ext = judgeExtensions(offer.extensions, joinedValues(fields, "Sec-WebSocket-Extensions"));
    if (!ext.ok) return {};
    return {true, ext.deflate};
}

std::string websocketAccept(std::string_view key) {
    static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::string in;
    in.reserve(key.size() + kGuid.size());
    in.append(key).append(kGuid);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(in.data(), in.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // NUL, hence the + 1. A SHA-1 digest of 20 bytes needs 28 + 1. The returned n leaves the NUL
    // out.
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return n > 0 ? std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace netlib::detail
