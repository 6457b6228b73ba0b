// Connecting and stopping: one netlib client at a time, kept in
// ctx.wsClient from one connectWs to the next.
//
// Threads: connectWs, stopWs and the click handlers run on the window
// thread. connectWs holds ctx.clientMutex while it destroys the previous
// client and puts the new one in place; the destroy waits for that client's
// running event, and no event handler takes ctx.clientMutex, so this never
// deadlocks. The connection state (wsSecure ... wsPath) is written here only,
// before the new client starts; the handlers read it afterwards.
#pragma once

#include <array>

#include "app/text.h"
#include "net/client_wrapper.h"

namespace tw {

struct AppContext;

/// One row of the binding table: the netlib event and how its handler is
/// registered on the wrapper.
struct WsHandlerBinding {
    const char* event;  // netlib's binding function, for reading and logs
    bool (*bind)(HttpClientWrapper& wrapper);
};

/// The 18 handlers in binding order; the raw-data event is not bound.
const std::array<WsHandlerBinding, 18>& wsHandlerBindings();

/// Registers the table's handlers in its order; false if one failed.
bool bindWsEventHandlers(HttpClientWrapper& wrapper);

/// Verifying TLS set-up of a new HTTPS client: no client certificate, chain
/// checked against the system store (SSL_CERT_FILE / SSL_CERT_DIR honoured)
/// and the certificate checked against the host given to start (wsHost).
bool setupWsTls(AppContext& ctx);

/// Destroys the previous client, parses the address into the connection
/// state, creates a plain or HTTPS client, sets up TLS, binds the handlers
/// and starts. Logs "ws_地址错误", "ws_创建失败", "ws_初始化SSL失败" or
/// "ws_启动失败" on failure; nothing on success.
bool connectWs(AppContext& ctx, const Text& address, bool async);

/// Click handler of 按钮_停止: "ws客户端关闭成功" or "ws客户端关闭失败" (also
/// when there is no client). The client object and the state stay.
void stopWs(AppContext& ctx);

/// Click handler of 按钮_连接: connectWs with 组合框_ws地址's text, synchronous.
void onConnectClicked(AppContext& ctx);

/// Binds 按钮_连接, 按钮_停止, 按钮_发送消息 and 按钮_发送binary字节消息.
void bindWsHandlers(AppContext& ctx);

}  // namespace tw
