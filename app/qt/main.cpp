// tidewell: the Qt window.
//
//   tidewell                              the window
//   tidewell --screenshot FILE.png        saves the window after start-up, exits
//   tidewell --script FILE [--screenshot FILE.png]
//                                         runs FILE's commands against the window,
//                                         mirrors the log to standard output,
//                                         optionally saves the window afterwards
//   --size WXH, --page 功能|辅助          with either: the window's client size and
//                                         the tab page shown, set before the rest
//   --find TEXT                           the log pane's find bar open on TEXT (with
//                                         either: on its first match, before the picture)
//
// Start-up order: the context (the process-wide objects), the exit clean-up
// (run when main returns), the window, the handlers, the created event, the
// event loop, the destroyed event, the exit clean-up.
#include <QApplication>
#include <QMessageBox>
#include <QSize>
#include <QTabWidget>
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
#include "app/qt/connection_status.h"
#include "app/qt/fonts.h"
#include "app/qt/log_view.h"
#include "app/qt/main_window.h"
#include "app/qt/recent_addresses.h"
#include "app/qt/script_mode.h"
#include "app/qt/start_wait.h"
#include "app/qt/stdout_mirror.h"
#include "app/startup.h"
#include "ws/send.h"

namespace {

struct Options {
    QString screenshot;
    QString script;
    std::optional<QSize> size;
    std::optional<int> page;  // index in 高级选择夹2
    QString find;             // the log pane's find bar, opened on this text
};

constexpr const char* kUsage =
    "usage: tidewell [--script FILE] [--screenshot FILE.png] [--size WxH] [--page 功能|辅助] [--find TEXT]\n"
    "                [--version]\n"
    "  --script FILE        run FILE's commands against the window; the log goes to standard output\n"
    "  --screenshot FILE    save a picture of the window (after the script, or after start-up) and exit\n"
    "  --size WxH           the window's client area (the picture's size) in pixels, at least 1280x600\n"
    "  --page 功能|辅助     the tab page shown\n"
    "  --find TEXT          open the log pane's find bar on TEXT (after the script, before the picture)\n"
    "  --version            show the version\n"
    "Without a display, set QT_QPA_PLATFORM=offscreen for these modes, or use tidewell-cli.\n";

// A picture of 8192 x 8192 is 256 MiB already.
constexpr int kLargestSide = 8192;

std::optional<QSize> parseSize(const QString& text) {
    const QStringList parts = text.split(u'x');
    if (parts.size() != 2) return std::nullopt;
    bool okW = false, okH = false;
    const int w = parts[0].toInt(&okW), h = parts[1].toInt(&okH);
    if (!okW || !okH || w <= 0 || h <= 0 || w > kLargestSide || h > kLargestSide) return std::nullopt;
    return QSize(w, h);
}

std::optional<int> parsePage(const QString& text) {
    if (text == QStringLiteral("功能")) return 0;
    if (text == QStringLiteral("辅助")) return 1;
    return std::nullopt;
}

bool fail(const QString& message) {
    std::fprintf(stderr, "tidewell: %s\n%s", message.toLocal8Bit().constData(), kUsage);
    return false;
}

// Qt's own options (-platform ...) are taken out by QApplication first.
std::optional<Options> parseOptions(const QStringList& args) {
    Options opts;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool takesValue = a == QLatin1String("--screenshot") || a == QLatin1String("--script") ||
                                a == QLatin1String("--size") || a == QLatin1String("--page") ||
                                a == QLatin1String("--find");
        if (!takesValue || i + 1 >= args.size()) {
            fail(QStringLiteral("unknown or incomplete option ") + a);
            return std::nullopt;
        }
        const QString& value = args[++i];
        if (a == QLatin1String("--script")) {
            opts.script = value;
        } else if (a == QLatin1String("--screenshot")) {
            opts.screenshot = value;
        } else if (a == QLatin1String("--find")) {
            opts.find = value;
        } else if (a == QLatin1String("--size")) {
            if (!(opts.size = parseSize(value))) {
                fail(QStringLiteral("--size takes WIDTHxHEIGHT in pixels, up to %1: ").arg(kLargestSide) + value);
                return std::nullopt;
            }
        } else if (!(opts.page = parsePage(value))) {
            fail(QStringLiteral("--page takes 功能 or 辅助: ") + value);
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

    tw::qt::quietFontWarnings();
    PrivateRuntimeDir runtimeDir;
    tw::AppContext ctx;
    // Hears why connections fail or end, for the status line; destroyed
    // after the exit clean-up, whose stop it may still hear.
    tw::qt::ConnectionStatus status(ctx.controls);
    ctx.ws.observer = &status;
    // Script mode mirrors the log from the first line to the last, including
    // what the exit clean-up logs: made below, destroyed after the clean-up.
    std::unique_ptr<tw::qt::StdoutMirror> mirror;
    ExitCleanup cleanup{ctx};

    QApplication app(argc, argv);
    const std::optional<Options> opts = parseOptions(QApplication::arguments());
    if (!opts) return 1;
    QGuiApplication::setDesktopFileName(QStringLiteral("tidewell"));  // the launcher's entry and icon
    if (!tw::qt::captionsHaveAFont())
        std::fputs("tidewell: no installed font has the Chinese characters of the window's captions, which show as "
                   "boxes; install one (Debian: fonts-wqy-zenhei or fonts-arphic-ukai; scripts/setup.sh run does)\n",
                   stderr);
    const bool headless = QGuiApplication::platformName() == QLatin1String("offscreen") ||
                          QGuiApplication::platformName() == QLatin1String("minimal");

    if (!opts->script.isEmpty()) mirror = std::make_unique<tw::qt::StdoutMirror>(ctx.controls);

    auto window = std::make_unique<tw::qt::MainWindow>(ctx.controls);
    window->showStatusOf(&status);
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
    // The addresses of earlier runs, after the presets.
    tw::qt::useRecentAddresses(ctx, std::make_shared<tw::qt::RecentAddresses>());
    window->show();
    if (opts->size) {
        const QSize smallest = window->minimumSize();
        if (opts->size->width() < smallest.width() || opts->size->height() < smallest.height())
            std::fprintf(stderr, "tidewell: the window is at least %dx%d\n", smallest.width(), smallest.height());
        window->setClientSize(*opts->size);
    }
    if (opts->page) window->tabs()->setCurrentIndex(*opts->page);
    if (!opts->find.isEmpty() && opts->script.isEmpty() && opts->screenshot.isEmpty())
        window->logView()->openFind(opts->find);

    int exitCode = 0;
    if (!opts->script.isEmpty() || !opts->screenshot.isEmpty()) {
        QTimer::singleShot(0, window.get(), [&] {
            if (!opts->script.isEmpty())
                exitCode = tw::qt::runScript(*window, ctx.controls, opts->script, *mirror,
                                             [&ctx](std::uint8_t opcode, const tw::Bytes& payload) {
                                                 return tw::sendControlFrame(ctx.ws, opcode, payload);
                                             });
            if (!opts->find.isEmpty()) {
                window->flushPending();
                window->logView()->openFind(opts->find);
                window->logView()->findNext();
                while (window->logView()->isSearching()) QCoreApplication::processEvents();
            }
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
