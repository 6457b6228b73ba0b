#include "live/presets.h"

#include "live/bilibili.h"
#include "ws/connect.h"

namespace tw {

namespace {

void connectPreset(live::State& state, ws::LiveMode mode, const Text& endpoint) {
    state.ws.liveMode = mode;
    state.ws.controls.setText(ControlModel::kAddressBox, endpoint);
    connectWs(state.ws, state.ws.controls.text(ControlModel::kAddressBox), false);
}

}  // namespace

void onDouyuMonitorClicked(live::State& state) { connectPreset(state, ws::LiveMode::Douyu, state.settings.douyuDanmakuEndpoint); }

void onPinduoduoMonitorClicked(live::State& state) { connectPreset(state, ws::LiveMode::Pinduoduo, state.settings.pinduoduoLiveEndpoint); }

void installLiveMonitor(live::State& state) {
    live::installLiveRuntime(state);
    state.ws.liveJoinHook = [&state](HP_HttpClient client) { joinBilibiliRoom(state, client); };
    state.ws.liveDecodeHook = [&state](const Bytes& payload) { decodeBilibiliMessage(state, payload); };
    state.ws.controls.onClick(ControlModel::kBilibiliButton, [&state] { onBilibiliMonitorClicked(state); });
    state.ws.controls.onClick(ControlModel::kDouyuButton, [&state] { onDouyuMonitorClicked(state); });
    state.ws.controls.onClick(ControlModel::kPinduoduoButton, [&state] { onPinduoduoMonitorClicked(state); });
}

}  // namespace tw
