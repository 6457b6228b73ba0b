// The window's resident memory through a day's floods: the Qt window shown
// (offscreen), connected through its widgets to bench/peers/flood_server.py
// (a process of its own, so that the frames it holds do not count here).
// Measured after each step, once the log pane has shown every line and the
// freed memory had a moment to go back:
//   1. start-up;
//   2. a flood of short text lines (default 2,500,000 messages: 5,000,000
//      lines);
//   3. then 2,000 binary messages of 256 KiB of random bytes (each logs its
//      hex, 512 KiB, and its text);
//   4. 停止 clicked and the log cleared with Ctrl+L, typed into the window.
// Also printed: the lines the pane holds and says it dropped, and the
// longest stall of the event loop during each flood (a 1 ms timer).
//
// Usage: window_memory_bench [text-messages] [binary-messages]
// (QT_QPA_PLATFORM defaults to offscreen.)
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/context.h"
#include "app/program.h"
#include "app/qt/log_view.h"
#include "app/qt/main_window.h"
#include "app/startup.h"

namespace {

void heapFigures() {
    const struct mallinfo2 m = mallinfo2();
    std::printf("  heap: in use %.0f MiB, free %.0f MiB, mmapped %.0f MiB, arena %.0f MiB\n", m.uordblks / 1048576.0,
                m.fordblks / 1048576.0, m.hblkhd / 1048576.0, m.arena / 1048576.0);
}

double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
        status.ignore(1 << 10, '\n');
    }
    return -1;
}

// Runs the event loop until done() holds (checked every ms) or the timeout
// passes; records the longest gap between two checks.
bool spinUntil(const std::function<bool()>& done, int timeoutMs, double* longestGapMs = nullptr) {
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    check.setInterval(1);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    bool ok = false;
    QObject::connect(&check, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (done()) {
            ok = true;
            loop.quit();
        } else if (now > qint64(timeoutMs) * 1'000'000) {
            loop.quit();
        }
    });
    check.start();
    loop.exec();
    if (longestGapMs) *longestGapMs = static_cast<double>(longest) / 1e6;
    return ok;
}

void spinFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const qint64 texts = args.size() > 1 ? args[1].toLongLong() : 2'500'000;
    const qint64 binaries = args.size() > 2 ? args[2].toLongLong() : 2'000;

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral("python3"), {QStringLiteral(TIDEWELL_FLOOD_SERVER), QStringLiteral("--text-count"),
                                             QString::number(texts), QStringLiteral("--mid-count"),
                                             QString::number(binaries), QStringLiteral("--lifetime"),
                                             QStringLiteral("900")});
    QString port;
    while (port.isEmpty() && server.waitForReadyRead(20000)) {
        const QString line = QString::fromUtf8(server.readLine()).trimmed();
        if (line.startsWith(QLatin1String("PORT "))) port = line.mid(5);
    }
    if (port.isEmpty()) {
        std::fprintf(stderr, "the flood server did not start\n");
        return 1;
    }

    int code = 0;
    {
        tw::AppContext ctx;
        auto window = std::make_unique<tw::qt::MainWindow>(ctx.controls);
        tw::bindAllHandlers(ctx);
        tw::onMainWindowCreated(ctx, nullptr);
        window->show();
        spinFor(300);
        tw::qt::LogView* view = window->logView();
        std::printf("start-up: %.0f MiB resident\n", residentMiB());

        // One flood: connect to `path`, wait until the model has `lines` more
        // lines and the pane has shown them, let the memory settle.
        const auto flood = [&](const char* what, const char* path, std::size_t lines) {
            const std::size_t before = ctx.controls.logLineCount();
            window->typeInto("组合框_ws地址", "ws://127.0.0.1:" + port.toStdString() + path);
            QElapsedTimer t;
            t.start();
            window->clickControl("按钮_连接");
            double stall = 0;
            const bool arrived = spinUntil([&] { return ctx.controls.logLineCount() >= before + lines; }, 600000,
                                           &stall);
            // The pane shows the rest within a few turns once the model has
            // it: done when it took no line for 300 ms.
            qint64 shown = -1;
            QElapsedTimer quiet;
            quiet.start();
            spinUntil(
                [&] {
                    if (shown != view->totalLineCount()) {
                        shown = view->totalLineCount();
                        quiet.restart();
                    }
                    return quiet.elapsed() >= 300;
                },
                60000);
            const double seconds = static_cast<double>(t.elapsed()) / 1e3;
            spinFor(2500);  // the pane gives freed memory back two seconds after the last line
            std::printf("%s: %s in %.1f s; %.0f MiB resident; the pane holds %lld lines, says %lld dropped; "
                        "longest event-loop stall %.1f ms\n",
                        what, arrived ? "all lines" : "INCOMPLETE", seconds, residentMiB(),
                        static_cast<long long>(view->lineCount()), static_cast<long long>(view->droppedLines()),
                        stall);
            heapFigures();
            std::fflush(stdout);
            if (!arrived) code = 1;
        };
        // Each text message logs its arrival and its text; each binary one
        // its arrival, its hex and its text.
        flood("text flood", "/text", static_cast<std::size_t>(3 + 2 * texts));
        flood("then binary flood", "/random-256k", static_cast<std::size_t>(3 + 3 * binaries));

        window->clickControl("按钮_停止");
        spinFor(500);
        window->activateWindow();
        QTest::keyClick(window->windowHandle(), Qt::Key_L, Qt::ControlModifier);
        spinFor(500);
        std::printf("停止 and Ctrl+L: %.0f MiB resident; the pane holds %lld lines, the model %zu bytes\n",
                    residentMiB(), static_cast<long long>(view->lineCount()), ctx.controls.logText().size());
        heapFigures();
        tw::onMainWindowDestroyed(ctx);
        window.reset();
        tw::exitCleanup(ctx);
    }
    server.kill();
    server.waitForFinished(5000);
    return code;
}
