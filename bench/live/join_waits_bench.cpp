// What 停止 costs while the Bilibili join waits on its room-configuration
// request, and what a huge configuration answer costs in memory.
//
//   stop     the program as the window runs it joins against a configuration
//            server that drips 10 bytes a second (or never answers), and
//            停止 is clicked once the request has arrived; the peer measured
//            in the same run is 停止 on an upgraded connection with no join
//            (live mode 0). Median and slowest of the runs, and the ratio of
//            the medians.
//   memory   the peak resident memory over the join (VmHWM after resetting
//            it, minus VmRSS before) for the real answer's size (2 KB) and
//            for a 50 MiB answer, with and without a Content-Length.
//
// Usage: bench_join_waits [runs]    (default 21)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/context.h"
#include "app/program.h"
#include "app/startup.h"
#include "tests/live/fake_live_service.h"
#include "tests/support/support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tw::test::FakeLiveService;
using tw::test::RawConn;
using tw::test::RawServer;

enum class Answer { Drip, Silent, Real, HugeWithLength, HugeUntilClose };

constexpr std::size_t kHugeBytes = 50u << 20;

void answer(RawConn& conn, Answer how, std::atomic<bool>& requested) {
    if (conn.readHead().empty()) return;
    requested = true;
    const auto until = Clock::now() + 30s;
    switch (how) {
        case Answer::Drip:
            if (!conn.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
            while (Clock::now() < until && conn.write(std::string(10, ' ')))
                for (int i = 0; i < 20 && !tw::test::peerClosed(conn); ++i) std::this_thread::sleep_for(50ms);
            return;
        case Answer::Silent:
            conn.readUntilClosed(30s);
            return;
        case Answer::Real: {
            std::string body = R"({"code":0,"data":{"token":")" + std::string(1900, 'k') + R"("}})";
            conn.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
            conn.readUntilClosed(30s);
            return;
        }
        case Answer::HugeWithLength:
        case Answer::HugeUntilClose: {
            std::string head = "HTTP/1.1 200 OK\r\n";
            head += how == Answer::HugeWithLength ? "Content-Length: " + std::to_string(kHugeBytes) + "\r\n\r\n"
                                                  : std::string("Connection: close\r\n\r\n");
            if (!conn.write(head)) return;
            const std::string piece(64 * 1024, '1');
            for (std::size_t sent = 0; sent < kHugeBytes && Clock::now() < until; sent += piece.size())
                if (!conn.write(piece)) return;
            return;
        }
    }
}

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

bool logged(const tw::AppContext& ctx, const char* utf8) {
    return ctx.controls.logText().find(tw::gbk(utf8)) != tw::Text::npos;
}

// One program run: connect (with the join when `how` is set), then 停止.
struct Run {
    double stopMs = -1;
    long peakKiB = -1;
    bool joined = false;
};

Run runOnce(bool withJoin, Answer how, bool stop) {
    tw::AppContext ctx;
    ctx.ws.messageBuffer.init();
    tw::bindAllHandlers(ctx);
    ctx.controls.setText("编辑框_房间ID", "22296232");
    std::atomic<bool> requested{false};
    FakeLiveService service(1, [](int, const std::string&) { return std::vector<std::string>{}; });
    RawServer config([&](RawConn& conn) { answer(conn, how, requested); }, 1);
    ctx.live.settings.bilibiliRoomConfigUrl =
        "http://127.0.0.1:" + std::to_string(config.port()) + "/room/v1/Danmu/getConf?room_id=";
    ctx.live.settings.bilibiliDanmakuEndpoint = service.endpoint();
    Run run;
    const long before = statusKiB("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
    if (withJoin) {
        ctx.controls.click("按钮_哔哩哔哩弹屏一键监控");
        if (!tw::test::waitFor([&] { return requested.load(); }, 10s)) return run;
        if (!stop) {
            run.joined = tw::test::waitFor([&] { return service.connection(0).joins.size() == 1; }, 30s);
            run.peakKiB = statusKiB("VmHWM:") - before;
        }
    } else {
        ctx.controls.setText("组合框_ws地址", service.endpoint());
        ctx.controls.click("按钮_连接");
        if (!tw::test::waitFor([&] { return logged(ctx, "升级ws协议成功"); }, 10s)) return run;
    }
    if (stop) {
        std::this_thread::sleep_for(20ms);  // well inside the wait
        const auto t0 = Clock::now();
        ctx.controls.click("按钮_停止");
        run.stopMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    tw::exitCleanup(ctx);
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    std::vector<double> idle, drip, silent;
    for (int i = 0; i < runs; ++i) {
        idle.push_back(runOnce(false, Answer::Real, true).stopMs);
        drip.push_back(runOnce(true, Answer::Drip, true).stopMs);
        silent.push_back(runOnce(true, Answer::Silent, true).stopMs);
    }
    std::printf("stop (ms, %d runs)            median    slowest   median / idle\n", runs);
    const double idleMedian = median(idle);
    auto row = [&](const char* name, const std::vector<double>& v) {
        std::printf("  %-26s %8.2f %10.2f %10.2fx\n", name, median(v), *std::max_element(v.begin(), v.end()),
                    median(v) / idleMedian);
    };
    row("idle connection (peer)", idle);
    row("join, dripping answer", drip);
    row("join, silent server", silent);

    std::printf("\npeak memory over the join (KiB above the resident set before)\n");
    const Run real = runOnce(true, Answer::Real, false);
    const Run withLength = runOnce(true, Answer::HugeWithLength, false);
    const Run untilClose = runOnce(true, Answer::HugeUntilClose, false);
    std::printf("  %-34s %8ld%s\n", "2 KB answer (the real size)", real.peakKiB, real.joined ? "" : "  (no join)");
    std::printf("  %-34s %8ld  %.2fx%s\n", "50 MiB answer, Content-Length", withLength.peakKiB,
                static_cast<double>(withLength.peakKiB) / static_cast<double>(std::max(1L, real.peakKiB)),
                withLength.joined ? "" : "  (no join)");
    std::printf("  %-34s %8ld  %.2fx%s\n", "50 MiB answer, until close", untilClose.peakKiB,
                static_cast<double>(untilClose.peakKiB) / static_cast<double>(std::max(1L, real.peakKiB)),
                untilClose.joined ? "" : "  (no join)");
    return 0;
}
