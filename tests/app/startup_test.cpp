// Start-up and shut-down: placing a carried file, the window's created and
// destroyed events, and the exit clean-up, on fresh contexts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "app/context.h"
#include "app/presets.h"
#include "app/startup.h"
#include "net/byte_buffer_alloc.h"
#include "tests/support/support.h"

namespace tw {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

bool exitedNonZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

const Bytes kImage = toBytes("IMAGE-0123456789");

// What is at the target before the call, the flags, and what must hold after.
struct ReleaseCase {
    const char* name;
    enum Before { Missing, SameLength, OtherLength, ReadOnlyOtherLength, ReadOnlySameLength, Directory } before;
    bool writeOnlyIfMissing;
    bool result;
    enum After { Image, Untouched } after;
};

class ReleaseLibraryModule : public testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseLibraryModule, PlacesTheImageWhenNeeded) {
    const ReleaseCase& c = GetParam();
    test::TempDir dir;
    const std::string target = dir.file("module.so");
    std::string before;
    switch (c.before) {
        case ReleaseCase::Missing: break;
        case ReleaseCase::SameLength:
        case ReleaseCase::ReadOnlySameLength: before = "same-length-text"; break;  // as long as kImage
        case ReleaseCase::OtherLength:
        case ReleaseCase::ReadOnlyOtherLength: before = "short"; break;
        case ReleaseCase::Directory: ASSERT_EQ(::mkdir(target.c_str(), 0755), 0); break;
    }
    if (!before.empty()) writeFile(target, before);
    if (c.before == ReleaseCase::ReadOnlyOtherLength || c.before == ReleaseCase::ReadOnlySameLength) {
        ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    }

    EXPECT_EQ(releaseLibraryModule(kImage, target, c.writeOnlyIfMissing), c.result);

    if (c.before == ReleaseCase::Directory) {
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    } else if (c.after == ReleaseCase::Image) {
        EXPECT_EQ(readFile(target), toText(kImage));
    } else {
        EXPECT_EQ(readFile(target), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ReleaseLibraryModule,
    testing::Values(
        ReleaseCase{"missingIsWritten", ReleaseCase::Missing, false, true, ReleaseCase::Image},
        // Only the length is compared, not the content.
        ReleaseCase{"sameLengthStays", ReleaseCase::SameLength, false, true, ReleaseCase::Untouched},
        ReleaseCase{"otherLengthReplaced", ReleaseCase::OtherLength, false, true, ReleaseCase::Image},
        ReleaseCase{"onlyIfMissingKeepsAnyFile", ReleaseCase::OtherLength, true, true, ReleaseCase::Untouched},
        ReleaseCase{"onlyIfMissingWritesMissing", ReleaseCase::Missing, true, true, ReleaseCase::Image},
        ReleaseCase{"readOnlyCannotBeReplaced", ReleaseCase::ReadOnlyOtherLength, false, false,
                    ReleaseCase::Untouched},
        // Nothing to write: a read-only file of the right length is fine.
        ReleaseCase{"readOnlySameLengthIsInPlace", ReleaseCase::ReadOnlySameLength, false, true,
                    ReleaseCase::Untouched},
        ReleaseCase{"directoryInTheWay", ReleaseCase::Directory, false, false, ReleaseCase::Untouched}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReleaseLibraryModuleFile, MissingFolderFails) {
    test::TempDir dir;
    EXPECT_FALSE(releaseLibraryModule(kImage, dir.file("no/such/dir/module.so")));
}

TEST(ReleaseLibraryModuleFile, EmptyImageMakesAnEmptyFile) {
    test::TempDir dir;
    const std::string target = dir.file("empty.so");
    EXPECT_TRUE(releaseLibraryModule({}, target, true));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST(ReleaseLibraryModuleFile, GbkPathIsConvertedForTheFileSystem) {
    test::TempDir dir;
    // 模块 in GBK is C4 A3 BF E9; on disk the name is UTF-8.
    const Text gbkPath = dir.path() + "/\xC4\xA3\xBF\xE9.so";
    EXPECT_TRUE(releaseLibraryModule(kImage, gbkPath));
    EXPECT_EQ(readFile(dir.path() + "/模块.so"), toText(kImage));
}

// Mended: the failure exit used to end the process with code 0, as if all
// had gone well.
TEST(ReleaseLibraryModuleDeathTest, FailureWithExitOnFailureExitsNonZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    const std::string target = dir.file("module.so");
    writeFile(target, "short");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    EXPECT_EXIT(releaseLibraryModule(kImage, target, false, true, true), exitedNonZero, "cannot write .*module.so");
    EXPECT_EXIT(releaseLibraryModule(kImage, dir.file("missing/module.so"), false, true, true), exitedNonZero,
                "cannot write");
    // Without the flag the same failure is a result.
    EXPECT_FALSE(releaseLibraryModule(kImage, target, false, true, false));
}

TEST(OnMainWindowCreated, SetsCaptionRoomPresetsAndBuffer) {
    AppContext ctx;
    bool shown = false;
    onMainWindowCreated(ctx, [&](const Text&) { shown = true; });
    EXPECT_FALSE(shown);
    EXPECT_EQ(ctx.controls.windowCaption(), "Tidewell");
    // Replaces the room box's start text.
    EXPECT_EQ(ctx.controls.text("编辑框_房间ID"), "22296232");

    std::vector<Text> expected(PRESET_ADDRESSES.begin(), PRESET_ADDRESSES.end());
    EXPECT_EQ(ctx.controls.items("组合框_ws地址"), expected);
    EXPECT_EQ(ctx.controls.selectedIndex("组合框_ws地址"), 7);
    EXPECT_EQ(ctx.controls.text("组合框_ws地址"), PRESET_ADDRESSES[7]);

    ASSERT_NE(ctx.ws.messageBuffer.controlBlock(), nullptr);
    ctx.ws.messageBuffer.appendBytes(toBytes("abc"));
    EXPECT_EQ(ctx.ws.messageBuffer.toBytes(), toBytes("abc"));

    onMainWindowDestroyed(ctx);
    EXPECT_EQ(ctx.ws.messageBuffer.controlBlock(), nullptr);
    // After release an append from a late event is harmless.
    ctx.ws.messageBuffer.appendBytes(toBytes("x"));
    EXPECT_EQ(ctx.ws.messageBuffer.length(), 0);
    exitCleanup(ctx);
}

TEST(PresetAddresses, SchemesPortsAndPaths) {
    // Scheme, port and path of each preset are fixed; only hosts are ours.
    const char* shapes[8][3] = {
        {"wss://", "", ""},      {"wss://", "", ""},          {"ws://", ":8800", ""},
        {"ws://", ":9010", "/ajaxchattest"},                  {"wss://", "", "/Websocket"},
        {"ws://", ":7272", "/"}, {"ws://", ":6700", "/"},     {"wss://", "", "/iosWebSocket"},
    };
    for (int i = 0; i < 8; ++i) {
        std::string a = PRESET_ADDRESSES[static_cast<std::size_t>(i)];
        SCOPED_TRACE(a);
        std::string scheme = shapes[i][0], port = shapes[i][1], path = shapes[i][2];
        ASSERT_EQ(a.rfind(scheme, 0), 0u);
        std::string rest = a.substr(scheme.size());
        auto slash = rest.find('/');
        std::string authority = rest.substr(0, slash);
        EXPECT_EQ(slash == std::string::npos ? "" : rest.substr(slash), path);
        auto colon = authority.find(':');
        EXPECT_EQ(colon == std::string::npos ? "" : authority.substr(colon), port);
        EXPECT_FALSE(authority.substr(0, colon).empty());
    }
    // The IPv4 presets are on this machine.
    for (int i : {2, 3, 6}) EXPECT_EQ(std::string(PRESET_ADDRESSES[static_cast<std::size_t>(i)]).find("ws://127.0.0.1:"), 0u);
}

// Mended: a buffer that cannot be set up used to end the process with code 0.
TEST(OnMainWindowCreatedDeathTest, BufferFailureShowsMessageAndExitsNonZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const ByteBufferAllocator failing{[](std::size_t) -> void* { return nullptr; },
                                             [](void*, std::size_t) -> void* { return nullptr; },
                                             [](void* p) { std::free(p); }};
    EXPECT_EXIT(
        {
            setByteBufferAllocator(&failing);
            AppContext ctx;
            onMainWindowCreated(ctx, [](const Text& message) {
                std::fprintf(stderr, "shown: %s\n", gbkToUtf8(message).c_str());
            });
        },
        exitedNonZero, "shown: BufferPtr \xE4\xB8\x8D\xE8\xA7\x81\xE4\xBA\x86");
}

TEST(ExitCleanup, RunsHooksInReverseAndFreesTheState) {
    AppContext ctx;
    onMainWindowCreated(ctx, {});
    std::vector<int> order;
    ctx.shutdownHooks.push_back([&] { order.push_back(1); });
    ctx.shutdownHooks.push_back([&] { order.push_back(2); });
    ctx.shutdownHooks.push_back([&] { order.push_back(3); });
    ctx.ws.wsHost = "example.org";
    ctx.ws.wsPath = "/path";
    ctx.live.liveToken = "token";
    ctx.live.runtime = std::make_shared<live::LiveRuntime>();
    const std::weak_ptr<live::LiveRuntime> runtime = ctx.live.runtime;
    // The window was not destroyed first: the clean-up still frees the buffer.
    exitCleanup(ctx);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    EXPECT_TRUE(ctx.ws.wsHost.empty());
    EXPECT_TRUE(ctx.ws.wsPath.empty());
    EXPECT_TRUE(ctx.live.liveToken.empty());
    EXPECT_TRUE(runtime.expired());
    EXPECT_EQ(ctx.ws.messageBuffer.controlBlock(), nullptr);
    EXPECT_EQ(ctx.ws.wsClient, nullptr);
    // A second run finds nothing left to do.
    exitCleanup(ctx);
    EXPECT_EQ(order.size(), 3u);
}

}  // namespace
}  // namespace tw
