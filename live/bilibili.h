// The Bilibili live-comment monitor: the preset button, the room join sent
// after the upgrade, the heartbeat threads, and the decoding of the service's
// binary messages into comment lines.
//
// Threads:
// - onBilibiliMonitorClicked runs on the window thread (it connects
//   synchronously, like 按钮_连接).
// - joinBilibiliRoom and decodeBilibiliMessage run on the library's event
//   thread of the client, from the upgrade and message-complete handlers. The
//   join sends on the client the upgrade event names and takes no lock
//   (connectWs may hold state.ws.clientMutex while it waits for that very event).
// - Every successful join reply starts one heartbeat thread. Heartbeat threads
//   are never stopped during the run; each sends on whatever state.ws.wsClient is
//   current, with state.ws.clientMutex held around reading it and sending, so a
//   reconnect never destroys the client under a send. They share a
//   LiveRuntime with the program (state.runtime); the exit clean-up tells
//   them to end (shutDownLiveRuntime) and waits until none is using the
//   state, so they neither keep the process alive nor touch a freed state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "live/state.h"
#include "netlib/hp_netlib.h"

namespace tw {

namespace live {

/// The heartbeat packet: length 31, header 16, version 1, operation 2,
/// sequence 1, body "[object Object]".
inline constexpr const char* BILIBILI_HEARTBEAT_PACKET =
    "0000001f0010000100000002000000015b6f626a656374204f626a6563745d";
/// Sent as clientver in the join.
inline constexpr const char* CLIENT_VERSION_TEXT = "1.13.1";
/// The join header after its 8 hex digits of length: header 16, version 1,
/// operation 7, sequence 1.
inline constexpr const char* JOIN_HEADER_TAIL = "001000010000000700000001";
/// The runtime of state, made on first call. Call it on the window thread
/// before the first connection; installLiveMonitor does.
std::shared_ptr<LiveRuntime> installLiveRuntime(State& state);
/// Tells the heartbeat threads to end and waits (up to two seconds) until
/// none is using the state; the exit clean-up calls it before the client
/// goes.
void shutDownLiveRuntime(State& state);

}  // namespace live

/// Click handler of 按钮_哔哩哔哩弹屏一键监控: LiveMode::Bilibili, the danmaku endpoint
/// into 组合框_ws地址, read back, connectWs synchronous.
void onBilibiliMonitorClicked(live::State& state);

/// After a successful upgrade in LiveMode::Bilibili: fetches the room configuration for
/// 编辑框_房间ID, takes its token into state.liveToken, adds the join members,
/// and sends the join packet as one masked binary frame on `client`.
/// The observers hear joinRefused() when the library refuses.
void joinBilibiliRoom(live::State& state, HP_HttpClient client);

/// The join packet for a join body: 16-byte header (length, 16, 1, 7, 1),
/// then the body's bytes as they are.
Bytes buildJoinPacket(const Text& body);

/// A binary message of LiveMode::Bilibili: every packet in it, compressed batches
/// unpacked, goes through decodeBilibiliPacket.
void decodeBilibiliMessage(live::State& state, const Bytes& payload);

/// One uncompressed packet: a join reply (bytes 10-11 0x00 0x08) whose code
/// is 0 starts a heartbeat thread; a cmd containing DANMU_MSG is a comment
/// (observers: comment()) by info[2][1] saying info[1].
void decodeBilibiliPacket(live::State& state, const std::uint8_t* packet, std::size_t size);

/// Starts one more heartbeat thread on state's runtime; false when there is no
/// runtime, the limit is reached or no thread could be made.
bool startBilibiliHeartbeat(live::State& state);

/// Heartbeat thread routine: the heartbeat packet at once, then every
/// state.settings.heartbeatInterval, on the current state.ws.wsClient; the
/// observers hear heartbeatRefused() when there is no client or the library
/// refuses. Returns only when the runtime shuts down.
void bilibiliHeartbeat(live::State& state, std::shared_ptr<live::LiveRuntime> runtime);

/// Starts a detached thread running routine; its id goes to *threadId when
/// given. Nobody waits for the thread. False when no thread could be made.
bool startThread(std::function<void()> routine, std::thread::id* threadId = nullptr);

/// Waits amount in unit (0 ms, 1 s, 2 min, 3 h; any other unit is the factor
/// in ms itself), or until the runtime shuts down. True when the whole time
/// passed. A negative or zero time returns at once.
bool pumpingDelay(live::LiveRuntime& runtime, std::int64_t amount, std::int64_t unit);

}  // namespace tw
