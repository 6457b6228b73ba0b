// ws::Session: the WebSocket client's state, one per program. It holds the
// client wrapper, the message buffer with its lock, the connection state of
// the current client and the hooks that the live monitor installs, and it
// reaches the window through the control model it is given.
//
// Thread safety: the connection state (wsClient ... wsAddress) is written only
// by connectWs on the window thread, with clientMutex held around the
// destroy-and-replace of wsClient; the library's handlers only read it.
// Threads that send on wsClient outside the library's events (heartbeats,
// the send buttons) take clientMutex around the send. messageBuffer is used
// only with messageBufferMutex held. liveMode may be read from any thread.
// observers and observer are set before the first connection.
// message belongs to the thread that delivers the client's events.
// The hooks are set before the first connection and only read afterwards.
// connectionWaits is read and replaced under waitsMutex (see
// connectionWaitsNow()).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/brief_mutex.h"
#include "core/cancel.h"
#include "core/controls.h"
#include "core/text.h"
#include "net/byte_buffer.h"
#include "net/client_wrapper.h"
#include "ws/diagnostics.h"
#include "ws/events.h"
#include "ws/frame_rules.h"
#include "ws/reach.h"

namespace tw::ws {

/// The most bytes of a fragmented binary message that LiveMode::Bilibili gathers
/// for its decoder; a longer message is dropped.
inline constexpr std::size_t MAX_GATHERED_MESSAGE = 64u << 20;

/// What the user asked to change in the upgrade request; empty, the request
/// is the template's. Values are the bytes that go on the wire (a front end
/// gives them as the user typed them, e.g. UTF-8), not converted.
struct HandshakeShape {
    std::vector<std::pair<Text, Text>> headers;  // replace a header of that name in place, else added
    std::optional<Text> origin;                  // the Origin value
    std::optional<Text> userAgent;               // the User-Agent value
    std::vector<Text> protocols;                 // offered as Sec-WebSocket-Protocol
    bool noCompression = false;                  // no Sec-WebSocket-Extensions line
};

struct Session {
    explicit Session(ControlModel& controls) : controls(controls) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ControlModel& controls;
    HttpClientWrapper clientWrapper;
    ByteBuffer messageBuffer;
    // Taken per frame; the spin lock pays 1.12x on 2,000,000 text messages
    // against std::mutex (core/brief_mutex.h).
    BriefMutex messageBufferMutex;

    // Connection state.
    HP_HttpClient wsClient = nullptr;
    bool wsSecure = false;
    Text wsHost;
    std::int32_t wsPort = 0;
    Text wsPath;
    Text wsUserInfo;  // the address's user info as typed; empty: none
    Text wsAddress;   // the address text the current client was made from
    std::mutex clientMutex;

    // Ends the waits that the current client's event handlers make on other
    // peers (the room-configuration request of the live join): cancelled by
    // stopWs, by connectWs before it destroys the client and by the exit
    // clean-up, so that none of them waits for such a peer. connectWs puts a
    // fresh one in place for each new client once the previous one is gone.
    std::shared_ptr<CancelSignal> connectionWaits = std::make_shared<CancelSignal>();
    std::mutex waitsMutex;
    /// The current signal, for a handler to wait with.
    std::shared_ptr<CancelSignal> connectionWaitsNow() {
        std::lock_guard lock(waitsMutex);
        return connectionWaits;
    }
    void cancelConnectionWaits() { connectionWaitsNow()->cancel(); }
    void renewConnectionWaits() {
        auto fresh = std::make_shared<CancelSignal>();
        std::lock_guard lock(waitsMutex);
        connectionWaits = std::move(fresh);
    }

    // Written by the preset buttons. Binary messages are shown by it, and
    // in LiveMode::Bilibili they go to the live decoder and a successful
    // upgrade goes on to the room join.
    std::atomic<LiveMode> liveMode{LiveMode::None};

    // Installed by the live monitor: the join that follows a successful
    // upgrade in LiveMode::Bilibili (on the client that upgraded), and the
    // decoder of that mode's binary messages.
    std::function<void(HP_HttpClient client)> liveJoinHook;
    std::function<void(const Bytes& payload)> liveDecodeHook;
    // Installed by a front end: told the address of every connection that
    // upgrades, on the library's thread, after the observers' upgraded().
    std::function<void(const Text& address)> upgradedHook;

    // The current connection has upgraded: set by the upgrade handler,
    // cleared by connectWs. Only an upgraded connection gets a close frame.
    std::atomic<bool> upgraded{false};
    // The close frame this client sent on the current connection, if any;
    // the receive path reads it when the server's close frame comes.
    enum class CloseSent : std::uint8_t {
        None,       // none: a close frame from the server gets its answer
        ByStop,     // a stop's: the server's close frame answers it, the stop ends the connection
        ByCommand,  // a close command's: the server's close frame answers it
        Answer,     // the answer to the server's close frame
    };
    std::atomic<CloseSent> closeSent{CloseSent::None};

    // Hear what happens on the connections (ws/diagnostics.h), set before
    // the first connection: every one of `observers` in order (the log
    // pane's formatter is one), then the front end's `observer`. The causes
    // of failures (connectFailed, tlsFailed, tlsUnverified, proxyFailed,
    // notUpgraded) go to `observer` alone.
    std::vector<ConnectionObserver*> observers;
    ConnectionObserver* observer = nullptr;
    /// Calls call(o) for every observer, in that order.
    template <class Call>
    void tell(Call&& call) {
        for (ConnectionObserver* o : observers) call(*o);
        if (observer) call(*observer);
    }
    // Set by a front end before the first connection: shapes the upgrade
    // request.
    HandshakeShape handshake;
    // How connections reach their server (TLS trust and identity, proxy);
    // set by a front end before the first connection.
    ReachOptions reach;
    // The proxy the current connection goes through, host:port ("" none).
    // Written by connectWs before the start, read by the diagnostics hooks.
    std::string proxyInUse;
    // Set by a front end before the first connection: fail a connection
    // whose server breaks the protocol (a close frame with the code RFC
    // 6455 gives, then the server's close waited for), and send every
    // text and binary message back as it came.
    bool strict = false;
    bool echo = false;
    // The current connect's failure has been told to the observer.
    std::atomic<bool> failureReported{false};

    /// The message whose frames are arriving, for messages sent in
    /// fragments. Used only on the thread that delivers the current client's
    /// events; started afresh by the connect event of each connection.
    struct Message {
        enum class Kind : std::uint8_t {
            None,        // no unfinished message
            Text,        // a text message: each fragment is logged as it comes
            Binary,      // a binary message outside LiveMode::Bilibili: likewise
            LiveBinary,  // a binary message of LiveMode::Bilibili: gathered for the decoder
            Dropped,     // a LiveBinary message past MAX_GATHERED_MESSAGE
        };
        Kind kind = Kind::None;
        std::uint32_t frames = 0;  // frames of the message so far
        std::string utf8Tail;      // an unfinished UTF-8 character ending the last text fragment
        Bytes liveMessage;         // LiveBinary: the fragments so far
        void reset(Kind next) {
            kind = next;
            frames = 0;
            utf8Tail.clear();
            liveMessage.clear();
        }
    };
    Message message;

    /// The current connection's frames against the protocol's rules, and
    /// what follows from them. Used only on the thread that delivers the
    /// current client's events; started afresh by the connect event.
    struct Protocol {
        FrameRules rules;
        bool started = false;  // rules.start has run for this connection
        // A strict session that found a violation sent its close: the frame
        // that broke the rule is still shown, every later one but the
        // server's close is dropped.
        enum class Failing : std::uint8_t { No, ThisFrame, Yes };
        Failing failing = Failing::No;
        Bytes echoMessage;     // the data message gathered for echo
        std::optional<Violation> textViolation;  // found while the frame's text was decoded
        bool echoDropped = false;  // it passed MAX_MESSAGE: not sent back
    };
    Protocol protocol;
};

}  // namespace tw::ws
