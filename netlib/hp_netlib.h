/*
 * netlib: an event-driven HTTP/HTTPS client with WebSocket framing, behind
 * a C interface.
 *
 * Handles are opaque. A listener holds one callback per event and a user
 * pointer handed to every callback; clients are created on a listener and
 * share its callbacks. Nothing crosses this interface but C types.
 *
 * Results: functions returning int return 1 for success (or true) and 0 for
 * failure (or false) unless stated; on failure HP_Client_GetLastError and
 * HP_Client_GetLastErrorDesc say why. Callbacks return an En_HP_HandleResult:
 * HR_OK (0) to go on, HR_ERROR (2) to make the library close the connection
 * (once what was already queued is written, see HP_HANDLER_CLOSE_LINGER_MS).
 *
 * Threads: every client has one worker thread. All events of a client run on
 * it, one at a time and in order, except that a synchronous start raises the
 * prepare-connect and connect events (and, for a plain client, the handshake
 * event) on the thread that called start, before start returns (unless the
 * listener has a start waiter, HP_HttpClientListener_SetStartWaiter). Sends may be
 * made from any thread, also concurrently with receiving; the library
 * serialises them. Received frames are decoded, and compressed messages
 * inflated, on the thread that raises their events. Stop and destroy may be
 * called from any thread, including from inside an event of the same client;
 * destroy never joins the calling thread and no event of the client runs
 * after destroy has returned.
 *
 * Texts returned as const char* belong to the library: they stay valid until
 * the next call on the same client from the same thread, or until the event
 * in which they were obtained returns. Copy them.
 */
#ifndef TIDEWELL_HP_NETLIB_H
#define TIDEWELL_HP_NETLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hp_http_client_listener* HP_HttpClientListener;
/* One handle type serves the HTTP client, the HTTPS client and the generic
 * client and SSL-client functions. */
typedef struct hp_http_client* HP_HttpClient;
typedef HP_HttpClient HP_Client;
typedef uint64_t HP_CONNID;

typedef enum En_HP_HandleResult { HR_OK = 0, HR_IGNORE = 1, HR_ERROR = 2 } En_HP_HandleResult;

/* The socket operation during which a connection closed (close event). */
typedef enum En_HP_SocketOperation {
    SO_UNKNOWN = 0,
    SO_ACCEPT = 1,
    SO_CONNECT = 2,
    SO_SEND = 3,
    SO_RECEIVE = 4,
    SO_CLOSE = 5
} En_HP_SocketOperation;

typedef enum En_HP_ServiceState { SS_STARTING = 0, SS_STARTED = 1, SS_STOPPING = 2, SS_STOPPED = 3 } En_HP_ServiceState;

/* Last-error codes, one per stage. */
typedef enum En_HP_SocketError {
    SE_OK = 0,
    SE_ILLEGAL_STATE = 1,    /* wrong state for the call (not started, already started, ...) */
    SE_INVALID_PARAM = 2,    /* a null or malformed argument */
    SE_SOCKET_CREATE = 3,    /* socket could not be created */
    SE_SOCKET_BIND = 4,      /* bind address or local port refused */
    SE_CONNECT_SERVER = 5,   /* name resolution or TCP connect failed */
    SE_SSL_ENV = 6,          /* TLS context missing or could not be built */
    SE_SSL_HANDSHAKE = 7,    /* TLS handshake or certificate verification failed */
    SE_NETWORK = 8,          /* send or receive failed, peer reset */
    SE_HTTP_PARSE = 9,       /* the answer is not HTTP */
    SE_WS_FRAME = 10,        /* bytes after the upgrade are not WebSocket frames */
    SE_CLOSED_BY_HANDLER = 11,/* an event handler returned HR_ERROR */
    SE_FILE = 12             /* local file could not be read */
} En_HP_SocketError;

typedef enum En_HP_HttpUpgradeType {
    HUT_NONE = 0,
    HUT_WEB_SOCKET = 1,
    HUT_HTTP_TUNNEL = 2,
    HUT_UNKNOWN = -1
} En_HP_HttpUpgradeType;

/* HTTP versions as (major << 8) | minor. */
typedef enum En_HP_HttpVersion { HV_1_0 = 0x0100, HV_1_1 = 0x0101 } En_HP_HttpVersion;

/* TLS verification modes (bit flags). */
typedef enum En_HP_SSLVerifyMode {
    SSL_VM_NONE = 0x00,
    SSL_VM_PEER = 0x01,
    SSL_VM_FAIL_IF_NO_PEER_CERT = 0x02,
    SSL_VM_CLIENT_ONCE = 0x04
} En_HP_SSLVerifyMode;

/* Kinds for HP_SSLClient_GetSSLSessionInfo. *info receives a const char*
 * owned by the library. */
typedef enum En_HP_SSLSessionInfo {
    SSL_SSI_PROTOCOL = 0,     /* "TLSv1.3" */
    SSL_SSI_CIPHER = 1,       /* negotiated cipher name */
    SSL_SSI_PEER_SUBJECT = 2, /* one-line subject of the server certificate */
    SSL_SSI_SERVER_NAME = 3   /* the SNI name sent */
} En_HP_SSLSessionInfo;

typedef enum En_HP_ReuseAddressPolicy { RAP_NONE = 0, RAP_ADDR_ONLY = 1, RAP_ADDR_AND_PORT = 2 } En_HP_ReuseAddressPolicy;

/* WebSocket opcodes as RFC 6455 numbers them. */
enum { HP_WS_CONTINUATION = 0, HP_WS_TEXT = 1, HP_WS_BINARY = 2, HP_WS_CLOSE = 8, HP_WS_PING = 9, HP_WS_PONG = 10 };

typedef struct HP_THeader {
    const char* name;
    const char* value;
} HP_THeader;
typedef HP_THeader HP_TCookie;

typedef struct HP_TBuffer {
    uint32_t len;
    const uint8_t* buf;
} HP_TBuffer;

/* ---- callbacks ------------------------------------------------------------
 * user: the listener's user pointer; sender: the client; id: its connection id. */
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnPrepareConnect)(void* user, HP_HttpClient sender, HP_CONNID id, int socket);
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnConnect)(void* user, HP_HttpClient sender, HP_CONNID id);
/* The connection is ready: TCP connected and, for HTTPS, TLS completed. */
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnHandShake)(void* user, HP_HttpClient sender, HP_CONNID id);
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnSend)(void* user, HP_HttpClient sender, HP_CONNID id, const uint8_t* data, int length);
/* Raw bytes as read from the connection (after TLS), before any parsing. */
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnReceive)(void* user, HP_HttpClient sender, HP_CONNID id, const uint8_t* data, int length);
/* Raised exactly once per started connection. errorCode is the system error
 * number (errno, or an OpenSSL-derived value for TLS failures); 0 for a normal
 * close. The return value is ignored.
 * What the pair says:
 *   SO_CONNECT  resolve or connect failed (async start: errno), TLS failed
 *               (the X509_V_ERR_* verify result, else the OpenSSL reason), or a
 *               prepare-connect/connect/handshake handler returned HR_ERROR (0)
 *   SO_RECEIVE  peer closed (0), reset (ECONNRESET), answer not HTTP
 *               (EBADMSG), a frame length with its top bit set (EPROTO), a
 *               compressed message that does not inflate (EBADMSG) or would
 *               inflate past 64 MiB (EMSGSIZE), no memory for inflating
 *               (ENOMEM), or a receive-side handler returned HR_ERROR (0).
 *               The frame stage's failures leave SE_WS_FRAME as last error.
 *   SO_SEND     a write failed (errno), or the send handler returned HR_ERROR
 *   SO_CLOSE    HP_Client_Stop (0)
 * A synchronous start that fails before the connect event returns 0 and
 * raises no close event. */
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnClose)(void* user, HP_HttpClient sender, HP_CONNID id, En_HP_SocketOperation operation, int errorCode);
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnMessageBegin)(void* user, HP_HttpClient sender, HP_CONNID id);
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnStatusLine)(void* user, HP_HttpClient sender, HP_CONNID id, uint16_t statusCode, const char* description);
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnHeader)(void* user, HP_HttpClient sender, HP_CONNID id, const char* name, const char* value);
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnHeadersComplete)(void* user, HP_HttpClient sender, HP_CONNID id);
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnBody)(void* user, HP_HttpClient sender, HP_CONNID id, const uint8_t* data, int length);
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnChunkHeader)(void* user, HP_HttpClient sender, HP_CONNID id, int length);
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnChunkComplete)(void* user, HP_HttpClient sender, HP_CONNID id);
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnMessageComplete)(void* user, HP_HttpClient sender, HP_CONNID id);
/* Raised after the message-complete event of a 101 answer (HUT_WEB_SOCKET
 * when Upgrade: websocket, Connection: Upgrade and Sec-WebSocket-Accept match
 * the Sec-WebSocket-Key sent and Sec-WebSocket-Extensions, when present,
 * accepts nothing but what RFC 7692 allows of the request's offer: one
 * permessage-deflate, offered, with server_no_context_takeover,
 * client_no_context_takeover, server_max_window_bits=8..15 and, if offered,
 * client_max_window_bits=8..15; else HUT_UNKNOWN) or of a 2xx answer to
 * CONNECT (HUT_HTTP_TUNNEL). After HUT_WEB_SOCKET every byte is frames; after
 * the others the bytes reach only the receive event.
 * With permessage-deflate accepted, a data message whose first frame has
 * RSV1 set is inflated: its frames' body events carry the inflated bytes
 * (pieces of at most 256 KiB), while the header event and
 * HP_HttpClient_GetWSMessageState report the frame as it came on the wire.
 * Frames the client sends are never compressed. */
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnUpgrade)(void* user, HP_HttpClient sender, HP_CONNID id, En_HP_HttpUpgradeType type);
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnParseError)(void* user, HP_HttpClient sender, HP_CONNID id, int errorCode, const char* errorDesc);
/* mask: the 4 mask bytes of the frame, or NULL when it is not masked. */
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnWSMessageHeader)(void* user, HP_HttpClient sender, HP_CONNID id, int final, uint8_t reserved, uint8_t opcode, const uint8_t* mask, uint64_t bodyLength);
/* An unmasked (and, for a compressed message, inflated) piece of the frame's
 * payload; never called with length 0. */
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnWSMessageBody)(void* user, HP_HttpClient sender, HP_CONNID id, const uint8_t* data, int length);
typedef En_HP_HandleResult (*HP_FN_HttpClient_OnWSMessageComplete)(void* user, HP_HttpClient sender, HP_CONNID id);

/* ---- diagnostics ----------------------------------------------------------
 * What a front end needs to say why a connection went wrong, beyond what the
 * events carry. Optional: bound per listener like the events, with the
 * listener's user pointer. Each hook runs on the thread that found out (the
 * caller of a synchronous start, else the worker), before the start returns
 * or the close event is raised. Texts are valid during the call only. */
typedef enum En_HP_DiagnosticStage {
    DS_RESOLVE = 1, /* the name did not resolve; errorCode the errno-like value */
    DS_CONNECT = 2, /* no TCP connection; errorCode errno of the last attempt
                       (ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH, ENETUNREACH, ...) */
    DS_TLS = 3,     /* the TLS handshake failed; errorCode the X509_V_ERR_*
                       verify result (0 when verification was not the cause).
                       Also raised when an HTTPS connection ends before any
                       answer came, with a TLS alert from the server or after
                       the server asked for a client certificate (TLS 1.3
                       servers judge it after the client's side of the
                       handshake is done): errorCode 0, reason the alert
                       ("tlsv13 alert certificate required") or "the server
                       asked for a client certificate and ended the
                       connection before answering" (during the handshake,
                       when it hangs up there without an alert). */
    DS_PROXY = 4    /* the HTTP proxy did not open the tunnel (see
                       HP_Client_SetHttpProxy); errorCode its status (407,
                       403, 502, ...) or 0 when it closed the connection or
                       sent no HTTP answer in time; reason its status line,
                       or what went wrong */
} En_HP_DiagnosticStage;
typedef struct HP_TDiagnostics {
    /* reason: a one-line description; subject: the one-line subject of the
     * server's certificate for DS_TLS when one came, else "". */
    void (*onStageError)(void* user, HP_HttpClient sender, En_HP_DiagnosticStage stage, int errorCode,
                         const char* reason, const char* subject);
    /* The head of an answer has been parsed: status, reason phrase, version
     * as (major << 8) | minor, and the upgrade verdict (HUT_NONE when the
     * status is not 101 and the request was no CONNECT). Raised before the
     * headers-complete event; the header getters answer inside it. */
    void (*onAnswerHead)(void* user, HP_HttpClient sender, uint16_t status, const char* reason, int version,
                         En_HP_HttpUpgradeType verdict);
    /* A TLS handshake completed although the server's certificate did not
     * verify, because the verify mode lacks SSL_VM_PEER: verifyResult the
     * X509_V_ERR_* value, reason its text (a name that does not match the
     * host is found too), subject the certificate's one-line subject. Raised
     * before the handshake event. May be NULL. */
    void (*onTlsUnverified)(void* user, HP_HttpClient sender, int verifyResult, const char* reason,
                            const char* subject);
} HP_TDiagnostics;

/* ---- listener ------------------------------------------------------------ */
HP_HttpClientListener Create_HP_HttpClientListener(void);
/* Must not be called while clients created on it still exist. */
void Destroy_HP_HttpClientListener(HP_HttpClientListener listener);
void HP_HttpClientListener_SetUserData(HP_HttpClientListener listener, void* user);
void* HP_HttpClientListener_GetUserData(HP_HttpClientListener listener);
/* NULL unbinds; the struct must outlive every client of the listener. */
void HP_HttpClientListener_SetDiagnostics(HP_HttpClientListener listener, const HP_TDiagnostics* diagnostics);

/* Waits on the thread of a synchronous start, for a caller whose thread must
 * stay responsive (a window's event loop), while the library connects on the
 * client's worker. It returns once finished(probe) returns nonzero, and may
 * run other work of the caller's meanwhile, calls of the same client
 * included: a stop or destroy there ends the connect at once and the start
 * fails. Returning earlier abandons the start the same way. With a waiter
 * set, a synchronous start raises its prepare-connect, connect and (plain
 * client) handshake events on the worker while the caller waits, in the
 * same order and all before start returns. NULL: the caller's thread
 * connects and raises them itself. */
typedef void (*HP_FN_StartWaiter)(void* user, int (*finished)(void* probe), void* probe);
void HP_HttpClientListener_SetStartWaiter(HP_HttpClientListener listener, HP_FN_StartWaiter waiter, void* user);

/* A null callback unbinds the event. Binding takes effect for events raised
 * after the call. */
void HP_Set_FN_HttpClient_OnPrepareConnect(HP_HttpClientListener l, HP_FN_HttpClient_OnPrepareConnect fn);
void HP_Set_FN_HttpClient_OnConnect(HP_HttpClientListener l, HP_FN_HttpClient_OnConnect fn);
void HP_Set_FN_HttpClient_OnHandShake(HP_HttpClientListener l, HP_FN_HttpClient_OnHandShake fn);
void HP_Set_FN_HttpClient_OnSend(HP_HttpClientListener l, HP_FN_HttpClient_OnSend fn);
void HP_Set_FN_HttpClient_OnReceive(HP_HttpClientListener l, HP_FN_HttpClient_OnReceive fn);
void HP_Set_FN_HttpClient_OnClose(HP_HttpClientListener l, HP_FN_HttpClient_OnClose fn);
void HP_Set_FN_HttpClient_OnMessageBegin(HP_HttpClientListener l, HP_FN_HttpClient_OnMessageBegin fn);
void HP_Set_FN_HttpClient_OnStatusLine(HP_HttpClientListener l, HP_FN_HttpClient_OnStatusLine fn);
void HP_Set_FN_HttpClient_OnHeader(HP_HttpClientListener l, HP_FN_HttpClient_OnHeader fn);
void HP_Set_FN_HttpClient_OnHeadersComplete(HP_HttpClientListener l, HP_FN_HttpClient_OnHeadersComplete fn);
void HP_Set_FN_HttpClient_OnBody(HP_HttpClientListener l, HP_FN_HttpClient_OnBody fn);
void HP_Set_FN_HttpClient_OnChunkHeader(HP_HttpClientListener l, HP_FN_HttpClient_OnChunkHeader fn);
void HP_Set_FN_HttpClient_OnChunkComplete(HP_HttpClientListener l, HP_FN_HttpClient_OnChunkComplete fn);
void HP_Set_FN_HttpClient_OnMessageComplete(HP_HttpClientListener l, HP_FN_HttpClient_OnMessageComplete fn);
void HP_Set_FN_HttpClient_OnUpgrade(HP_HttpClientListener l, HP_FN_HttpClient_OnUpgrade fn);
void HP_Set_FN_HttpClient_OnParseError(HP_HttpClientListener l, HP_FN_HttpClient_OnParseError fn);
void HP_Set_FN_HttpClient_OnWSMessageHeader(HP_HttpClientListener l, HP_FN_HttpClient_OnWSMessageHeader fn);
void HP_Set_FN_HttpClient_OnWSMessageBody(HP_HttpClientListener l, HP_FN_HttpClient_OnWSMessageBody fn);
void HP_Set_FN_HttpClient_OnWSMessageComplete(HP_HttpClientListener l, HP_FN_HttpClient_OnWSMessageComplete fn);

/* ---- clients ------------------------------------------------------------- */
HP_HttpClient Create_HP_HttpClient(HP_HttpClientListener listener);
HP_HttpClient Create_HP_HttpsClient(HP_HttpClientListener listener);
/* Stops the client if needed (raising its close event), then frees it. */
void Destroy_HP_HttpClient(HP_HttpClient client);
void Destroy_HP_HttpsClient(HP_HttpClient client);

/* Connects through an HTTP proxy: start then resolves and connects to
 * proxyHost:proxyPort and asks it for a tunnel with "CONNECT host:port"
 * (an IPv6 host in brackets), with "Proxy-Authorization: <proxyAuthorization>"
 * when that is given (e.g. "Basic dXNlcjpwYXNz"). The connect event comes when
 * the proxy's TCP connection stands; TLS (HTTPS client) and the handshake
 * event follow once the proxy has answered 2xx, on the worker also for a
 * plain client's synchronous start. Any other answer, a close, or no answer
 * within the synchronous connect time-out ends the connection: close event
 * SO_CONNECT (ECONNREFUSED for a refusal, ECONNRESET for a close, ETIMEDOUT),
 * last error SE_CONNECT_SERVER, and the DS_PROXY diagnostic first. The peer
 * host and port stay those given to start (TLS checks the name against
 * them). proxyHost NULL or "" connects directly again. Only while the
 * client is stopped: 0 (SE_ILLEGAL_STATE) otherwise, and 0
 * (SE_INVALID_PARAM) for a value holding CR or LF. */
int HP_Client_SetHttpProxy(HP_Client client, const char* proxyHost, uint16_t proxyPort, const char* proxyAuthorization);

/* Resolves and connects. port and localPort are used as given (16 bits).
 * bindAddress NULL or "" binds nothing; "0.0.0.0" binds the IPv4 wildcard
 * (and, for an IPv6 peer, the IPv6 wildcard). With async 0 the call returns
 * once the TCP connect has succeeded or failed (see HP_SYNC_CONNECT_TIMEOUT_MS);
 * with async 1 at once. An
 * HTTPS client needs HP_SSLClient_SetupSSLContext first. */
int HP_Client_StartWithBindAddressAndLocalPort(HP_Client client, const char* remoteAddress, uint16_t port, int async, const char* bindAddress, uint16_t localPort);
/* How long a synchronous start may take to resolve and connect, over all of
 * the host's addresses, before it fails (SE_CONNECT_SERVER, ETIMEDOUT). A stop
 * or destroy from another thread ends the wait at once; the start then fails
 * as well. */
enum { HP_SYNC_CONNECT_TIMEOUT_MS = 10000 };
void HP_Client_SetSyncConnectTimeout(HP_Client client, uint32_t timeoutMs);
uint32_t HP_Client_GetSyncConnectTimeout(HP_Client client);
/* Returns once the close event has been raised; from inside one of the
 * client's own events it returns at once and the connection ends when the
 * event returns (no further events of it but the close event). During a
 * synchronous start's lookup or connect it ends them at once and returns
 * once the start has failed (no close event). It never waits on the
 * network, only for an event handler that is running. 0 when the client is
 * not started. Start is refused from inside the client's events. */
int HP_Client_Stop(HP_Client client);
/* Waits until the client has stopped; timeoutMs < 0 waits for ever. 1 when stopped. */
int HP_Client_Wait(HP_Client client, int timeoutMs);
/* Waits until every byte handed to the sends so far has been written to the
 * connection, for as long as the writing goes on: it gives up once stallMs
 * pass without a byte written. 1 when everything was written (also when
 * nothing was pending); 0 when it gave up, when the connection ended first,
 * or when called from inside the client's own events (which would wait for
 * themselves). *unsent (may be NULL) receives the number of sends not wholly
 * written: those still queued, or those the end of the connection dropped. */
int HP_Client_WaitSendsWritten(HP_Client client, int stallMs, int* unsent);
/* How long a connection that an event handler ends (HR_ERROR) may take to
 * write what was already queued before its socket closes; no event is raised
 * meanwhile and new sends are refused. 0 closes at once. */
enum { HP_HANDLER_CLOSE_LINGER_MS = 1000 };
int HP_Client_Send(HP_Client client, const uint8_t* data, int length);
int HP_Client_SendPart(HP_Client client, const uint8_t* data, int length, int offset);
int HP_Client_SendPackets(HP_Client client, const HP_TBuffer buffers[], int count);
int HP_Client_PauseReceive(HP_Client client, int pause);
int HP_Client_IsPauseReceive(HP_Client client, int* paused);
int HP_Client_SetExtra(HP_Client client, void* extra);
void* HP_Client_GetExtra(HP_Client client);
int HP_Client_IsSecure(HP_Client client);
int HP_Client_HasStarted(HP_Client client);
int HP_Client_IsConnected(HP_Client client);
En_HP_ServiceState HP_Client_GetState(HP_Client client);
En_HP_SocketError HP_Client_GetLastError(HP_Client client);
const char* HP_Client_GetLastErrorDesc(HP_Client client);
HP_CONNID HP_Client_GetConnectionID(HP_Client client);
/* Two-call getters: *length is the buffer size on entry, the needed size
 * (text length + 1) on return; 0 is returned when the buffer is too small. */
int HP_Client_GetLocalAddress(HP_Client client, char address[], int* length, uint16_t* port);
int HP_Client_GetRemoteHost(HP_Client client, char host[], int* length, uint16_t* port);
int HP_Client_GetPendingDataLength(HP_Client client, int* length);
/* Buffer-pool settings are stored and read back; memory here is not pooled. */
void HP_Client_SetFreeBufferPoolSize(HP_Client client, uint32_t size);
void HP_Client_SetFreeBufferPoolHold(HP_Client client, uint32_t hold);
uint32_t HP_Client_GetFreeBufferPoolSize(HP_Client client);
uint32_t HP_Client_GetFreeBufferPoolHold(HP_Client client);
void HP_Client_SetReuseAddressPolicy(HP_Client client, En_HP_ReuseAddressPolicy policy);
En_HP_ReuseAddressPolicy HP_Client_GetReuseAddressPolicy(HP_Client client);

/* ---- TLS ----------------------------------------------------------------- */
/* Builds the client's TLS context. With SSL_VM_PEER the server's chain must
 * lead to a trusted authority (the system store, which honours SSL_CERT_FILE
 * / SSL_CERT_DIR, and the PEM file or directory caPath adds to it) and the
 * certificate must match the host name given to start (also sent as SNI).
 * Without SSL_VM_PEER the same checks run but do not fail the handshake
 * (see the onTlsUnverified diagnostic). certFile (PEM, the chain: the
 * certificate first) and keyFile (PEM; encrypted ones take keyPassword) make
 * a client certificate, presented when the server asks for one; a key that
 * does not match the certificate, or does not decrypt, fails here
 * (SE_SSL_ENV, the password never in the description). */
int HP_SSLClient_SetupSSLContext(HP_HttpClient client, int verifyMode, const char* certFile, const char* keyFile, const char* keyPassword, const char* caPath);
/* The same with PEM texts in memory instead of file names. */
int HP_SSLClient_SetupSSLContextByMemory(HP_HttpClient client, int verifyMode, const char* cert, const char* key, const char* keyPassword, const char* caCert);
void HP_SSLClient_CleanupSSLContext(HP_HttpClient client);
/* With auto hand-shake off (default on) the TLS handshake waits for this call. */
int HP_SSLClient_StartSSLHandShake(HP_HttpClient client);
void HP_SSLClient_SetSSLAutoHandShake(HP_HttpClient client, int autoHandShake);
int HP_SSLClient_IsSSLAutoHandShake(HP_HttpClient client);
void HP_SSLClient_SetSSLCipherList(HP_HttpClient client, const char* cipherList);
const char* HP_SSLClient_GetSSLCipherList(HP_HttpClient client);
int HP_SSLClient_GetSSLSessionInfo(HP_HttpClient client, En_HP_SSLSessionInfo kind, const void** info);

/* ---- HTTP ---------------------------------------------------------------- */
/* Writes "METHOD path HTTP/x.y", the header lines in the given order, the
 * empty line and the body. When the headers lack Host, one is added; when the
 * body is not empty and the headers lack Content-Length, one is added.
 * Nothing else is added. Refused (SE_INVALID_PARAM, nothing sent) when the
 * method, the path, a header name or value, or the host of the Host line
 * holds CR or LF, which would split the head. */
int HP_HttpClient_SendRequest(HP_HttpClient client, const char* method, const char* path, const HP_THeader headers[], int headerCount, const uint8_t* body, int bodyLength);
int HP_HttpClient_SendLocalFile(HP_HttpClient client, const char* fileName, const char* method, const char* path, const HP_THeader headers[], int headerCount);
int HP_HttpClient_SendPost(HP_HttpClient client, const char* path, const HP_THeader headers[], int headerCount, const uint8_t* body, int bodyLength);
int HP_HttpClient_SendPut(HP_HttpClient client, const char* path, const HP_THeader headers[], int headerCount, const uint8_t* body, int bodyLength);
int HP_HttpClient_SendPatch(HP_HttpClient client, const char* path, const HP_THeader headers[], int headerCount, const uint8_t* body, int bodyLength);
int HP_HttpClient_SendGet(HP_HttpClient client, const char* path, const HP_THeader headers[], int headerCount);
int HP_HttpClient_SendDelete(HP_HttpClient client, const char* path, const HP_THeader headers[], int headerCount);
int HP_HttpClient_SendHead(HP_HttpClient client, const char* path, const HP_THeader headers[], int headerCount);
int HP_HttpClient_SendTrace(HP_HttpClient client, const char* path, const HP_THeader headers[], int headerCount);
int HP_HttpClient_SendOptions(HP_HttpClient client, const char* path, const HP_THeader headers[], int headerCount);
int HP_HttpClient_SendConnect(HP_HttpClient client, const char* host, const HP_THeader headers[], int headerCount);
/* One chunk of a chunked body; length 0 ends the body. */
int HP_HttpClient_SendChunkData(HP_HttpClient client, const uint8_t* data, int length, const char* extensions);
/* One WebSocket frame: FIN, RSV1-3 (low 3 bits of reserved), opcode, the 4
 * mask bytes (NULL: unmasked), payload. bodyLength 0 means the payload is the
 * whole frame; otherwise it is the frame's total length and the payload its
 * first piece. The shortest length form is used. */
int HP_HttpClient_SendWSMessage(HP_HttpClient client, int final, uint8_t reserved, uint8_t opcode, const uint8_t mask[4], const uint8_t* data, int length, uint64_t bodyLength);
/* One WebSocket frame exactly as given, also one that breaks RFC 6455 (for
 * trying out a server): FIN, RSV1-3 (reserved 0..7), any opcode 0..15, the 4
 * mask bytes (NULL: unmasked), the whole payload, and the form of its length:
 * 7 in the first length field (at most 125 bytes), 16 the 16-bit form
 * (at most 65535), 64 the 64-bit form, 0 the shortest. SE_INVALID_PARAM, and
 * nothing sent, for a form that cannot hold the length or any other value. */
int HP_HttpClient_SendWSFrame(HP_HttpClient client, int final, uint8_t reserved, uint8_t opcode, const uint8_t mask[4],
                              const uint8_t* data, int length, int lengthForm);
/* With HTTP auto-start off (default on), answer parsing waits for this call. */
int HP_HttpClient_StartHttp(HP_HttpClient client);
void HP_HttpClient_SetHttpAutoStart(HP_HttpClient client, int autoStart);
int HP_HttpClient_IsHttpAutoStart(HP_HttpClient client);
void HP_HttpClient_SetLocalVersion(HP_HttpClient client, En_HP_HttpVersion version);
En_HP_HttpVersion HP_HttpClient_GetLocalVersion(HP_HttpClient client);

/* Getters over the last answer (valid from its headers-complete event on). */
uint16_t HP_HttpClient_GetStatusCode(HP_HttpClient client);
int HP_HttpClient_IsUpgrade(HP_HttpClient client);
int HP_HttpClient_IsKeepAlive(HP_HttpClient client);
En_HP_HttpVersion HP_HttpClient_GetVersion(HP_HttpClient client);
int64_t HP_HttpClient_GetContentLength(HP_HttpClient client); /* -1 when absent */
const char* HP_HttpClient_GetContentType(HP_HttpClient client);
const char* HP_HttpClient_GetContentEncoding(HP_HttpClient client);
const char* HP_HttpClient_GetTransferEncoding(HP_HttpClient client);
En_HP_HttpUpgradeType HP_HttpClient_GetUpgradeType(HP_HttpClient client);
int HP_HttpClient_GetParseErrorCode(HP_HttpClient client, const char** errorDesc);
/* Single values: 1 and *value set when present. Name comparison ignores case. */
int HP_HttpClient_GetHeader(HP_HttpClient client, const char* name, const char** value);
int HP_HttpClient_GetCookie(HP_HttpClient client, const char* name, const char** value);
/* Two-call getters: *count is the array size on entry, the number of entries
 * on return; 0 is returned when the array is too small (or there are none). */
int HP_HttpClient_GetHeaders(HP_HttpClient client, const char* name, const char* values[], int* count);
int HP_HttpClient_GetAllHeaders(HP_HttpClient client, HP_THeader headers[], int* count);
int HP_HttpClient_GetAllHeaderNames(HP_HttpClient client, const char* names[], int* count);
int HP_HttpClient_GetAllCookies(HP_HttpClient client, HP_TCookie cookies[], int* count);
/* Cookies of Set-Cookie answers are kept per client when on (default off). */
void HP_HttpClient_SetUseCookie(HP_HttpClient client, int useCookie);
int HP_HttpClient_IsUseCookie(HP_HttpClient client);

/* The frame being delivered; answers inside the WebSocket frame events. */
int HP_HttpClient_GetWSMessageState(HP_HttpClient client, int* final, uint8_t* reserved, uint8_t* opcode, const uint8_t** mask, uint64_t* bodyLength, uint64_t* bodyRemain);

#ifdef __cplusplus
}
#endif

#endif /* TIDEWELL_HP_NETLIB_H */
