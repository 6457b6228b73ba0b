/*
 * Hands the context's controls, ws and live members to one binding call each, in turn.
 */
#include "app/program.h"

#include "app/context.h"
#include "app/tools.h"
#include "live/presets.h"
#include "ws/connect.h"

namespace tw {

void bindAllHandlers(AppContext& ctx) {
    bindToolHandlers(ctx.controls);
    bindWsHandlers(ctx.ws);
    installLiveMonitor(ctx.live);
}

}  // namespace tw
