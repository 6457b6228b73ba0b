// ws::Session: the WebSocket client's state, one per program. It holds the
// client wrapper, the message buffer with its lock, the connection state of
// the current client and the hooks that the live monitor installs, and it
// reaches the window through the control model it is given.
//
// Thread safety: the connection state (wsClient ... wsPath) is written only
// by connectWs on the window thread, with clientMutex held around the
// destroy-and-replace of wsClient; the library's handlers only read it.
// Threads that send on wsClient outside the library's events (heartbeats,
// the send buttons) take clientMutex around the send. messageBuffer is used
// only with messageBufferMutex held. liveMode may be read from any thread.
// The hooks are set before the first connection and only read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/controls.h"
#include "core/text.h"
#include "net/byte_buffer.h"
#include "net/client_wrapper.h"

namespace tw::ws {

struct Session {
    explicit Session(ControlModel& controls) : controls(controls) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ControlModel& controls;
    HttpClientWrapper clientWrapper;
    ByteBuffer messageBuffer;
    std::mutex messageBufferMutex;

    // Connection state.
    HP_HttpClient wsClient = nullptr;
    bool wsSecure = false;
    Text wsHost;
    std::int32_t wsPort = 0;
    Text wsPath;
    std::mutex clientMutex;

    // 0 none, 1 Bilibili, 2 Pinduoduo, 3 Douyu; written by the preset
    // buttons. The receive path renders binary messages by it, and in mode 1
    // a successful upgrade goes on to the room join.
    std::atomic<std::int32_t> liveMode{0};

    // Installed by the live monitor: the join that follows a successful
    // upgrade in mode 1 (on the client that upgraded), and the decoder of
    // mode-1 binary messages.
    std::function<void(HP_HttpClient client)> liveJoinHook;
    std::function<void(const Bytes& payload)> liveDecodeHook;
};

}  // namespace tw::ws
