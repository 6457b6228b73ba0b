#include "app/program.h"

#include "app/context.h"
#include "app/hex.h"

namespace tw {

void bindAllHandlers(AppContext& ctx) {
    bindToolHandlers(ctx);
}

}  // namespace tw
