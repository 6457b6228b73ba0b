// Sending: the send queue (any thread in, the worker writes), raw sends,
// HTTP requests, chunks, local files and WebSocket frames.
//
// A send copies the bytes into the queue under m_sendMutex and wakes the
// worker, which writes everything queued in one gather write. During the
// synchronous start of a plain client (events on the caller's thread, no
// worker yet) a send is written at once, so the first request is on the wire
// before start returns.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "netlib/detail/core.h"

using namespace netlib::detail;

void hp_http_client::callOnSendIgnoringResult(const std::string& bytes) {
    if (m_suppressed) return;
    if (auto fn = m_listener->onSend.load(std::memory_order_acquire)) {
        EventScope scope(this);
        fn(m_listener->user.load(std::memory_order_relaxed), this, m_connId.load(),
           reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    }
}

int hp_http_client::sendBytes(std::string bytes) {
    std::unique_lock lk(m_sendMutex);
    if (!m_connected) {
        lk.unlock();
        setError(SE_ILLEGAL_STATE, "the client is not connected");
        return 0;
    }
    if (bytes.empty()) return 1;
    if (m_direct) {
        boost::system::error_code ec;
        boost::asio::write(*m_plain, boost::asio::buffer(bytes), ec);
        lk.unlock();
        if (ec) {
            setError(SE_NETWORK, "send: " + ec.message());
            return 0;
        }
        callOnSendIgnoringResult(bytes);
        return 1;
    }
    m_pending += bytes.size();
    m_queue.push_back(std::move(bytes));
    kickWriter();
    return 1;
}

void hp_http_client::kickWriter() {
    if (!m_ready || m_writing || m_queue.empty() || !m_io) return;
    m_writing = true;
    boost::asio::post(*m_io, [this] { doWrite(); });
}

void hp_http_client::doWrite() {
    if (m_closed) return;
    std::vector<boost::asio::const_buffer> buffers;
    {
        std::lock_guard lk(m_sendMutex);
        m_inFlight.clear();
        m_inFlight.reserve(m_queue.size());
        for (auto& b : m_queue) m_inFlight.push_back(std::move(b));
        m_queue.clear();
        if (m_inFlight.empty()) {
            m_writing = false;
            return;
        }
    }
    buffers.reserve(m_inFlight.size());
    for (const auto& b : m_inFlight) buffers.emplace_back(b.data(), b.size());
    auto done = [this](const boost::system::error_code& ec, std::size_t written) {
        if (m_closed) return;
        if (ec) {
            closeFor(SO_SEND, errnoOf(ec), SE_NETWORK, "send: " + ec.message());
            return;
        }
        if (m_listener->onSend.load(std::memory_order_relaxed)) {
            for (const auto& b : m_inFlight) {
                if (!raise(m_listener->onSend, reinterpret_cast<const std::uint8_t*>(b.data()),
                           static_cast<int>(b.size()))) {
                    closeAfterEvent(SO_SEND);
                    return;
                }
            }
        }
        m_inFlight.clear();
        {
            std::lock_guard lk(m_sendMutex);
            m_pending -= std::min(m_pending, written);
            if (m_queue.empty()) {
                m_writing = false;
                return;
            }
        }
        doWrite();
    };
    if (m_tls)
        boost::asio::async_write(*m_tls, buffers, done);
    else
        boost::asio::async_write(*m_plain, buffers, done);
}

int hp_http_client::sendRequest(const char* method, const char* path, const HP_THeader* headers, int count,
                                const std::uint8_t* body, int bodyLength) {
    if (!method || !*method || count < 0 || (count > 0 && !headers) || bodyLength < 0 || (bodyLength > 0 && !body)) {
        setError(SE_INVALID_PARAM, "bad request arguments");
        return 0;
    }
    std::string target = path && *path ? path : "/";
    int version = m_localVersion.load();
    std::string req;
    req.reserve(256 + static_cast<std::size_t>(bodyLength));
    req += method;
    req += ' ';
    req += target;
    req += " HTTP/";
    req += std::to_string(version >> 8);
    req += '.';
    req += std::to_string(version & 0xFF);
    req += "\r\n";
    bool hasHost = false, hasLength = false;
    std::string key;
    for (int i = 0; i < count; ++i) {
        const char* name = headers[i].name ? headers[i].name : "";
        const char* value = headers[i].value ? headers[i].value : "";
        if (!*name) continue;
        if (iequals(name, "Host")) hasHost = true;
        if (iequals(name, "Content-Length")) hasLength = true;
        if (iequals(name, "Sec-WebSocket-Key")) key = value;
        req += name;
        req += ": ";
        req += value;
        req += "\r\n";
    }
    if (!hasHost) {
        std::string host;
        std::uint16_t port;
        {
            std::lock_guard lk(m_stateMutex);
            host = m_remoteHost;
            port = m_remotePort;
        }
        if (host.find(':') != std::string::npos) host = "[" + host + "]";
        req += "Host: " + host;
        if (port != (m_https ? 443 : 80)) req += ":" + std::to_string(port);
        req += "\r\n";
    }
    if (bodyLength > 0 && !hasLength) req += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    req += "\r\n";
    if (bodyLength > 0) req.append(reinterpret_cast<const char*>(body), static_cast<std::size_t>(bodyLength));
    {
        // Recorded before the bytes go out, so the answer always finds them.
        std::lock_guard lk(m_sendMutex);
        if (!m_connected) {
            // sendBytes reports the refusal
        } else {
            m_requestMethods.emplace_back(method);
            if (!key.empty() || iequals(method, "GET")) m_wsKey = key;
        }
    }
    return sendBytes(std::move(req));
}

// ---- C interface --------------------------------------------------------------

extern "C" {

int HP_Client_Send(HP_Client client, const uint8_t* data, int length) {
    if (!client) return 0;
    if (length < 0 || (length > 0 && !data)) {
        client->setError(SE_INVALID_PARAM, "bad buffer");
        return 0;
    }
    if (length == 0) return client->sendBytes({});
    return client->sendBytes(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)));
}

int HP_Client_SendPart(HP_Client client, const uint8_t* data, int length, int offset) {
    if (!client) return 0;
    if (offset < 0) {
        client->setError(SE_INVALID_PARAM, "negative offset");
        return 0;
    }
    return HP_Client_Send(client, data ? data + offset : nullptr, length);
}

int HP_Client_SendPackets(HP_Client client, const HP_TBuffer buffers[], int count) {
    if (!client) return 0;
    if (count < 0 || (count > 0 && !buffers)) {
        client->setError(SE_INVALID_PARAM, "bad buffer array");
        return 0;
    }
    std::string all;
    for (int i = 0; i < count; ++i) {
        if (buffers[i].len > 0 && !buffers[i].buf) {
            client->setError(SE_INVALID_PARAM, "bad buffer in array");
            return 0;
        }
        if (buffers[i].len > 0) all.append(reinterpret_cast<const char*>(buffers[i].buf), buffers[i].len);
    }
    return client->sendBytes(std::move(all));
}

int HP_HttpClient_SendRequest(HP_HttpClient client, const char* method, const char* path, const HP_THeader headers[],
                              int headerCount, const uint8_t* body, int bodyLength) {
    return client ? client->sendRequest(method, path, headers, headerCount, body, bodyLength) : 0;
}

int HP_HttpClient_SendLocalFile(HP_HttpClient client, const char* fileName, const char* method, const char* path,
                                const HP_THeader headers[], int headerCount) {
    if (!client) return 0;
    if (!fileName || !*fileName) {
        client->setError(SE_INVALID_PARAM, "no file name");
        return 0;
    }
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        client->setError(SE_FILE, std::string("cannot read ") + fileName);
        return 0;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || content.size() > static_cast<std::size_t>(INT32_MAX)) {
        client->setError(SE_FILE, std::string("cannot read ") + fileName);
        return 0;
    }
    return client->sendRequest(method, path, headers, headerCount, reinterpret_cast<const std::uint8_t*>(content.data()),
                               static_cast<int>(content.size()));
}

#define TW_SEND_WITH_BODY(NAME, METHOD)                                                                         \
    int NAME(HP_HttpClient client, const char* path, const HP_THeader headers[], int headerCount, const uint8_t* body, \
             int bodyLength) {                                                                                  \
        return client ? client->sendRequest(METHOD, path, headers, headerCount, body, bodyLength) : 0;          \
    }
#define TW_SEND_NO_BODY(NAME, METHOD)                                                          \
    int NAME(HP_HttpClient client, const char* path, const HP_THeader headers[], int headerCount) { \
        return client ? client->sendRequest(METHOD, path, headers, headerCount, nullptr, 0) : 0;    \
    }

TW_SEND_WITH_BODY(HP_HttpClient_SendPost, "POST")
TW_SEND_WITH_BODY(HP_HttpClient_SendPut, "PUT")
TW_SEND_WITH_BODY(HP_HttpClient_SendPatch, "PATCH")
TW_SEND_NO_BODY(HP_HttpClient_SendGet, "GET")
TW_SEND_NO_BODY(HP_HttpClient_SendDelete, "DELETE")
TW_SEND_NO_BODY(HP_HttpClient_SendHead, "HEAD")
TW_SEND_NO_BODY(HP_HttpClient_SendTrace, "TRACE")
TW_SEND_NO_BODY(HP_HttpClient_SendOptions, "OPTIONS")
TW_SEND_NO_BODY(HP_HttpClient_SendConnect, "CONNECT")

int HP_HttpClient_SendChunkData(HP_HttpClient client, const uint8_t* data, int length, const char* extensions) {
    if (!client) return 0;
    if (length < 0 || (length > 0 && !data)) {
        client->setError(SE_INVALID_PARAM, "bad chunk");
        return 0;
    }
    char size[24];
    std::snprintf(size, sizeof size, "%x", static_cast<unsigned>(length));
    std::string chunk = size;
    if (extensions && *extensions) {
        if (*extensions != ';') chunk += ';';
        chunk += extensions;
    }
    chunk += "\r\n";
    if (length > 0) chunk.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    chunk += "\r\n";
    return client->sendBytes(std::move(chunk));
}

int HP_HttpClient_SendWSMessage(HP_HttpClient client, int final, uint8_t reserved, uint8_t opcode, const uint8_t mask[4],
                                const uint8_t* data, int length, uint64_t bodyLength) {
    if (!client) return 0;
    if (opcode > 0x0F || length < 0 || (length > 0 && !data) ||
        (bodyLength != 0 && static_cast<std::uint64_t>(length) > bodyLength)) {
        client->setError(SE_INVALID_PARAM, "bad frame arguments");
        return 0;
    }
    std::uint64_t total = bodyLength ? bodyLength : static_cast<std::uint64_t>(length);
    std::string frame;
    frame.reserve(14 + static_cast<std::size_t>(length));
    frame += static_cast<char>((final ? 0x80 : 0) | ((reserved & 0x07) << 4) | (opcode & 0x0F));
    std::uint8_t maskBit = mask ? 0x80 : 0;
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
        for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i)
            frame[payload + i] = static_cast<char>(frame[payload + i] ^ mask[i & 3]);
    }
    return client->sendBytes(std::move(frame));
}

}  // extern "C"
