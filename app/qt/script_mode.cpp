#include "app/qt/script_mode.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <fstream>

#include "app/qt/main_window.h"
#include "app/qt/stdout_mirror.h"
#include "app/script.h"

namespace tw::qt {

namespace {

// Lets the event loop run for `ms`, in short slices so that a cancel is seen.
void runEvents(std::chrono::milliseconds ms, const ScriptRunner* runner) {
    QDeadlineTimer deadline(ms.count());
    do {
        QEventLoop loop;
        QTimer::singleShot(std::min<qint64>(10, std::max<qint64>(0, deadline.remainingTime())), &loop,
                           &QEventLoop::quit);
        loop.exec();
    } while (!deadline.hasExpired() && !(runner && runner->finished()));
}

}  // namespace

bool saveScreenshot(MainWindow& window, const QString& path) {
    QCoreApplication::processEvents();
    window.flushPending();
    QCoreApplication::processEvents();
    if (!window.grab().save(path, "PNG")) {
        std::fprintf(stderr, "tidewell: cannot write the screenshot %s\n", path.toLocal8Bit().constData());
        return false;
    }
    return true;
}

int runScript(MainWindow& window, ControlModel& controls, const QString& path, StdoutMirror& out,
              std::function<bool(std::uint8_t opcode, const Bytes& payload)> sendFrame) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tidewell: cannot read the script %s\n", path.toLocal8Bit().constData());
        return ScriptRunner::kExitErrors;
    }
    const ScriptRunner* self = nullptr;
    ScriptHooks hooks;
    hooks.set = [&](const std::string& name, const Text& text) {
        // Labels, buttons and the log pane take no typing: set them on the model.
        if (!window.typeInto(name, text)) controls.setText(name, text);
    };
    hooks.click = [&](const std::string& name) {
        if (!controls.hasClickHandler(name)) return false;
        return window.clickControl(name);
    };
    hooks.wait = [&](std::chrono::milliseconds ms) { runEvents(ms, self); };
    hooks.print = [&](const std::string& line) { out.print(line); };
    hooks.error = [&](const std::string& line) {
        out.flush();  // keep the error after the lines that led to it
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    };
    hooks.sendFrame = std::move(sendFrame);
    ScriptRunner runner(controls, std::move(hooks));
    self = &runner;
    const auto connection =
        QObject::connect(qGuiApp, &QGuiApplication::lastWindowClosed, qGuiApp, [&runner] { runner.cancel(); });
    const int code = runner.run(in, path.toStdString());
    QObject::disconnect(connection);
    // Show the effect of the last command in the window and in the output.
    QCoreApplication::processEvents();
    window.flushPending();
    out.flush();
    return code;
}

}  // namespace tw::qt
