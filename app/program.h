// Binds every handler of the program on the window's control model: the
// tools of the 辅助 page and, once their modules are in, the WebSocket
// client's and the live monitors' buttons.
#pragma once

namespace tw {

struct AppContext;

void bindAllHandlers(AppContext& ctx);

}  // namespace tw
