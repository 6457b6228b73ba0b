#include "app/qt/start_wait.h"

#include <QEventLoop>
#include <QTimer>

namespace tw::qt {

namespace {

// Asks netlib every few milliseconds whether the start is decided; the wait
// lasts at most the connect's deadline, so a poll is simpler than a wake-up
// from the worker into a loop that may have ended.
void waitWithEvents(void* /*user*/, int (*finished)(void*), void* probe) {
    if (finished(probe)) return;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (finished(probe)) loop.quit();
    });
    poll.start(5);
    loop.exec();
}

}  // namespace

void waitForStartsWithEvents(HttpClientWrapper& wrapper) { wrapper.setStartWaiter(&waitWithEvents, nullptr); }

}  // namespace tw::qt
