// tidewell-cli's keepalive (--ping-interval, --ping-timeout): while a
// connection is open, a ping every interval, each with a payload of its own
// ("tidewell-keepalive-N") so that its pong is known by that payload alone;
// pongs with other payloads (the server's unsolicited ones, the answers to
// the user's own ping commands) are left alone. Each pong's round trip goes
// to standard error, as does a ping whose pong has not come by the next
// ping; past the timeout the connection is closed cleanly and counts as
// lost.
//
// Thread safety: the observer calls come from the connecting thread and the
// client's worker (they take only this object's mutex); the pings and the
// timeout's close are made on this object's own thread, which takes
// session.clientMutex and then this object's mutex, never the other way
// round. start() and stop() belong to the thread that runs the program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ws/diagnostics.h"

namespace tw::ws {
struct Session;
}

namespace tw::cli {

class Keepalive : public ws::ConnectionObserver {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        Clock::duration interval;
        std::optional<Clock::duration> timeout;  // none: pings are only reported
    };

    /// `print` writes one line on standard error (UTF-8, no line end);
    /// `timedOut` is called just before the timeout's close.
    Keepalive(ws::Session& session, Settings settings, std::function<void(const std::string&)> print,
              std::function<void()> timedOut);
    ~Keepalive() override;
    Keepalive(const Keepalive&) = delete;
    Keepalive& operator=(const Keepalive&) = delete;

    /// Starts the pinging thread; connections that upgrade from now on are kept alive.
    void start();
    /// Ends the thread; no ping, report or close comes after it returns.
    void stop();

    /// The payload of keepalive ping number `n`.
    static std::string pingPayload(std::uint64_t n);
    /// Seconds as the messages show them ("0.2", "5").
    static std::string seconds(Clock::duration d);

    void connecting() override;
    void upgraded(const std::string& protocol) override;
    void closed(En_HP_SocketOperation operation, int errorCode) override;
    void pongReceived(const std::uint8_t* data, std::size_t size) override;

private:
    struct Ping {
        Clock::time_point sent;
        bool reported = false;  // its "no pong" line was printed
    };
    void run();
    // The next moment the thread must act for connection `connection`.
    Clock::time_point nextWake() const;
    bool sendPing(std::uint64_t connection);
    void closeForTimeout(std::uint64_t connection);

    ws::Session& m_session;
    const Settings m_settings;
    const std::function<void(const std::string&)> m_print;
    const std::function<void()> m_timedOut;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_open = false;
    std::uint64_t m_connection = 0;   // counts upgrades; a ping belongs to one
    Clock::time_point m_nextPing;
    std::uint64_t m_pingNumber = 0;   // the last ping's number (across connections)
    std::map<std::uint64_t, Ping> m_unanswered;  // by number, of the open connection
    std::thread m_thread;
};

}  // namespace tw::cli
