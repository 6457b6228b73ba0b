#include "ws/connect.h"

#include <algorithm>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "ws/address.h"
#include "ws/diagnostics.h"
#include "ws/handshake.h"
#include "ws/receive.h"
#include "ws/send.h"
#include "ws/session.h"

namespace tw {

namespace {

// The events the client does not act on.
En_HP_HandleResult okMessageComplete(void*, HP_HttpClient, HP_CONNID) { return HR_OK; }
En_HP_HandleResult okSend(void*, HP_HttpClient, HP_CONNID, const std::uint8_t*, int) { return HR_OK; }
En_HP_HandleResult okPrepareConnect(void*, HP_HttpClient, HP_CONNID, int) { return HR_OK; }
En_HP_HandleResult okBody(void*, HP_HttpClient, HP_CONNID, const std::uint8_t*, int) { return HR_OK; }
En_HP_HandleResult okHeader(void*, HP_HttpClient, HP_CONNID, const char*, const char*) { return HR_OK; }
En_HP_HandleResult okHeadersComplete(void*, HP_HttpClient, HP_CONNID) { return HR_OK; }
En_HP_HandleResult okParseError(void*, HP_HttpClient, HP_CONNID, int, const char*) { return HR_OK; }
En_HP_HandleResult okMessageBegin(void*, HP_HttpClient, HP_CONNID) { return HR_OK; }
En_HP_HandleResult okChunkComplete(void*, HP_HttpClient, HP_CONNID) { return HR_OK; }
En_HP_HandleResult okChunkHeader(void*, HP_HttpClient, HP_CONNID, int) { return HR_OK; }
En_HP_HandleResult okStatusLine(void*, HP_HttpClient, HP_CONNID, std::uint16_t, const char*) { return HR_OK; }

using W = HttpClientWrapper;

// One row of the binding table: the netlib event and how its handler is
// registered on the wrapper.
struct WsHandlerBinding {
    const char* event;  // netlib's binding function, for reading
    bool (*bind)(W& wrapper);
};

const std::array<WsHandlerBinding, 18> kBindings{{
    {"HP_Set_FN_HttpClient_OnHandShake", [](W& w) { return w.setOnHandShake(&onWsHandShake); }},
    {"HP_Set_FN_HttpClient_OnConnect", [](W& w) { return w.setOnConnect(&onWsConnect); }},
    {"HP_Set_FN_HttpClient_OnClose", [](W& w) { return w.setOnClose(&onWsClose); }},
    {"HP_Set_FN_HttpClient_OnWSMessageComplete", [](W& w) { return w.setOnWsMessageComplete(&onWsMessageComplete); }},
    {"HP_Set_FN_HttpClient_OnMessageComplete", [](W& w) { return w.setOnMessageComplete(&okMessageComplete); }},
    {"HP_Set_FN_HttpClient_OnWSMessageHeader", [](W& w) { return w.setOnWsMessageHeader(&onWsMessageHeader); }},
    {"HP_Set_FN_HttpClient_OnWSMessageBody", [](W& w) { return w.setOnWsMessageBody(&onWsMessageBody); }},
    {"HP_Set_FN_HttpClient_OnSend", [](W& w) { return w.setOnSend(&okSend); }},
    {"HP_Set_FN_HttpClient_OnPrepareConnect", [](W& w) { return w.setOnPrepareConnect(&okPrepareConnect); }},
    {"HP_Set_FN_HttpClient_OnBody", [](W& w) { return w.setOnBody(&okBody); }},
    {"HP_Set_FN_HttpClient_OnHeader", [](W& w) { return w.setOnHeader(&okHeader); }},
    {"HP_Set_FN_HttpClient_OnHeadersComplete", [](W& w) { return w.setOnHeadersComplete(&okHeadersComplete); }},
    {"HP_Set_FN_HttpClient_OnUpgrade", [](W& w) { return w.setOnUpgrade(&onWsUpgrade); }},
    {"HP_Set_FN_HttpClient_OnParseError", [](W& w) { return w.setOnParseError(&okParseError); }},
    {"HP_Set_FN_HttpClient_OnMessageBegin", [](W& w) { return w.setOnMessageBegin(&okMessageBegin); }},
    {"HP_Set_FN_HttpClient_OnChunkComplete", [](W& w) { return w.setOnChunkComplete(&okChunkComplete); }},
    {"HP_Set_FN_HttpClient_OnChunkHeader", [](W& w) { return w.setOnChunkHeader(&okChunkHeader); }},
    {"HP_Set_FN_HttpClient_OnStatusLine", [](W& w) { return w.setOnStatusLine(&okStatusLine); }},
}};

// A connect that failed before it started: the observers' startFailed()
// (the log line), and the front end's observer told where netlib's
// diagnostics said nothing (a bad address, a handler's refusal, set-up
// failures), both from the one error.
void failStart(ws::Session& session, std::error_code error, const std::string& detail) {
    // A start refused without a last error still failed.
    if (!netlib::isFailure(error)) error = netlib::make_error_code(netlib::Stage::Internal);
    session.tell([&](ws::ConnectionObserver& o) { o.startFailed({error}); });
    if (!session.observer || session.failureReported.exchange(true)) return;
    const bool noTarget = netlib::stageOf(error) == netlib::Stage::Address;
    session.observer->connectFailed(
        {error, noTarget ? std::string() : describeTarget(session.wsHost, session.wsPort), detail, {}, {}});
}

// Points the new client at the proxy the options choose for the host, or
// at none; false (the start failed) when the proxy setting is unusable.
bool useProxy(ws::Session& session, const Text& host) {
    std::optional<ws::ProxyUrl> proxy;
    std::string error;
    const bool usable = ws::chooseProxy(session.reach, session.wsSecure, gbkToUtf8(host), proxy, error,
                                        [](const char* name) { return std::getenv(name); });
    session.proxyInUse = usable && proxy ? proxy->authority() : "";
    if (!usable) {
        failStart(session, netlib::Setting::Proxy, "unusable proxy setting " + error);
        return false;
    }
    session.clientWrapper.setHttpProxy(session.wsClient, proxy ? proxy->host : "", proxy ? proxy->port : 0,
                                       proxy ? proxy->authorization() : "");
    return true;
}

}  // namespace

bool bindWsEventHandlers(HttpClientWrapper& wrapper) {
    bool all = true;
    for (const auto& row : kBindings) all = row.bind(wrapper) && all;
    return all;
}

bool setupWsTls(ws::Session& session) {
    // Without options: no certificate, key or password, and the system store
    // alone. Insecure verifies all the same; the observer hears what failed.
    const ws::TlsOptions& tls = session.reach.tls;
    return session.clientWrapper.setupSslContext(session.wsClient, tls.insecure ? SSL_VM_NONE : SSL_VM_PEER,
                                                 tls.certFile, tls.keyFile, tls.keyPassword, tls.caPath);
}

bool connectWs(ws::Session& session, const Text& address, bool async) {
    HttpClientWrapper& wrapper = session.clientWrapper;
    {
        std::lock_guard lock(session.clientMutex);
        // A handler of the old client waiting on another peer ends at once,
        // so the destroy does not wait for that peer.
        session.cancelConnectionWaits();
        if (session.wsClient != nullptr) {
            wrapper.cleanupSslContext(session.wsClient);
            wrapper.destroyClient(session.wsClient, session.wsSecure);
            session.wsClient = nullptr;
        }
        session.renewConnectionWaits();
        // The handlers find the context through netlib's user pointer. Set
        // while no client of ours runs, so no event reads it meanwhile.
        wrapper.setCallbackUser(&session);
        wrapper.setDiagnostics(&ws::sessionDiagnostics());
        session.failureReported.store(false);
        session.upgraded.store(false);
        session.closeSent.store(ws::Session::CloseSent::None);
        session.tell([](ws::ConnectionObserver& o) { o.connecting(); });
        if (!parseWsAddress(address, session.wsSecure, session.wsHost, session.wsPort, session.wsPath,
                            session.wsUserInfo)) {
            failStart(session, netlib::AddressProblem::Scheme,
                      (address.starts_with("ws://[") || address.starts_with("wss://[")
                           ? "not an IPv6 address in brackets, [ADDRESS] or [ADDRESS]:PORT: "
                           : "not a ws:// or wss:// address: ") +
                          maskedAddress(gbkToUtf8(address)));
            return false;
        }
        session.wsAddress = address;
        session.wsClient = wrapper.createClient(session.wsSecure);
        if (session.wsClient == nullptr) {
            failStart(session, netlib::Setting::Client, "the client could not be created");
            return false;
        }
    }
    if (session.wsSecure && !setupWsTls(session)) {
        const std::error_code error = wrapper.error(session.wsClient);
        failStart(session,
                  netlib::stageOf(error) == netlib::Stage::TlsSetup ? error
                                                                   : netlib::make_error_code(netlib::Stage::TlsSetup),
                  "the TLS context could not be set up: " + gbkToUtf8(wrapper.getLastErrorDesc(session.wsClient)));
        return false;
    }
    bindWsEventHandlers(wrapper);
    // A bracketed IPv6 host goes to the library as the bare address; the
    // Host and Origin lines keep the brackets.
    const Text& host = session.wsHost;
    const Text dialled = host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
    if (!useProxy(session, dialled)) return false;
    // The port's low 16 bits, as netlib takes it; the Host line keeps the
    // number as parsed.
    if (!wrapper.start(session.wsClient, dialled, static_cast<std::uint16_t>(session.wsPort), async)) {
        failStart(session, wrapper.error(session.wsClient), gbkToUtf8(wrapper.getLastErrorDesc(session.wsClient)));
        return false;
    }
    return true;
}

Bytes closeFramePayload(std::uint16_t code, std::string_view reasonUtf8) {
    Bytes payload(2 + reasonUtf8.size());
    payload[0] = static_cast<std::uint8_t>(code >> 8);
    payload[1] = static_cast<std::uint8_t>(code & 0xFF);
    std::copy(reasonUtf8.begin(), reasonUtf8.end(), payload.begin() + 2);
    return payload;
}

WsCloseResult closeWsCleanly(ws::Session& session, const Bytes& closePayload, bool byCommand, int drainStallMs,
                             int answerWaitMs) {
    WsCloseResult result;
    HttpClientWrapper& wrapper = session.clientWrapper;
    HP_HttpClient client = session.wsClient;
    if (client == nullptr || wrapper.getState(client) == SS_STOPPED) return result;
    result.wasStarted = true;
    const bool drained = wrapper.waitSendsWritten(client, drainStallMs, result.unsentSends);
    // A close frame only where the server can read one, and only behind
    // everything sent before it. A connection already ending (its close
    // event is being told) gets none: the end is the server's.
    if (drained && session.upgraded.load() && wrapper.getState(client) == SS_STARTED) {
        using CloseSent = ws::Session::CloseSent;
        CloseSent expected = CloseSent::None;
        // Once a close frame went out (ours, or the answer to the server's),
        // no second one follows.
        if (session.closeSent.compare_exchange_strong(expected, byCommand ? CloseSent::ByCommand : CloseSent::ByStop)) {
            // Told first: the answer may come before the send returns.
            std::optional<std::uint16_t> code;
            if (closePayload.size() >= 2) code = static_cast<std::uint16_t>(closePayload[0] << 8 | closePayload[1]);
            session.tell([&](ws::ConnectionObserver& o) { o.closeFrameSent(code, byCommand); });
            result.frameSent = sendWsFrame(wrapper, client, HP_WS_CLOSE, closePayload);
        }
        // Also when the answer to the server's close frame is on its way:
        // the connection ends once it is out.
        if (result.frameSent || session.closeSent.load() == CloseSent::Answer) {
            int ignored = 0;
            wrapper.waitSendsWritten(client, drainStallMs, ignored);
            wrapper.wait(client, answerWaitMs);
        }
    }
    wrapper.stop(client);
    if (result.unsentSends > 0) session.tell([&](ws::ConnectionObserver& o) { o.sendsLost(result.unsentSends); });
    return result;
}

void stopWs(ws::Session& session) {
    bool stopped;
    session.cancelConnectionWaits();
    {
        std::lock_guard lock(session.clientMutex);
        stopped = closeWsCleanly(session, closeFramePayload(1000), false).wasStarted;
    }
    session.tell([stopped](ws::ConnectionObserver& o) { o.stopped({stopped}); });
}

void onConnectClicked(ws::Session& session) { connectWs(session, session.controls.text(ControlModel::kAddressBox), false); }

void bindWsHandlers(ws::Session& session) {
    session.controls.onClick(ControlModel::kConnectButton, [&session] { onConnectClicked(session); });
    session.controls.onClick(ControlModel::kStopButton, [&session] { stopWs(session); });
    session.controls.onClick(ControlModel::kSendTextButton, [&session] { sendTextMessage(session); });
    session.controls.onClick(ControlModel::kSendBinaryButton, [&session] { sendBinaryMessage(session); });
}

}  // namespace tw
