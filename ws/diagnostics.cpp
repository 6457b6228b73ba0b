#include "ws/diagnostics.h"

#include <cerrno>

#include "ws/address.h"
#include "ws/session.h"

namespace tw::ws {

namespace {

void onStageError(void* user, HP_HttpClient, En_HP_DiagnosticStage stage, int errorCode, const char* reason,
                  const char* subject) {
    auto& session = *static_cast<Session*>(user);
    if (!session.observer) return;
    session.failureReported.store(true);
    if (stage == DS_TLS) {
        session.observer->tlsFailed(reason ? reason : "", subject ? subject : "");
        return;
    }
    if (stage == DS_PROXY) {
        session.observer->proxyFailed(session.proxyInUse, errorCode, reason ? reason : "");
        return;
    }
    ConnectFailure cause = connectFailureOf(stage, errorCode);
    // Through a proxy, the proxy is what could not be reached.
    if (!session.proxyInUse.empty()) {
        session.observer->connectFailed(cause, "the proxy " + session.proxyInUse, reason ? reason : "");
        return;
    }
    // A port the library took as its low 16 bits: the port is the cause.
    if (cause != ConnectFailure::UnknownHost && (session.wsPort <= 0 || session.wsPort > 65535))
        cause = ConnectFailure::BadPort;
    session.observer->connectFailed(cause, describeTarget(session.wsHost, session.wsPort), reason ? reason : "");
}

void onTlsUnverified(void* user, HP_HttpClient, int, const char* reason, const char* subject) {
    auto& session = *static_cast<Session*>(user);
    if (session.observer) session.observer->tlsUnverified(reason ? reason : "", subject ? subject : "");
}

void onAnswerHead(void* user, HP_HttpClient sender, std::uint16_t status, const char* reason, int version,
                  En_HP_HttpUpgradeType verdict) {
    auto& session = *static_cast<Session*>(user);
    if (!session.observer || verdict == HUT_WEB_SOCKET) return;
    std::string line = "HTTP/" + std::to_string(version >> 8) + "." + std::to_string(version & 0xff) + " " +
                       std::to_string(status);
    if (reason && *reason) line.append(" ").append(reason);
    AnswerDetail detail;
    detail.status = status;
    detail.location = session.clientWrapper.getHeader(sender, "Location");
    detail.wwwAuthenticate = session.clientWrapper.getHeader(sender, "WWW-Authenticate");
    detail.address = gbkToUtf8(session.wsAddress);
    session.observer->notUpgraded(line, status == 101, detail);
}

const HP_TDiagnostics kDiagnostics{&onStageError, &onAnswerHead, &onTlsUnverified};

}  // namespace

ConnectFailure connectFailureOf(En_HP_DiagnosticStage stage, int errorCode) {
    if (stage == DS_RESOLVE) return ConnectFailure::UnknownHost;
    switch (errorCode) {
        case ECONNREFUSED: return ConnectFailure::Refused;
        case ETIMEDOUT: return ConnectFailure::TimedOut;
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN: return ConnectFailure::Unreachable;
        default: return ConnectFailure::Other;
    }
}

const HP_TDiagnostics& sessionDiagnostics() { return kDiagnostics; }

CloseFrame parseCloseFrame(const std::uint8_t* data, std::size_t size) {
    CloseFrame frame;
    frame.malformed = size == 1;
    if (size >= 2) {
        frame.code = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
        frame.reason.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
    }
    return frame;
}

bool isSendableCloseCode(std::uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

std::vector<std::uint8_t> closeAnswerPayload(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    std::uint16_t code = 1002;
    if (size >= 2) {
        const auto theirs = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
        if (isSendableCloseCode(theirs)) code = theirs;
    }
    return {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code & 0xFF)};
}

}  // namespace tw::ws
