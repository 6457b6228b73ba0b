#include "app/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/context.h"
#include "app/presets.h"
#include "live/bilibili.h"

namespace tw {
namespace {

// Ends the process at once: start-up cannot go on. Never with code 0, which
// would report the failure as success.
[[noreturn]] void failStartup(const std::string& why) {
    std::fprintf(stderr, "tidewell: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

// Reads the whole file; false when it cannot be opened or read.
bool readWhole(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[65536];
    bool ok = true;
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

bool writeWhole(const std::string& path, const Bytes& image) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::uint8_t* p = image.data();
    std::size_t left = image.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0;
}

}  // namespace

bool releaseLibraryModule(const Bytes& image, const Text& targetPath, bool writeOnlyIfMissing, bool markHiddenSystem,
                          bool exitOnFailure) {
    const std::string path = gbkToUtf8(targetPath);
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    std::string current;
    if (exists) readWhole(path, current);  // unreadable counts as empty

    const bool write = writeOnlyIfMissing ? !exists : current.size() != image.size();
    if (!write) return true;

    // The read-only attribute of the original platform is the owner's write
    // bit here; unlike unlink, which a writable directory would allow, it
    // keeps the file from being replaced (also for root).
    bool written = false;
    errno = EACCES;
    if (!(exists && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))) {
        ::unlink(path.c_str());  // result ignored, as the write tells
        written = writeWhole(path, image);
    }
    if (!written) {
        if (exitOnFailure) failStartup("cannot write " + path + ": " + std::strerror(errno));
        return false;
    }
    // Hidden and system attributes have no equivalent on this platform.
    (void)markHiddenSystem;
    return true;
}

void onMainWindowCreated(AppContext& ctx, const std::function<void(const Text&)>& showMessage) {
    ctx.controls.setWindowCaption("Tidewell");
    // The networking library is linked into the program: no module to place.
    bool ready;
    {
        std::lock_guard lock(ctx.ws.messageBufferMutex);
        ready = ctx.ws.messageBuffer.init();
    }
    if (!ready) {
        if (showMessage) showMessage(gbk("BufferPtr 不见了"));
        failStartup("the message buffer cannot be set up");
    }
    ctx.controls.setText(ControlModel::kRoomIdBox, "22296232");
    for (const char* address : PRESET_ADDRESSES) ctx.controls.addItem(ControlModel::kAddressBox, address);
    ctx.controls.selectItem(ControlModel::kAddressBox, ctx.controls.itemCount(ControlModel::kAddressBox) - 1);
}

void onMainWindowDestroyed(AppContext& ctx) {
    std::lock_guard lock(ctx.ws.messageBufferMutex);
    ctx.ws.messageBuffer.release();
}

void exitCleanup(AppContext& ctx) {
    // A handler waiting on another peer (the live join's request) ends now,
    // so the destroy below does not wait for that peer.
    ctx.ws.cancelConnectionWaits();
    // Hooks first (heartbeat threads and the like), newest first.
    auto hooks = std::move(ctx.shutdownHooks);
    ctx.shutdownHooks.clear();
    std::for_each(hooks.rbegin(), hooks.rend(), [](const std::function<void()>& hook) {
        if (hook) hook();
    });
    live::shutDownLiveRuntime(ctx.live);
    {
        // Stopping and destroying waits for the client's thread, so that no
        // event handler runs on a context that is going away.
        std::lock_guard lock(ctx.ws.clientMutex);
        if (ctx.ws.wsClient) {
            ctx.ws.clientWrapper.stop(ctx.ws.wsClient);
            ctx.ws.clientWrapper.destroyClient(ctx.ws.wsClient, ctx.ws.wsSecure);
            ctx.ws.wsClient = nullptr;
        }
        ctx.ws.clientWrapper.destroyListener();
        Text().swap(ctx.ws.wsHost);
        Text().swap(ctx.ws.wsPath);
        Text().swap(ctx.ws.wsUserInfo);
        Text().swap(ctx.ws.wsAddress);
    }
    {
        // The window's destroyed event normally released it already.
        std::lock_guard lock(ctx.ws.messageBufferMutex);
        ctx.ws.messageBuffer.release();
    }
    Text().swap(ctx.live.liveToken);
    ctx.live.runtime.reset();
}

}  // namespace tw
