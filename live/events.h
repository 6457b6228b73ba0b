// What the live monitors report: the Bilibili decoder's comments and the
// sends of its join and heartbeats, told to live::Observer; and what the
// Douyu and Pinduoduo decoders find in a binary message. The monitors say
// what happened and never how it is shown; app/log_lines.h turns these into
// the log pane's lines.
//
// Threads: comment() and joinRefused() come on the client's worker thread,
// heartbeatRefused() on a heartbeat thread. An observer must take that and
// must not send on the client.
#pragma once

#include <string_view>

#include "core/text.h"

namespace tw::live {

/// A live comment (Bilibili DANMU_MSG): who sent it and what it says, as
/// the service's JSON holds them (texts).
struct Comment {
    Text sender;
    Text text;
};

/// Every member has an empty default.
class Observer {
public:
    virtual ~Observer() = default;
    virtual void comment(const Comment&) {}
    /// netlib refused the room's join packet.
    virtual void joinRefused() {}
    /// A heartbeat could not be sent (no client, or netlib refused it).
    virtual void heartbeatRefused() {}
};

/// A Douyu binary message: its text after the 12-byte header, UTF-8 with
/// zero bytes among it (empty for a message of 12 bytes or fewer).
struct DouyuMessage {
    std::string_view text;
};
DouyuMessage decodeDouyu(std::string_view payload);

/// A Pinduoduo binary message (the room's popularity): UTF-8 text, zero
/// bytes among it, the whole message.
struct PinduoduoMessage {
    std::string_view text;
};
PinduoduoMessage decodePinduoduo(std::string_view payload);

}  // namespace tw::live
