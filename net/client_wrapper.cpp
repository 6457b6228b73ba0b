// HttpClientWrapper: forwards every client operation to netlib.
#include "net/client_wrapper.h"

#include <algorithm>

namespace tw {

namespace {

const char* textOrNull(const Text& t) { return t.empty() ? nullptr : t.c_str(); }
const std::uint8_t* dataOrNull(const Bytes& b) { return b.empty() ? nullptr : b.data(); }
int lengthOf(const Bytes& b) { return static_cast<int>(b.size()); }

/// The library's header records for a header list; empty list, null array.
std::vector<HP_THeader> headerRecords(const HeaderList& headers) {
    std::vector<HP_THeader> records;
    records.reserve(headers.size());
    for (const auto& [name, value] : headers) records.push_back({name.c_str(), value.c_str()});
    return records;
}
const HP_THeader* recordsOrNull(const std::vector<HP_THeader>& r) { return r.empty() ? nullptr : r.data(); }

Text copyText(const char* s) { return s ? Text(s) : Text(); }

/// The first call learns the length, the second fills a text of that length.
template <class Call>
bool twoCallText(Text& out, std::uint16_t& port, Call call) {
    int length = 0;
    call(out.data(), &length, &port);
    if (length == 0) length = 50;
    out = Text(static_cast<std::size_t>(length), ' ');
    bool ok = call(out.data(), &length, &port) != 0;
    // The library writes the text and its terminator; keep the text.
    auto nul = out.find('\0');
    if (nul != Text::npos) out.resize(nul);
    return ok;
}

}  // namespace

void HttpClientWrapper::setCallbackUser(void* user) {
    m_callbackUser = user;
    if (m_listener) HP_HttpClientListener_SetUserData(m_listener, user);
}

void HttpClientWrapper::setStartWaiter(HP_FN_StartWaiter waiter, void* user) {
    m_startWaiter = waiter;
    m_startWaiterUser = user;
    if (m_listener) HP_HttpClientListener_SetStartWaiter(m_listener, waiter, user);
}

bool HttpClientWrapper::setHttpProxy(HP_HttpClient client, const Text& host, std::uint16_t port,
                                     const Text& authorization) {
    return HP_Client_SetHttpProxy(client, textOrNull(host), port, textOrNull(authorization)) != 0;
}

std::error_code HttpClientWrapper::error(HP_HttpClient client) { return netlib::errorOf(client); }

bool HttpClientWrapper::setDiagnostics(const HP_TDiagnostics* diagnostics) {
    HP_HttpClientListener listener = getListener();
    if (!listener) return false;
    HP_HttpClientListener_SetDiagnostics(listener, diagnostics);
    return true;
}

bool HttpClientWrapper::start(HP_HttpClient client, const Text& remoteAddress, std::uint16_t port, bool async,
                              const std::optional<Text>& bindAddress, std::uint16_t localPort) {
    const Text bind = bindAddress ? *bindAddress : Text("0.0.0.0");
    return HP_Client_StartWithBindAddressAndLocalPort(client, textOrNull(remoteAddress), port, async ? 1 : 0,
                                                      textOrNull(bind), localPort) != 0;
}

bool HttpClientWrapper::stop(HP_HttpClient client) { return HP_Client_Stop(client) != 0; }
bool HttpClientWrapper::wait(HP_HttpClient client, int timeoutMs) { return HP_Client_Wait(client, timeoutMs) != 0; }
bool HttpClientWrapper::send(HP_HttpClient client, const std::uint8_t* data, int length) {
    return HP_Client_Send(client, data, length) != 0;
}
bool HttpClientWrapper::sendBytes(HP_HttpClient client, const Bytes& data) {
    return HP_Client_Send(client, dataOrNull(data), lengthOf(data)) != 0;
}
bool HttpClientWrapper::isSecure(HP_HttpClient client) { return HP_Client_IsSecure(client) != 0; }
bool HttpClientWrapper::sendPart(HP_HttpClient client, const std::uint8_t* data, int length, int offset) {
    return HP_Client_SendPart(client, data, length, offset) != 0;
}
bool HttpClientWrapper::sendPackets(HP_HttpClient client, const std::vector<PacketRecord>& packets) {
    std::vector<HP_TBuffer> buffers;
    buffers.reserve(packets.size());
    // A record's length never reaches past its bytes: the library would read beyond them.
    for (const auto& p : packets)
        buffers.push_back({std::min<std::uint32_t>(p.length, static_cast<std::uint32_t>(p.data.size())),
                           dataOrNull(p.data)});
    return HP_Client_SendPackets(client, buffers.empty() ? nullptr : buffers.data(), static_cast<int>(buffers.size())) !=
           0;
}
bool HttpClientWrapper::setExtra(HP_HttpClient client, void* extra) { return HP_Client_SetExtra(client, extra) != 0; }
void* HttpClientWrapper::getExtra(HP_HttpClient client) { return HP_Client_GetExtra(client); }
bool HttpClientWrapper::hasStarted(HP_HttpClient client) { return HP_Client_HasStarted(client) != 0; }
En_HP_ServiceState HttpClientWrapper::getState(HP_HttpClient client) { return HP_Client_GetState(client); }
En_HP_SocketError HttpClientWrapper::getLastError(HP_HttpClient client) { return HP_Client_GetLastError(client); }
Text HttpClientWrapper::getLastErrorDesc(HP_HttpClient client) { return copyText(HP_Client_GetLastErrorDesc(client)); }
HP_CONNID HttpClientWrapper::getConnectionId(HP_HttpClient client) { return HP_Client_GetConnectionID(client); }

bool HttpClientWrapper::getLocalAddress(HP_HttpClient client, Text& address, std::uint16_t& port) {
    return twoCallText(address, port, [client](char* buf, int* len, std::uint16_t* p) {
        return HP_Client_GetLocalAddress(client, buf, len, p);
    });
}
bool HttpClientWrapper::getRemoteHost(HP_HttpClient client, Text& host, std::uint16_t& port) {
    return twoCallText(host, port, [client](char* buf, int* len, std::uint16_t* p) {
        return HP_Client_GetRemoteHost(client, buf, len, p);
    });
}

bool HttpClientWrapper::waitSendsWritten(HP_HttpClient client, int stallMs, int& unsent) {
    return HP_Client_WaitSendsWritten(client, stallMs, &unsent) != 0;
}

bool HttpClientWrapper::getPendingDataLength(HP_HttpClient client, int& length) {
    return HP_Client_GetPendingDataLength(client, &length) != 0;
}
void HttpClientWrapper::setFreeBufferPoolSize(HP_HttpClient client, std::uint32_t size) {
    HP_Client_SetFreeBufferPoolSize(client, size);
}
void HttpClientWrapper::setFreeBufferPoolHold(HP_HttpClient client, std::uint32_t hold) {
    HP_Client_SetFreeBufferPoolHold(client, hold);
}
std::uint32_t HttpClientWrapper::getFreeBufferPoolSize(HP_HttpClient client) {
    return HP_Client_GetFreeBufferPoolSize(client);
}
std::uint32_t HttpClientWrapper::getFreeBufferPoolHold(HP_HttpClient client) {
    return HP_Client_GetFreeBufferPoolHold(client);
}

bool HttpClientWrapper::setupSslContext(HP_HttpClient client, int verifyMode, const Text& certFile, const Text& keyFile,
                                        const Text& keyPassword, const Text& caPath) {
    return HP_SSLClient_SetupSSLContext(client, verifyMode, textOrNull(certFile), textOrNull(keyFile),
                                        textOrNull(keyPassword), textOrNull(caPath)) != 0;
}
bool HttpClientWrapper::setupSslContextByMemory(HP_HttpClient client, int verifyMode, const Text& cert, const Text& key,
                                                const Text& keyPassword, const Text& caCert) {
    return HP_SSLClient_SetupSSLContextByMemory(client, verifyMode, textOrNull(cert), textOrNull(key),
                                                textOrNull(keyPassword), textOrNull(caCert)) != 0;
}
void HttpClientWrapper::cleanupSslContext(HP_HttpClient client) { HP_SSLClient_CleanupSSLContext(client); }
bool HttpClientWrapper::startSslHandShake(HP_HttpClient client) { return HP_SSLClient_StartSSLHandShake(client) != 0; }
void HttpClientWrapper::setSslAutoHandShake(HP_HttpClient client, bool autoHandShake) {
    HP_SSLClient_SetSSLAutoHandShake(client, autoHandShake ? 1 : 0);
}
bool HttpClientWrapper::isSslAutoHandShake(HP_HttpClient client) { return HP_SSLClient_IsSSLAutoHandShake(client) != 0; }
void HttpClientWrapper::setSslCipherList(HP_HttpClient client, const Text& cipherList) {
    HP_SSLClient_SetSSLCipherList(client, textOrNull(cipherList));
}
Text HttpClientWrapper::getSslCipherList(HP_HttpClient client) { return copyText(HP_SSLClient_GetSSLCipherList(client)); }
bool HttpClientWrapper::getSslSessionInfo(HP_HttpClient client, En_HP_SSLSessionInfo kind, const void*& info) {
    return HP_SSLClient_GetSSLSessionInfo(client, kind, &info) != 0;
}
bool HttpClientWrapper::isPauseReceive(HP_HttpClient client, bool& paused) {
    int p = 0;
    bool ok = HP_Client_IsPauseReceive(client, &p) != 0;
    paused = p != 0;
    return ok;
}
bool HttpClientWrapper::isConnected(HP_HttpClient client) { return HP_Client_IsConnected(client) != 0; }
void HttpClientWrapper::setReuseAddressPolicy(HP_HttpClient client, En_HP_ReuseAddressPolicy policy) {
    HP_Client_SetReuseAddressPolicy(client, policy);
}
En_HP_ReuseAddressPolicy HttpClientWrapper::getReuseAddressPolicy(HP_HttpClient client) {
    return HP_Client_GetReuseAddressPolicy(client);
}
bool HttpClientWrapper::pauseReceive(HP_HttpClient client, bool pause) {
    return HP_Client_PauseReceive(client, pause ? 1 : 0) != 0;
}

// ---- listener and event registration --------------------------------------------

HP_HttpClientListener HttpClientWrapper::getListener() {
    if (!m_listener) {
        HP_HttpClientListener made = Create_HP_HttpClientListener();
        if (made) {
            m_listener = made;
            HP_HttpClientListener_SetUserData(m_listener, m_callbackUser);
            HP_HttpClientListener_SetStartWaiter(m_listener, m_startWaiter, m_startWaiterUser);
        }
    }
    return m_listener;
}

void HttpClientWrapper::destroyListener() {
    if (m_listener) {
        Destroy_HP_HttpClientListener(m_listener);
        m_listener = nullptr;
    }
}

#define TW_REGISTER(METHOD, TYPE, FUNCTION)         \
    bool HttpClientWrapper::METHOD(TYPE fn) {      \
        HP_HttpClientListener listener = getListener(); \
        if (!listener) return false;               \
        FUNCTION(listener, fn);                    \
        return true;                               \
    }

TW_REGISTER(setOnPrepareConnect, HP_FN_HttpClient_OnPrepareConnect, HP_Set_FN_HttpClient_OnPrepareConnect)
TW_REGISTER(setOnConnect, HP_FN_HttpClient_OnConnect, HP_Set_FN_HttpClient_OnConnect)
TW_REGISTER(setOnHandShake, HP_FN_HttpClient_OnHandShake, HP_Set_FN_HttpClient_OnHandShake)
TW_REGISTER(setOnSend, HP_FN_HttpClient_OnSend, HP_Set_FN_HttpClient_OnSend)
TW_REGISTER(setOnReceive, HP_FN_HttpClient_OnReceive, HP_Set_FN_HttpClient_OnReceive)
TW_REGISTER(setOnClose, HP_FN_HttpClient_OnClose, HP_Set_FN_HttpClient_OnClose)
TW_REGISTER(setOnMessageBegin, HP_FN_HttpClient_OnMessageBegin, HP_Set_FN_HttpClient_OnMessageBegin)
TW_REGISTER(setOnStatusLine, HP_FN_HttpClient_OnStatusLine, HP_Set_FN_HttpClient_OnStatusLine)
TW_REGISTER(setOnHeader, HP_FN_HttpClient_OnHeader, HP_Set_FN_HttpClient_OnHeader)
TW_REGISTER(setOnHeadersComplete, HP_FN_HttpClient_OnHeadersComplete, HP_Set_FN_HttpClient_OnHeadersComplete)
TW_REGISTER(setOnBody, HP_FN_HttpClient_OnBody, HP_Set_FN_HttpClient_OnBody)
TW_REGISTER(setOnChunkHeader, HP_FN_HttpClient_OnChunkHeader, HP_Set_FN_HttpClient_OnChunkHeader)
TW_REGISTER(setOnChunkComplete, HP_FN_HttpClient_OnChunkComplete, HP_Set_FN_HttpClient_OnChunkComplete)
TW_REGISTER(setOnMessageComplete, HP_FN_HttpClient_OnMessageComplete, HP_Set_FN_HttpClient_OnMessageComplete)
TW_REGISTER(setOnUpgrade, HP_FN_HttpClient_OnUpgrade, HP_Set_FN_HttpClient_OnUpgrade)
TW_REGISTER(setOnParseError, HP_FN_HttpClient_OnParseError, HP_Set_FN_HttpClient_OnParseError)
TW_REGISTER(setOnWsMessageHeader, HP_FN_HttpClient_OnWSMessageHeader, HP_Set_FN_HttpClient_OnWSMessageHeader)
TW_REGISTER(setOnWsMessageBody, HP_FN_HttpClient_OnWSMessageBody, HP_Set_FN_HttpClient_OnWSMessageBody)
TW_REGISTER(setOnWsMessageComplete, HP_FN_HttpClient_OnWSMessageComplete, HP_Set_FN_HttpClient_OnWSMessageComplete)

#undef TW_REGISTER

HP_HttpClient HttpClientWrapper::createClient(bool https) {
    HP_HttpClientListener listener = getListener();
    if (!listener) return nullptr;
    return https ? Create_HP_HttpsClient(listener) : Create_HP_HttpClient(listener);
}

void HttpClientWrapper::destroyClient(HP_HttpClient client, bool https) {
    if (!client) return;
    if (https)
        Destroy_HP_HttpsClient(client);
    else
        Destroy_HP_HttpClient(client);
}

// ---- HTTP requests ------------------------------------------------------------

bool HttpClientWrapper::sendRequest(HP_HttpClient client, const Text& method, const Text& path,
                                    const HeaderList& headers, const Bytes& body) {
    auto records = headerRecords(headers);
    return HP_HttpClient_SendRequest(client, textOrNull(method), textOrNull(path), recordsOrNull(records),
                                     static_cast<int>(records.size()), dataOrNull(body), lengthOf(body)) != 0;
}

bool HttpClientWrapper::sendLocalFile(HP_HttpClient client, const Text& fileName, const Text& method, const Text& path,
                                      const HeaderList& headers) {
    auto records = headerRecords(headers);
    return HP_HttpClient_SendLocalFile(client, textOrNull(fileName), textOrNull(method), textOrNull(path),
                                       recordsOrNull(records), static_cast<int>(records.size())) != 0;
}

#define TW_SEND_BODY(METHOD, FUNCTION)                                                                      \
    bool HttpClientWrapper::METHOD(HP_HttpClient client, const Text& path, const HeaderList& headers,      \
                                   const Bytes& body) {                                                    \
        auto records = headerRecords(headers);                                                             \
        return FUNCTION(client, textOrNull(path), recordsOrNull(records), static_cast<int>(records.size()), \
                        dataOrNull(body), lengthOf(body)) != 0;                                            \
    }
#define TW_SEND_HEAD_ONLY(METHOD, FUNCTION)                                                                    \
    bool HttpClientWrapper::METHOD(HP_HttpClient client, const Text& path, const HeaderList& headers) {       \
        auto records = headerRecords(headers);                                                                \
        return FUNCTION(client, textOrNull(path), recordsOrNull(records), static_cast<int>(records.size())) != 0; \
    }

TW_SEND_BODY(sendPost, HP_HttpClient_SendPost)
TW_SEND_BODY(sendPut, HP_HttpClient_SendPut)
TW_SEND_BODY(sendPatch, HP_HttpClient_SendPatch)
TW_SEND_HEAD_ONLY(sendGet, HP_HttpClient_SendGet)
TW_SEND_HEAD_ONLY(sendDelete, HP_HttpClient_SendDelete)
TW_SEND_HEAD_ONLY(sendHead, HP_HttpClient_SendHead)
TW_SEND_HEAD_ONLY(sendTrace, HP_HttpClient_SendTrace)
TW_SEND_HEAD_ONLY(sendOptions, HP_HttpClient_SendOptions)
TW_SEND_HEAD_ONLY(sendConnect, HP_HttpClient_SendConnect)

#undef TW_SEND_BODY
#undef TW_SEND_HEAD_ONLY

bool HttpClientWrapper::sendChunkData(HP_HttpClient client, const std::uint8_t* data, int length,
                                      const Text& extensions) {
    return HP_HttpClient_SendChunkData(client, data, length, textOrNull(extensions)) != 0;
}

bool HttpClientWrapper::sendWsMessage(HP_HttpClient client, bool final, std::uint8_t reserved, std::uint8_t opcode,
                                      const Bytes& mask, const Bytes& data, std::uint64_t bodyLength) {
    // The library reads four bytes at the mask address; a shorter key is padded with zeros.
    std::uint8_t key[4] = {0, 0, 0, 0};
    const std::uint8_t* maskAddress = nullptr;
    if (!mask.empty()) {
        std::copy_n(mask.begin(), std::min<std::size_t>(4, mask.size()), key);
        maskAddress = key;
    }
    return HP_HttpClient_SendWSMessage(client, final ? 1 : 0, reserved, opcode, maskAddress, dataOrNull(data),
                                       lengthOf(data), bodyLength) != 0;
}

bool HttpClientWrapper::sendWsFrame(HP_HttpClient client, bool final, std::uint8_t reserved, std::uint8_t opcode,
                                    const Bytes& mask, const Bytes& data, int lengthForm) {
    std::uint8_t key[4] = {0, 0, 0, 0};
    const std::uint8_t* maskAddress = nullptr;
    if (!mask.empty()) {
        std::copy_n(mask.begin(), std::min<std::size_t>(4, mask.size()), key);
        maskAddress = key;
    }
    return HP_HttpClient_SendWSFrame(client, final ? 1 : 0, reserved, opcode, maskAddress, dataOrNull(data),
                                     lengthOf(data), lengthForm) != 0;
}

bool HttpClientWrapper::startHttp(HP_HttpClient client) { return HP_HttpClient_StartHttp(client) != 0; }
void HttpClientWrapper::setHttpAutoStart(HP_HttpClient client, bool autoStart) {
    HP_HttpClient_SetHttpAutoStart(client, autoStart ? 1 : 0);
}
bool HttpClientWrapper::isHttpAutoStart(HP_HttpClient client) { return HP_HttpClient_IsHttpAutoStart(client) != 0; }
std::uint16_t HttpClientWrapper::getStatusCode(HP_HttpClient client) { return HP_HttpClient_GetStatusCode(client); }
void HttpClientWrapper::setLocalVersion(HP_HttpClient client, En_HP_HttpVersion version) {
    HP_HttpClient_SetLocalVersion(client, version);
}
En_HP_HttpVersion HttpClientWrapper::getLocalVersion(HP_HttpClient client) {
    return HP_HttpClient_GetLocalVersion(client);
}
bool HttpClientWrapper::isUpgrade(HP_HttpClient client) { return HP_HttpClient_IsUpgrade(client) != 0; }
bool HttpClientWrapper::isKeepAlive(HP_HttpClient client) { return HP_HttpClient_IsKeepAlive(client) != 0; }
En_HP_HttpVersion HttpClientWrapper::getVersion(HP_HttpClient client) { return HP_HttpClient_GetVersion(client); }
std::int64_t HttpClientWrapper::getContentLength(HP_HttpClient client) {
    return HP_HttpClient_GetContentLength(client);
}
Text HttpClientWrapper::getContentType(HP_HttpClient client) { return copyText(HP_HttpClient_GetContentType(client)); }
Text HttpClientWrapper::getContentEncoding(HP_HttpClient client) {
    return copyText(HP_HttpClient_GetContentEncoding(client));
}
Text HttpClientWrapper::getTransferEncoding(HP_HttpClient client) {
    return copyText(HP_HttpClient_GetTransferEncoding(client));
}
En_HP_HttpUpgradeType HttpClientWrapper::getUpgradeType(HP_HttpClient client) {
    return HP_HttpClient_GetUpgradeType(client);
}
int HttpClientWrapper::getParseErrorCode(HP_HttpClient client, Text& errorDesc) {
    const char* desc = nullptr;
    int code = HP_HttpClient_GetParseErrorCode(client, &desc);
    errorDesc = copyText(desc);
    return code;
}

Text HttpClientWrapper::getHeader(HP_HttpClient client, const Text& name) {
    const char* value = nullptr;
    if (HP_HttpClient_GetHeader(client, name.c_str(), &value) && value) return Text(value);
    return {};
}

Text HttpClientWrapper::getCookie(HP_HttpClient client, const Text& name) {
    const char* value = nullptr;
    if (HP_HttpClient_GetCookie(client, name.c_str(), &value) && value) return Text(value);
    return {};
}

bool HttpClientWrapper::getHeaders(HP_HttpClient client, const Text& name, std::vector<Text>& values) {
    values.clear();
    int count = 0;
    HP_HttpClient_GetHeaders(client, name.c_str(), nullptr, &count);
    if (count <= 0) return false;
    std::vector<const char*> raw(static_cast<std::size_t>(count), nullptr);
    bool ok = HP_HttpClient_GetHeaders(client, name.c_str(), raw.data(), &count) != 0;
    values.resize(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) values[i] = copyText(raw[i]);
    return ok;
}

bool HttpClientWrapper::getAllHeaders(HP_HttpClient client, HeaderList& headers) {
    headers.clear();
    int count = 0;
    HP_HttpClient_GetAllHeaders(client, nullptr, &count);
    if (count <= 0) return false;
    std::vector<HP_THeader> raw(static_cast<std::size_t>(count), HP_THeader{nullptr, nullptr});
    bool ok = HP_HttpClient_GetAllHeaders(client, raw.data(), &count) != 0;
    headers.resize(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) headers[i] = {copyText(raw[i].name), copyText(raw[i].value)};
    return ok;
}

bool HttpClientWrapper::getAllHeaderNames(HP_HttpClient client, std::vector<Text>& names) {
    names.clear();
    int count = 0;
    HP_HttpClient_GetAllHeaderNames(client, nullptr, &count);
    if (count <= 0) return false;
    std::vector<const char*> raw(static_cast<std::size_t>(count), nullptr);
    bool ok = HP_HttpClient_GetAllHeaderNames(client, raw.data(), &count) != 0;
    names.resize(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) names[i] = copyText(raw[i]);
    return ok;
}

bool HttpClientWrapper::getAllCookies(HP_HttpClient client, HeaderList& cookies) {
    cookies.clear();
    int count = 0;
    HP_HttpClient_GetAllCookies(client, nullptr, &count);
    if (count <= 0) return false;
    std::vector<HP_TCookie> raw(static_cast<std::size_t>(count), HP_TCookie{nullptr, nullptr});
    bool ok = HP_HttpClient_GetAllCookies(client, raw.data(), &count) != 0;
    cookies.resize(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) cookies[i] = {copyText(raw[i].name), copyText(raw[i].value)};
    return ok;
}

void HttpClientWrapper::setUseCookie(HP_HttpClient client, bool useCookie) {
    HP_HttpClient_SetUseCookie(client, useCookie ? 1 : 0);
}
bool HttpClientWrapper::isUseCookie(HP_HttpClient client) { return HP_HttpClient_IsUseCookie(client) != 0; }

bool HttpClientWrapper::getWsMessageState(HP_HttpClient client, bool& final, std::uint8_t& reserved,
                                          std::uint8_t& opcode, const std::uint8_t*& mask, std::uint64_t& bodyLength,
                                          std::uint64_t& bodyRemain) {
    int fin = 0;
    bool ok = HP_HttpClient_GetWSMessageState(client, &fin, &reserved, &opcode, &mask, &bodyLength, &bodyRemain) != 0;
    final = fin != 0;
    return ok;
}

}  // namespace tw
