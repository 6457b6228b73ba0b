// The window thread's wait during a synchronous connect: the connect runs on
// the client's worker while the window thread runs a nested event loop, so
// the window keeps painting and takes clicks (停止 ends the connect at once).
// The log lines come in the same order as when the window thread connects
// itself: the connect events are raised before the start returns.
//
// Thread safety: GUI thread only.
#pragma once

#include "net/client_wrapper.h"

namespace tw::qt {

/// Makes every synchronous start of the wrapper's clients wait in a nested
/// event loop. When the application quits meanwhile, the loop ends early
/// and the start is abandoned (it fails as a stopped connect does). Call
/// before the first connect.
void waitForStartsWithEvents(HttpClientWrapper& wrapper);

}  // namespace tw::qt
