#include "ws/receive.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "ws/session.h"
#include "core/hex.h"
#include "core/log.h"

namespace tw {

namespace {

ws::Session& sessionOf(void* user) { return *static_cast<ws::Session*>(user); }

const Text& replyPrefix() {
    static const Text text = gbk("服务器返回消息成功: ");
    return text;
}

// Line buffers of the receiving thread, reused from frame to frame so that a
// flood allocates nothing per line. Lines larger than kKeptCapacity (a huge
// frame's) are given back after use.
constexpr std::size_t kKeptCapacity = 1u << 20;
// Binary payloads up to this size have their lines appended in one go with
// the "received" line; a larger one shows that line before the work starts.
constexpr std::size_t kBatchedPayload = 64u << 10;

struct LineBuffers {
    Text lines[4];
    void trim() {
        for (Text& line : lines)
            if (line.capacity() > kKeptCapacity) Text().swap(line);
    }
};

// The context whose messageBuffer this thread left empty at the end of its
// last frame, with no frame begun since. netlib raises a client's events on
// a worker thread of that client's own, so while this is set only this
// thread has filled the buffer since, and a frame header has nothing to drop
// and needs no lock. Any other state (a new client's worker, a frame cut off
// by a dropped connection) takes the lock and drops what is there.
thread_local const ws::Session* t_leftEmpty = nullptr;

LineBuffers& lineBuffers() {
    thread_local LineBuffers buffers;
    return buffers;
}

// A frame's lines share the moment it completed: the first one reads the
// clock, the others copy its time prefix (a clock reading and the prefix
// cache cost more than the copy, twice or more per frame in a flood).
struct Moment {
    std::string_view prefix;  // empty: read the clock
    void begin(Text& line) const {
        if (prefix.empty())
            beginLogLine(line);
        else
            line.assign(prefix);
    }
};

// Starts `line` as a log line holding `text`, ended; returns the moment of
// its time prefix (valid while `line` is unchanged).
Moment constantLine(Text& line, const Text& text) {
    const std::size_t prefix = beginLogLine(line);
    line.append(text);
    finishLogLine(line);
    return Moment{std::string_view(line).substr(0, prefix)};
}

// Starts `line` as "服务器返回消息成功: " + the UTF-8 decoding of data[from..]
// (zero bytes removed first when skipZeros), ended.
void replyLine(Text& line, const std::uint8_t* data, std::size_t size, std::size_t from, bool skipZeros,
               Moment at = {}) {
    at.begin(line);
    line.append(replyPrefix());
    if (from < size)
        appendUtf8AsGbk(line, std::string_view(reinterpret_cast<const char*>(data) + from, size - from), skipZeros);
    finishLogLine(line);
}

// Starts `line` as the hex line of the payload, ended.
void hexLine(Text& line, const std::uint8_t* data, std::size_t size, Moment at = {}) {
    static const Text prefix = gbk("服务器返回消息成功: 十六进制数据: ");
    at.begin(line);
    line.reserve(line.size() + prefix.size() + 2 * size + 2);
    line.append(prefix);
    appendHex(line, data, size);
    finishLogLine(line);
}

// The lines after the hex line, by liveMode, into lines[0..]; returns how many.
std::size_t decodedLines(Text* lines, std::int32_t liveMode, const std::uint8_t* data, std::size_t size,
                         Moment at = {}) {
    switch (liveMode) {
        case 2:
            replyLine(lines[0], data, size, 0, false, at);
            replyLine(lines[1], data, size, 0, true, at);
            return 2;
        case 3: replyLine(lines[0], data, size, 12, true, at); return 1;
        default: replyLine(lines[0], data, size, 0, true, at); return 1;
    }
}

}  // namespace

En_HP_HandleResult onWsConnect(void* user, HP_HttpClient, HP_CONNID) {
    static const Text text = gbk("事件_ws_连接成功");
    appendLog(sessionOf(user).controls, text);
    return HR_OK;
}

En_HP_HandleResult onWsClose(void* user, HP_HttpClient, HP_CONNID, En_HP_SocketOperation operation, int errorCode) {
    static const Text prefix = gbk("事件_ws_断开连接  ");
    Text line = prefix;
    line.append(std::to_string(static_cast<int>(operation))).append("  ").append(std::to_string(errorCode));
    appendLog(sessionOf(user).controls, line);
    return HR_OK;
}

En_HP_HandleResult onWsMessageHeader(void* user, HP_HttpClient, HP_CONNID, int, std::uint8_t, std::uint8_t,
                                     const std::uint8_t*, std::uint64_t) {
    auto& session = sessionOf(user);
    if (t_leftEmpty != &session) {
        std::lock_guard lock(session.messageBufferMutex);
        if (session.messageBuffer.length() > 0) session.messageBuffer.clear();
    }
    t_leftEmpty = nullptr;
    return HR_OK;
}

En_HP_HandleResult onWsMessageBody(void* user, HP_HttpClient, HP_CONNID, const std::uint8_t* data, int length) {
    if (data == nullptr || length <= 0) return HR_OK;
    auto& session = sessionOf(user);
    std::lock_guard lock(session.messageBufferMutex);
    session.messageBuffer.append(data, length);
    return HR_OK;
}

En_HP_HandleResult onWsMessageComplete(void* user, HP_HttpClient sender, HP_CONNID) {
    auto& session = sessionOf(user);
    bool final = false;
    std::uint8_t reserved = 0;
    // An opcode no frame has: when netlib cannot say, the frame is only
    // announced.
    std::uint8_t opcode = 0xFF;
    const std::uint8_t* mask = nullptr;
    std::uint64_t bodyLength = 0;
    std::uint64_t bodyRemain = 0;
    if (!session.clientWrapper.getWsMessageState(sender, final, reserved, opcode, mask, bodyLength, bodyRemain))
        opcode = 0xFF;
    return completeWsFrame(session, opcode);
}

En_HP_HandleResult completeWsFrame(ws::Session& session, std::uint8_t opcode) {
    // Every path below empties messageBuffer.
    t_leftEmpty = &session;
    static const Text received = gbk("事件_ws_收到消息");
    static const Text continuation = gbk("续包_Continuation");
    static const Text ping = gbk("指令PING_Ping");
    static const Text pong = gbk("指令PONG_Pong");
    LineBuffers& buffers = lineBuffers();
    Text* lines = buffers.lines;
    const Moment now = constantLine(lines[0], received);

    if (opcode == HP_WS_TEXT) {
        // Decoded straight from the buffer into the line; both lines go to
        // the model in one call.
        {
            std::lock_guard lock(session.messageBufferMutex);
            const std::int32_t length = session.messageBuffer.length();
            const std::uint8_t* data = length > 0 ? session.messageBuffer.pointerAt(0) : nullptr;
            replyLine(lines[1], data, data ? static_cast<std::size_t>(length) : 0, 0, false, now);
            if (length > 0) session.messageBuffer.clear();
        }
        const Text* batch[] = {&lines[0], &lines[1]};
        session.controls.appendLogLines(batch, 2);
        buffers.trim();
        return HR_OK;
    }
    if (opcode == HP_WS_BINARY) {
        ByteBuffer::Storage payload;
        {
            std::lock_guard lock(session.messageBufferMutex);
            payload = session.messageBuffer.takeStorage();
        }
        const std::int32_t mode = session.liveMode.load();
        if (mode == 1) {
            session.controls.appendLogLine(lines[0]);
            if (session.liveDecodeHook) session.liveDecodeHook(Bytes(payload.data(), payload.data() + payload.size()));
        } else if (payload.size() <= kBatchedPayload) {
            hexLine(lines[1], payload.data(), payload.size(), now);
            const std::size_t n = 2 + decodedLines(lines + 2, mode, payload.data(), payload.size(), now);
            const Text* batch[] = {&lines[0], &lines[1], &lines[2], &lines[3]};
            session.controls.appendLogLines(batch, n);
        } else {
            // A large payload: each line goes to the model as soon as it is
            // built, so the "received" line shows before the work starts.
            session.controls.appendLogLine(lines[0]);
            hexLine(lines[1], payload.data(), payload.size());
            session.controls.appendLogLine(lines[1]);
            Text().swap(lines[1]);
            const std::size_t n = decodedLines(lines + 2, mode, payload.data(), payload.size());
            for (std::size_t k = 0; k < n; ++k) session.controls.appendLogLine(lines[2 + k]);
        }
        buffers.trim();
        return HR_OK;
    }

    // Continuation and control frames: their payload is not shown; drop it
    // so that the next text or binary frame finds only its own bytes.
    {
        std::lock_guard lock(session.messageBufferMutex);
        session.messageBuffer.clear();
    }
    const Text* kind = nullptr;
    switch (opcode) {
        case HP_WS_CLOSE: session.controls.appendLogLine(lines[0]); return HR_ERROR;
        case HP_WS_CONTINUATION: kind = &continuation; break;
        case HP_WS_PING: kind = &ping; break;
        case HP_WS_PONG: kind = &pong; break;
        default: break;
    }
    if (kind) {
        constantLine(lines[1], *kind);
        const Text* batch[] = {&lines[0], &lines[1]};
        session.controls.appendLogLines(batch, 2);
    } else {
        session.controls.appendLogLine(lines[0]);
    }
    return HR_OK;
}

}  // namespace tw
