#include "app/program.h"

#include "app/context.h"
#include "app/hex.h"
#include "live/presets.h"
#include "ws/connect.h"

namespace tw {

void bindAllHandlers(AppContext& ctx) {
    bindToolHandlers(ctx);
    bindWsHandlers(ctx);
    installLiveMonitor(ctx);
}

}  // namespace tw
