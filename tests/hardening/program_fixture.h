// The program as the window runs it, for the fault and replay suites: a
// fresh AppContext with every handler bound (bindAllHandlers), connections
// made with connectWs, the log pane read back as messages, and the exit
// clean-up run at the end. Plus what the process holds (threads,
// descriptors, resident memory) for the growth checks.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/hex.h"
#include "app/program.h"
#include "app/startup.h"
#include "app/text.h"
#include "tests/support/support.h"
#include "ws/connect.h"

namespace tw::test {

inline Text g(const char* utf8) { return gbk(utf8); }

inline Text closeLine(int operation, int error) {
    return gbk("事件_ws_断开连接  ") + std::to_string(operation) + "  " + std::to_string(error);
}
inline Text reply(const Text& text) { return gbk("服务器返回消息成功: ") + text; }
inline Text hexLine(const std::string& bytes) {
    return gbk("服务器返回消息成功: 十六进制数据: ") +
           renderHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
inline Text loopback(const char* scheme, int port) { return std::string(scheme) + "127.0.0.1:" + std::to_string(port) + "/"; }

class Program {
public:
    Program() {
        ctx.messageBuffer.init();
        ctx.clientWrapper.setCallbackUser(&ctx);
        bindAllHandlers(ctx);
    }
    ~Program() { shutDown(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    /// The window closes: buffer released, then the exit clean-up.
    void shutDown() {
        if (m_down) return;
        m_down = true;
        onMainWindowDestroyed(ctx);
        exitCleanup(ctx);
    }

    /// The log pane's messages without their time prefix, from index `from`.
    std::vector<Text> messages(std::size_t from = 0) const {
        std::vector<Text> out = logMessages(ctx.controls.logText());
        if (from >= out.size()) return {};
        return {out.begin() + static_cast<std::ptrdiff_t>(from), out.end()};
    }
    std::size_t lineCount() const { return ctx.controls.logLineCount(); }
    /// True once the log holds a message starting with prefix, at or after index from.
    bool hasMessageStartingWith(const Text& prefix, std::size_t from = 0) const {
        for (const auto& m : messages(from))
            if (m.starts_with(prefix)) return true;
        return false;
    }
    bool closed(std::size_t from = 0) const { return hasMessageStartingWith(gbk("事件_ws_断开连接  "), from); }

    AppContext ctx;

private:
    bool m_down = false;
};

/// Entries of a /proc/self directory (threads in task/, descriptors in fd/).
inline int procEntries(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}
inline int threadCount() { return procEntries("/proc/self/task"); }
inline int descriptorCount() { return procEntries("/proc/self/fd") - 1; }  // minus the one reading it
/// Resident set in KiB (VmRSS of /proc/self/status).
inline long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace tw::test
