// HTTP requests: the request line and head as given (Host and
// Content-Length added when missing), chunks of a chunked body and local
// files as bodies. A request is what an answer is matched with: its method
// (for HEAD and CONNECT answers) and, for an upgrade, its Sec-WebSocket-Key
// and Sec-WebSocket-Extensions, which the upgrade verdict holds the answer to.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "netlib/detail/client.h"

using namespace netlib::detail;

namespace {

// CR or LF in a piece of the head would end its line early: what follows
// would go out as a header line (or a second request) of its own.
bool breaksLine(const char* s) { return s && std::strpbrk(s, "\r\n") != nullptr; }

}  // namespace

// Checks the arguments, builds head and body in one string, records what the answer will be
// matched with, then hands the string to sendBytes. The refusals here set the client's last error
// and return 0 before anything is recorded or sent.
int hp_http_client::sendRequest(const char* method, const char* path, const HP_THeader* headers, int count,
                                const std::uint8_t* body, int bodyLength) {
    if (!method || !*method || count < 0 || (count > 0 && !headers) || bodyLength < 0 || (bodyLength > 0 && !body)) {
        setError(callError(SE_INVALID_PARAM), "bad request arguments");
        return 0;
    }
    bool splits = breaksLine(method) || breaksLine(path);
    // Stops at the first bad header. Null names and values pass this check; the loop that builds
    // the head treats them as empty.
    for (int i = 0; i < count && !splits; ++i) splits = breaksLine(headers[i].name) || breaksLine(headers[i].value);
    if (splits) {
        setError(callError(SE_INVALID_PARAM), "CR or LF in the request line or a header");
        return 0;
    }
    std::string target = path && *path ? path : "/";
    int version = m_localVersion.load();
    std::string req;
    // 256 bytes is only a starting size for the head; a longer one makes the string grow.
    req.reserve(256 + static_cast<std::size_t>(bodyLength));
    req += method;
    req += ' ';
    req += target;
    req += " HTTP/";
    // The version holds the major number above the low byte and the minor number in it, so 0x0101
    // is written as 1.1 and 0x0100 as 1.0.
    req += std::to_string(version >> 8);
    req += '.';
    req += std::to_string(version & 0xFF);
    req += "\r\n";
    bool hasHost = false, hasLength = false;
    UpgradeOffer offer;
    for (int i = 0; i < count; ++i) {
        const char* name = headers[i].name ? headers[i].name : "";
        const char* value = headers[i].value ? headers[i].value : "";
        // An entry without a name is left out, as it would give a header line starting with a
        // colon.
        if (!*name) continue;
        if (iequals(name, "Host")) hasHost = true;
        if (iequals(name, "Content-Length")) hasLength = true;
        if (iequals(name, "Sec-WebSocket-Key")) offer.key = value;
        if (iequals(name, "Sec-WebSocket-Extensions")) {
            // The header may be repeated, and HTTP lets repeated list headers be read as one
            // joined by commas: "a" and "b" are recorded as "a, b". The request itself still
            // carries them as separate lines. For a repeated key, the last value is recorded.
            if (!offer.extensions.empty()) offer.extensions += ", ";
            offer.extensions += value;
        }
        req += name;
        req += ": ";
        req += value;
        req += "\r\n";
    }
    if (!hasHost) {
        std::string host;
        std::uint16_t port;
        {
            // Host and port are copied under one lock so that they belong together; the text is
            // built after it is released.
            std::lock_guard lk(m_stateMutex);
            host = m_peer.remoteHost;
            port = m_peer.remotePort;
        }
        // The host does not come from the arguments checked above, so it needs its own check
        // before it goes into the head.
        if (breaksLine(host.c_str())) {
            setError(callError(SE_INVALID_PARAM), "CR or LF in the host");
            return 0;
        }
        // A colon marks an IPv6 literal, which needs brackets to keep its colons apart from the
        // port: ::1 becomes [::1].
        if (host.find(':') != std::string::npos) host = "[" + host + "]";
        req += "Host: " + host;
        // The scheme's default port is left out. On plain HTTP, localhost with port 80 gives
        // "Host: localhost", and with port 8080 "Host: localhost:8080".
        if (port != (m_https ? 443 : 80)) req += ":" + std::to_string(port);
        req += "\r\n";
    }
    // Nothing is added for an empty body, so a caller can send just the head with
    // Transfer-Encoding: chunked and follow it with HP_HttpClient_SendChunkData. A length given by
    // the caller is kept.
    if (bodyLength > 0 && !hasLength) req += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    req += "\r\n";
    if (bodyLength > 0) req.append(reinterpret_cast<const char*>(body), static_cast<std::size_t>(bodyLength));
    {
        // Recorded before the bytes go out, so the answer always finds them.
        std::lock_guard lk(m_sendMutex);
        if (m_send.connected) {  // else sendBytes reports the refusal
            // Methods are added in sending order, since HTTP/1 answers come back in the order of
            // their requests.
            m_send.requestMethods.emplace_back(method);
            // A GET replaces the stored offer even when it has no key, so an offer from an earlier
            // request does not linger. Another method without a key leaves the stored offer alone.
            if (!offer.key.empty() || iequals(method, "GET")) m_send.offer = std::move(offer);
        }
    }
    return sendBytes(std::move(req));
}

extern "C" {

int HP_HttpClient_SendRequest(HP_HttpClient client, const char* method, const char* path, const HP_THeader headers[],
                              int headerCount, const uint8_t* body, int bodyLength) {
    // With a null client there is nowhere to store an error, so 0 is the only sign of failure.
    return client ? client->sendRequest(method, path, headers, headerCount, body, bodyLength) : 0;
}

int HP_HttpClient_SendLocalFile(HP_HttpClient client, const char* fileName, const char* method, const char* path,
                                const HP_THeader headers[], int headerCount) {
    if (!client) return 0;
    if (!fileName || !*fileName) {
        client->setError(callError(SE_INVALID_PARAM), "no file name");
        return 0;
    }
    // Binary mode keeps line endings as they are on disk, so the body matches the file byte for
    // byte.
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        client->setError(callError(SE_FILE), std::string("cannot read ") + fileName);
        return 0;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // sendRequest takes the body length as an int, so a larger file is refused before the cast
    // below could change its size. The whole file is held in memory, and copied once more into the
    // request.
    if (in.bad() || content.size() > static_cast<std::size_t>(INT32_MAX)) {
        client->setError(callError(SE_FILE), std::string("cannot read ") + fileName);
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
// A null body with length 0 passes the argument check in sendRequest and adds no Content-Length.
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
        client->setError(callError(SE_INVALID_PARAM), "bad chunk");
        return 0;
    }
    char size[24];
    // Chunk sizes are written in hexadecimal: a length of 26 becomes "1a".
    std::snprintf(size, sizeof size, "%x", static_cast<unsigned>(length));
    std::string chunk = size;
    if (extensions && *extensions) {
        // The extension text may come with or without its leading semicolon: both "a=b" and ";a=b"
        // give "1a;a=b" for a chunk of 26 bytes.
        if (*extensions != ';') chunk += ';';
        chunk += extensions;
    }
    chunk += "\r\n";
    if (length > 0) chunk.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    // With length 0 the result is "0" and two line ends, which is the last chunk and closes the
    // body. Call it with no data only once, after all other chunks.
    chunk += "\r\n";
    return client->sendBytes(std::move(chunk));
}

}  // extern "C"
