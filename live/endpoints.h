// The live services' addresses. The hosts are the real public services; the
// program's context holds a copy (LiveSettings) that tests and the terminal
// front end's --set replace.
#pragma once

#include <cstddef>

namespace tw::live {

// ws://, port 2244, path /sub
inline constexpr const char* BILIBILI_DANMAKU_ENDPOINT = "ws://broadcastlv.chat.bilibili.com:2244/sub";
// https://, /room/v1/Danmu/getConf?room_id= ... &platform=pc&player=web
inline constexpr const char* BILIBILI_ROOM_CONFIG_URL = "https://api.live.bilibili.com/room/v1/Danmu/getConf?room_id=";
// wss://, port 8504, path /
inline constexpr const char* DOUYU_DANMAKU_ENDPOINT = "wss://danmuproxy.douyu.com:8504/";
// wss://, default port, path /
inline constexpr const char* PINDUODUO_LIVE_ENDPOINT = "wss://m-ws.pinduoduo.com/";

inline constexpr int BILIBILI_HEARTBEAT_INTERVAL_MS = 60000;

// The room-configuration request as a whole (connect, send and the answer's
// last byte) ends after the 15 s that the web request gives each phase.
inline constexpr int ROOM_CONFIG_DEADLINE_MS = 15000;
// The real configuration answer is about 2 KB; a longer one than this fails
// the request, and no more of it is held.
inline constexpr std::size_t ROOM_CONFIG_MAX_BYTES = 1u << 20;

}  // namespace tw::live
