// A listener whose callbacks record every event of a client, for the netlib
// tests: a line per event in order, the frames with their payloads, and the
// thread each event ran on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netlib/hp_netlib.h"
#include "tests/support/support.h"

namespace tw::test {

struct Frame {
    bool final = false;
    std::uint8_t reserved = 0;
    std::uint8_t opcode = 0;
    bool masked = false;
    std::uint64_t length = 0;
    std::string payload;
    bool complete = false;
};

class Recorder {
public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    HP_HttpClientListener listener() const { return m_listener; }
    HP_HttpClient makeClient(bool https = false);
    /// Destroys the client made by makeClient (if still there).
    void destroyClient();
    HP_HttpClient client() const { return m_client.load(); }

    std::vector<std::string> events() const;
    /// Events whose text starts with prefix.
    std::vector<std::string> eventsStartingWith(const std::string& prefix) const;
    std::vector<Frame> frames() const;
    std::string body() const;
    int closeCount() const { return m_closes.load(); }
    /// Operation and error code of the (first) close event.
    std::pair<int, int> closeInfo() const;
    bool waitClosed(std::chrono::milliseconds timeout = 10s) const;
    bool waitForEvent(const std::string& prefix, std::chrono::milliseconds timeout = 10s) const;
    std::size_t completeFrames() const { return m_completeFrames.load(); }
    std::thread::id threadOf(const std::string& prefix) const;

    /// Called inside the events that have a hook; the result is the event's result.
    std::function<En_HP_HandleResult(HP_HttpClient)> onConnect, onHandShake, onUpgrade, onWsComplete, onWsBody,
        onHeadersComplete, onClose;
    std::function<void(HP_HttpClient, const std::string&)> onSendHook;
    /// Whether body payloads are kept (floods only count).
    bool keepPayloads = true;
    std::atomic<std::size_t> bodyBytes{0};
    /// Count of events raised after `sealed` was set.
    std::atomic<bool> sealed{false};
    std::atomic<int> afterSeal{0};

    void add(std::string line);

private:
    friend struct RecorderCallbacks;
    HP_HttpClientListener m_listener = nullptr;
    std::atomic<HP_HttpClient> m_client{nullptr};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<std::thread::id> m_threads;
    std::vector<Frame> m_frames;
    std::string m_body;
    std::atomic<int> m_closes{0};
    std::pair<int, int> m_closeInfo{-1, -1};
    std::atomic<std::size_t> m_completeFrames{0};
};

/// The upgrade request head a test sends: key fixed so answers can be scripted.
extern const char* const kTestKey;
/// Sends a WebSocket upgrade request for path on client with the test key,
/// offering extensions in Sec-WebSocket-Extensions unless it is empty.
bool sendUpgrade(HP_HttpClient client, const std::string& hostPort, const std::string& path = "/",
                 const std::string& extensions = {});

}  // namespace tw::test
