// The window during a receive flood: the Qt window shown (offscreen), the
// address typed into 组合框_ws地址 and 连接 clicked through the widgets, a local
// server floods the connection. Measured:
//   - the longest stall of the window's event loop: a 1 ms precise QTimer
//     whose tick-to-tick gaps are recorded from the click until the log pane
//     holds the last line (and for a settle time after it, when the pane
//     paints);
//   - the time from the server's first frame to the last line in the model
//     and to the last line in the log pane;
// and, in the same run against the same server and frames, the same flood
// into the control model with no window at all (the reference).
//
// Cases: 200,000 text messages of 64 bytes; 50,000 binary messages of 1 KiB;
// one binary frame of 16 MiB (its hex line, 32 MiB, is logged whole); 200
// binary messages of 256 KiB of seeded random bytes. After the 16 MiB frame
// and the random messages the window is also resized once (the pane wraps
// again).
//
// Usage: window_flood_bench [text-count] [binary-count] [repetitions] [random-count]
// (QT_QPA_PLATFORM defaults to offscreen.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/context.h"
#include "app/program.h"
#include "app/qt/log_view.h"
#include "app/qt/main_window.h"
#include "app/startup.h"
#include "core/text.h"
#include "bench/common/flood_server.h"
#include "bench/common/line_counter.h"
#include "ws/connect.h"

namespace {

using tw::bench::Clock;
using tw::bench::FloodServer;
using tw::bench::frame;
using tw::bench::fromRep;
using tw::bench::LineCounter;
using tw::bench::seconds;

std::string address(const FloodServer& server) { return "ws://127.0.0.1:" + std::to_string(server.port()) + "/flood"; }

// Records the gaps between ticks of a 1 ms precise timer on the GUI thread.
class StallMeter {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        m_clock.start();
        m_last = 0;
        m_ticks = 0;
        m_longest = 0;
        m_over100 = 0;
        m_longestDelta = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    std::function<void()> onTick;
    double longestMs() const { return static_cast<double>(m_longest) / 1e6; }
    /// What onTick's probe returned across the longest gap (lines shown, say).
    qint64 longestGapProbeDelta() const { return m_longestDelta; }
    std::function<qint64()> probe;
    qint64 ticks() const { return m_ticks; }
    qint64 stallsOver100ms() const { return m_over100; }

private:
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        if (m_ticks++ > 0) {
            const qint64 gap = now - m_last;
            const qint64 value = probe ? probe() : 0;
            if (gap > m_longest) {
                m_longest = gap;
                m_longestDelta = value - m_lastProbe;
            }
            m_lastProbe = value;
            if (gap > 100'000'000) ++m_over100;
        }
        else if (probe) {
            m_lastProbe = probe();
        }
        m_last = now;
        if (onTick) onTick();
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0, m_ticks = 0, m_longest = 0, m_over100 = 0;
    qint64 m_lastProbe = 0, m_longestDelta = 0;
};

// Runs the event loop until done() holds or the timeout passes; true if it held.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        timedOut = true;
        loop.quit();
    });
    check.start();
    deadline.start(timeoutMs);
    if (!done()) loop.exec();
    return !timedOut || done();
}

void spinFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct ModelRun {
    double drain = -1;  // first frame -> last line in the model, s
};

// The flood into the model alone, no window (the reference).
ModelRun runModelOnly(FloodServer& server, std::size_t lines) {
    ModelRun r;
    tw::AppContext ctx;
    tw::bindAllHandlers(ctx);
    tw::onMainWindowCreated(ctx, nullptr);
    LineCounter counter(lines);
    ctx.controls.addObserver(&counter);
    std::atomic<Clock::time_point::rep> first{0};
    std::thread serving = server.serveOne(first);
    if (tw::connectWs(ctx.ws, address(server), false) && counter.wait(std::chrono::seconds(300)))
        r.drain = seconds(fromRep(first.load()), counter.at());
    else
        std::fprintf(stderr, "model-only run incomplete: %zu of %zu lines\n", counter.count(), lines);
    tw::onMainWindowDestroyed(ctx);
    tw::exitCleanup(ctx);
    ctx.controls.removeObserver(&counter);
    serving.join();
    return r;
}

struct WindowRun {
    double modelDrain = -1;   // first frame -> last line in the model, s
    double shownDrain = -1;   // first frame -> last line in the log pane, s
    double longestStall = -1; // ms, click until the settle time after the last line
    qint64 stallsOver100 = 0;
    qint64 linesInLongestStall = 0;  // lines the pane took in during the longest stall
    double longestBatch = 0;  // ms, the window's longest turn of showing changes and log lines
    qint64 batches = 0;       // those turns
    double resizeMs = -1;     // a resize of the window after the flood (re-wrap)
    double resizeStall = -1;
};

// viewLines: the rows the pane ends with (a text's LF starts one more).
WindowRun runWindow(FloodServer& server, std::size_t lines, std::size_t viewLines, bool resizeAfter) {
    WindowRun r;
    tw::AppContext ctx;
    auto window = std::make_unique<tw::qt::MainWindow>(ctx.controls);
    tw::bindAllHandlers(ctx);
    tw::onMainWindowCreated(ctx, nullptr);
    window->show();
    spinFor(200);  // mapped and painted once
    LineCounter counter(lines);
    ctx.controls.addObserver(&counter);
    tw::qt::LogView* view = window->logView();
    // Lines the pane took in, those it dropped beyond its bound included.
    const qint64 before = view->totalLineCount() - 1;

    std::atomic<Clock::time_point::rep> first{0};
    std::thread serving = server.serveOne(first);
    StallMeter meter;
    Clock::time_point shownAt{};
    meter.onTick = [&] {
        if (shownAt == Clock::time_point{} && view->totalLineCount() - 1 - before >= static_cast<qint64>(viewLines))
            shownAt = Clock::now();
    };
    meter.probe = [&] { return view->totalLineCount(); };
    meter.start();
    window->typeInto("组合框_ws地址", address(server));
    window->clickControl("按钮_连接");
    const bool shown = spinUntil([&] { return shownAt != Clock::time_point{}; }, 300000);
    spinFor(300);  // the pane paints the newest rows
    meter.stop();
    if (shown && counter.done()) {
        r.modelDrain = seconds(fromRep(first.load()), counter.at());
        r.shownDrain = seconds(fromRep(first.load()), shownAt);
    } else {
        std::fprintf(stderr, "window run incomplete: model %zu of %zu, pane %lld of %zu lines\n", counter.count(),
                     lines, static_cast<long long>(view->totalLineCount() - 1 - before), viewLines);
    }
    r.longestStall = meter.longestMs();
    r.stallsOver100 = meter.stallsOver100ms();
    r.linesInLongestStall = meter.longestGapProbeDelta();
    r.longestBatch = static_cast<double>(window->longestBatchMicros()) / 1000.0;
    r.batches = window->batchCount();
    if (resizeAfter) {
        meter.onTick = nullptr;
        meter.start();
        QElapsedTimer t;
        t.start();
        window->resize(window->width() - 200, window->height());
        window->repaint();
        r.resizeMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        spinFor(300);
        meter.stop();
        r.resizeStall = meter.longestMs();
    }
    tw::onMainWindowDestroyed(ctx);
    window.reset();
    tw::exitCleanup(ctx);
    ctx.controls.removeObserver(&counter);
    serving.join();
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double maxOf(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

enum class Payload { Repeated, Random };

void runCase(const char* name, std::uint8_t opcode, std::size_t count, std::size_t size, std::size_t linesPerMessage,
             int repetitions, Payload kind = Payload::Repeated) {
    // Random payloads (seeded): a few distinct ones in turn. Their decoded
    // lines hold LFs, each a row more in the pane.
    std::vector<std::string> payloads;
    std::mt19937 rng(256);
    for (std::size_t k = 0; k < (kind == Payload::Random ? 8 : 1); ++k) {
        std::string payload(size, opcode == 0x81 ? 'x' : 'y');
        if (kind == Payload::Random)
            for (char& c : payload) c = static_cast<char>(rng());
        payloads.push_back(std::move(payload));
    }
    std::string frames;
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& payload = payloads[i % payloads.size()];
        frames += frame(opcode, payload);
        breaks += static_cast<std::size_t>(std::count(payload.begin(), payload.end(), '\n'));
    }
    FloodServer server(std::move(frames));
    // 事件_ws_连接成功, 事件_ws_握手, 升级ws协议成功, then the messages' lines.
    const std::size_t lines = 3 + count * linesPerMessage;
    const std::size_t viewLines = lines + breaks;
    const bool big = size >= (1u << 20);
    // After the large messages the window is resized: the pane wraps again.
    const bool resizeAfter = big || kind == Payload::Random;

    std::vector<double> model, wModel, wShown, stall, batch, resize, resizeStall;
    qint64 over100 = 0, linesInStall = 0, batches = 0;
    double worst = -1;
    for (int i = 0; i < repetitions; ++i) {
        const ModelRun m = runModelOnly(server, lines);
        const WindowRun w = runWindow(server, lines, viewLines, resizeAfter);
        model.push_back(m.drain);
        wModel.push_back(w.modelDrain);
        wShown.push_back(w.shownDrain);
        stall.push_back(w.longestStall);
        batch.push_back(w.longestBatch);
        batches = w.batches;
        over100 += w.stallsOver100;
        if (w.longestStall > worst) {
            worst = w.longestStall;
            linesInStall = w.linesInLongestStall;
        }
        if (resizeAfter) {
            resize.push_back(w.resizeMs);
            resizeStall.push_back(w.resizeStall);
        }
    }
    const double mb = static_cast<double>(count * size) / 1e6;
    const double ref = median(model), shown = median(wShown);
    std::printf("%-6s %7zu x %8zu B | no window: %7.3f s %9.0f msg/s %7.1f MB/s | window: model %7.3f s, "
                "shown %7.3f s (%.2f x no window) | longest stall median %6.1f ms, max %6.1f ms, "
                "stalls > 100 ms: %lld (worst took in %lld lines) | longest turn max %6.1f ms, %lld turns\n",
                name, count, size, ref, count / ref, mb / ref, median(wModel), shown, shown / ref, median(stall),
                maxOf(stall), static_cast<long long>(over100), static_cast<long long>(linesInStall), maxOf(batch),
                static_cast<long long>(batches));
    if (resizeAfter)
        std::printf("%-6s after the flood: resize + repaint of the window %.1f ms (max %.1f), longest stall "
                    "around it %.1f ms\n",
                    name, median(resize), maxOf(resize), maxOf(resizeStall));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const std::size_t texts = args.size() > 1 ? args[1].toULong() : 200000;
    const std::size_t binaries = args.size() > 2 ? args[2].toULong() : 50000;
    const int repetitions = args.size() > 3 ? std::max(1, args[3].toInt()) : 3;
    const std::size_t randoms = args.size() > 4 ? args[4].toULong() : 200;
    // Text: 事件_ws_收到消息 and the reply line. Binary (mode 0): arrival, hex
    // line, reply line.
    runCase("text", 0x81, texts, 64, 2, repetitions);
    runCase("binary", 0x82, binaries, 1024, 3, repetitions);
    runCase("16MiB", 0x82, 1, 16u << 20, 3, repetitions);
    // What compressed and binary protocols send: 256 KiB of random bytes a
    // message (each logs a 512 KiB hex line and its decoded text, which
    // the pane keeps: a few hundred make hundreds of MiB).
    runCase("random", 0x82, randoms, 256u << 10, 3, repetitions, Payload::Random);
    return 0;
}
