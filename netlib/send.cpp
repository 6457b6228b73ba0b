// Sending: the send queue (any thread in, the worker writes), raw sends and
// WebSocket frames. HTTP requests are built in request.cpp.
//
// A send copies the bytes into the queue under m_sendMutex and wakes the
// worker, which writes everything queued in one gather write. During the
// synchronous start of a plain client (events on the caller's thread, no
// worker yet) a send is written at once, so the first request is on the wire
// before start returns.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "netlib/detail/client.h"

using namespace netlib::detail;

// The handler's return value is dropped, so unlike the raise() path in doWrite() a handler here
// cannot close the connection. sendBytes() uses it for direct sends, which run on the caller's
// thread.
void hp_http_client::callOnSendIgnoringResult(const std::string& bytes) {
    if (m_suppressed) return;
    if (auto fn = m_listener->onSend.load(std::memory_order_acquire)) {
        EventScope scope(this);
        fn(m_listener->user.load(std::memory_order_relaxed), this, m_connId.load(),
           reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    }
}

// Returns 1 once the bytes are queued, or written in direct mode, so on the queued path a 1 does
// not mean they have left. A write that fails later shows up as a close from doWrite().
int hp_http_client::sendBytes(std::string bytes) {
    std::unique_lock lk(m_sendMutex);
    if (!m_send.connected) {
        // The lock is released before the error is recorded, so setError() never runs with
        // m_sendMutex held.
        lk.unlock();
        setError(callError(SE_ILLEGAL_STATE), "the client is not connected");
        return 0;
    }
    // This comes after the connection check: an empty send succeeds on a connected client, fails
    // on an unconnected one, and queues nothing and raises no event either way.
    if (bytes.empty()) return 1;
    if (m_send.direct) {
        boost::system::error_code ec;
        // The blocking write runs with m_sendMutex held, so sends from other threads wait and
        // cannot mix their bytes into this one.
        boost::asio::write(*m_link->plain, boost::asio::buffer(bytes), ec);
        // Unlocked before the event, because an onSend handler may send again and would need this
        // same mutex.
        lk.unlock();
        if (ec) {
            setError(make_error_code(Stage::Send, errnoOf(ec)), "send: " + ec.message());
            return 0;
        }
        callOnSendIgnoringResult(bytes);
        return 1;
    }
    // The size is added before the move below, which leaves the string without its bytes.
    m_send.pending += bytes.size();
    ++m_send.pendingSends;
    m_send.queue.push_back(std::move(bytes));
    kickWriter();
    return 1;
}

// Call it with m_sendMutex held. Sends made before the connection is ready stay in the queue until
// a later call finds ready set.
void hp_http_client::kickWriter() {
    if (!m_send.ready || m_send.writing || m_send.queue.empty()) return;
    // Set before the post, so a second send arriving before doWrite() runs does not post another
    // one. Two writes in progress on one stream could interleave their bytes.
    m_send.writing = true;
    boost::asio::post(m_link->io, [this] { doWrite(); });
}

// Runs on the worker and repeats itself through its completion handler until the queue is empty.
// m_send.writing stays true for that whole run, which keeps it to one write at a time.
void hp_http_client::doWrite() {
    Link& link = *m_link;
    if (link.closed) return;
    std::vector<boost::asio::const_buffer> buffers;
    {
        std::lock_guard lk(m_sendMutex);
        link.inFlight.clear();
        link.inFlight.reserve(m_send.queue.size());
        // The strings move into the link because the write refers to their bytes until it
        // completes, while other threads go on filling the queue.
        for (auto& b : m_send.queue) link.inFlight.push_back(std::move(b));
        m_send.queue.clear();
        if (link.inFlight.empty()) {
            m_send.writing = false;
            return;
        }
    }
    buffers.reserve(link.inFlight.size());
    // Pointers are taken only now that inFlight is complete. A short string keeps its bytes inside
    // the object, so growing the vector afterwards would move them.
    for (const auto& b : link.inFlight) buffers.emplace_back(b.data(), b.size());
    auto done = [this, &link](const boost::system::error_code& ec, std::size_t written) {
        if (link.closed) return;
        if (ec) {
            closeFor(make_error_code(Stage::Send, errnoOf(ec)), "send: " + ec.message());
            return;
        }
        if (m_listener->onSend.load(std::memory_order_relaxed)) {
            // One event per send, not per write: three sends gathered into one write raise onSend
            // three times, in queue order.
            for (const auto& b : link.inFlight) {
                if (!raise(m_listener->onSend, reinterpret_cast<const std::uint8_t*>(b.data()),
                           static_cast<int>(b.size()))) {
                    // A refusing handler ends the run here: the rest of the batch raises no event
                    // and nothing further is written from this handler.
                    closeAfterEvent(SO_SEND);
                    return;
                }
            }
        }
        const std::size_t sends = link.inFlight.size();
        link.inFlight.clear();
        bool more;
        {
            std::lock_guard lk(m_sendMutex);
            // Both counters are unsigned; the clamp stops them from wrapping to a huge number if
            // they are already lower than what this batch takes off.
            m_send.pending -= std::min(m_send.pending, written);
            m_send.pendingSends -= std::min(m_send.pendingSends, sends);
            more = !m_send.queue.empty();
            // The empty check and the reset share one lock. Otherwise a send could slip in
            // between, see writing still true, post nothing, and leave its bytes in the queue.
            if (!more) m_send.writing = false;
        }
        m_sendCv.notify_all();
        if (more) {
            doWrite();
        } else if (link.lingering) {
            closeNow();  // what the closing handler left is out
        }
    };
    // Each piece written counts as progress for a waiter, also within a
    // long batch.
    std::uint64_t before;
    {
        std::lock_guard lk(m_sendMutex);
        // The counter's value at the start of this batch; the progress callback adds its own
        // running total to it.
        before = m_send.written;
    }
    // Asio passes the total of this operation so far, not the size of the last piece. After two
    // pieces of 64 KiB n is 128 KiB, so written becomes before + 128 KiB; adding n to written
    // itself would count the first piece twice.
    auto progress = [this, before](const boost::system::error_code& ec, std::size_t n) -> std::size_t {
        if (ec) return 0;
        if (n > 0) {
            {
                std::lock_guard lk(m_sendMutex);
                m_send.written = before + n;
            }
            m_sendCv.notify_all();
        }
        // The most that the next piece may hold. Returning 0, as on an error above, ends the
        // operation.
        return 64 * 1024;
    };
    if (link.tls)
        boost::asio::async_write(*link.tls, buffers, progress, done);
    else
        boost::asio::async_write(*link.plain, buffers, progress, done);
}

// Blocks until no send is pending, the connection ends, or no progress is seen for stallMs. It
// limits the silence, not the total time: with 1000 ms and a piece written every 600 ms it keeps
// waiting.
int hp_http_client::waitSendsWritten(int stallMs, int* unsent) {
    if (unsent) *unsent = 0;
    // Write completions run on the worker, so blocking one of the client's own threads could hold
    // up the very thing being waited for.
    if (ownsCurrentThread()) return 0;
    using clock = std::chrono::steady_clock;
    const auto stall = std::chrono::milliseconds(std::max(stallMs, 0));
    std::unique_lock lk(m_sendMutex);
    std::uint64_t seen = m_send.written;
    auto progressAt = clock::now();
    while (m_send.connected && m_send.pendingSends > 0) {
        // Waking proves nothing by itself, as it may be spurious or come from another batch; the
        // counter and the clock decide below.
        m_sendCv.wait_until(lk, progressAt + stall);
        if (m_send.written != seen) {
            seen = m_send.written;
            progressAt = clock::now();
        } else if (clock::now() >= progressAt + stall) {
            break;
        }
    }
    // While connected, what is left is what is still pending. After a disconnect it is the number
    // of sends dropped, so a connection lost with two sends unwritten gives 2 and the result 0.
    const std::size_t left = m_send.connected ? m_send.pendingSends : m_send.droppedSends;
    if (unsent) *unsent = left > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(left);
    return left == 0 && (m_send.connected || m_send.droppedSends == 0) ? 1 : 0;
}

// ---- C interface --------------------------------------------------------------

extern "C" {

int HP_Client_WaitSendsWritten(HP_Client client, int stallMs, int* unsent) {
    if (unsent) *unsent = 0;
    return client ? client->waitSendsWritten(stallMs, unsent) : 0;
}

int HP_Client_Send(HP_Client client, const uint8_t* data, int length) {
    if (!client) return 0;
    if (length < 0 || (length > 0 && !data)) {
        client->setError(callError(SE_INVALID_PARAM), "bad buffer");
        return 0;
    }
    // Null data is accepted with length 0. The empty string still goes through sendBytes(), so the
    // caller learns whether the client is connected.
    if (length == 0) return client->sendBytes({});
    return client->sendBytes(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)));
}

// length counts from the offset, not from the start of data: offset 4 and length 10 send bytes 4
// to 13.
int HP_Client_SendPart(HP_Client client, const uint8_t* data, int length, int offset) {
    if (!client) return 0;
    if (offset < 0) {
        client->setError(callError(SE_INVALID_PARAM), "negative offset");
        return 0;
    }
    // A null pointer stays null instead of becoming null plus offset, so that HP_Client_Send can
    // still recognise it.
    return HP_Client_Send(client, data ? data + offset : nullptr, length);
}

// Joins the buffers into one send: one queue entry, one onSend event, and no other thread's bytes
// in between. One bad entry rejects the whole array before anything is queued.
int HP_Client_SendPackets(HP_Client client, const HP_TBuffer buffers[], int count) {
    if (!client) return 0;
    if (count < 0 || (count > 0 && !buffers)) {
        client->setError(callError(SE_INVALID_PARAM), "bad buffer array");
        return 0;
    }
    std::string all;
    for (int i = 0; i < count; ++i) {
        if (buffers[i].len > 0 && !buffers[i].buf) {
            client->setError(callError(SE_INVALID_PARAM), "bad buffer in array");
            return 0;
        }
        if (buffers[i].len > 0) all.append(reinterpret_cast<const char*>(buffers[i].buf), buffers[i].len);
    }
    return client->sendBytes(std::move(all));
}

// A bodyLength above length announces a longer payload than this call carries. With 1000 and 400
// the header says 1000 and the caller must supply the other 600 bytes through raw sends, already
// masked if a mask is used.
int HP_HttpClient_SendWSMessage(HP_HttpClient client, int final, uint8_t reserved, uint8_t opcode, const uint8_t mask[4],
                                const uint8_t* data, int length, uint64_t bodyLength) {
    if (!client) return 0;
    if (opcode > 0x0F || length < 0 || (length > 0 && !data) ||
        (bodyLength != 0 && static_cast<std::uint64_t>(length) > bodyLength)) {
        client->setError(callError(SE_INVALID_PARAM), "bad frame arguments");
        return 0;
    }
    std::uint64_t total = bodyLength ? bodyLength : static_cast<std::uint64_t>(length);
    std::string frame;
    // The longest header is 14 bytes: 2 fixed, 8 of extended length and 4 of mask.
    frame.reserve(14 + static_cast<std::size_t>(length));
    // A final text frame (opcode 1, no reserved bits) gives 0x81.
    frame += static_cast<char>((final ? 0x80 : 0) | ((reserved & 0x07) << 4) | (opcode & 0x0F));
    std::uint8_t maskBit = mask ? 0x80 : 0;
    // The shortest length form that fits is chosen. 125 goes into the second byte itself; 300
    // becomes the marker 126 followed by 0x01 0x2C, high byte first; above 65535 the marker is 127
    // with eight bytes.
    if (total < 126) {
        frame += static_cast<char>(maskBit | total);
    } else if (total <= 0xFFFF) {
        frame += static_cast<char>(maskBit | 126);
        frame += static_cast<char>(total >> 8);
        frame += static_cast<char>(total & 0xFF);
    } else {
        frame += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((total >> shift) & 0xFF);
    }
    std::size_t at = frame.size();
    if (mask) frame.append(reinterpret_cast<const char*>(mask), 4);
    if (length > 0) frame.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    if (mask) {
        std::size_t payload = at + 4;
        // Masks the copy in the frame, so the caller's buffer stays as it was. The four mask bytes
        // repeat: payload byte 5 is combined with mask[1].
        for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i)
            frame[payload + i] = static_cast<char>(frame[payload + i] ^ mask[i & 3]);
    }
    return client->sendBytes(std::move(frame));
}

}  // extern "C"
