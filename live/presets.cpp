#include "live/presets.h"

#include "live/bilibili.h"
#include "ws/connect.h"

namespace tw {

namespace {

void connectPreset(live::State& state, std::int32_t mode, const Text& endpoint) {
    state.ws.liveMode = mode;
    state.ws.controls.setText("组合框_ws地址", endpoint);
    connectWs(state.ws, state.ws.controls.text("组合框_ws地址"), false);
}

}  // namespace

void onDouyuMonitorClicked(live::State& state) { connectPreset(state, 3, state.settings.douyuDanmakuEndpoint); }

void onPinduoduoMonitorClicked(live::State& state) { connectPreset(state, 2, state.settings.pinduoduoLiveEndpoint); }

void installLiveMonitor(live::State& state) {
    live::installLiveRuntime(state);
    state.ws.liveJoinHook = [&state](HP_HttpClient client) { joinBilibiliRoom(state, client); };
    state.ws.liveDecodeHook = [&state](const Bytes& payload) { decodeBilibiliMessage(state, payload); };
    state.ws.controls.onClick("按钮_哔哩哔哩弹屏一键监控", [&state] { onBilibiliMonitorClicked(state); });
    state.ws.controls.onClick("按钮_哔哩哔哩弹屏一键监控1", [&state] { onDouyuMonitorClicked(state); });
    state.ws.controls.onClick("按钮_拼多多直播人气", [&state] { onPinduoduoMonitorClicked(state); });
}

}  // namespace tw
