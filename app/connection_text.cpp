#include "app/connection_text.h"

#include <cerrno>
#include <string_view>

#include "core/text.h"
#include "netlib/error.h"
#include "netlib/hp_netlib.h"

namespace tw {

namespace {

std::string connectFailureText(const std::error_code& error, const std::string& target, const std::string& detail);
std::string tlsFailureText(const std::string& reason, const std::string& subject, bool clientCertificateGiven);
std::string proxyFailedText(const std::string& proxy, int status, const std::string& reason);
std::string notUpgradedText(const std::string& statusLine, bool switching, const ws::AnswerDetail& detail);

}  // namespace

std::string visibleText(const std::string& utf8) {
    std::string out;
    std::string_view rest = utf8;
    for (;;) {
        // The conversions end a text at a NUL: each piece between them alone.
        const std::size_t nul = rest.find('\0');
        appendGbkAsTerminalUtf8(out, utf8ToGbk(rest.substr(0, nul)), LineBreaks::Escaped);
        if (nul == std::string_view::npos) return out;
        out += "\\x00";
        rest.remove_prefix(nul + 1);
    }
}

std::string failureText(const ws::Failure& f, bool clientCertificateGiven) {
    using netlib::Stage;
    switch (netlib::stageOf(f.error)) {
        case Stage::Tls: return tlsFailureText(f.detail, f.subject, clientCertificateGiven);
        case Stage::Proxy: return proxyFailedText(f.target, netlib::detailOf(f.error), f.detail);
        case Stage::Upgrade: return notUpgradedText(f.detail, netlib::detailOf(f.error) == 101, f.answer);
        default: return connectFailureText(f.error, f.target, f.detail);
    }
}

std::string tlsUnverifiedText(const ws::Failure& f) {
    std::string line = "warning: the server's certificate does not verify: " + visibleText(f.detail);
    if (!f.subject.empty()) line += " (certificate subject: " + visibleText(f.subject) + ")";
    return line + "; connecting anyway (--insecure)";
}

namespace {

std::string connectFailureText(const std::error_code& error, const std::string& target, const std::string& detail) {
    using netlib::Stage;
    const Stage stage = netlib::stageOf(error);
    const bool badPort = stage == Stage::Address &&
                         netlib::detailOf(error) == static_cast<int>(netlib::AddressProblem::Port);
    if (stage == Stage::Address && !badPort) return "cannot connect: " + visibleText(detail);
    std::string line = "cannot connect to " + visibleText(target) + ": ";
    if (badPort) return line + "bad port (not in 1-65535)";
    if (stage == Stage::Resolve) {
        line += "unknown host";
    } else if (stage != Stage::Connect && stage != Stage::Socket) {
        return line + visibleText(detail);
    } else {
        switch (netlib::errnoOf(error)) {
            case ECONNREFUSED: return line + "connection refused";
            case ETIMEDOUT: return line + "timed out";
            case EHOSTUNREACH:
            case ENETUNREACH:
            case EHOSTDOWN:
            case ENETDOWN: line += "unreachable"; break;
            default: return line + visibleText(detail);
        }
    }
    if (!detail.empty()) line += " (" + visibleText(detail) + ")";
    return line;
}

std::string tlsFailureText(const std::string& reason, const std::string& subject, bool clientCertificateGiven) {
    // The server's word about the client's certificate: its alert, by
    // OpenSSL's name, or its having asked for one before it hung up.
    const auto says = [&](const char* part) { return reason.find(part) != std::string::npos; };
    const bool asked = says("certificate required") || says("asked for a client certificate");
    const bool refused = says("alert bad certificate") || says("alert unknown ca") ||
                         says("alert certificate unknown") || says("alert certificate expired") ||
                         says("alert certificate revoked") || says("alert unsupported certificate") ||
                         says("alert access denied") || says("alert handshake failure");
    std::string line = "TLS handshake failed: ";
    if (!clientCertificateGiven && (asked || says("alert handshake failure")))
        line += "the server requires a client certificate and none was given (--cert FILE --key FILE) (" +
                visibleText(reason) + ")";
    else if (clientCertificateGiven && (asked || refused))
        line += "the server refused the client certificate (" + visibleText(reason) + ")";
    else
        line += visibleText(reason);
    if (!subject.empty()) line += " (certificate subject: " + visibleText(subject) + ")";
    return line;
}

std::string proxyFailedText(const std::string& proxy, int status, const std::string& reason) {
    return std::string(status ? "the proxy " + visibleText(proxy) + " refused the tunnel: "
                              : "the proxy " + visibleText(proxy) + " did not open the tunnel: ") +
           visibleText(reason);
}

std::string notUpgradedText(const std::string& statusLine, bool switching, const ws::AnswerDetail& detail) {
    std::string line = "the server did not upgrade the connection: " + visibleText(statusLine) +
                       (switching ? " (its upgrade headers do not match the request)" : "");
    if (detail.status == 401 && !detail.wwwAuthenticate.empty())
        line += " (WWW-Authenticate: " + visibleText(detail.wwwAuthenticate) + ")";
    if (detail.status >= 300 && detail.status < 400 && !detail.location.empty())
        line += " (Location: " + visibleText(detail.location) + ")";
    return line;
}

}  // namespace

std::string subprotocolText(const std::string& protocol) {
    return protocol.empty() ? "the server chose no subprotocol" : "subprotocol: " + visibleText(protocol);
}

std::string serverCloseText(const ws::CloseFrame& frame, bool answer) {
    std::string line = answer ? "the server answered the close" : "the server closed the connection";
    if (frame.code)
        line += ": code " + std::to_string(*frame.code) +
                (frame.reason.empty() ? "" : ", reason '" + visibleText(frame.reason) + "'");
    else
        line += " without a code";
    return line;
}

std::string sendsLostText(std::size_t sends) {
    return std::to_string(sends) + (sends == 1 ? " message was" : " messages were") +
           " not sent: the connection stopped taking them before the close";
}

std::string sentText(std::uint8_t opcode, const std::uint8_t* payload, std::size_t size) {
    // Enough of a binary message to check what the hex became.
    constexpr std::size_t kShownBytes = 32;
    const std::string bytes = std::to_string(size) + (size == 1 ? " byte" : " bytes");
    switch (opcode) {
        case HP_WS_TEXT: return "sent " + bytes + " of text";
        case HP_WS_BINARY: {
            std::string line = "sent " + bytes;
            if (size == 0) return line;
            line += ":";
            static constexpr char kDigits[] = "0123456789abcdef";
            for (std::size_t i = 0; i < size && i < kShownBytes; ++i) {
                line += ' ';
                line += kDigits[payload[i] >> 4];
                line += kDigits[payload[i] & 0x0f];
            }
            if (size > kShownBytes) line += " ...";
            return line;
        }
        case HP_WS_PING: return "sent a ping of " + bytes;
        case HP_WS_CLOSE: {
            const ws::CloseFrame frame = ws::parseCloseFrame(payload, size);
            if (!frame.code) return "sent a close frame without a code";
            return "sent a close frame: code " + std::to_string(*frame.code) +
                   (frame.reason.empty() ? "" : ", reason '" + visibleText(frame.reason) + "'");
        }
        default: return "sent a frame of " + bytes + " (opcode " + std::to_string(opcode) + ")";
    }
}

}  // namespace tw
