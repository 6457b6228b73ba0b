// Connecting and stopping: one netlib client at a time, kept in
// session.wsClient from one connectWs to the next.
//
// Threads: connectWs, stopWs and the click handlers run on the window
// thread. connectWs holds session.clientMutex while it destroys the previous
// client and puts the new one in place; the destroy waits for that client's
// running event, and no event handler takes session.clientMutex, so this never
// deadlocks. The connection state (wsSecure ... wsAddress) is written here only,
// before the new client starts; the handlers read it afterwards.
#pragma once

#include <array>

#include "core/text.h"
#include "net/client_wrapper.h"

namespace tw {

namespace ws {
struct Session;
}

/// Registers the 18 handlers of the client in netlib's binding order (the
/// raw-data event is not bound); false if one failed.
bool bindWsEventHandlers(HttpClientWrapper& wrapper);

/// Verifying TLS set-up of a new HTTPS client: no client certificate, chain
/// checked against the system store (SSL_CERT_FILE / SSL_CERT_DIR honoured)
/// and the certificate checked against the host given to start (wsHost).
bool setupWsTls(ws::Session& session);

/// Destroys the previous client, parses the address into the connection
/// state, creates a plain or HTTPS client, sets up TLS, binds the handlers
/// and starts. Logs "ws_地址错误", "ws_创建失败", "ws_初始化SSL失败" or
/// "ws_启动失败" on failure; nothing on success.
bool connectWs(ws::Session& session, const Text& address, bool async);

/// Click handler of 按钮_停止: "ws客户端关闭成功" or "ws客户端关闭失败" (also
/// when there is no client). The client object and the state stay.
void stopWs(ws::Session& session);

/// Click handler of 按钮_连接: connectWs with 组合框_ws地址's text, synchronous.
void onConnectClicked(ws::Session& session);

/// Binds 按钮_连接, 按钮_停止, 按钮_发送消息 and 按钮_发送binary字节消息.
void bindWsHandlers(ws::Session& session);

}  // namespace tw
