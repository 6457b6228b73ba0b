// TLS: the client context (trust store, optional client certificate), the
// per-connection set-up (SNI, host name check, cipher list), the handshake on
// the worker, and the session information.
#include <sys/stat.h>

#include <cerrno>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>

#include "netlib/detail/client.h"

using namespace netlib::detail;
namespace ssl = boost::asio::ssl;

namespace {

// The getters below share this one string, so a returned pointer holds only until the next such
// call on the same thread. Copying into it also lets the text outlive the lock under which it was
// read.
thread_local std::string t_text;  // what a text getter hands out on this thread

// Bits not listed are dropped. Mode 0 gives SSL_VERIFY_NONE, with which a client's handshake goes
// on although the chain did not verify.
int verifyFlags(int mode) {
    int flags = 0;
    if (mode & SSL_VM_PEER) flags |= SSL_VERIFY_PEER;
    if (mode & SSL_VM_FAIL_IF_NO_PEER_CERT) flags |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    if (mode & SSL_VM_CLIENT_ONCE) flags |= SSL_VERIFY_CLIENT_ONCE;
    return flags;
}

// Only parses the text and looks nothing up. An IPv6 address must come without brackets:
// "2001:db8::1" is a literal, "example.com" is not.
bool isIpLiteral(const std::string& host) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    return !ec;
}

// True means refused, with the error already recorded. It uses setErrorLocked() because
// m_stateMutex is held here.
bool refuseWhenBusy(HP_HttpClient client) {
    std::lock_guard lk(client->m_stateMutex);
    if (!client->m_https || client->m_state != SS_STOPPED) {
        client->setErrorLocked(callError(SE_ILLEGAL_STATE),
                               client->m_https ? "the client is started" : "not an HTTPS client");
        return true;
    }
    return false;
}

/// Adds every certificate of a PEM text to the context's trust store.
bool addCaPem(ssl::context& ctx, const char* pem) {
    // A length of -1 makes OpenSSL measure the text up to its terminating zero. The BIO reads
    // straight from pem without a copy, so pem must stay valid until the BIO is freed.
    BIO* bio = BIO_new_mem_buf(pem, -1);
    if (!bio) return false;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx.native_handle());
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        // The store holds its own reference to a certificate it accepted, so the one from reading
        // is released each time round.
        X509_free(cert);
    }
    ERR_clear_error();  // the loop ends on a "no start line" error
    BIO_free(bio);
    // Text without a single usable certificate counts as a failure, so that a wrong CA text does
    // not pass unnoticed.
    return added > 0;
}

// Builds a fresh context and puts it in place only when every step has passed, so a failed set-up
// leaves the previous context as it was. The first failure fills failed, which skips the remaining
// steps and becomes the error text. Null and empty strings both mean not given.
int setup(HP_HttpClient client, int verifyMode, const char* cert, const char* key, const char* password,
          const char* ca, bool inMemory) {
    if (!client || refuseWhenBusy(client)) return 0;
    boost::system::error_code ec;
    std::string failed;
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3, ec);
    ctx->set_verify_mode(verifyFlags(verifyMode), ec);
    // The system store always; OpenSSL honours SSL_CERT_FILE and SSL_CERT_DIR here.
    ctx->set_default_verify_paths(ec);
    if (ec) failed = "default trust store: " + ec.message();
    if (failed.empty() && ca && *ca) {
        // A given authority adds to the store, as a company CA does to a browser's.
        if (inMemory) {
            if (!addCaPem(*ctx, ca)) failed = "no CA certificate in the given text";
        } else {
            struct stat st{};
            // A directory is searched for certificates when a chain is checked, while a file is
            // read at once. A path that does not exist takes the file branch and fails there with
            // a message.
            if (::stat(ca, &st) == 0 && S_ISDIR(st.st_mode))
                ctx->add_verify_path(ca, ec);
            else
                ctx->load_verify_file(ca, ec);
            if (ec) failed = std::string("CA ") + ca + ": " + ec.message();
        }
    }
    if (failed.empty() && password && *password) {
        // The callback owns a copy because it lives as long as the context, longer than the
        // caller's pointer need be valid. It must be set before the key is loaded, since an
        // encrypted key is decrypted during loading.
        std::string pw = password;
        ctx->set_password_callback([pw](std::size_t, ssl::context::password_purpose) { return pw; }, ec);
    }
    if (failed.empty() && cert && *cert) {
        if (inMemory)
            ctx->use_certificate_chain(boost::asio::buffer(cert, std::strlen(cert)), ec);
        else
            ctx->use_certificate_chain_file(cert, ec);
        if (ec) failed = "certificate: " + ec.message();
    }
    // The certificate is already in the context, so OpenSSL compares the key with it and a pair
    // that does not belong together fails here.
    if (failed.empty() && key && *key) {
        if (inMemory)
            ctx->use_private_key(boost::asio::buffer(key, std::strlen(key)), ssl::context::pem, ec);
        else
            ctx->use_private_key_file(key, ssl::context::pem, ec);
        if (ec) failed = "private key: " + ec.message();
    }
    std::lock_guard lk(client->m_stateMutex);
    if (!failed.empty()) {
        client->setErrorLocked(make_error_code(Stage::TlsSetup, EINVAL), failed);
        return 0;
    }
    client->m_sslCtx = std::move(ctx);
    // The caller's own bits are kept, not the OpenSSL flags, because the handshake handler tests
    // them for SSL_VM_PEER.
    client->m_verifyMode = verifyMode;
    return 1;
}

// Notes a CertificateRequest in the server's handshake (TLS 1.3 sends it
// encrypted; the callback sees it decrypted).
void noteHandshakeMessage(int write, int, int contentType, const void* buf, std::size_t len, SSL*, void* arg) {
    // Only received handshake messages matter. The first byte of such a message is its type, which
    // is why an empty buffer is turned away before it is read.
    if (write || contentType != SSL3_RT_HANDSHAKE || len == 0) return;
    if (static_cast<const unsigned char*>(buf)[0] == SSL3_MT_CERTIFICATE_REQUEST)
        static_cast<Link*>(arg)->certificateRequested = true;
}

}  // namespace

// Covers a refusal that arrives after the handshake. In TLS 1.3 the client finishes before the
// server has judged the client certificate, so the rejection appears only as an error on a later
// read.
void hp_http_client::reportTlsRefusal(const boost::system::error_code& ec) {
    // Once any part of an answer has arrived, or the connection has left HTTP mode, the error is
    // no longer a refusal of the handshake.
    if (!m_https || m_recv.mode != ReceiveState::Mode::Http || m_recv.answer.status != 0 || m_recv.inAnswer) return;
    // OpenSSL numbers a received alert as SSL_AD_REASON_OFFSET (1000) plus the alert's code:
    // bad_certificate, 42, arrives as 1042. Lower reasons are errors found on this side.
    const bool alert = ec.category() == asio::error::get_ssl_category() &&
                       ERR_GET_REASON(static_cast<unsigned long>(ec.value())) >= SSL_AD_REASON_OFFSET;
    if (alert) {
        // The lookup returns null for a reason OpenSSL has no text for, hence the fallback.
        const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
        reportStage(tlsError(ec), reason ? reason : ec.message());
    } else if (m_link->certificateRequested) {
        // Servers that refuse a certificate often close without an alert
        // (or their reset overtakes it).
        reportStage(tlsError(ec), "the server asked for a client certificate and ended the connection before answering");
    }
}

// Must run before the handshake, because the server name and the ciphers go out in its first
// message. False makes beginTlsHandshake() close the connection.
bool hp_http_client::prepareTlsStream() {
    SSL* s = m_link->tls->native_handle();
    SSL_set_msg_callback(s, &noteHandshakeMessage);
    SSL_set_msg_callback_arg(s, m_link.get());
    std::string host, ciphers;
    {
        // Copies both settings under the lock, so the OpenSSL calls below work on values another
        // thread cannot change meanwhile.
        std::lock_guard lk(m_stateMutex);
        host = m_peer.remoteHost;
        ciphers = m_cipherList;
    }
    // An empty list keeps the context's default. The call covers TLS 1.2 and older; TLS 1.3 suites
    // are set separately in OpenSSL and are not touched by it.
    if (!ciphers.empty() && SSL_set_cipher_list(s, ciphers.c_str()) != 1) {
        ERR_clear_error();
        return false;
    }
    // The name is checked also when verification does not fail the
    // handshake, so that the unverified diagnostic can say what did not match.
    if (isIpLiteral(host)) {
        // SNI carries names only; an address is checked against the certificate's IP entries.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), host.c_str()) != 1) return false;
    } else {
        if (SSL_set_tlsext_host_name(s, host.c_str()) != 1) return false;
        // SNI only tells the server which name is wanted; this second call makes the certificate
        // check compare against it.
        if (SSL_set1_host(s, host.c_str()) != 1) return false;
        std::lock_guard lk(m_stateMutex);
        m_peer.sniName = host;
    }
    return true;
}

// Looks for the most telling cause first. When verification failed, the library's own error says
// little more than that, so the verify result wins; then comes the OpenSSL reason, then the errno.
std::error_code hp_http_client::tlsError(const boost::system::error_code& ec) {
    long verify = SSL_get_verify_result(m_link->tls->native_handle());
    if (verify != X509_V_OK) return makeTlsError(static_cast<int>(verify), 0, 0);
    if (ec.category() == boost::asio::error::get_ssl_category()) {
        int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
        // A TLS error that carries no reason number becomes EPROTO, so the result never reads as
        // success.
        return reason ? makeTlsError(0, reason, 0) : makeTlsError(0, 0, EPROTO);
    }
    int e = errnoOf(ec);
    return makeTlsError(0, 0, e ? e : ECONNRESET);  // the peer left in the middle of the handshake
}

// The connect, the end of a tunnel and a manual request may each lead here; tlsStarted lets only
// the first one through, so the stream never gets a second handshake.
void hp_http_client::beginTlsHandshake() {
    Link& link = *m_link;
    if (link.closed || link.tlsStarted || link.waitsForTunnel()) return;  // afterTunnel() starts it
    link.tlsStarted = true;
    if (!prepareTlsStream()) {
        closeFor(make_error_code(Stage::TlsSetup, EINVAL), "TLS set-up of the connection failed");
        return;
    }
    link.tls->async_handshake(ssl::stream_base::client, [this](const boost::system::error_code& ec) {
        if (m_link->closed) return;
        SSL* s = m_link->tls->native_handle();
        if (ec) {
            long verify = SSL_get_verify_result(s);
            std::string desc = verify != X509_V_OK
                                   ? std::string("certificate verification failed: ") +
                                         X509_verify_cert_error_string(verify)
                                   : "TLS handshake failed: " + ec.message();
            const std::error_code error = tlsError(ec);
            if (m_listener->diagnostics.load(std::memory_order_acquire)) {
                // A chain that failed verification is not the session's
                // peer certificate, but it was received: its first is the
                // server's.
                std::string subject;
                // This call lends the chain without a reference, so nothing is freed here, unlike
                // SSL_get1_peer_certificate() further down.
                STACK_OF(X509)* chain = SSL_get_peer_cert_chain(s);
                if (chain && sk_X509_num(chain) > 0) {
                    char line[512];
                    // The name is cut to fit the 512 bytes, terminating zero included, so a very
                    // long subject is reported shortened.
                    X509_NAME_oneline(X509_get_subject_name(sk_X509_value(chain, 0)), line, sizeof line);
                    subject = line;
                }
                // A server that asked for a client certificate and then hung
                // up without an alert: that request is the best clue.
                const bool alert = ec.category() == asio::error::get_ssl_category() &&
                                   ERR_GET_REASON(static_cast<unsigned long>(ec.value())) >= SSL_AD_REASON_OFFSET;
                std::string reason = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : ec.message();
                // The certificate request is named as the cause only when nothing more definite is
                // known: a failed verification or an alert from the server takes precedence.
                if (verify == X509_V_OK && !alert && m_link->certificateRequested)
                    reason = "the server asked for a client certificate and ended the connection during the handshake";
                reportStage(error, reason, subject);
            }
            closeFor(error, desc);
            return;
        }
        // A completed handshake does not mean a verified chain: without SSL_VM_PEER the result can
        // be an error although ec is clear.
        const long verify = SSL_get_verify_result(s);
        int verifyMode;
        {
            std::lock_guard lk(m_stateMutex);
            verifyMode = m_verifyMode;
            m_peer.protocol = SSL_get_version(s);
            const char* cipher = SSL_get_cipher_name(s);
            m_peer.cipher = cipher ? cipher : "";
            m_peer.subject.clear();
            // This call returns a reference of its own, which X509_free() below gives back.
            if (X509* peer = SSL_get1_peer_certificate(s)) {
                char line[512];
                X509_NAME_oneline(X509_get_subject_name(peer), line, sizeof line);
                m_peer.subject = line;
                X509_free(peer);
            }
        }
        // The connection goes on after this report. With SSL_VM_PEER set, a bad chain has already
        // ended in the error branch above.
        if (verify != X509_V_OK && !(verifyMode & SSL_VM_PEER)) {
            const HP_TDiagnostics* d = m_listener->diagnostics.load(std::memory_order_acquire);
            if (d && d->onTlsUnverified && !m_suppressed) {
                std::string subject;
                {
                    // The subject is copied and the lock released before the hook runs, so a hook
                    // that asks for session information can take m_stateMutex itself.
                    std::lock_guard lk(m_stateMutex);
                    subject = m_peer.subject;
                }
                // The hook's number, as netlib::errorOfUnverified() reads it back.
                const std::error_code unverified = makeTlsError(static_cast<int>(verify), 0, 0);
                netlib::detail::EventScope scope(this);
                d->onTlsUnverified(m_listener->user.load(std::memory_order_relaxed), this, netlib::detailOf(unverified),
                                   X509_verify_cert_error_string(verify), subject.c_str());
            }
        }
        // The session details are stored by now, so an onHandShake handler can already read them.
        // onReady() follows only if the handler does not refuse.
        if (!raise(m_listener->onHandShake)) {
            closeAfterEvent(SO_CONNECT);
            return;
        }
        onReady();
    });
}

extern "C" {

int HP_SSLClient_SetupSSLContext(HP_HttpClient client, int verifyMode, const char* certFile, const char* keyFile,
                                 const char* keyPassword, const char* caPath) {
    return setup(client, verifyMode, certFile, keyFile, keyPassword, caPath, false);
}

int HP_SSLClient_SetupSSLContextByMemory(HP_HttpClient client, int verifyMode, const char* cert, const char* key,
                                         const char* keyPassword, const char* caCert) {
    return setup(client, verifyMode, cert, key, keyPassword, caCert, true);
}

void HP_SSLClient_CleanupSSLContext(HP_HttpClient client) {
    if (!client) return;
    std::lock_guard lk(client->m_stateMutex);
    // A running connection keeps its own reference; the next start needs a new set-up.
    client->m_sslCtx.reset();
}

// For clients with the automatic handshake off. A return of 1 means the request was taken; the
// outcome comes later as onHandShake or a close.
int HP_SSLClient_StartSSLHandShake(HP_HttpClient client) {
    if (!client) return 0;
    std::lock_guard lk(client->m_stateMutex);
    if (!client->m_https || client->m_sslAutoHandShake || client->m_state == SS_STOPPED || !client->m_link) {
        client->setErrorLocked(callError(SE_ILLEGAL_STATE), "no manual TLS handshake to start");
        return 0;
    }
    // Before the connect has completed, the connect itself starts it.
    client->m_tlsRequested = true;
    // Posted because beginTlsHandshake() works on the link, which belongs to the worker. If the
    // connect is not finished when this runs, it does nothing and m_tlsRequested carries the
    // request on.
    boost::asio::post(client->m_link->io, [client] {
        bool connected;
        {
            std::lock_guard send(client->m_sendMutex);
            connected = client->m_send.connected;
        }
        if (connected) client->beginTlsHandshake();
    });
    return 1;
}

void HP_SSLClient_SetSSLAutoHandShake(HP_HttpClient client, int autoHandShake) {
    if (client) client->m_sslAutoHandShake = autoHandShake != 0;
}

int HP_SSLClient_IsSSLAutoHandShake(HP_HttpClient client) { return client && client->m_sslAutoHandShake ? 1 : 0; }

// Null and "" both go back to the default. The list is not checked here: it is applied by
// prepareTlsStream() on the next handshake, where one that OpenSSL rejects fails the connection.
void HP_SSLClient_SetSSLCipherList(HP_HttpClient client, const char* cipherList) {
    if (!client) return;
    std::lock_guard lk(client->m_stateMutex);
    client->m_cipherList = cipherList ? cipherList : "";
}

const char* HP_SSLClient_GetSSLCipherList(HP_HttpClient client) {
    if (!client) return nullptr;
    std::lock_guard lk(client->m_stateMutex);
    if (client->m_cipherList.empty()) return nullptr;
    t_text = client->m_cipherList;
    return t_text.c_str();
}

int HP_SSLClient_GetSSLSessionInfo(HP_HttpClient client, En_HP_SSLSessionInfo kind, const void** info) {
    if (!client || !info) return 0;
    std::lock_guard lk(client->m_stateMutex);
    const PeerInfo& peer = client->m_peer;
    // The protocol is filled in by a completed handshake, so an empty one means there is no
    // session to describe.
    if (!client->m_https || peer.protocol.empty()) {
        client->setErrorLocked(callError(SE_ILLEGAL_STATE), "no TLS session");
        return 0;
    }
    switch (kind) {
        case SSL_SSI_PROTOCOL: t_text = peer.protocol; break;
        case SSL_SSI_CIPHER: t_text = peer.cipher; break;
        case SSL_SSI_PEER_SUBJECT: t_text = peer.subject; break;
        case SSL_SSI_SERVER_NAME: t_text = peer.sniName; break;
        // An unknown kind leaves *info untouched.
        default:
            client->setErrorLocked(callError(SE_INVALID_PARAM), "unknown session information kind");
            return 0;
    }
    *info = t_text.c_str();
    return 1;
}

}  // extern "C"
