#include "ws/diagnostics.h"

#include <cerrno>

#include "ws/address.h"
#include "ws/session.h"

namespace tw::ws {

namespace {

void onStageError(void* user, HP_HttpClient sender, En_HP_DiagnosticStage stage, int, const char* reason,
                  const char* subject) {
    auto& session = *static_cast<Session*>(user);
    if (!session.observer) return;
    session.failureReported.store(true);
    Failure failure;
    failure.error = netlib::errorOf(sender);  // the whole of it: the hook's numbers are derived from it
    failure.detail = reason ? reason : "";
    if (stage == DS_TLS) {
        failure.subject = subject ? subject : "";
        session.observer->tlsFailed(failure);
        return;
    }
    if (stage == DS_PROXY) {
        failure.target = session.proxyInUse;
        session.observer->proxyFailed(failure);
        return;
    }
    if (!session.proxyInUse.empty()) {
        // Through a proxy, the proxy is what could not be reached.
        failure.target = "the proxy " + session.proxyInUse;
    } else {
        // A port the library took as its low 16 bits: the port is the cause.
        if (stage != DS_RESOLVE && (session.wsPort <= 0 || session.wsPort > 65535))
            failure.error = netlib::AddressProblem::Port;
        failure.target = describeTarget(session.wsHost, session.wsPort);
    }
    session.observer->connectFailed(failure);
}

void onTlsUnverified(void* user, HP_HttpClient, int verifyResult, const char* reason, const char* subject) {
    auto& session = *static_cast<Session*>(user);
    if (!session.observer) return;
    session.observer->tlsUnverified(
        {netlib::errorOfUnverified(verifyResult), {}, reason ? reason : "", subject ? subject : "", {}});
}

void onAnswerHead(void* user, HP_HttpClient sender, std::uint16_t status, const char* reason, int version,
                  En_HP_HttpUpgradeType verdict) {
    auto& session = *static_cast<Session*>(user);
    if (!session.observer || verdict == HUT_WEB_SOCKET) return;
    std::string line = "HTTP/" + std::to_string(version >> 8) + "." + std::to_string(version & 0xff) + " " +
                       std::to_string(status);
    if (reason && *reason) line.append(" ").append(reason);
    Failure failure;
    failure.error = netlib::make_error_code(netlib::Stage::Upgrade, 0, status);
    failure.detail = std::move(line);
    failure.answer.status = status;
    failure.answer.location = session.clientWrapper.getHeader(sender, "Location");
    failure.answer.wwwAuthenticate = session.clientWrapper.getHeader(sender, "WWW-Authenticate");
    failure.answer.address = gbkToUtf8(session.wsAddress);
    session.observer->notUpgraded(failure);
}

const HP_TDiagnostics kDiagnostics{&onStageError, &onAnswerHead, &onTlsUnverified};

}  // namespace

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
