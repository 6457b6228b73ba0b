#include "ws/connect.h"

#include <mutex>

#include "app/context.h"
#include "app/log.h"
#include "ws/address.h"
#include "ws/handshake.h"
#include "ws/receive.h"
#include "ws/send.h"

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

void log(AppContext& ctx, const char* utf8) { appendLog(ctx.controls, gbk(utf8)); }

}  // namespace

const std::array<WsHandlerBinding, 18>& wsHandlerBindings() { return kBindings; }

bool bindWsEventHandlers(HttpClientWrapper& wrapper) {
    bool all = true;
    for (const auto& row : kBindings) all = row.bind(wrapper) && all;
    return all;
}

bool setupWsTls(AppContext& ctx) {
    // No certificate, key or password; no CA path, so netlib verifies against
    // the system store.
    return ctx.clientWrapper.setupSslContext(ctx.wsClient, SSL_VM_PEER);
}

bool connectWs(AppContext& ctx, const Text& address, bool async) {
    HttpClientWrapper& wrapper = ctx.clientWrapper;
    {
        std::lock_guard lock(ctx.clientMutex);
        if (ctx.wsClient != nullptr) {
            wrapper.cleanupSslContext(ctx.wsClient);
            wrapper.destroyClient(ctx.wsClient, ctx.wsSecure);
            ctx.wsClient = nullptr;
        }
        // The handlers find the context through netlib's user pointer. Set
        // while no client of ours runs, so no event reads it meanwhile.
        wrapper.setCallbackUser(&ctx);
        if (!parseWsAddress(address, ctx.wsSecure, ctx.wsHost, ctx.wsPort, ctx.wsPath)) {
            log(ctx, "ws_地址错误");
            return false;
        }
        ctx.wsClient = wrapper.createClient(ctx.wsSecure);
        if (ctx.wsClient == nullptr) {
            log(ctx, "ws_创建失败");
            return false;
        }
    }
    if (ctx.wsSecure && !setupWsTls(ctx)) {
        log(ctx, "ws_初始化SSL失败");
        return false;
    }
    bindWsEventHandlers(wrapper);
    // The port's low 16 bits, as netlib takes it; the Host line keeps the
    // number as parsed.
    if (!wrapper.start(ctx.wsClient, ctx.wsHost, static_cast<std::uint16_t>(ctx.wsPort), async)) {
        log(ctx, "ws_启动失败");
        return false;
    }
    return true;
}

void stopWs(AppContext& ctx) {
    bool stopped;
    {
        std::lock_guard lock(ctx.clientMutex);
        stopped = ctx.wsClient != nullptr && ctx.clientWrapper.stop(ctx.wsClient);
    }
    log(ctx, stopped ? "ws客户端关闭成功" : "ws客户端关闭失败");
}

void onConnectClicked(AppContext& ctx) { connectWs(ctx, ctx.controls.text("组合框_ws地址"), false); }

void bindWsHandlers(AppContext& ctx) {
    ctx.controls.onClick("按钮_连接", [&ctx] { onConnectClicked(ctx); });
    ctx.controls.onClick("按钮_停止", [&ctx] { stopWs(ctx); });
    ctx.controls.onClick("按钮_发送消息", [&ctx] { sendTextMessage(ctx); });
    ctx.controls.onClick("按钮_发送binary字节消息", [&ctx] { sendBinaryMessage(ctx); });
}

}  // namespace tw
