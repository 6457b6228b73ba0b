// HttpClientWrapper: the program's one class over netlib's HTTP client.
//
// It owns the listener (created on first use), creates and destroys HTTP and
// HTTPS clients on it, registers the event callbacks, and forwards every
// client operation to netlib. It keeps no connection state: the client handle
// is the first argument of every per-client method.
//
// Besides the listener it holds the user pointer that netlib hands to every
// callback (the program's context), applied when the listener is made.
//
// Thread safety: the listener field is written by the first getListener()
// call, which the program makes on the window thread before any client
// exists. Per-client methods follow netlib's rules (hp_netlib.h): sends may
// be made from any thread; stop and destroy from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/text.h"
#include "netlib/error.h"
#include "netlib/hp_netlib.h"

namespace tw {

using HeaderPair = std::pair<Text, Text>;
using HeaderList = std::vector<HeaderPair>;

/// One record of sendPackets(): a length and the bytes it counts.
struct PacketRecord {
    std::uint32_t length = 0;
    Bytes data;
};

class HttpClientWrapper {
public:
    HttpClientWrapper() = default;
    /// Releases nothing: neither the listener nor any client.
    virtual ~HttpClientWrapper() = default;
    /// The copy refers to the same listener.
    HttpClientWrapper(const HttpClientWrapper&) = default;
    HttpClientWrapper& operator=(const HttpClientWrapper&) = default;

    /// The pointer netlib passes to every callback as `user`.
    void setCallbackUser(void* user);
    /// What a synchronous start waits in on the caller's thread while the
    /// client connects on its worker (HP_HttpClientListener_SetStartWaiter);
    /// null: the caller connects. Set on the window thread before a client
    /// starts.
    void setStartWaiter(HP_FN_StartWaiter waiter, void* user);
    /// The diagnostics hooks of netlib's listener (made here if needed);
    /// false when no listener can be had. The struct must outlive the clients.
    bool setDiagnostics(const HP_TDiagnostics* diagnostics);
    /// Waits while what was sent is still being written
    /// (HP_Client_WaitSendsWritten); true when all of it went out, else
    /// `unsent` counts the sends left.
    bool waitSendsWritten(HP_HttpClient client, int stallMs, int& unsent);
    /// Tunnels the client's next starts through an HTTP proxy
    /// (HP_Client_SetHttpProxy); an empty host connects directly.
    bool setHttpProxy(HP_HttpClient client, const Text& host, std::uint16_t port, const Text& authorization);
    /// The client's failure as one error (netlib/error.h): inside a
    /// diagnostics hook the one it reports, else the last error, of which
    /// getLastError() is the C interface's number.
    std::error_code error(HP_HttpClient client);

    virtual bool start(HP_HttpClient client, const Text& remoteAddress, std::uint16_t port, bool async = false,
                       const std::optional<Text>& bindAddress = std::nullopt, std::uint16_t localPort = 0);
    virtual bool stop(HP_HttpClient client);
    virtual bool wait(HP_HttpClient client, int timeoutMs);
    virtual bool send(HP_HttpClient client, const std::uint8_t* data, int length);
    virtual bool sendBytes(HP_HttpClient client, const Bytes& data);
    virtual bool isSecure(HP_HttpClient client);
    virtual bool sendPart(HP_HttpClient client, const std::uint8_t* data, int length, int offset);
    virtual bool sendPackets(HP_HttpClient client, const std::vector<PacketRecord>& packets);
    virtual bool setExtra(HP_HttpClient client, void* extra);
    virtual void* getExtra(HP_HttpClient client);
    virtual bool hasStarted(HP_HttpClient client);
    virtual En_HP_ServiceState getState(HP_HttpClient client);
    virtual En_HP_SocketError getLastError(HP_HttpClient client);
    virtual Text getLastErrorDesc(HP_HttpClient client);
    virtual HP_CONNID getConnectionId(HP_HttpClient client);
    virtual bool getLocalAddress(HP_HttpClient client, Text& address, std::uint16_t& port);
    virtual bool getRemoteHost(HP_HttpClient client, Text& host, std::uint16_t& port);
    virtual bool getPendingDataLength(HP_HttpClient client, int& length);
    virtual void setFreeBufferPoolSize(HP_HttpClient client, std::uint32_t size);
    virtual void setFreeBufferPoolHold(HP_HttpClient client, std::uint32_t hold);
    virtual std::uint32_t getFreeBufferPoolSize(HP_HttpClient client);
    virtual std::uint32_t getFreeBufferPoolHold(HP_HttpClient client);
    virtual bool setupSslContext(HP_HttpClient client, int verifyMode, const Text& certFile = {},
                                 const Text& keyFile = {}, const Text& keyPassword = {}, const Text& caPath = {});
    virtual bool setupSslContextByMemory(HP_HttpClient client, int verifyMode, const Text& cert, const Text& key,
                                         const Text& keyPassword, const Text& caCert);
    virtual void cleanupSslContext(HP_HttpClient client);
    virtual bool startSslHandShake(HP_HttpClient client);
    virtual void setSslAutoHandShake(HP_HttpClient client, bool autoHandShake);
    virtual bool isSslAutoHandShake(HP_HttpClient client);
    virtual void setSslCipherList(HP_HttpClient client, const Text& cipherList);
    virtual Text getSslCipherList(HP_HttpClient client);
    virtual bool getSslSessionInfo(HP_HttpClient client, En_HP_SSLSessionInfo kind, const void*& info);
    virtual bool isPauseReceive(HP_HttpClient client, bool& paused);
    virtual bool isConnected(HP_HttpClient client);
    virtual void setReuseAddressPolicy(HP_HttpClient client, En_HP_ReuseAddressPolicy policy);
    virtual En_HP_ReuseAddressPolicy getReuseAddressPolicy(HP_HttpClient client);
    virtual bool pauseReceive(HP_HttpClient client, bool pause);
    virtual bool setOnPrepareConnect(HP_FN_HttpClient_OnPrepareConnect fn);
    virtual bool setOnConnect(HP_FN_HttpClient_OnConnect fn);
    virtual bool setOnHandShake(HP_FN_HttpClient_OnHandShake fn);
    virtual bool setOnSend(HP_FN_HttpClient_OnSend fn);
    virtual bool setOnReceive(HP_FN_HttpClient_OnReceive fn);
    virtual bool setOnClose(HP_FN_HttpClient_OnClose fn);
    virtual HP_HttpClientListener getListener();
    virtual void destroyListener();
    virtual HP_HttpClient createClient(bool https);
    virtual void destroyClient(HP_HttpClient client, bool https);
    virtual bool sendRequest(HP_HttpClient client, const Text& method, const Text& path, const HeaderList& headers = {},
                             const Bytes& body = {});
    virtual bool sendLocalFile(HP_HttpClient client, const Text& fileName, const Text& method, const Text& path,
                               const HeaderList& headers);
    virtual bool sendPost(HP_HttpClient client, const Text& path, const HeaderList& headers, const Bytes& body);
    virtual bool sendPut(HP_HttpClient client, const Text& path, const HeaderList& headers, const Bytes& body);
    virtual bool sendPatch(HP_HttpClient client, const Text& path, const HeaderList& headers, const Bytes& body);
    virtual bool sendGet(HP_HttpClient client, const Text& path, const HeaderList& headers);
    virtual bool sendDelete(HP_HttpClient client, const Text& path, const HeaderList& headers);
    virtual bool sendHead(HP_HttpClient client, const Text& path, const HeaderList& headers);
    virtual bool sendTrace(HP_HttpClient client, const Text& path, const HeaderList& headers);
    virtual bool sendOptions(HP_HttpClient client, const Text& path, const HeaderList& headers);
    virtual bool sendConnect(HP_HttpClient client, const Text& path, const HeaderList& headers);
    virtual bool sendChunkData(HP_HttpClient client, const std::uint8_t* data, int length, const Text& extensions);
    /// One frame. An empty mask sends the frame unmasked (null mask address);
    /// otherwise the first 4 bytes of `mask` are the key.
    virtual bool sendWsMessage(HP_HttpClient client, bool final, std::uint8_t reserved, std::uint8_t opcode,
                               const Bytes& mask = {}, const Bytes& data = {}, std::uint64_t bodyLength = 0);
    /// One frame exactly so (HP_HttpClient_SendWSFrame): an empty mask
    /// sends it unmasked; lengthForm 0 (shortest), 7, 16 or 64.
    virtual bool sendWsFrame(HP_HttpClient client, bool final, std::uint8_t reserved, std::uint8_t opcode,
                             const Bytes& mask, const Bytes& data, int lengthForm);
    virtual bool startHttp(HP_HttpClient client);
    virtual void setHttpAutoStart(HP_HttpClient client, bool autoStart);
    virtual bool isHttpAutoStart(HP_HttpClient client);
    virtual std::uint16_t getStatusCode(HP_HttpClient client);
    virtual void setLocalVersion(HP_HttpClient client, En_HP_HttpVersion version);
    virtual En_HP_HttpVersion getLocalVersion(HP_HttpClient client);
    virtual bool isUpgrade(HP_HttpClient client);
    virtual bool isKeepAlive(HP_HttpClient client);
    virtual En_HP_HttpVersion getVersion(HP_HttpClient client);
    virtual std::int64_t getContentLength(HP_HttpClient client);
    virtual Text getContentType(HP_HttpClient client);
    virtual Text getContentEncoding(HP_HttpClient client);
    virtual Text getTransferEncoding(HP_HttpClient client);
    virtual En_HP_HttpUpgradeType getUpgradeType(HP_HttpClient client);
    virtual int getParseErrorCode(HP_HttpClient client, Text& errorDesc);
    virtual Text getHeader(HP_HttpClient client, const Text& name);
    virtual bool getHeaders(HP_HttpClient client, const Text& name, std::vector<Text>& values);
    virtual bool getAllHeaders(HP_HttpClient client, HeaderList& headers);
    virtual bool getAllHeaderNames(HP_HttpClient client, std::vector<Text>& names);
    virtual Text getCookie(HP_HttpClient client, const Text& name);
    virtual bool getAllCookies(HP_HttpClient client, HeaderList& cookies);
    virtual void setUseCookie(HP_HttpClient client, bool useCookie);
    virtual bool isUseCookie(HP_HttpClient client);
    virtual bool getWsMessageState(HP_HttpClient client, bool& final, std::uint8_t& reserved, std::uint8_t& opcode,
                                   const std::uint8_t*& mask, std::uint64_t& bodyLength, std::uint64_t& bodyRemain);
    virtual bool setOnMessageBegin(HP_FN_HttpClient_OnMessageBegin fn);
    virtual bool setOnStatusLine(HP_FN_HttpClient_OnStatusLine fn);
    virtual bool setOnHeader(HP_FN_HttpClient_OnHeader fn);
    virtual bool setOnHeadersComplete(HP_FN_HttpClient_OnHeadersComplete fn);
    virtual bool setOnBody(HP_FN_HttpClient_OnBody fn);
    virtual bool setOnChunkHeader(HP_FN_HttpClient_OnChunkHeader fn);
    virtual bool setOnChunkComplete(HP_FN_HttpClient_OnChunkComplete fn);
    virtual bool setOnMessageComplete(HP_FN_HttpClient_OnMessageComplete fn);
    virtual bool setOnUpgrade(HP_FN_HttpClient_OnUpgrade fn);
    virtual bool setOnParseError(HP_FN_HttpClient_OnParseError fn);
    virtual bool setOnWsMessageHeader(HP_FN_HttpClient_OnWSMessageHeader fn);
    virtual bool setOnWsMessageBody(HP_FN_HttpClient_OnWSMessageBody fn);
    virtual bool setOnWsMessageComplete(HP_FN_HttpClient_OnWSMessageComplete fn);

private:
    HP_HttpClientListener m_listener = nullptr;
    void* m_callbackUser = nullptr;
    HP_FN_StartWaiter m_startWaiter = nullptr;
    void* m_startWaiterUser = nullptr;
};

}  // namespace tw
