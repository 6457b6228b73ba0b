// The preset addresses of 组合框_ws地址, in the order the list shows them.
// Hosts are public WebSocket services; the two plain-IPv4 presets point at
// this machine (127.0.0.1), where a local test server is expected.
#pragma once

#include <array>

namespace tw {

inline constexpr std::array<const char*, 8> PRESET_ADDRESSES = {
    "wss://echo.websocket.org",                // echo test service
    "wss://ws.ifelse.io",                      // wss, no port, no path
    "ws://127.0.0.1:8800",                     // IPv4 host, port 8800
    "ws://127.0.0.1:9010/ajaxchattest",        // IPv4 host, port 9010
    "wss://ws.postman-echo.com/Websocket",     // wss, path /Websocket
    "ws://ws.ifelse.io:7272/",                 // port 7272, path /
    "ws://127.0.0.1:6700/",                    // IPv4 host, port 6700
    "wss://ws.postman-echo.com/iosWebSocket",  // wss, path /iosWebSocket
};

}  // namespace tw
