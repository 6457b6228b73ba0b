// Settings and getters: client state, addresses, buffer-pool and reuse
// settings, the HTTP answer, cookies and the frame being delivered.
//
// The answer getters read what the receive path keeps; they are meant for
// the client's own events (or once it has stopped), where nothing changes
// under them.
#include <cstring>

#include "netlib/detail/client.h"

using namespace netlib::detail;

namespace {

// One string per thread, shared by all clients used on it. It keeps the text alive after the state
// mutex is released, until the next HP_Client_GetLastErrorDesc on the same thread replaces it.
thread_local std::string t_desc;

/// Copies text into buffer when it fits; *length is set to what is needed.
int copyOut(const std::string& text, char buffer[], int* length) {
    int needed = static_cast<int>(text.size()) + 1;
    // Read before *length is overwritten, since the same int carries the buffer size in and the
    // needed size out.
    int room = *length;
    *length = needed;
    // A null buffer is a plain size query: it returns 0, yet *length already holds the size to
    // allocate. A zero or negative room fails too, because needed is at least 1.
    if (!buffer || room < needed) return 0;
    std::memcpy(buffer, text.c_str(), static_cast<std::size_t>(needed));
    return 1;
}

// Scans in stored order, so the first of several headers with the same name wins. The result
// points into the answer's own list and is valid only while that list is unchanged.
const std::string* findHeader(const AnswerState& a, const char* name) {
    if (!name) return nullptr;
    for (const auto& h : a.headers)
        if (iequals(h.first, name)) return &h.second;
    return nullptr;
}

// Shared size check of the array getters. fill runs only once out is known to be non-null with
// room for n entries, so it may write all n without checks. With 3 entries and *count 2, *count
// becomes 3, out stays untouched and 0 is returned.
template <class T, class Fill>
int twoCall(int n, T out[], int* count, Fill fill) {
    if (!count) return 0;
    int room = *count;
    *count = n;
    // An empty list also returns 0; the caller tells it from a too small array by *count, which is
    // then 0.
    if (n == 0 || !out || room < n) return 0;
    fill();
    return 1;
}

}  // namespace

extern "C" {

int HP_Client_SetExtra(HP_Client client, void* extra) {
    if (!client) return 0;
    client->m_extra = extra;
    return 1;
}
void* HP_Client_GetExtra(HP_Client client) { return client ? client->m_extra.load() : nullptr; }
int HP_Client_IsSecure(HP_Client client) { return client && client->m_https ? 1 : 0; }

// SS_STARTING already counts as started, while SS_STOPPING no longer does.
int HP_Client_HasStarted(HP_Client client) {
    if (!client) return 0;
    std::lock_guard lk(client->m_stateMutex);
    return client->m_state == SS_STARTING || client->m_state == SS_STARTED ? 1 : 0;
}

// The flag lives in the send state and is guarded by m_sendMutex, not m_stateMutex, so this and
// HP_Client_HasStarted do not form one consistent snapshot.
int HP_Client_IsConnected(HP_Client client) {
    if (!client) return 0;
    std::lock_guard lk(client->m_sendMutex);
    return client->m_send.connected ? 1 : 0;
}

En_HP_ServiceState HP_Client_GetState(HP_Client client) {
    // SS_STARTING is 0, so a zero default for a null client would read as a client that is
    // starting.
    if (!client) return SS_STOPPED;
    std::lock_guard lk(client->m_stateMutex);
    return client->m_state;
}

En_HP_SocketError HP_Client_GetLastError(HP_Client client) {
    if (!client) return SE_INVALID_PARAM;
    std::lock_guard lk(client->m_stateMutex);
    // m_lastError is not itself an En_HP_SocketError; socketErrorOf maps it to the public code.
    return netlib::socketErrorOf(client->m_lastError);
}

const char* HP_Client_GetLastErrorDesc(HP_Client client) {
    if (!client) return "no client";
    std::lock_guard lk(client->m_stateMutex);
    const bool ok = netlib::socketErrorOf(client->m_lastError) == SE_OK;
    // Copied while the mutex is held, so a later error set on another thread cannot change the
    // text the caller reads. The fallback words are used only when no description was stored.
    t_desc = client->m_lastErrorDesc.empty() ? (ok ? "ok" : "error") : client->m_lastErrorDesc;
    return t_desc.c_str();
}

HP_CONNID HP_Client_GetConnectionID(HP_Client client) { return client ? client->m_connId.load() : 0; }

// A null client or length returns before the last error is touched; a missing address records
// SE_ILLEGAL_STATE and sets *length to 0.
int HP_Client_GetLocalAddress(HP_Client client, char address[], int* length, uint16_t* port) {
    if (!client || !length) return 0;
    std::lock_guard lk(client->m_stateMutex);
    if (client->m_peer.localAddress.empty()) {
        *length = 0;
        // m_stateMutex is already held by lk at this point, hence the Locked variant.
        client->setErrorLocked(callError(SE_ILLEGAL_STATE), "not connected");
        return 0;
    }
    // Written before the size check, so a size query with a null buffer already delivers the port.
    if (port) *port = client->m_peer.localPort;
    return copyOut(client->m_peer.localAddress, address, length);
}

int HP_Client_GetRemoteHost(HP_Client client, char host[], int* length, uint16_t* port) {
    if (!client || !length) return 0;
    std::lock_guard lk(client->m_stateMutex);
    if (client->m_peer.remoteHost.empty()) {
        *length = 0;
        client->setErrorLocked(callError(SE_ILLEGAL_STATE), "never started");
        return 0;
    }
    if (port) *port = client->m_peer.remotePort;
    return copyOut(client->m_peer.remoteHost, host, length);
}

int HP_Client_GetPendingDataLength(HP_Client client, int* length) {
    if (!client || !length) return 0;
    std::lock_guard lk(client->m_sendMutex);
    const SendState& send = client->m_send;
    // Returns without touching *length or the last error, so the caller must check the result
    // before using the length.
    if (!send.connected) return 0;
    *length = send.pending > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(send.pending);
    return 1;
}

// Memory is not pooled here: the pool settings are kept and read back only.
void HP_Client_SetFreeBufferPoolSize(HP_Client client, uint32_t size) {
    if (client) client->m_poolSize = size;
}
void HP_Client_SetFreeBufferPoolHold(HP_Client client, uint32_t hold) {
    if (client) client->m_poolHold = hold;
}
uint32_t HP_Client_GetFreeBufferPoolSize(HP_Client client) { return client ? client->m_poolSize.load() : 0; }
uint32_t HP_Client_GetFreeBufferPoolHold(HP_Client client) { return client ? client->m_poolHold.load() : 0; }

// Applied to the socket of the next start (SO_REUSEADDR, and SO_REUSEPORT too).
void HP_Client_SetReuseAddressPolicy(HP_Client client, En_HP_ReuseAddressPolicy policy) {
    // A C caller can pass any integer as the enum. A value outside 0..2 is ignored and the
    // previous policy stays, which matters because the getter casts the stored value back
    // unchecked.
    if (client && policy >= RAP_NONE && policy <= RAP_ADDR_AND_PORT) client->m_reusePolicy = policy;
}
En_HP_ReuseAddressPolicy HP_Client_GetReuseAddressPolicy(HP_Client client) {
    return client ? static_cast<En_HP_ReuseAddressPolicy>(client->m_reusePolicy.load()) : RAP_NONE;
}


// ---- HTTP --------------------------------------------------------------------

void HP_HttpClient_SetLocalVersion(HP_HttpClient client, En_HP_HttpVersion version) {
    // Any version but these two is dropped silently and the earlier setting stays.
    if (client && (version == HV_1_0 || version == HV_1_1)) client->m_localVersion = version;
}
En_HP_HttpVersion HP_HttpClient_GetLocalVersion(HP_HttpClient client) {
    return client ? static_cast<En_HP_HttpVersion>(client->m_localVersion.load()) : HV_1_1;
}

uint16_t HP_HttpClient_GetStatusCode(HP_HttpClient client) { return client ? client->m_recv.answer.status : 0; }
int HP_HttpClient_IsUpgrade(HP_HttpClient client) { return client && client->m_recv.answer.upgrade ? 1 : 0; }
int HP_HttpClient_IsKeepAlive(HP_HttpClient client) { return client && client->m_recv.answer.keepAlive ? 1 : 0; }
En_HP_HttpVersion HP_HttpClient_GetVersion(HP_HttpClient client) {
    return client ? static_cast<En_HP_HttpVersion>(client->m_recv.answer.version) : HV_1_1;
}
// A null client gives -1, the same value as an answer without a length.
int64_t HP_HttpClient_GetContentLength(HP_HttpClient client) { return client ? client->m_recv.answer.contentLength : -1; }

// Null means the header is absent; a header that is present but empty gives "" instead.
const char* HP_HttpClient_GetContentType(HP_HttpClient client) {
    const std::string* v = client ? findHeader(client->m_recv.answer, "Content-Type") : nullptr;
    return v ? v->c_str() : nullptr;
}
const char* HP_HttpClient_GetContentEncoding(HP_HttpClient client) {
    const std::string* v = client ? findHeader(client->m_recv.answer, "Content-Encoding") : nullptr;
    return v ? v->c_str() : nullptr;
}
const char* HP_HttpClient_GetTransferEncoding(HP_HttpClient client) {
    const std::string* v = client ? findHeader(client->m_recv.answer, "Transfer-Encoding") : nullptr;
    return v ? v->c_str() : nullptr;
}
En_HP_HttpUpgradeType HP_HttpClient_GetUpgradeType(HP_HttpClient client) {
    return client ? client->m_recv.answer.upgradeType : HUT_NONE;
}

int HP_HttpClient_GetParseErrorCode(HP_HttpClient client, const char** errorDesc) {
    if (!client) return 0;
    // Set to null when there is no parse error, so the caller need not clear it first. With a null
    // client it is left as it was.
    if (errorDesc) *errorDesc = client->m_recv.answer.parseErrorCode ? client->m_recv.answer.parseErrorDesc.c_str() : nullptr;
    return client->m_recv.answer.parseErrorCode;
}

int HP_HttpClient_GetHeader(HP_HttpClient client, const char* name, const char** value) {
    if (!client || !value) return 0;
    // A null name needs no check here, as findHeader answers it with null. On failure *value is
    // left unchanged.
    const std::string* v = findHeader(client->m_recv.answer, name);
    if (!v) return 0;
    *value = v->c_str();
    return 1;
}

int HP_HttpClient_GetCookie(HP_HttpClient client, const char* name, const char** value) {
    if (!client || !name || !value) return 0;
    // Cookie names are compared exactly, case included, unlike header names. The list belongs to
    // the client and not to the answer state.
    for (const auto& c : client->m_cookies)
        if (c.first == name) {
            *value = c.second.c_str();
            return 1;
        }
    return 0;
}

int HP_HttpClient_GetHeaders(HP_HttpClient client, const char* name, const char* values[], int* count) {
    if (!client || !name) return 0;
    // The matches are collected first because twoCall must know their number before anything is
    // written. Two Set-Cookie headers give two entries, in stored order.
    std::vector<const char*> found;
    for (const auto& h : client->m_recv.answer.headers)
        if (iequals(h.first, name)) found.push_back(h.second.c_str());
    return twoCall(static_cast<int>(found.size()), values, count,
                   [&] { std::copy(found.begin(), found.end(), values); });
}

int HP_HttpClient_GetAllHeaders(HP_HttpClient client, HP_THeader headers[], int* count) {
    if (!client) return 0;
    // Held by reference: the pointers handed out below must point into the stored strings, and
    // those of a local copy would dangle on return.
    const auto& all = client->m_recv.answer.headers;
    return twoCall(static_cast<int>(all.size()), headers, count, [&] {
        for (std::size_t i = 0; i < all.size(); ++i) headers[i] = {all[i].first.c_str(), all[i].second.c_str()};
    });
}

// A name occurs once for each header line that carries it, so index i here matches index i of
// HP_HttpClient_GetAllHeaders while the answer is unchanged.
int HP_HttpClient_GetAllHeaderNames(HP_HttpClient client, const char* names[], int* count) {
    if (!client) return 0;
    const auto& all = client->m_recv.answer.headers;
    return twoCall(static_cast<int>(all.size()), names, count, [&] {
        for (std::size_t i = 0; i < all.size(); ++i) names[i] = all[i].first.c_str();
    });
}

int HP_HttpClient_GetAllCookies(HP_HttpClient client, HP_TCookie cookies[], int* count) {
    if (!client) return 0;
    const auto& all = client->m_cookies;
    return twoCall(static_cast<int>(all.size()), cookies, count, [&] {
        for (std::size_t i = 0; i < all.size(); ++i) cookies[i] = {all[i].first.c_str(), all[i].second.c_str()};
    });
}

void HP_HttpClient_SetUseCookie(HP_HttpClient client, int useCookie) {
    if (client) client->m_useCookie = useCookie != 0;
}
int HP_HttpClient_IsUseCookie(HP_HttpClient client) { return client && client->m_useCookie ? 1 : 0; }

int HP_HttpClient_GetWSMessageState(HP_HttpClient client, int* final, uint8_t* reserved, uint8_t* opcode,
                                    const uint8_t** mask, uint64_t* bodyLength, uint64_t* bodyRemain) {
    // The frame's wire fields, also for a frame whose body is inflated.
    const FrameHeader* f = client ? client->m_recv.frames.current() : nullptr;
    // Covers both a null client and no current frame; past this line client is known to be
    // non-null, which the remain() call relies on. The outputs are untouched on failure.
    if (!f) return 0;
    if (final) *final = f->final ? 1 : 0;
    if (reserved) *reserved = f->reserved;
    if (opcode) *opcode = f->opcode;
    // Points into the current frame header rather than to a copy, so it must not be kept beyond
    // that frame.
    if (mask) *mask = f->masked ? f->mask : nullptr;
    if (bodyLength) *bodyLength = f->length;
    if (bodyRemain) *bodyRemain = client->m_recv.frames.remain();
    return 1;
}

}  // extern "C"
