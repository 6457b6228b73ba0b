// live::State: what the live monitors keep for one program — the session
// they connect and send on, the room token of the last join, the services'
// addresses and the heartbeat threads' runtime.
//
// Thread safety: settings are set before the first connection and only read
// afterwards; liveToken is written by the join on the client's event thread
// and read by nobody else during a connection; runtime is made on the window
// thread before the first connection (installLiveRuntime) and shared with
// every heartbeat thread. observers are set before the first connection and
// only read afterwards.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "core/text.h"
#include "live/endpoints.h"
#include "live/events.h"
#include "live/runtime.h"
#include "ws/session.h"

namespace tw::live {

/// The live services' settings; defaults are the public endpoints.
struct Settings {
    Text bilibiliDanmakuEndpoint = BILIBILI_DANMAKU_ENDPOINT;
    Text bilibiliRoomConfigUrl = BILIBILI_ROOM_CONFIG_URL;
    Text douyuDanmakuEndpoint = DOUYU_DANMAKU_ENDPOINT;
    Text pinduoduoLiveEndpoint = PINDUODUO_LIVE_ENDPOINT;
    std::chrono::milliseconds heartbeatInterval{BILIBILI_HEARTBEAT_INTERVAL_MS};
};

struct State {
    explicit State(ws::Session& ws) : ws(ws) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ws::Session& ws;
    Text liveToken;
    Settings settings;
    std::shared_ptr<LiveRuntime> runtime;
    // Hear what the monitors report (live/events.h), in order.
    std::vector<Observer*> observers;
    template <class Call>
    void tell(Call&& call) {
        for (Observer* o : observers) call(*o);
    }
};

}  // namespace tw::live
