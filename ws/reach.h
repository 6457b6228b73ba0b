// How a connection reaches its server beyond the address: the TLS trust and
// identity it uses, and the HTTP proxy it goes through, chosen from the
// user's setting or, as curl chooses, from the usual environment variables.
//
// Thread safety: pure functions, callable from any thread; ReachOptions is
// set by a front end before the first connection and read by connectWs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw::ws {

/// TLS set-up of wss:// connections. Paths are used as given (bytes).
struct TlsOptions {
    std::string caPath;       // a PEM file or directory added to the system store
    std::string certFile;     // client certificate chain (PEM)
    std::string keyFile;      // its private key (PEM)
    std::string keyPassword;  // for an encrypted key; a secret, shown nowhere
    bool insecure = false;    // connect whatever the certificate says (the observer is told what failed)
};

/// An HTTP proxy: http://[user:password@]host[:port].
struct ProxyUrl {
    std::string host;  // without brackets
    std::uint16_t port = 1080;
    std::optional<std::string> user;  // percent-decoded
    std::string password;             // percent-decoded; a secret
    /// host:port as a diagnostic names it, an IPv6 host in brackets.
    std::string authority() const;
    /// The Proxy-Authorization value ("Basic ..."), "" without a user.
    std::string authorization() const;
};

struct ReachOptions {
    enum class Proxy { Environment, Off, Given } proxy = Proxy::Environment;
    ProxyUrl givenProxy;  // Proxy::Given
    TlsOptions tls;
};

/// Reads a proxy URL as curl does: the scheme may be left out (http://
/// assumed), another scheme than http:// is refused, the port defaults to
/// 1080, user and password are percent-decoded, a path is ignored. False
/// with `error` saying why.
bool parseProxyUrl(std::string_view text, ProxyUrl& proxy, std::string& error);

/// Whether a no_proxy list names the host: "*" names every host; otherwise
/// comma-separated entries (spaces around them ignored, case ignored), each
/// naming the host itself and, as a domain suffix, every host under it (a
/// leading dot changes nothing); an IP address matches only as a whole,
/// and an IPv6 entry may be written with or without brackets.
bool noProxyMatches(std::string_view noProxy, std::string_view host);

/// What the environment asks for a host, by curl's rules: https_proxy (then
/// HTTPS_PROXY) for wss, http_proxy for ws (never HTTP_PROXY, which a web
/// server's CGI environment can set from a request header), then all_proxy
/// (ALL_PROXY); none when no_proxy (NO_PROXY) names the host. Lower case
/// before upper case; an empty value counts as unset. `name` is set to the
/// variable the value came from.
std::optional<std::string> proxyFromEnvironment(bool secure, std::string_view host, std::string& name,
                                                const std::function<const char*(const char*)>& getEnv);

/// The proxy a connection to host uses under these options (nullopt: a
/// direct connection). False with `error` set when the proxy setting
/// cannot be used (a variable that is no http:// proxy URL).
bool chooseProxy(const ReachOptions& options, bool secure, std::string_view host, std::optional<ProxyUrl>& proxy,
                 std::string& error, const std::function<const char*(const char*)>& getEnv);

/// Where a redirect's Location sends a connection that was made to `from`
/// (a ws:// or wss:// address): a ws:// or wss:// address as it is, http://
/// as ws:// and https:// as wss:// (the scheme's case ignored), "//host/p"
/// with from's scheme, "/p" with from's scheme and authority, any other
/// relative reference against from's path. False with `error` set for
/// another scheme or an empty Location.
bool redirectTarget(std::string_view from, std::string_view location, std::string& to, std::string& error);

}  // namespace tw::ws
