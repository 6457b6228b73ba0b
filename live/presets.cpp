#include "live/presets.h"

#include "app/context.h"
#include "live/bilibili.h"
#include "ws/connect.h"

namespace tw {

namespace {

void connectPreset(AppContext& ctx, std::int32_t mode, const Text& endpoint) {
    ctx.liveMode = mode;
    ctx.controls.setText("组合框_ws地址", endpoint);
    connectWs(ctx, ctx.controls.text("组合框_ws地址"), false);
}

}  // namespace

void onDouyuMonitorClicked(AppContext& ctx) { connectPreset(ctx, 3, ctx.live.douyuDanmakuEndpoint); }

void onPinduoduoMonitorClicked(AppContext& ctx) { connectPreset(ctx, 2, ctx.live.pinduoduoLiveEndpoint); }

void installLiveMonitor(AppContext& ctx) {
    live::installLiveRuntime(ctx);
    ctx.liveJoinHook = [](AppContext& c, HP_HttpClient client) { joinBilibiliRoom(c, client); };
    ctx.liveDecodeHook = [](AppContext& c, const Bytes& payload) { decodeBilibiliMessage(c, payload); };
    ctx.controls.onClick("按钮_哔哩哔哩弹屏一键监控", [&ctx] { onBilibiliMonitorClicked(ctx); });
    ctx.controls.onClick("按钮_哔哩哔哩弹屏一键监控1", [&ctx] { onDouyuMonitorClicked(ctx); });
    ctx.controls.onClick("按钮_拼多多直播人气", [&ctx] { onPinduoduoMonitorClicked(ctx); });
}

}  // namespace tw
