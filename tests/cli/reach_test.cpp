// tidewell-cli reaching the servers a tester meets: a company CA and
// self-signed certificates, servers that want a client certificate, HTTP
// proxies (given, or from the environment as curl reads it), IPv6 literals
// and Basic credentials. Every server here is a loopback peer the test
// starts: the websockets server, the forward proxy, or a raw script.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>

#include "tests/cli/cli_run.h"
#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using namespace tw::test::cli;
using tw::test::PeerProcess;
using tw::test::haveIpv6Loopback;
using tw::test::RawConn;
using tw::test::RawServer;
using tw::test::TestCa;

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }


// One message there and back, then the end of input closes with 1000.
Result echoOnce(const std::string& address, std::vector<std::string> options,
                const std::vector<std::string>& env = {}) {
    options.push_back(address);
    return runCli(options, "hello\n", 30s, -1, env);
}

bool echoed(const Result& r) { return contains(r.out, "服务器返回消息成功: hello"); }

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

PeerProcess startProxy(const std::vector<std::string>& credentials = {}) {
    std::vector<std::string> argv = {tw::test::pythonPath(), tw::test::peerScript("http_proxy.py"), "--lifetime",
                                     "60"};
    argv.insert(argv.end(), credentials.begin(), credentials.end());
    return PeerProcess(argv);
}

// The request heads the proxy printed ("PROXY <hex>"), decoded.
std::vector<std::string> proxiedHeads(const PeerProcess& proxy) {
    std::vector<std::string> heads;
    const std::string out = proxy.output();
    std::size_t at = 0;
    while ((at = out.find("PROXY ", at)) != std::string::npos) {
        at += 6;
        std::string head;
        for (; at + 1 < out.size() && std::isxdigit(static_cast<unsigned char>(out[at])); at += 2)
            head.push_back(static_cast<char>(std::stoi(out.substr(at, 2), nullptr, 16)));
        heads.push_back(head);
    }
    return heads;
}

class CliTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new tw::test::TempDir();
        s_ca = new TestCa(s_dir->path());
    }
    static void TearDownTestSuite() {
        delete s_ca;
        delete s_dir;
    }
    static PeerProcess server(TestCa::Leaf leaf, const std::vector<std::string>& extra = {}) {
        const auto files = s_ca->leaf(leaf);
        std::vector<std::string> args = {"--cert", files.chain, "--key", files.key};
        args.insert(args.end(), extra.begin(), extra.end());
        return startPeer(args);
    }
    static std::string wss(int port) { return "wss://127.0.0.1:" + std::to_string(port) + "/"; }
    static tw::test::TempDir* s_dir;
    static TestCa* s_ca;
};
tw::test::TempDir* CliTls::s_dir = nullptr;
TestCa* CliTls::s_ca = nullptr;

// ---- trust ----------------------------------------------------------------------

struct Trust {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> env;
    bool upgrades;
    std::string err;  // a part of standard error
};

TEST_F(CliTls, TheCaOptionAddsAuthoritiesAndKeepsVerifying) {
    PeerProcess peer = server(TestCa::Leaf::Valid);
    ASSERT_GT(peer.port(), 0) << peer.output();
    // A hashed directory, as c_rehash makes them.
    const std::string caDir = s_dir->file("cadir");
    std::filesystem::create_directories(caDir);
    std::filesystem::copy_file(s_ca->rootFile(), caDir + "/root.pem", std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(std::system(("openssl rehash " + caDir + " >/dev/null 2>&1").c_str()), 0);
    // An authority that issued nothing here.
    const std::string otherCa = s_ca->leaf(TestCa::Leaf::SelfSigned).chain;
    const Trust cases[] = {
        {"the system store alone does not know the test root", {}, {}, false,
         "TLS handshake failed: unable to get local issuer certificate"},
        {"--ca FILE", {"--ca", s_ca->rootFile()}, {}, true, ""},
        {"--ca DIR", {"--ca", caDir}, {}, true, ""},
        // Added to the store, not in place of it: SSL_CERT_FILE still counts.
        {"--ca adds to SSL_CERT_FILE", {"--ca", otherCa}, {"SSL_CERT_FILE=" + s_ca->rootFile()}, true, ""},
        {"a wrong CA", {"--ca", otherCa}, {}, false, "TLS handshake failed: unable to get local issuer certificate"},
        {"a CA file that is not there", {"--ca", s_dir->file("missing.pem")}, {}, false,
         "the TLS context could not be set up: CA " + s_dir->file("missing.pem")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = echoOnce(wss(peer.port()), c.options, c.env);
        EXPECT_EQ(r.exitCode, c.upgrades ? 0 : 4) << r.err;
        EXPECT_EQ(echoed(r), c.upgrades) << r.out;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        EXPECT_FALSE(contains(r.err, "warning")) << r.err;
    }
}

TEST_F(CliTls, InsecureConnectsAnywayAndSaysWhatFailedAtEveryConnect) {
    struct Case {
        const char* name;
        TestCa::Leaf leaf;
        std::string failed;
    };
    const Case cases[] = {
        {"self-signed", TestCa::Leaf::SelfSigned, "self-signed certificate (certificate subject: /CN=localhost)"},
        {"another host's", TestCa::Leaf::WrongHost, "IP address mismatch (certificate subject: /CN=wrong.example)"},
        {"expired", TestCa::Leaf::Expired, "certificate has expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeerProcess peer = server(c.leaf);
        ASSERT_GT(peer.port(), 0) << peer.output();
        const std::string address = wss(peer.port());
        // Two connects in one run: the warning comes with each.
        Result r = runCli({"-k", "--ca", s_ca->rootFile(), "-c", "connect " + address, "-c", "await 升级ws协议成功",
                           "-c", "connect " + address, "-c", "await 升级ws协议成功", "-c", "send hello", "-c",
                           "await 服务器返回消息成功", "-c", "stop"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string warning = "tidewell-cli: warning: the server's certificate does not verify: " + c.failed;
        const auto first = r.err.find(warning);
        ASSERT_NE(first, std::string::npos) << r.err;
        EXPECT_NE(r.err.find(warning, first + 1), std::string::npos) << r.err;
    }
    // A certificate that verifies needs no warning; without -k one that does not still fails.
    PeerProcess good = server(TestCa::Leaf::Valid);
    ASSERT_GT(good.port(), 0);
    Result r = echoOnce(wss(good.port()), {"--insecure", "--ca", s_ca->rootFile()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "warning")) << r.err;
    PeerProcess bad = server(TestCa::Leaf::SelfSigned);
    ASSERT_GT(bad.port(), 0);
    r = echoOnce(wss(bad.port()), {});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_TRUE(contains(r.err, "TLS handshake failed: self-signed certificate")) << r.err;
}

// ---- identity ---------------------------------------------------------------------

TEST_F(CliTls, AClientCertificateIsPresentedAndARefusalSaysSo) {
    // The server takes client certificates that the test root issued.
    PeerProcess peer = server(TestCa::Leaf::Valid, {"--client-ca", s_ca->rootFile()});
    ASSERT_GT(peer.port(), 0) << peer.output();
    const auto client = s_ca->leaf(TestCa::Leaf::ClientOnlyEku);
    const auto stranger = s_ca->leaf(TestCa::Leaf::UntrustedRoot);
    // The client key encrypted, with its password three ways.
    const std::string encrypted = s_dir->file("client-encrypted.key");
    const std::string secret = "s3cret-Passw0rd";
    ASSERT_EQ(std::system(("openssl pkey -in " + client.key + " -aes256 -passout pass:" + secret + " -out " +
                           encrypted + " >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string passwordFile = s_dir->file("password.txt");
    writeFile(passwordFile, secret + "\n");
    const std::vector<std::string> trust = {"--ca", s_ca->rootFile()};
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), trust.begin(), trust.end());
        return more;
    };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> env;
        bool upgrades;
        std::string err;
    };
    const Case cases[] = {
        {"none given", trust, {}, false,
         "tidewell-cli: TLS handshake failed: the server requires a client certificate and none was given"},
        {"the right one", with({"--cert", client.chain, "--key", client.key}), {}, true, ""},
        {"one from another authority", with({"--cert", stranger.chain, "--key", stranger.key}), {}, false,
         "tidewell-cli: TLS handshake failed: the server refused the client certificate"},
        {"encrypted, --key-password", with({"--cert", client.chain, "--key", encrypted, "--key-password", secret}),
         {}, true, ""},
        {"encrypted, --key-password-file",
         with({"--cert", client.chain, "--key", encrypted, "--key-password-file", passwordFile}), {}, true, ""},
        {"encrypted, from the environment", with({"--cert", client.chain, "--key", encrypted}),
         {"TIDEWELL_KEY_PASSWORD=" + secret}, true, ""},
        {"encrypted, a wrong password",
         with({"--cert", client.chain, "--key", encrypted, "--key-password", "not-" + secret}), {}, false,
         "the TLS context could not be set up: private key:"},
        {"a key of another certificate", with({"--cert", client.chain, "--key", stranger.key}), {}, false,
         "the TLS context could not be set up: private key: key values mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = echoOnce(wss(peer.port()), c.options, c.env);
        EXPECT_EQ(r.exitCode, c.upgrades ? 0 : 4) << r.err;
        EXPECT_EQ(echoed(r), c.upgrades) << r.out;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        // The password is a secret: it shows up nowhere.
        EXPECT_FALSE(contains(r.err + r.out, "s3cret")) << r.err << r.out;
    }
    // A TLS 1.2 server judges the certificate inside the handshake: its alert says why.
    PeerProcess older = server(TestCa::Leaf::Valid, {"--client-ca", s_ca->rootFile(), "--tls12"});
    ASSERT_GT(older.port(), 0) << older.output();
    const Case olderCases[] = {
        {"TLS 1.2, none given", trust, {}, false,
         "tidewell-cli: TLS handshake failed: the server requires a client certificate and none was given"},
        {"TLS 1.2, the right one", with({"--cert", client.chain, "--key", client.key}), {}, true, ""},
        {"TLS 1.2, one from another authority", with({"--cert", stranger.chain, "--key", stranger.key}), {}, false,
         "tidewell-cli: TLS handshake failed: the server refused the client certificate"},
    };
    for (const auto& c : olderCases) {
        SCOPED_TRACE(c.name);
        Result r = echoOnce(wss(older.port()), c.options, c.env);
        EXPECT_EQ(r.exitCode, c.upgrades ? 0 : 4) << r.err;
        EXPECT_EQ(echoed(r), c.upgrades) << r.out;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
    // A server that says why in its alert (asyncio's close without one).
    const auto files = s_ca->leaf(TestCa::Leaf::Valid);
    PeerProcess alerting({tw::test::pythonPath(), tw::test::peerScript("tls_server.py"), "--cert", files.chain, "--key",
                          files.key, "--client-ca", s_ca->rootFile(), "--lifetime", "60"});
    ASSERT_GT(alerting.port(), 0) << alerting.output();
    const Case alertCases[] = {
        {"alert, none given", trust, {}, false,
         "tidewell-cli: TLS handshake failed: the server requires a client certificate and none was given (--cert FILE "
         "--key FILE) (tlsv13 alert certificate required)\n"},
        {"alert, one from another authority", with({"--cert", stranger.chain, "--key", stranger.key}), {}, false,
         "tidewell-cli: TLS handshake failed: the server refused the client certificate (tlsv1 alert unknown ca)\n"},
    };
    for (const auto& c : alertCases) {
        SCOPED_TRACE(c.name);
        Result r = runCli(c.options + std::vector<std::string>{"-c", "connect " + wss(alerting.port()), "-c",
                                                               "await 升级ws协议成功"});
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
    // The right one is taken (that server then hangs up: it speaks no WebSocket).
    runCli(with({"--cert", client.chain, "--key", client.key, "-c", "connect " + wss(alerting.port()), "-c",
                 "await 升级ws协议成功"}));
    EXPECT_TRUE(alerting.waitForOutput("ACCEPTED localhost")) << alerting.output();

    // A mistyped password option shows its name, not its value.
    Result r = runCli({"--key-pasword=" + secret, "-c", "stop"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(contains(r.err, "unknown option --key-pasword")) << r.err;
    EXPECT_FALSE(contains(r.err, secret)) << r.err;
}

TEST(CliReachHelp, TheHelpAndTheManPageNameTheTrustVariablesAndTheOptions) {
    Result r = runCli({"--help"});
    ASSERT_EQ(r.exitCode, 0);
    std::ifstream manFile(TIDEWELL_SOURCE_DIR "/docs/man/tidewell-cli.1.in");
    const std::string man((std::istreambuf_iterator<char>(manFile)), {});
    for (const char* text : {"SSL_CERT_FILE", "SSL_CERT_DIR", "--ca", "--insecure", "--cert", "--key-password-file",
                             "TIDEWELL_KEY_PASSWORD", "--proxy", "--no-proxy", "https_proxy", "no_proxy", "--auth"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(contains(r.out, text));
        // roff writes a dash as \-.
        std::string roff;
        for (char ch : std::string(text)) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
        EXPECT_TRUE(contains(man, text) || contains(man, roff));
    }
    EXPECT_TRUE(contains(r.out, "visible to other users")) << r.out;
}

// ---- proxies ---------------------------------------------------------------------------

struct ProxyRoute {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> env;
    bool throughProxy;
};

TEST(CliProxy, TunnelsWsThroughConnectWithAndWithoutCredentials) {
    PeerProcess peer = startPeer({"--show-host"});
    ASSERT_GT(peer.port(), 0) << peer.output();
    const std::string target = "127.0.0.1:" + std::to_string(peer.port());
    const std::string address = "ws://" + target + "/via";

    PeerProcess guarded = startProxy({"--user", "alice", "--password", "pa:ss word"});
    ASSERT_GT(guarded.port(), 0) << guarded.output();
    const std::string guardedUrl = "http://alice:pa%3Ass%20word@127.0.0.1:" + std::to_string(guarded.port());
    Result r = echoOnce(address, {"--proxy", guardedUrl});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(echoed(r)) << r.out;
    auto heads = proxiedHeads(guarded);
    ASSERT_EQ(heads.size(), 1u) << guarded.output();
    EXPECT_EQ(heads[0], "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                            "\r\nProxy-Authorization: Basic YWxpY2U6cGE6c3Mgd29yZA==\r\n\r\n");
    // The upgrade went through the tunnel as it would directly.
    EXPECT_TRUE(peer.waitForOutput("CONNECT /via\nHOST " + target + "\n")) << peer.output();
    EXPECT_FALSE(contains(r.err, "pa:ss")) << r.err;

    PeerProcess open = startProxy();
    ASSERT_GT(open.port(), 0) << open.output();
    r = echoOnce(address, {"--proxy", "127.0.0.1:" + std::to_string(open.port())});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(echoed(r)) << r.out;
    heads = proxiedHeads(open);
    ASSERT_EQ(heads.size(), 1u) << open.output();
    EXPECT_EQ(heads[0], "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
}

TEST_F(CliTls, TunnelsWssThroughTheProxyAndVerifiesTheServerNotTheProxy) {
    PeerProcess peer = server(TestCa::Leaf::Valid);
    ASSERT_GT(peer.port(), 0) << peer.output();
    PeerProcess proxy = startProxy({"--user", "u", "--password", "p"});
    ASSERT_GT(proxy.port(), 0) << proxy.output();
    const std::string url = "http://u:p@127.0.0.1:" + std::to_string(proxy.port());
    Result r = echoOnce(wss(peer.port()), {"--ca", s_ca->rootFile(), "--proxy", url});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(echoed(r)) << r.out;
    ASSERT_EQ(proxiedHeads(proxy).size(), 1u);
    EXPECT_EQ(proxiedHeads(proxy)[0].rfind("CONNECT 127.0.0.1:" + std::to_string(peer.port()) + " HTTP/1.1\r\n", 0), 0u);
    // Through the proxy, a wrong CA fails as it would directly.
    r = echoOnce(wss(peer.port()), {"--proxy", url});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_TRUE(contains(r.err, "TLS handshake failed: unable to get local issuer certificate")) << r.err;
    // https_proxy is the variable for wss.
    r = echoOnce(wss(peer.port()), {"--ca", s_ca->rootFile()}, {"https_proxy=" + url, "http_proxy="});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(proxiedHeads(proxy).size(), 3u);
}

TEST(CliProxy, TheEnvironmentChoosesTheProxyAsCurlDoes) {
    PeerProcess peer = startPeer();
    ASSERT_GT(peer.port(), 0) << peer.output();
    PeerProcess proxy = startProxy();
    ASSERT_GT(proxy.port(), 0) << proxy.output();
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy.port());
    // A proxy that nothing listens on: used, the connect fails.
    const std::string dead = "http://127.0.0.1:" + std::to_string(tw::test::unusedLoopbackPort());
    const ProxyRoute cases[] = {
        {"http_proxy for ws", {}, {"http_proxy=" + url}, true},
        {"upper-case HTTP_PROXY is not read", {}, {"HTTP_PROXY=" + dead}, false},
        {"https_proxy is not for ws", {}, {"https_proxy=" + dead}, false},
        {"all_proxy", {}, {"all_proxy=" + url}, true},
        {"ALL_PROXY", {}, {"ALL_PROXY=" + url}, true},
        {"http_proxy before all_proxy", {}, {"http_proxy=" + url, "all_proxy=" + dead}, true},
        {"all_proxy before ALL_PROXY", {}, {"all_proxy=" + url, "ALL_PROXY=" + dead}, true},
        {"no_proxy names the host", {}, {"http_proxy=" + dead, "no_proxy=example.org, 127.0.0.1"}, false},
        {"no_proxy *", {}, {"http_proxy=" + dead, "no_proxy=*"}, false},
        {"NO_PROXY", {}, {"http_proxy=" + dead, "NO_PROXY=127.0.0.1"}, false},
        {"no_proxy before NO_PROXY", {}, {"http_proxy=" + url, "no_proxy=example.org", "NO_PROXY=127.0.0.1"}, true},
        {"no_proxy of another host", {}, {"http_proxy=" + url, "no_proxy=127.0.0.2,localhost"}, true},
        {"--no-proxy", {"--no-proxy"}, {"http_proxy=" + dead, "all_proxy=" + dead}, false},
        {"--proxy over the variables", {"--proxy", url}, {"http_proxy=" + dead}, true},
    };
    std::size_t tunnels = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = echoOnce("ws://127.0.0.1:" + std::to_string(peer.port()) + "/", c.options, c.env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(echoed(r)) << r.out;
        if (c.throughProxy) ++tunnels;
        EXPECT_EQ(proxiedHeads(proxy).size(), tunnels);
    }
    // A variable that is no http:// proxy is said, not skipped.
    Result r = echoOnce("ws://127.0.0.1:" + std::to_string(peer.port()) + "/", {}, {"http_proxy=socks5://127.0.0.1:1"});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_TRUE(contains(r.err, "unusable proxy setting http_proxy: only http:// proxies are supported")) << r.err;
}

TEST(CliProxy, AProxyThatRefusesHasItsOwnDiagnostic) {
    PeerProcess guarded = startProxy({"--user", "alice", "--password", "right"});
    ASSERT_GT(guarded.port(), 0) << guarded.output();
    const std::string proxy = "127.0.0.1:" + std::to_string(guarded.port());
    // Hangs up on the CONNECT without a word.
    RawServer hangUp([](RawConn& conn) {
        conn.readHead();
        conn.close();
    });
    const std::string hangUpProxy = "127.0.0.1:" + std::to_string(hangUp.port());
    const int unused = tw::test::unusedLoopbackPort();
    const std::string loopback = "ws://127.0.0.1:" + std::to_string(unused) + "/";
    struct Case {
        const char* name;
        std::string address;
        std::string proxyUrl;
        std::string line;
    };
    const Case cases[] = {
        {"wrong credentials: 407", loopback, "http://alice:wrong@" + proxy,
         "the proxy " + proxy + " refused the tunnel: HTTP/1.1 407 Proxy Authentication Required"},
        {"no credentials: 407", loopback, "http://" + proxy,
         "the proxy " + proxy + " refused the tunnel: HTTP/1.1 407 Proxy Authentication Required"},
        // The proxy serves loopback only; it never looks the name up.
        {"a host it does not serve: 403", "ws://tidewell-test.invalid/", "http://alice:right@" + proxy,
         "the proxy " + proxy + " refused the tunnel: HTTP/1.1 403 Forbidden"},
        {"no server behind it: 502", loopback, "http://alice:right@" + proxy,
         "the proxy " + proxy + " refused the tunnel: HTTP/1.1 502 Bad Gateway"},
        {"it hangs up", loopback, "http://" + hangUpProxy,
         "the proxy " + hangUpProxy + " did not open the tunnel: the proxy closed the connection without an answer"},
        {"nothing listens there", loopback, "http://127.0.0.1:" + std::to_string(unused),
         "cannot connect to the proxy 127.0.0.1:" + std::to_string(unused) + ": connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = runCli({"--proxy", c.proxyUrl, "-c", "connect " + c.address, "-c", "await 升级ws协议成功"});
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_EQ(r.err.rfind("tidewell-cli: " + c.line + "\n", 0), 0u) << r.err;
        EXPECT_FALSE(contains(r.err, "right")) << r.err;
    }
}

// ---- IPv6 -------------------------------------------------------------------------------

TEST_F(CliTls, Ipv6LiteralsConnectWithTheirBracketsOnTheHostLine) {
    if (!haveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback (::1) on this machine";
    PeerProcess plain = startPeer({"--host", "::1", "--show-host"});
    ASSERT_GT(plain.port(), 0) << plain.output();
    const std::string authority = "[::1]:" + std::to_string(plain.port());
    Result r = echoOnce("ws://" + authority + "/p", {});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(echoed(r)) << r.out;
    EXPECT_TRUE(plain.waitForOutput("CONNECT /p\nHOST " + authority + "\n")) << plain.output();

    const auto files = s_ca->leaf(TestCa::Leaf::Valid);
    PeerProcess secure = startPeer({"--host", "::1", "--cert", files.chain, "--key", files.key});
    ASSERT_GT(secure.port(), 0) << secure.output();
    r = echoOnce("wss://[::1]:" + std::to_string(secure.port()) + "/", {"--ca", s_ca->rootFile()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(echoed(r)) << r.out;

    // Through a proxy the CONNECT names the address in brackets.
    PeerProcess proxy = startProxy();
    ASSERT_GT(proxy.port(), 0) << proxy.output();
    r = echoOnce("ws://" + authority + "/q", {"--proxy", "http://127.0.0.1:" + std::to_string(proxy.port())});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(proxiedHeads(proxy).size(), 1u);
    EXPECT_EQ(proxiedHeads(proxy)[0], "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
}

// ---- credentials -------------------------------------------------------------------------

TEST(CliAuth, BasicCredentialsGoInTheUpgradeRequest) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string authorization;  // "" none
    };
    const Case cases[] = {
        {"--auth", {"--auth", "alice:pa:ss"}, "Authorization: Basic YWxpY2U6cGE6c3M=\r\n"},
        {"an -H Authorization has the last word", {"--auth", "alice:x", "-H", "Authorization: Bearer t0k"},
         "Authorization: Bearer t0k\r\n"},
        {"none", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string head;
        RawServer server([&](RawConn& conn) {
            head = conn.readHead();
            conn.write(tw::test::upgradeAnswer(head));
            conn.readUntilClosed(10s);
        });
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-c", "connect ws://127.0.0.1:" + std::to_string(server.port()) + "/", "-c",
                                 "await 升级ws协议成功", "-c", "stop"});
        Result r = runCli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        server.join();
        if (c.authorization.empty())
            EXPECT_FALSE(contains(head, "Authorization")) << head;
        else
            EXPECT_TRUE(contains(head, c.authorization)) << head;
        EXPECT_EQ(head.find("Authorization"), head.rfind("Authorization")) << head;
    }
    Result r = runCli({"--auth", "no-colon", "-c", "stop"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(contains(r.err, "--auth wants USER:PASSWORD")) << r.err;
}

// ---- redirects ---------------------------------------------------------------------------

// The request line's target.
std::string pathOf(const std::string& head) {
    const auto first = head.find(' ');
    const auto second = head.find(' ', first + 1);
    return first == std::string::npos || second == std::string::npos ? "" : head.substr(first + 1, second - first - 1);
}

// A server that answers each request with `answer(path)` (a status and a
// Location) and closes.
RawServer redirectingServer(std::function<std::pair<std::string, std::string>(const std::string& path)> answer) {
    return RawServer(
        [answer = std::move(answer)](RawConn& conn) {
            const auto [status, location] = answer(pathOf(conn.readHead()));
            conn.write("HTTP/1.1 " + status + "\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
            conn.close();
        },
        12);
}

TEST(CliRedirects, LocationFollowsEveryRedirectStatusAndSaysEachHop) {
    PeerProcess peer = startPeer();
    ASSERT_GT(peer.port(), 0) << peer.output();
    const std::string final = "127.0.0.1:" + std::to_string(peer.port());
    for (const std::string status :
         {"301 Moved Permanently", "302 Found", "303 See Other", "307 Temporary Redirect", "308 Permanent Redirect"}) {
        SCOPED_TRACE(status);
        // A relative Location first, then an http:// one to the echo peer.
        RawServer server = redirectingServer([&](const std::string& path) {
            return path == "/start" ? std::pair{status, std::string("two?x=1")}
                                    : std::pair{status, "http://" + final + "/final"};
        });
        const std::string first = "127.0.0.1:" + std::to_string(server.port());
        Result r = echoOnce("ws://" + first + "/start", {"-L"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(echoed(r)) << r.out;
        EXPECT_EQ(r.err.rfind("tidewell-cli: redirect 1 of at most 5: HTTP/1.1 " + status + " to ws://" + first +
                                  "/two?x=1\ntidewell-cli: redirect 2 of at most 5: HTTP/1.1 " + status + " to ws://" +
                                  final + "/final\n",
                              0),
                  0u)
            << r.err;
        EXPECT_TRUE(peer.waitForOutput("CONNECT /final")) << peer.output();
    }
}

TEST(CliRedirects, ALoopAndASixthHopFailTheConnect) {
    struct Case {
        const char* name;
        std::function<std::pair<std::string, std::string>(const std::string&)> answer;
        int hops;
        std::string line;  // after the hops, with %s for the server's host:port
    };
    const Case cases[] = {
        {"a loop",
         [](const std::string& path) { return std::pair{std::string("302 Found"), std::string(path == "/a" ? "/b" : "/a")}; },
         1, "redirect loop: HTTP/1.1 302 Found to ws://%s/a, an address already tried"},
        {"a sixth",
         [](const std::string& path) {
             return std::pair{std::string("307 Temporary Redirect"), "/h" + std::to_string(std::stoi(path.substr(2)) + 1)};
         },
         5, "too many redirects: 5 followed, and HTTP/1.1 307 Temporary Redirect asks for one more, to ws://%s/h6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer server = redirectingServer(c.answer);
        const std::string authority = "127.0.0.1:" + std::to_string(server.port());
        std::string line = c.line;
        line.replace(line.find("%s"), 2, authority);
        const auto start = std::chrono::steady_clock::now();
        Result r = runCli({"-L", "-c", std::string("connect ws://") + authority + (c.hops == 1 ? "/a" : "/h0"), "-c",
                           "await 升级ws协议成功 60000"});
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        std::size_t hops = 0;
        for (std::size_t at = 0; (at = r.err.find(" of at most 5: ", at)) != std::string::npos; ++at) ++hops;
        EXPECT_EQ(hops, static_cast<std::size_t>(c.hops)) << r.err;
        EXPECT_TRUE(contains(r.err, "tidewell-cli: " + line + "\n")) << r.err;
        EXPECT_TRUE(contains(r.err, "await: '升级ws协议成功' not seen: the connection is gone")) << r.err;
    }
}

}  // namespace
