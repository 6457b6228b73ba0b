// tidewell: the Qt window.
//
//   tidewell                              the window
//   tidewell --screenshot FILE.png        saves the window after start-up, exits
//   tidewell --script FILE [--screenshot FILE.png]
//                                         runs FILE's commands against the window,
//                                         mirrors the log to standard output,
//                                         optionally saves the window afterwards
//
// Start-up order: the context (the process-wide objects), the exit clean-up
// (run when main returns), the window, the handlers, the created event, the
// event loop, the destroyed event, the exit clean-up.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/context.h"
#include "app/program.h"
#include "app/qt/main_window.h"
#include "app/qt/script_mode.h"
#include "app/qt/start_wait.h"
#include "app/qt/stdout_mirror.h"
#include "app/startup.h"
#include "ws/send.h"

namespace {

struct Options {
    QString screenshot;
    QString script;
};

constexpr const char* kUsage =
    "usage: tidewell [--script FILE] [--screenshot FILE.png] [--version]\n"
    "  --script FILE        run FILE's commands against the window; the log goes to standard output\n"
    "  --screenshot FILE    save a picture of the window (after the script, or after start-up) and exit\n"
    "  --version            show the version\n"
    "Without a display, set QT_QPA_PLATFORM=offscreen for these modes, or use tidewell-cli.\n";

// Qt's own options (-platform ...) are taken out by QApplication first.
std::optional<Options> parseOptions(const QStringList& args) {
    Options opts;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == QLatin1String("--screenshot") || a == QLatin1String("--script")) && i + 1 < args.size()) {
            (a == QLatin1String("--script") ? opts.script : opts.screenshot) = args[++i];
        } else {
            std::fprintf(stderr, "tidewell: unknown or incomplete option %s\n%s", a.toLocal8Bit().constData(),
                         kUsage);
            return std::nullopt;
        }
    }
    return opts;
}

bool haveDisplay(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) return true;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-platform") return true;
    return false;
}

// Qt wants a runtime directory (XDG_RUNTIME_DIR) and warns on every run
// without one, as under CI or a bare ssh session: such a run gets a private
// one of its own, removed when it ends.
class PrivateRuntimeDir {
public:
    PrivateRuntimeDir() {
        const char* set = std::getenv("XDG_RUNTIME_DIR");
        if (set && *set) return;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tidewell-runtime-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;  // Qt warns as before
        m_path = pattern;
        ::setenv("XDG_RUNTIME_DIR", m_path.c_str(), 1);
    }
    ~PrivateRuntimeDir() {
        if (m_path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
    PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;

private:
    std::string m_path;
};

// Runs the exit clean-up when main returns, whichever way it does.
struct ExitCleanup {
    tw::AppContext& ctx;
    ~ExitCleanup() { tw::exitCleanup(ctx); }
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::string_view(argv[i]) == "--version") {
            std::fputs("tidewell " TIDEWELL_VERSION "\n", stdout);
            return 0;
        }
    }
    if (!haveDisplay(argc, argv)) {
        std::fputs("tidewell: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                   "Use tidewell-cli, or QT_QPA_PLATFORM=offscreen with --script / --screenshot.\n",
                   stderr);
        return 1;
    }

    PrivateRuntimeDir runtimeDir;
    tw::AppContext ctx;
    // Script mode mirrors the log from the first line to the last, including
    // what the exit clean-up logs: made below, destroyed after the clean-up.
    std::unique_ptr<tw::qt::StdoutMirror> mirror;
    ExitCleanup cleanup{ctx};

    QApplication app(argc, argv);
    const std::optional<Options> opts = parseOptions(QApplication::arguments());
    if (!opts) return 1;
    QGuiApplication::setDesktopFileName(QStringLiteral("tidewell"));  // the launcher's entry and icon
    const bool headless = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                          QGuiApplication::platformName() == QLatin1String("minimal");

    if (!opts->script.isEmpty()) mirror = std::make_unique<tw::qt::StdoutMirror>(ctx.controls);

    auto window = std::make_unique<tw::qt::MainWindow>(ctx.controls);
    tw::qt::waitForStartsWithEvents(ctx.ws.clientWrapper);  // the window paints during a connect
    tw::bindAllHandlers(ctx);
    tw::onMainWindowCreated(ctx, [&](const tw::Text& message) {
        const QString text = QString::fromUtf8(tw::gbkToUtf8(message));
        if (headless) {
            std::fprintf(stderr, "tidewell: %s\n", text.toLocal8Bit().constData());  // no one to click a box
        } else {
            QMessageBox::critical(window.get(), QStringLiteral("Tidewell"), text);
        }
    });
    window->show();

    int exitCode = 0;
    if (!opts->script.isEmpty() || !opts->screenshot.isEmpty()) {
        QTimer::singleShot(0, window.get(), [&] {
            if (!opts->script.isEmpty())
                exitCode = tw::qt::runScript(*window, ctx.controls, opts->script, *mirror,
                                             [&ctx](std::uint8_t opcode, const tw::Bytes& payload) {
                                                 return tw::sendControlFrame(ctx.ws, opcode, payload);
                                             });
            if (!opts->screenshot.isEmpty() && !tw::qt::saveScreenshot(*window, opts->screenshot)) exitCode = 1;
            window->close();
            QCoreApplication::quit();
        });
    }
    QApplication::exec();

    tw::onMainWindowDestroyed(ctx);
    window.reset();
    return exitCode;
}
