/*
 * Turns the callbacks of an HP-Socket HTTP client into a log that tests can wait on and compare.
 * The constructor registers the static callbacks with a listener and passes the recorder as user
 * data. Each callback finds its recorder through that pointer, stores what it was told and then
 * runs the test's hook, if there is one, whose result goes back to the library. Callbacks may come
 * on another thread than the test's, so the lists are guarded by one mutex and the getters return
 * copies. Hooks should be set before the client is started.
 */
#include "tests/netlib/recorder.h"

namespace tw::test {

// Fixed, so that a server script can work out the matching accept value without reading the
// request.
const char* const kTestKey = "dGhlIHNhbXBsZSBub25jZQ==";

namespace {
Recorder* rec(void* user) { return static_cast<Recorder*>(user); }
}  // namespace

// Static functions, because the listener takes plain function pointers and hands the recorder back
// as an untyped pointer.
struct RecorderCallbacks {
    static En_HP_HandleResult prepare(void* u, HP_HttpClient, HP_CONNID, int fd) {
        // Logs only whether there is a descriptor, since its number may differ from run to run and
        // could not be compared.
        rec(u)->add("prepare " + std::string(fd >= 0 ? "fd" : "nofd"));
        return HR_OK;
    }
    static En_HP_HandleResult connect(void* u, HP_HttpClient c, HP_CONNID) {
        rec(u)->add("connect");
        // The hook's result decides how the library goes on; without a hook it is HR_OK.
        return rec(u)->onConnect ? rec(u)->onConnect(c) : HR_OK;
    }
    static En_HP_HandleResult handShake(void* u, HP_HttpClient c, HP_CONNID) {
        rec(u)->add("handshake");
        return rec(u)->onHandShake ? rec(u)->onHandShake(c) : HR_OK;
    }
    static En_HP_HandleResult send(void* u, HP_HttpClient c, HP_CONNID, const uint8_t* d, int n) {
        // The hook gets its own copy of the bytes, while the log keeps only their number.
        std::string bytes(reinterpret_cast<const char*>(d), static_cast<std::size_t>(n));
        rec(u)->add("send " + std::to_string(n));
        if (rec(u)->onSendHook) rec(u)->onSendHook(c, bytes);
        return HR_OK;
    }
    static En_HP_HandleResult close(void* u, HP_HttpClient c, HP_CONNID, En_HP_SocketOperation op, int err) {
        Recorder* r = rec(u);
        {
            // The lock ends with this block, because add() below takes the same mutex. Only the
            // first close is kept, so a later one shows in the count but cannot hide the original
            // cause.
            std::lock_guard lk(r->m_mutex);
            if (r->m_closes == 0) r->m_closeInfo = {op, err};
        }
        r->add("close " + std::to_string(op) + " " + std::to_string(err));
        if (r->onClose) r->onClose(c);
        // Raised last, after the details, the log line and the hook. A test that waitClosed() lets
        // through therefore finds all of them done.
        r->m_closes++;
        return HR_OK;
    }
    static En_HP_HandleResult begin(void* u, HP_HttpClient, HP_CONNID) {
        rec(u)->add("begin");
        return HR_OK;
    }
    static En_HP_HandleResult status(void* u, HP_HttpClient, HP_CONNID, uint16_t code, const char* desc) {
        rec(u)->add("status " + std::to_string(code) + " " + desc);
        return HR_OK;
    }
    static En_HP_HandleResult header(void* u, HP_HttpClient, HP_CONNID, const char* n, const char* v) {
        rec(u)->add("header " + std::string(n) + ": " + v);
        return HR_OK;
    }
    static En_HP_HandleResult headersComplete(void* u, HP_HttpClient c, HP_CONNID) {
        rec(u)->add("headers-complete");
        return rec(u)->onHeadersComplete ? rec(u)->onHeadersComplete(c) : HR_OK;
    }
    static En_HP_HandleResult body(void* u, HP_HttpClient, HP_CONNID, const uint8_t* d, int n) {
        {
            // Released before add(), which locks the same mutex.
            std::lock_guard lk(rec(u)->m_mutex);
            rec(u)->m_body.append(reinterpret_cast<const char*>(d), static_cast<std::size_t>(n));
        }
        rec(u)->add("body " + std::to_string(n));
        return HR_OK;
    }
    static En_HP_HandleResult chunkHeader(void* u, HP_HttpClient, HP_CONNID, int n) {
        rec(u)->add("chunk-header " + std::to_string(n));
        return HR_OK;
    }
    static En_HP_HandleResult chunkComplete(void* u, HP_HttpClient, HP_CONNID) {
        rec(u)->add("chunk-complete");
        return HR_OK;
    }
    static En_HP_HandleResult messageComplete(void* u, HP_HttpClient, HP_CONNID) {
        rec(u)->add("message-complete");
        return HR_OK;
    }
    static En_HP_HandleResult upgrade(void* u, HP_HttpClient c, HP_CONNID, En_HP_HttpUpgradeType t) {
        rec(u)->add("upgrade " + std::to_string(t));
        return rec(u)->onUpgrade ? rec(u)->onUpgrade(c) : HR_OK;
    }
    static En_HP_HandleResult parseError(void* u, HP_HttpClient, HP_CONNID, int code, const char*) {
        // The code is reduced to 0 or 1, so tests do not depend on the parser's numbering.
        rec(u)->add("parse-error " + std::to_string(code != 0));
        return HR_OK;
    }
    static En_HP_HandleResult wsHeader(void* u, HP_HttpClient, HP_CONNID, int fin, uint8_t rsv, uint8_t op,
                                       const uint8_t* mask, uint64_t len) {
        Recorder* r = rec(u);
        {
            // Opens the frame that the body and completion callbacks then fill through
            // m_frames.back(). Both rely on a header having come first.
            std::lock_guard lk(r->m_mutex);
            Frame f;
            f.final = fin != 0;
            f.reserved = rsv;
            f.opcode = op;
            f.masked = mask != nullptr;
            f.length = len;
            r->m_frames.push_back(std::move(f));
        }
        // With keepPayloads off no text is built per frame. add() counts events after sealing by
        // itself, so afterSeal is raised by hand only where add() is not called.
        if (r->keepPayloads)
            r->add("ws-header " + std::to_string(fin) + " " + std::to_string(rsv) + " " + std::to_string(op) + " " +
                   std::to_string(len));
        else if (r->sealed)
            r->afterSeal++;
        return HR_OK;
    }
    static En_HP_HandleResult wsBody(void* u, HP_HttpClient c, HP_CONNID, const uint8_t* d, int n) {
        Recorder* r = rec(u);
        if (n <= 0) r->add("ws-body-empty");  // never allowed
        // Counted in both modes, so a flood can be measured without keeping its payload.
        r->bodyBytes += static_cast<std::size_t>(n);
        if (r->keepPayloads) {
            std::lock_guard lk(r->m_mutex);
            r->m_frames.back().payload.append(reinterpret_cast<const char*>(d), static_cast<std::size_t>(n));
        } else if (r->sealed) {
            r->afterSeal++;
        }
        return r->onWsBody ? r->onWsBody(c) : HR_OK;
    }
    static En_HP_HandleResult wsComplete(void* u, HP_HttpClient c, HP_CONNID) {
        Recorder* r = rec(u);
        {
            std::lock_guard lk(r->m_mutex);
            r->m_frames.back().complete = true;
            // Each header adds one frame and each completion clears the list, so memory does not
            // grow with the number of frames.
            if (!r->keepPayloads) r->m_frames.clear();  // floods keep nothing
        }
        if (r->keepPayloads)
            r->add("ws-complete");
        else if (r->sealed)
            r->afterSeal++;
        // Raised after the frame is marked complete, so a test that sees the count also finds the
        // finished frame in frames(). The hook runs later, so its effects must be waited for
        // separately.
        r->m_completeFrames++;
        return r->onWsComplete ? r->onWsComplete(c) : HR_OK;
    }
};

Recorder::Recorder() {
    m_listener = Create_HP_HttpClientListener();
    // The listener keeps this address for the callbacks, so the recorder must stay where it was
    // built.
    HP_HttpClientListener_SetUserData(m_listener, this);
    using C = RecorderCallbacks;
    HP_Set_FN_HttpClient_OnPrepareConnect(m_listener, &C::prepare);
    HP_Set_FN_HttpClient_OnConnect(m_listener, &C::connect);
    HP_Set_FN_HttpClient_OnHandShake(m_listener, &C::handShake);
    HP_Set_FN_HttpClient_OnSend(m_listener, &C::send);
    HP_Set_FN_HttpClient_OnClose(m_listener, &C::close);
    HP_Set_FN_HttpClient_OnMessageBegin(m_listener, &C::begin);
    HP_Set_FN_HttpClient_OnStatusLine(m_listener, &C::status);
    HP_Set_FN_HttpClient_OnHeader(m_listener, &C::header);
    HP_Set_FN_HttpClient_OnHeadersComplete(m_listener, &C::headersComplete);
    HP_Set_FN_HttpClient_OnBody(m_listener, &C::body);
    HP_Set_FN_HttpClient_OnChunkHeader(m_listener, &C::chunkHeader);
    HP_Set_FN_HttpClient_OnChunkComplete(m_listener, &C::chunkComplete);
    HP_Set_FN_HttpClient_OnMessageComplete(m_listener, &C::messageComplete);
    HP_Set_FN_HttpClient_OnUpgrade(m_listener, &C::upgrade);
    HP_Set_FN_HttpClient_OnParseError(m_listener, &C::parseError);
    HP_Set_FN_HttpClient_OnWSMessageHeader(m_listener, &C::wsHeader);
    HP_Set_FN_HttpClient_OnWSMessageBody(m_listener, &C::wsBody);
    HP_Set_FN_HttpClient_OnWSMessageComplete(m_listener, &C::wsComplete);
}

Recorder::~Recorder() {
    // The client goes first, since it was created on this listener and reports through it.
    destroyClient();
    Destroy_HP_HttpClientListener(m_listener);
}

HP_HttpClient Recorder::makeClient(bool https) {
    HP_HttpClient c = https ? Create_HP_HttpsClient(m_listener) : Create_HP_HttpClient(m_listener);
    // Only the latest client is remembered for cleanup, so call destroyClient() before making
    // another.
    m_client = c;
    return c;
}

void Recorder::destroyClient() {
    // The exchange takes the handle out in one step, so a second call finds null and the client is
    // destroyed only once.
    if (HP_HttpClient c = m_client.exchange(nullptr)) Destroy_HP_HttpClient(c);
}

void Recorder::add(std::string line) {
    // Counts anything that is logged once a test has declared the log closed.
    if (sealed) afterSeal++;
    std::lock_guard lk(m_mutex);
    // Both lists grow under the same lock, so entry i of one belongs to entry i of the other;
    // threadOf() relies on this.
    m_events.push_back(std::move(line));
    m_threads.push_back(std::this_thread::get_id());
}

std::vector<std::string> Recorder::events() const {
    std::lock_guard lk(m_mutex);
    return m_events;
}

std::vector<std::string> Recorder::eventsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    // Works on a copy, so the lock is not held while filtering. The prefix is plain text: "header"
    // also matches "headers-complete".
    for (auto& e : events())
        if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
}

std::vector<Frame> Recorder::frames() const {
    std::lock_guard lk(m_mutex);
    return m_frames;
}

std::string Recorder::body() const {
    std::lock_guard lk(m_mutex);
    return m_body;
}

std::pair<int, int> Recorder::closeInfo() const {
    std::lock_guard lk(m_mutex);
    return m_closeInfo;
}

bool Recorder::waitClosed(std::chrono::milliseconds timeout) const {
    return waitFor([this] { return m_closes.load() > 0; }, timeout);
}

bool Recorder::waitForEvent(const std::string& prefix, std::chrono::milliseconds timeout) const {
    // An event logged before the call counts too, so this cannot be used to wait for the next one
    // of a kind.
    return waitFor([&] { return !eventsStartingWith(prefix).empty(); }, timeout);
}

// Gives the thread of the first matching event. If there is none, it returns the default ID, which
// equals no running thread.
std::thread::id Recorder::threadOf(const std::string& prefix) const {
    std::lock_guard lk(m_mutex);
    for (std::size_t i = 0; i < m_events.size(); ++i)
        if (m_events[i].rfind(prefix, 0) == 0) return m_threads[i];
    return {};
}

bool sendUpgrade(HP_HttpClient client, const std::string& hostPort, const std::string& path,
                 const std::string& extensions) {
    HP_THeader headers[] = {
        {"Host", hostPort.c_str()},
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", kTestKey},
        {"Sec-WebSocket-Extensions", extensions.c_str()},
    };
    // The extensions entry stands last in the array so that an empty offer can drop it by count
    // alone; a header added after it would be cut off instead.
    const int count = extensions.empty() ? 5 : 6;
    return HP_HttpClient_SendRequest(client, "GET", path.c_str(), headers, count, nullptr, 0) != 0;
}

}  // namespace tw::test
