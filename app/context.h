// AppContext: the process-wide state of the program in one object, made at
// start-up and handed to the routines, so that a test can make a fresh one.
//
// Thread safety: the connection state (wsClient ... wsPath) is written only
// by connectWs on the window thread, with clientMutex held around the
// destroy-and-replace of wsClient; the library's handlers only read it.
// Threads that send on wsClient outside the library's events (heartbeats)
// take clientMutex around the send. messageBuffer is used only with
// messageBufferMutex held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/brief_mutex.h"
#include "app/controls.h"
#include "app/text.h"
#include "live/endpoints.h"
#include "net/byte_buffer.h"
#include "net/client_wrapper.h"

namespace tw {

/// The live services' settings; defaults are the public endpoints.
struct LiveSettings {
    Text bilibiliDanmakuEndpoint = live::BILIBILI_DANMAKU_ENDPOINT;
    Text bilibiliRoomConfigUrl = live::BILIBILI_ROOM_CONFIG_URL;
    Text douyuDanmakuEndpoint = live::DOUYU_DANMAKU_ENDPOINT;
    Text pinduoduoLiveEndpoint = live::PINDUODUO_LIVE_ENDPOINT;
    std::chrono::milliseconds heartbeatInterval{live::BILIBILI_HEARTBEAT_INTERVAL_MS};
};

struct AppContext {
    AppContext() = default;
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    ControlModel controls;
    HttpClientWrapper clientWrapper;
    ByteBuffer messageBuffer;
    BriefMutex messageBufferMutex;

    // Connection state.
    HP_HttpClient wsClient = nullptr;
    bool wsSecure = false;
    Text wsHost;
    std::int32_t wsPort = 0;
    Text wsPath;
    std::mutex clientMutex;

    // 0 none, 1 Bilibili, 2 Pinduoduo, 3 Douyu; written by the preset buttons.
    std::atomic<std::int32_t> liveMode{0};
    Text liveToken;
    LiveSettings live;

    // Filled by the live monitor when it is installed: the join that follows
    // a successful upgrade in mode 1, and the decoder of mode-1 binary frames.
    std::function<void(AppContext&, HP_HttpClient)> liveJoinHook;
    std::function<void(AppContext&, const Bytes&)> liveDecodeHook;
    // State the live monitor keeps for its threads; released at exit clean-up.
    std::shared_ptr<void> liveRuntime;

    // Run in reverse order by the exit clean-up, before anything is freed.
    std::vector<std::function<void()>> shutdownHooks;
};

}  // namespace tw
