// Start-up and shut-down of the program: the created and destroyed handlers
// of the main window, the exit clean-up, and the routine that places a
// carried file image on disk.
//
// Thread safety: all of these run on the window thread. exitCleanup() waits
// for the current client's library thread to end (stop and destroy), so it
// must not be called from inside one of the library's events.
#pragma once

#include <functional>

#include "core/text.h"

namespace tw {

struct AppContext;

/// Puts `image` at `targetPath` (a GBK path, converted for the file system).
/// With writeOnlyIfMissing only a missing file is written; otherwise a file
/// whose byte length differs from the image is replaced (the content is not
/// compared). markHiddenSystem has no equivalent here and does nothing. A
/// file without its owner's write permission counts as read-only and cannot
/// be replaced. Returns true when the file is in place. When the write
/// fails and exitOnFailure is set, prints a line on standard error and ends
/// the process at once with a non-zero exit code.
bool releaseLibraryModule(const Bytes& image, const Text& targetPath, bool writeOnlyIfMissing = false,
                          bool markHiddenSystem = true, bool exitOnFailure = false);

/// The window's created event: window caption "Tidewell", messageBuffer set
/// up, 编辑框_房间ID "22296232", the eight preset addresses with the last one
/// selected. The networking library is linked in, so there is no module to
/// place. When the buffer cannot be set up, shows "BufferPtr 不见了" through
/// `showMessage` and ends the process with a non-zero exit code.
void onMainWindowCreated(AppContext& ctx, const std::function<void(const Text&)>& showMessage);

/// The window's about-to-be-destroyed event: releases messageBuffer's
/// storage, under messageBufferMutex so that a running append finishes first.
void onMainWindowDestroyed(AppContext& ctx);

/// After the message loop: runs ctx.shutdownHooks in reverse order, ends the
/// live monitor's heartbeat threads (shutDownLiveRuntime), stops
/// and destroys the current client (with clientMutex held) so that no
/// library thread outlives the context, and frees the connection texts and
/// the live state. Safe to call more than once.
void exitCleanup(AppContext& ctx);

}  // namespace tw
