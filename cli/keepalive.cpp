#include "cli/keepalive.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "ws/connect.h"
#include "ws/send.h"
#include "ws/session.h"

namespace tw::cli {

namespace {

constexpr std::string_view kPayloadPrefix = "tidewell-keepalive-";
// Unanswered pings remembered at most (a server that never answers would
// otherwise grow the table for as long as the run lasts).
constexpr std::size_t kRemembered = 64;
// The close code when the keepalive gives up: the connection is unusable.
constexpr std::uint16_t kTimeoutCloseCode = 1011;

std::string milliseconds(Keepalive::Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double, std::milli>(d).count());
    return text;
}

}  // namespace

Keepalive::Keepalive(ws::Session& session, Settings settings, std::function<void(const std::string&)> print,
                     std::function<void()> timedOut)
    : m_session(session), m_settings(settings), m_print(std::move(print)), m_timedOut(std::move(timedOut)) {}

Keepalive::~Keepalive() { stop(); }

std::string Keepalive::pingPayload(std::uint64_t n) { return std::string(kPayloadPrefix) + std::to_string(n); }

std::string Keepalive::seconds(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::chrono::duration<double>(d).count());
    return text;
}

void Keepalive::start() {
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable()) return;
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

void Keepalive::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void Keepalive::connecting() {
    std::lock_guard lock(m_mutex);
    m_open = false;
    m_unanswered.clear();
    m_changed.notify_all();
}

void Keepalive::upgraded(const std::string&) {
    std::lock_guard lock(m_mutex);
    m_open = true;
    ++m_connection;
    m_unanswered.clear();
    m_nextPing = Clock::now() + m_settings.interval;
    m_changed.notify_all();
}

void Keepalive::closed(En_HP_SocketOperation, int) {
    std::lock_guard lock(m_mutex);
    m_open = false;
    m_unanswered.clear();
    m_changed.notify_all();
}

void Keepalive::pongReceived(const std::uint8_t* data, std::size_t size) {
    const Clock::time_point now = Clock::now();
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    if (!payload.starts_with(kPayloadPrefix)) return;
    const std::string_view digits = payload.substr(kPayloadPrefix.size());
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string_view::npos) return;
    std::uint64_t n = 0;
    for (char c : digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    Clock::duration roundTrip;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        const auto it = m_unanswered.find(n);
        if (it == m_unanswered.end()) return;  // not ours, or of an earlier connection
        roundTrip = now - it->second.sent;
        m_unanswered.erase(it);
    }
    m_print("pong after " + milliseconds(roundTrip) + " ms");
}

Keepalive::Clock::time_point Keepalive::nextWake() const {
    Clock::time_point wake = m_nextPing;
    if (m_settings.timeout && !m_unanswered.empty()) wake = std::min(wake, m_unanswered.begin()->second.sent + *m_settings.timeout);
    return wake;
}

void Keepalive::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!m_open) {
            m_changed.wait(lock, [this] { return m_stopping || m_open; });
            continue;
        }
        const std::uint64_t connection = m_connection;
        const auto changed = [this, connection] { return m_stopping || !m_open || m_connection != connection; };
        if (m_changed.wait_until(lock, nextWake(), changed)) continue;
        const Clock::time_point now = Clock::now();
        if (m_settings.timeout && !m_unanswered.empty() && now - m_unanswered.begin()->second.sent >= *m_settings.timeout) {
            lock.unlock();
            closeForTimeout(connection);
            lock.lock();
            // The close event says so too; until it comes, nothing more for this connection.
            if (m_connection == connection) m_open = false;
            continue;
        }
        if (now < m_nextPing) continue;
        // Every ping still unanswered at this tick went out an interval ago or more.
        std::vector<std::string> late;
        for (auto& [number, ping] : m_unanswered) {
            if (ping.reported) continue;
            ping.reported = true;
            late.push_back("no pong within " + seconds(m_settings.interval) + " s");
        }
        m_nextPing += m_settings.interval;
        if (m_nextPing <= now) m_nextPing = now + m_settings.interval;  // the thread was held up: no burst
        lock.unlock();
        for (const auto& line : late) m_print(line);
        sendPing(connection);
        lock.lock();
    }
}

bool Keepalive::sendPing(std::uint64_t connection) {
    std::lock_guard clientLock(m_session.clientMutex);
    std::uint64_t number;
    std::string payload;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || !m_open || m_connection != connection) return false;
        number = ++m_pingNumber;
        payload = pingPayload(number);
        // Timed from before the send: the pong may come before it returns.
        m_unanswered[number] = Ping{Clock::now()};
        while (m_unanswered.size() > kRemembered) m_unanswered.erase(m_unanswered.begin());
    }
    // The ping command's frame: final, masked with FRAME_MASK_KEY. A refusal
    // says nothing: the connection is going, and its close event will tell.
    const bool sent = sendWsFrame(m_session.clientWrapper, m_session.wsClient, HP_WS_PING,
                                  Bytes(payload.begin(), payload.end()));
    if (!sent) {
        std::lock_guard lock(m_mutex);
        m_unanswered.erase(number);
    }
    return sent;
}

void Keepalive::closeForTimeout(std::uint64_t connection) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || !m_open || m_connection != connection) return;
    }
    m_print("no pong within " + seconds(*m_settings.timeout) + " s: closing the connection");
    std::lock_guard clientLock(m_session.clientMutex);
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || !m_open || m_connection != connection) return;
    }
    if (m_timedOut) m_timedOut();
    closeWsCleanly(m_session, closeFramePayload(kTimeoutCloseCode), false);
}

}  // namespace tw::cli
