// The window's command-line modes: run a script against the real window
// (clicks and typing go through the widgets) and save a picture of it.
//
// Thread safety: GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

#include <QString>

#include "core/text.h"

namespace tw {
class ControlModel;
}

namespace tw::qt {

class MainWindow;
class StdoutMirror;

/// Applies everything the model reported so far and saves the window's
/// client area as a PNG. False (and a line on standard error) on failure.
bool saveScreenshot(MainWindow& window, const QString& path);

/// Runs the script in `path` line by line with the window's event loop
/// turning in between (wait and await run it); `show` lines and the log go
/// to `out`. Returns the runner's exit code (0, 2 errors, 3 await timed
/// out), or 2 when the file cannot be read. Closing the window cancels.
/// `sendFrame` sends the ping and close commands' frames (see
/// ScriptHooks::sendFrame); left empty they are errors.
int runScript(MainWindow& window, ControlModel& controls, const QString& path, StdoutMirror& out,
              std::function<bool(std::uint8_t opcode, const Bytes& payload)> sendFrame = {});

}  // namespace tw::qt
