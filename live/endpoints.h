// The live services' addresses. The hosts are the real public services; the
// program's context holds a copy (LiveSettings) that tests and the terminal
// front end's --set replace.
#pragma once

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

}  // namespace tw::live
