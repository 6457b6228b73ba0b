/*
 * Gives the tests real counterparts to talk to: child processes, a certificate authority driven
 * through the openssl command, and loopback sockets with scripted answers. A RawServer accepts on
 * one thread and hands each socket to a RawConn on a thread of its own. RawConn's reads share one
 * buffer of bytes that arrived beyond what a call returned, so a script can read a head and then
 * frames without losing any. The WebSocket helpers sit on top: upgradeAnswer replies to the head,
 * then readClientFrame and wsFrame carry the frames. Socket reads run against steady-clock
 * deadlines, so a silent peer yields a short result instead of a hang.
 */
#include "tests/support/support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tw::test {

int unusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 in the zeroed address, which makes bind pick a free one; getsockname then
    // writes the chosen port back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The predicate runs on the calling thread, with about 2 ms between calls, and at least once even
// with a zero timeout. It is not interrupted, so a slow predicate can overrun the timeout.
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // One last look after the deadline, so a condition that came true during the final sleep
        // still counts.
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// ---- TempDir ---------------------------------------------------------------

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tidewell-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer with its own
    // terminating NUL.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir() {
    // The error_code overloads keep the filesystem calls from throwing out of a destructor; a
    // failed clean-up is ignored.
    std::error_code ec;
    // A test may have made a file read-only; make everything writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    // The iterator visits only what lies below m_path, so the directory itself needs its own call.
    // Entries cannot be removed from a directory its owner may not write to.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

// ---- peers -----------------------------------------------------------------

std::string pythonPath() {
    const char* p = std::getenv("TIDEWELL_PYTHON");
    return p && *p ? p : "/usr/bin/python3";
}

std::string peerScript(const std::string& name) { return std::string(TIDEWELL_SOURCE_DIR) + "/tests/peers/" + name; }

// execv does no PATH search, so argv[0] must be a path to the program. Linux ties the parent-death
// signal to the thread that forked, so construct this on a thread that outlives the peer.
PeerProcess::PeerProcess(std::vector<std::string> argv, std::map<std::string, std::string> env) {
    int fds[2];
    // Both pipe ends vanish at exec; only the dup2 copies, which do not inherit the flag, survive
    // in the peer. Peers started side by side thus do not hold each other's write end open, which
    // would keep readLoop from seeing the end of output.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        // The peer dies with the test process, whatever happens to it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would ever come. The changed
        // parent PID shows that case, and the child ends itself.
        if (getppid() != parent) _exit(127);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        // These are added to the inherited environment and replace variables of the same name.
        for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        // Python block-buffers its output when it goes to a pipe, which would hold back the PORT
        // line that port() waits for.
        setenv("PYTHONUNBUFFERED", "1", 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv failed. _exit skips the exit handlers and the stdio buffers
        // copied from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    // The parent must drop its write end, or read would never report end of file and stop() would
    // hang in join.
    close(fds[1]);
    int readFd = fds[0];
    m_reader = std::thread([this, readFd] { readLoop(readFd); });
}

// Owns fd and closes it at the end of output. The lock covers only the append, never the blocking
// read, so output() can be called at any time while the peer runs.
void PeerProcess::readLoop(int fd) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(m_mutex);
        m_output.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
}

PeerProcess::~PeerProcess() { stop(); }

int PeerProcess::port() {
    if (!waitForOutput("PORT ", 15s)) return -1;
    std::string out = output();
    auto pos = out.find("PORT ");
    // The 5 skips "PORT ", and atoi stops at the first non-digit: "PORT 40123" followed by a
    // newline gives 40123.
    return std::atoi(out.c_str() + pos + 5);
}

std::string PeerProcess::output() const {
    std::lock_guard lock(m_mutex);
    return m_output;
}

bool PeerProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    return waitFor([&] { return output().find(text) != std::string::npos; }, timeout);
}

// Can be called again, as the destructor does after an explicit stop: the reset PID and the
// joinable check turn a second call into a no-op.
void PeerProcess::stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        // With WNOHANG waitpid returns 0 while the peer still runs and its PID once it has ended,
        // so this call both tests for the exit and reaps the process.
        bool gone = waitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, 3s);
        if (!gone) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        // A reaped PID can be given to another process, so it must not be signalled again.
        m_pid = -1;
    }
    // Joined only after the process is gone, because the reader leaves its loop when the write end
    // closes.
    if (m_reader.joinable()) m_reader.join();
}

// ---- test CA -----------------------------------------------------------------

namespace {

// Goes through the shell, so arguments must already be quoted. The command's own output is
// dropped; the exception carries only the command.
void run(const std::string& cmd) {
    std::string full = cmd + " >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// UTC in the form openssl takes for -startdate and -enddate: time 0 becomes 19700101000000Z.
std::string asn1Time(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
    return buf;
}

// With -nodes the private key is written unencrypted, so openssl never stops to ask for a
// passphrase.
const char* kKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

// The directory goes into shell commands unquoted, so its path must hold no spaces or shell
// metacharacters. The order matters: the root must exist before it can sign the intermediate, and
// "openssl ca" needs its database, serial file and newcerts directory first.
TestCa::TestCa(const std::string& dir) : m_dir(dir) {
    std::filesystem::create_directories(m_dir + "/newcerts");
    writeFile(m_dir + "/index.txt", "");
    writeFile(m_dir + "/serial", "1000\n");
    // unique_subject = no lets several leaves share the name localhost in one database. With
    // copy_extensions = none, extensions come from the -extfile and not from the request.
    writeFile(m_dir + "/ca.cnf",
              "[ ca ]\ndefault_ca = CA_default\n[ CA_default ]\ndir = " + m_dir +
                  "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/newcerts\nserial = $dir/serial\n"
                  "default_md = sha256\npolicy = policy_any\nunique_subject = no\ncopy_extensions = none\n"
                  "[ policy_any ]\ncommonName = supplied\n");
    writeFile(m_dir + "/ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
    writeFile(m_dir + "/int.ext", "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n");
    const std::string d = m_dir;
    run("openssl req -x509 " + std::string(kKey) + " -keyout " + d + "/root.key -out " + d +
        "/root.pem -days 30 -subj '/CN=Tidewell Test Root' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
    run("openssl req -new " + std::string(kKey) + " -keyout " + d + "/int.key -out " + d +
        "/int.csr -subj '/CN=Tidewell Test Intermediate'");
    run("openssl ca -batch -notext -config " + d + "/ca.cnf -cert " + d + "/root.pem -keyfile " + d +
        "/root.key -in " + d + "/int.csr -out " + d + "/int.pem -days 30 -extfile " + d + "/int.ext");
    m_root = d + "/root.pem";
}

// Each kind is made once and the same paths are returned afterwards. All kinds but SelfSigned go
// from key and request to a signature by "openssl ca", then to the chain file.
TestCa::Files TestCa::leaf(Leaf kind) {
    auto found = m_made.find(static_cast<int>(kind));
    if (found != m_made.end()) return found->second;

    const std::string d = m_dir;
    const std::string name = "leaf" + std::to_string(static_cast<int>(kind));
    const std::string base = d + "/" + name;
    std::string san = "DNS:localhost,IP:127.0.0.1,IP:::1";
    std::string cn = "localhost";
    std::string eku = "serverAuth";
    // The comma joins both assignments into the one statement the if governs.
    if (kind == Leaf::WrongHost) san = "DNS:wrong.example", cn = "wrong.example";
    if (kind == Leaf::ClientOnlyEku) eku = "clientAuth";
    writeFile(base + ".ext", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                             "extendedKeyUsage=" + eku + "\nsubjectAltName=" + san + "\n");

    Files files{base + ".chain.pem", base + ".key"};
    if (kind == Leaf::SelfSigned) {
        run("openssl req -x509 " + std::string(kKey) + " -keyout " + files.key + " -out " + files.chain +
            " -days 30 -subj '/CN=localhost' -addext subjectAltName=" + san);
        m_made[static_cast<int>(kind)] = files;
        return files;
    }

    std::string caCert = d + "/int.pem", caKey = d + "/int.key";
    if (kind == Leaf::UntrustedRoot) {
        run("openssl req -x509 " + std::string(kKey) + " -keyout " + d + "/other-root.key -out " + d +
            "/other-root.pem -days 30 -subj '/CN=Untrusted Root' -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign");
        caCert = d + "/other-root.pem", caKey = d + "/other-root.key";
    }
    // The normal start lies an hour back, so a slightly slow clock still accepts the certificate.
    // Expired runs from three days ago to one day ago, NotYetValid from one day to three days
    // ahead.
    std::time_t now = std::time(nullptr);
    std::string start = asn1Time(now - 3600), end = asn1Time(now + 30 * 86400);
    if (kind == Leaf::Expired) start = asn1Time(now - 3 * 86400), end = asn1Time(now - 86400);
    if (kind == Leaf::NotYetValid) start = asn1Time(now + 86400), end = asn1Time(now + 3 * 86400);

    run("openssl req -new " + std::string(kKey) + " -keyout " + files.key + " -out " + base + ".csr -subj '/CN=" +
        cn + "'");
    run("openssl ca -batch -notext -config " + d + "/ca.cnf -cert " + caCert + " -keyfile " + caKey + " -in " +
        base + ".csr -out " + base + ".pem -startdate " + start + " -enddate " + end + " -extfile " + base + ".ext");
    std::string chain = readFile(base + ".pem");
    // NoIntermediate is signed by the intermediate but leaves it out of the file; UntrustedRoot is
    // signed by the other root directly, so it has no intermediate to add.
    if (kind != Leaf::NoIntermediate && kind != Leaf::UntrustedRoot) chain += readFile(d + "/int.pem");
    writeFile(files.chain, chain);
    m_made[static_cast<int>(kind)] = files;
    return files;
}

// ---- raw server ----------------------------------------------------------------

namespace {

// Waits for fd to become readable until the deadline; false on time-out.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out afresh on each pass, so a signal that interrupts poll does not extend the
        // wait. Less than a whole millisecond left truncates to 0 and counts as time-out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        // poll also reports a hang-up or socket error as an event; the recv that follows turns it
        // into a result.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// Reads what is there into out; 0 on close or error, -1 on time-out.
int readSome(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
    if (!waitReadable(fd, deadline)) return -1;
    char buf[65536];
    ssize_t n;
    do {
        n = recv(fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    out.append(buf, static_cast<std::size_t>(n));
    return 1;
}

}  // namespace

RawConn::~RawConn() { close(); }

// The buffer is searched before the socket is read, so two heads that arrived together come out in
// two calls. A result that does not end in a blank line means time-out, close or error.
std::string RawConn::readHead(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto end = m_pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            // The 4 keeps the terminator in the result: for "GET / HTTP/1.1" and its blank line,
            // end is 14 and 18 bytes are returned.
            std::string head = m_pending.substr(0, end + 4);
            m_pending.erase(0, end + 4);
            return head;
        }
        if (m_fd < 0 || readSome(m_fd, m_pending, deadline) != 1) {
            std::string partial;
            partial.swap(m_pending);
            return partial;
        }
    }
}

// Callers detect a cut-off read by comparing the size with n. With n = 0 it returns an empty
// string without touching the socket.
std::string RawConn::readExact(std::size_t n, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_pending.size() < n) {
        if (m_fd < 0 || readSome(m_fd, m_pending, deadline) != 1) break;
    }
    std::size_t take = std::min(n, m_pending.size());
    std::string out = m_pending.substr(0, take);
    m_pending.erase(0, take);
    return out;
}

std::string RawConn::readUntilClosed(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_fd >= 0 && readSome(m_fd, m_pending, deadline) == 1) {
    }
    std::string out;
    out.swap(m_pending);
    return out;
}

bool RawConn::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into a false result instead of a SIGPIPE that would kill the test process.
        ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool RawConn::writeSlowly(const std::string& bytes, std::chrono::microseconds gap) {
    int one = 1;
    // Without this, Nagle's algorithm could merge the single bytes into larger segments. The
    // option stays on for later writes.
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (char c : bytes) {
        if (!write(std::string(1, c))) return false;
        std::this_thread::sleep_for(gap);
    }
    return true;
}

void RawConn::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Cleared so that the destructor does not close the number again, which another thread's
        // socket may hold by then.
        m_fd = -1;
    }
}

void RawConn::reset() {
    if (m_fd >= 0) {
        // Linger switched on with zero seconds makes close discard unsent data and send RST
        // instead of FIN.
        linger l{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(m_fd);
        m_fd = -1;
    }
}

UnansweredListener::UnansweredListener() {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 0) != 0)
        throw std::runtime_error("unanswered listener: bind/listen failed");
    socklen_t len = sizeof addr;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // A backlog of 0 holds one connection; a few more make sure the queue
    // is full whatever the kernel rounds it to.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect to the full queue would otherwise hang this constructor.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // EINPROGRESS, or queued at once
        m_fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the handshakes of the queued ones finish
}

UnansweredListener::~UnansweredListener() {
    for (int fd : m_fillers) ::close(fd);
    if (m_listen >= 0) ::close(m_listen);
}

RawServer::RawServer(Script script, int maxConnections) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 16) != 0)
        throw std::runtime_error("raw server: bind/listen failed");
    socklen_t len = sizeof addr;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // m_port is set before this thread starts. Each connection's thread gets its own copy of the
    // script, but whatever the script captured by reference is shared between those threads.
    m_acceptor = std::thread([this, script = std::move(script), maxConnections] {
        while (!m_stopping && m_accepted < maxConnections) {
            pollfd p{m_listen, POLLIN, 0};
            // The 50 ms limit bounds how long the acceptor takes to notice m_stopping.
            if (poll(&p, 1, 50) <= 0) continue;
            int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++m_accepted;
            // Finished scripts are joined as new connections come, so a
            // server that serves thousands of connections holds only the
            // threads still running.
            reapFinished();
            // Shared between the thread and its Worker entry, so the flag stays put when the
            // vector moves its entries.
            auto done = std::make_shared<std::atomic<bool>>(false);
            // Taken only after reapFinished has returned: that locks the same mutex, and
            // std::mutex is not recursive.
            std::lock_guard lock(m_mutex);
            m_scripts.push_back({std::thread([fd, script, done] {
                                     {
                                         // The inner scope closes the socket before done is set,
                                         // so a finished worker has no open connection left.
                                         RawConn conn(fd);
                                         script(conn);
                                     }
                                     done->store(true);
                                 }),
                                 done});
        }
    });
}

void RawServer::reapFinished() {
    std::lock_guard lock(m_mutex);
    for (auto it = m_scripts.begin(); it != m_scripts.end();) {
        // The flag is the last thing a script's thread sets, so this join hardly waits and the
        // acceptor is not held up by a running script.
        if (it->done->load()) {
            it->thread.join();
            it = m_scripts.erase(it);
        } else {
            ++it;
        }
    }
}

// The acceptor goes first, so no script can be added while the rest are joined. A connection not
// yet accepted at this point may never get its script. The script threads do not take m_mutex, so
// holding it here cannot deadlock, but each script must end by itself.
void RawServer::join() {
    m_stopping = true;
    if (m_acceptor.joinable()) m_acceptor.join();
    std::lock_guard lock(m_mutex);
    for (auto& w : m_scripts)
        if (w.thread.joinable()) w.thread.join();
    m_scripts.clear();
}

RawServer::~RawServer() {
    // Joined before the listening socket is closed, because the acceptor still polls it.
    join();
    if (m_listen >= 0) ::close(m_listen);
}

// ---- log lines -------------------------------------------------------------

std::string logMessage(std::string_view line) {
    static constexpr std::string_view separator = "\xA3\xBA  ";  // full-width colon, two spaces
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
    // The first separator counts, so a message that contains one itself stays whole. A line
    // without any is returned as it is.
    const std::size_t at = line.find(separator);
    return std::string(at == std::string_view::npos ? line : line.substr(at + separator.size()));
}

std::vector<std::string> logMessages(std::string_view log) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find("\r\n", start);
        // A last line without CR LF still counts; start then passes the size and ends the loop. An
        // empty line gives an empty message.
        if (end == std::string_view::npos) end = log.size();
        out.push_back(logMessage(log.substr(start, end - start)));
        start = end + 2;
    }
    return out;
}

// ---- WebSocket helpers ---------------------------------------------------------

std::string websocketAccept(const std::string& key) {
    // The protocol hashes the key in its base64 text form, followed by this fixed GUID; the key is
    // not decoded first.
    std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
    // The 20-byte digest encodes to 28 characters, and EVP_EncodeBlock adds a NUL that the
    // returned count leaves out.
    unsigned char out[64];
    int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

std::string wsFrame(std::uint8_t firstByte, const std::string& payload, const std::uint8_t* mask) {
    std::string f(1, static_cast<char>(firstByte));
    std::uint8_t maskBit = mask ? 0x80 : 0;
    std::size_t n = payload.size();
    // The shortest length form is used: 125 fits in the second byte, 300 becomes 126 then 01 2C,
    // and 65536 becomes 127 then eight bytes, high byte first.
    if (n < 126) {
        f.push_back(static_cast<char>(maskBit | n));
    } else if (n <= 0xFFFF) {
        f.push_back(static_cast<char>(maskBit | 126));
        f.push_back(static_cast<char>(n >> 8));
        f.push_back(static_cast<char>(n & 0xFF));
    } else {
        f.push_back(static_cast<char>(maskBit | 127));
        for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF));
    }
    if (mask) {
        // The mask must point to four bytes; they are sent in front of the payload, whose byte i
        // is XORed with mask byte i % 4.
        f.append(reinterpret_cast<const char*>(mask), 4);
        for (std::size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    } else {
        f += payload;
    }
    return f;
}

// The header name is matched exactly, case and single space included. Without it the accept value
// is computed from an empty key and the 101 is sent all the same.
std::string upgradeAnswer(const std::string& requestHead) {
    std::string key;
    const std::string name = "Sec-WebSocket-Key: ";
    auto pos = requestHead.find(name);
    if (pos != std::string::npos) {
        auto end = requestHead.find("\r\n", pos);
        key = requestHead.substr(pos + name.size(), end - pos - name.size());
    }
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           websocketAccept(key) + "\r\n\r\n";
}

// The caller's time limit covers only the first byte; each later part gets readExact's default of
// its own.
std::optional<ClientFrame> readClientFrame(RawConn& conn, std::chrono::milliseconds firstByte) {
    std::string b0 = conn.readExact(1, firstByte);
    if (b0.empty()) return std::nullopt;
    ClientFrame f;
    f.first = static_cast<std::uint8_t>(b0[0]);
    std::string b1 = conn.readExact(1);
    if (b1.size() != 1) return std::nullopt;
    f.masked = (static_cast<std::uint8_t>(b1[0]) & 0x80) != 0;
    std::uint64_t length = static_cast<std::uint8_t>(b1[0]) & 0x7F;
    int extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extra) {
        std::string ext = conn.readExact(static_cast<std::size_t>(extra));
        if (ext.size() != static_cast<std::size_t>(extra)) return std::nullopt;
        // The 126 or 127 was only a marker, so the length is built anew, high byte first: 01 2C
        // gives 300.
        length = 0;
        for (char c : ext) length = (length << 8) | static_cast<std::uint8_t>(c);
    }
    if (f.masked) {
        std::string m = conn.readExact(4);
        if (m.size() != 4) return std::nullopt;
        for (int i = 0; i < 4; ++i) f.mask[i] = static_cast<std::uint8_t>(m[i]);
    }
    f.payload = conn.readExact(static_cast<std::size_t>(length));
    if (f.payload.size() != length) return std::nullopt;
    if (f.masked)
        for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ f.mask[i % 4]);
    // Taken once the whole payload is in, not when the first byte came.
    f.at = std::chrono::steady_clock::now();
    return f;
}

// The timeout starts again for each frame, so a client that keeps sending can hold this longer.
// 0x88 is FIN with the close opcode, and a failed write of it also returns false.
bool answerClientClose(RawConn& conn, std::vector<ClientFrame>* seen, std::chrono::milliseconds timeout) {
    for (;;) {
        auto frame = readClientFrame(conn, timeout);
        if (!frame) return false;
        if (frame->opcode() == 0x8) return conn.write(wsFrame(0x88, frame->payload));
        if (seen) seen->push_back(std::move(*frame));
    }
}

// Searching from the start again still ends, since the digits put in never form a new "{P}".
std::string withPort(std::string text, int port) {
    for (auto at = text.find("{P}"); at != std::string::npos; at = text.find("{P}"))
        text.replace(at, 3, std::to_string(port));
    return text;
}

// The blank line that ends a full head comes out as an empty last entry.
std::vector<std::string> headLines(const std::string& head) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < head.size();) {
        std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        lines.push_back(head.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

bool haveIpv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // Creating an IPv6 socket can succeed where ::1 is not configured; binding to the address is
    // what shows it.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace tw::test
