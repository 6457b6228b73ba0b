#include "live/bilibili.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "core/hex.h"
#include "core/text.h"
#include "http/web_request.h"
#include "json/json_object.h"
#include "live/packets.h"
#include "ws/connect.h"
#include "ws/send.h"

namespace tw {

namespace live {

std::shared_ptr<LiveRuntime> installLiveRuntime(State& state) {
    if (!state.runtime) state.runtime = std::make_shared<LiveRuntime>();
    return state.runtime;
}

void shutDownLiveRuntime(State& state) {
    // A send in progress is short (netlib queues it); two seconds is ample.
    if (state.runtime) state.runtime->shutdown(std::chrono::seconds(2));
}

}  // namespace live

void onBilibiliMonitorClicked(live::State& state) {
    state.ws.liveMode = ws::LiveMode::Bilibili;
    state.ws.controls.setText(ControlModel::kAddressBox, state.settings.bilibiliDanmakuEndpoint);
    connectWs(state.ws, state.ws.controls.text(ControlModel::kAddressBox), false);
}

Bytes buildJoinPacket(const Text& body) {
    char length[16];
    std::snprintf(length, sizeof length, "%08zx", live::PACKET_HEADER_LENGTH + body.size());
    Bytes packet = hexToBytes(Text(length) + live::JOIN_HEADER_TAIL);
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

void joinBilibiliRoom(live::State& state, HP_HttpClient client) {
    Text room = state.ws.controls.text(ControlModel::kRoomIdBox);
    // A request object of the join's own: the request has an end as a whole,
    // a bounded answer, and stops at once when the connection is stopped or
    // replaced or the program ends.
    const std::shared_ptr<CancelSignal> waits = state.ws.connectionWaitsNow();
    RequestObject request;
    request.setDeadline(live::ROOM_CONFIG_DEADLINE_MS);
    request.setBodyLimit(live::ROOM_CONFIG_MAX_BYTES);
    request.setCancelSignal(waits.get());
    WebRequestArgs args;
    args.url = state.settings.bilibiliRoomConfigUrl + room + "&platform=pc&player=web";
    args.requestObject = &request;
    JsonObject json;
    {
        Bytes answer = webRequest(args);
        const auto end = std::find(answer.begin(), answer.end(), std::uint8_t{0});  // up to the first zero byte
        const Text answerText(answer.begin(), end);
        Bytes().swap(answer);
        json.parse(answerText);
    }
    state.liveToken = json.getText("data.token", false);
    json.set("uid", "0", true);
    json.set("roomid", room, true);
    json.set("protover", "2", true);
    json.set("platform", "web", false);
    json.set("clientver", live::CLIENT_VERSION_TEXT, false);
    json.set("type", "2", true);
    json.set("key", state.liveToken, false);

    Bytes packet = buildJoinPacket(json.toText());
    if (!state.ws.clientWrapper.sendWsMessage(client, true, 0, HP_WS_BINARY, frameMaskKeyBytes(), packet, 0))
        state.tell([](live::Observer& o) { o.joinRefused(); });
}

void decodeBilibiliMessage(live::State& state, const Bytes& payload) {
    live::forEachPacket(payload,
                        [&state](const std::uint8_t* packet, std::size_t size) { decodeBilibiliPacket(state, packet, size); });
}

void decodeBilibiliPacket(live::State& state, const std::uint8_t* packet, std::size_t size) {
    Text body;
    if (size > live::PACKET_HEADER_LENGTH)
        body = utf8ToText(std::string_view(reinterpret_cast<const char*>(packet) + live::PACKET_HEADER_LENGTH,
                                           size - live::PACKET_HEADER_LENGTH));
    JsonObject json;
    json.parse(body);

    // Join reply: operation bytes 10 and 11 are 00 08; bytes 8 and 9 are not looked at.
    if (size >= 12 && packet[10] == 0x00 && packet[11] == 0x08) {
        if (json.getObject("code").toText() == "0") startBilibiliHeartbeat(state);
    }
    // Every packet, the join reply included, may be a comment.
    if (containsText(json.getText("cmd", false), "DANMU_MSG")) {
        const live::Comment comment{json.getText("info[2][1]", false), json.getText("info[1]", false)};
        state.tell([&](live::Observer& o) { o.comment(comment); });
    }
}

bool startBilibiliHeartbeat(live::State& state) {
    auto runtime = state.runtime;
    if (!runtime || !runtime->claimThread()) return false;
    if (startThread([&state, runtime] { bilibiliHeartbeat(state, runtime); })) return true;
    runtime->threadEnded();
    return false;
}

void bilibiliHeartbeat(live::State& state, std::shared_ptr<live::LiveRuntime> runtime) {
    static const Bytes kHeartbeat = hexToBytes(live::BILIBILI_HEARTBEAT_PACKET);
    for (;;) {
        // The context is touched only between enter() and leave(): once the
        // shutdown has begun it may be gone.
        if (!runtime->enter()) break;
        bool sent;
        {
            std::lock_guard lock(state.ws.clientMutex);
            sent = state.ws.wsClient != nullptr &&
                   state.ws.clientWrapper.sendWsMessage(state.ws.wsClient, true, 0, HP_WS_BINARY, frameMaskKeyBytes(),
                                                   kHeartbeat, 0);
        }
        if (!sent) state.tell([](live::Observer& o) { o.heartbeatRefused(); });
        std::chrono::milliseconds interval = state.settings.heartbeatInterval;
        runtime->leave();
        if (!pumpingDelay(*runtime, interval.count(), 0)) break;
    }
    runtime->threadEnded();
}

bool startThread(std::function<void()> routine, std::thread::id* threadId) {
    try {
        std::thread thread(std::move(routine));
        if (threadId) *threadId = thread.get_id();
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool pumpingDelay(live::LiveRuntime& runtime, std::int64_t amount, std::int64_t unit) {
    std::int64_t factor = unit == 0 ? 1 : unit == 1 ? 1000 : unit == 2 ? 60000 : unit == 3 ? 3600000 : unit;
    // Kept well inside what the clocks can add without overflow.
    constexpr std::int64_t kLongest = 10LL * 365 * 24 * 3600 * 1000;
    std::int64_t ms;
    if (amount <= 0 || factor <= 0) return !runtime.stopping();
    if (__builtin_mul_overflow(amount, factor, &ms) || ms > kLongest) ms = kLongest;
    return runtime.wait(std::chrono::milliseconds(ms));
}

}  // namespace tw
