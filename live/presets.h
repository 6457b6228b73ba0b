// The live presets of the tab control: Douyu and Pinduoduo buttons, and the
// installation of the whole live monitor on a context.
//
// Threads: the click handlers run on the window thread; installLiveMonitor
// runs there too, before the first connection.
#pragma once

namespace tw {

namespace live {
struct State;
}

/// Click handler of 按钮_哔哩哔哩弹屏一键监控1 (Douyu): LiveMode::Douyu, the Douyu
/// endpoint into 组合框_ws地址, read back, connectWs synchronous. The room box
/// 编辑框_斗鱼房间ID is not read: nothing of the room is sent.
void onDouyuMonitorClicked(live::State& state);

/// Click handler of 按钮_拼多多直播人气: LiveMode::Pinduoduo, the Pinduoduo endpoint,
/// as above.
void onPinduoduoMonitorClicked(live::State& state);

/// Binds the three preset buttons on state.ws.controls, sets state.ws.liveJoinHook and
/// state.ws.liveDecodeHook, and makes the heartbeat threads' runtime with its
/// shutdown hook.
void installLiveMonitor(live::State& state);

}  // namespace tw
