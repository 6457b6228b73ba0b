// The window tests' program: the context and the main window started in the
// program's own order (window, the connect's wait, all handlers, the created
// event) and ended in its shut-down order (destroyed event, window gone, exit
// clean-up, which stops and destroys a client still running).
#pragma once

#include <QTest>
#include <functional>
#include <memory>

#include "app/context.h"
#include "app/program.h"
#include "app/qt/main_window.h"
#include "app/qt/start_wait.h"
#include "app/startup.h"

namespace tw::test {

/// Makes `window` on `ctx`'s model (`withWindow` runs right after, to hook
/// what the test needs), binds everything, runs the created event and shows
/// the window; false when it did not show.
inline bool startWindowProgram(AppContext& ctx, std::unique_ptr<qt::MainWindow>& window,
                               const std::function<void(qt::MainWindow&)>& withWindow = {}) {
    window = std::make_unique<qt::MainWindow>(ctx.controls);
    if (withWindow) withWindow(*window);
    qt::waitForStartsWithEvents(ctx.ws.clientWrapper);
    bindAllHandlers(ctx);
    onMainWindowCreated(ctx, [](const Text& message) {
        QFAIL(qPrintable(QString::fromUtf8(gbkToUtf8(message))));
    });
    window->show();
    return QTest::qWaitForWindowExposed(window.get());
}

/// Ends what startWindowProgram started; either may be null already.
inline void stopWindowProgram(std::unique_ptr<AppContext>& ctx, std::unique_ptr<qt::MainWindow>& window) {
    if (ctx) onMainWindowDestroyed(*ctx);
    window.reset();
    if (ctx) exitCleanup(*ctx);
    ctx.reset();
}

}  // namespace tw::test
