// What happens on a connection, as the WebSocket client reports it: one
// small struct per event, handed to ws::ConnectionObserver (ws/diagnostics.h).
// The client says what happened and never how it is shown; app/log_lines.h
// turns these into the log pane's lines.
//
// Bytes and texts in an event are valid during the observer's call only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tw::ws {

/// How binary messages are treated: as they are, or as the messages of a
/// live service (live/). Written by the preset buttons; a manual
/// connection keeps the mode of the last preset.
enum class LiveMode : std::uint8_t {
    None,
    Bilibili,   // messages gathered for the live decoder; a successful upgrade joins the room
    Pinduoduo,
    Douyu,
};

/// connectWs stopped before the connection was started: the one error
/// (netlib/error.h), from which its log line comes (tw::startFailureLogText in app/log_lines.h).
struct StartFailed {
    std::error_code error;
};

/// The connection is ready and the upgrade request is about to go out
/// (Sending), or netlib refused to send it (Refused; the connection ends).
struct Handshake {
    enum class Stage : std::uint8_t { Sending, Refused };
    Stage stage;
};

/// netlib's upgrade verdict named another protocol than WebSocket (an
/// upgrade to WebSocket is ConnectionObserver::upgraded).
struct OtherUpgrade {
    int type;  // netlib's En_HP_HttpUpgradeType
};

/// The server's answer to the upgrade request, when it is a WebSocket
/// upgrade: its status and its header lines in order (UTF-8 as sent).
struct UpgradeAnswer {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
};

/// A complete frame from the server, as it came (inflated, when its message
/// arrived compressed).
struct ReceivedFrame {
    /// What the frame's payload belongs to.
    enum class Content : std::uint8_t {
        None,        // control frames, unknown opcodes, a continuation with nothing to continue
        Text,        // a text message
        Binary,      // a binary message, shown by `mode`
        LiveBinary,  // a binary message gathered for the live decoder, which shows it
    };
    std::uint8_t opcode = 0;  // the frame's own (HP_WS_*); 0xFF when netlib could not say
    bool final = true;
    bool compressed = false;   // its message arrived compressed (permessage-deflate)
    Content content = Content::None;
    std::uint32_t fragment = 0;  // frames of its message before this one
    LiveMode mode = LiveMode::None;
    std::string_view payload;    // the frame's payload bytes
    /// Content::Text: the payload as whole UTF-8 characters. A character that
    /// the last fragment's end cut begins it; one that this fragment's end
    /// cuts is left out, for the next fragment.
    std::string_view text;
};

/// A stop asked for with 按钮_停止: whether there was a started client.
struct StopResult {
    bool stopped;
};

}  // namespace tw::ws
