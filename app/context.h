// AppContext: the program's state in one object, made at start-up and
// handed to the routines, so that a test can make a fresh one. It only
// gathers what each part owns: the window's control model, the WebSocket
// client's session and the live monitors' state, and the formatter that
// writes their log lines (the first observer of both).
//
// Thread safety: see each member's own type. shutdownHooks is used on the
// window thread only.
#pragma once

#include <functional>
#include <vector>

#include "app/log_lines.h"
#include "core/controls.h"
#include "live/state.h"
#include "ws/session.h"

namespace tw {

struct AppContext {
    AppContext() {
        ws.observers.push_back(&logLines);
        live.observers.push_back(&logLines);
    }
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    ControlModel controls;
    ws::Session ws{controls};
    live::State live{ws};
    LogLines logLines{controls};

    // Run in reverse order by the exit clean-up, before anything is freed.
    std::vector<std::function<void()>> shutdownHooks;
};

}  // namespace tw
