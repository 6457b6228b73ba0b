// End-to-end receive flood: a local server sends N text messages of 64 bytes
// (then, in a second run, N binary messages of 1 KiB) to the program's
// WebSocket client; measured is the time from the server's first frame to
// the last log line appended to the control model (no window shown).
//
// The peer, measured in the same run against the same server and frames, is
// a minimal Boost.Beast client that renders each message into a string the
// way the program's log does (reply line; hex line for binary). Figures are
// quoted as ratios to it.
//
// A third case sends one binary frame of 16 MiB.
//
// Usage: ws_flood_bench [text-count] [binary-count] [repetitions]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/context.h"
#include "core/hex.h"
#include "core/text.h"
#include "bench/common/flood_server.h"
#include "bench/common/line_counter.h"
#include "ws/connect.h"

namespace {

using tw::bench::Clock;
using tw::bench::FloodServer;
using tw::bench::frame;
using tw::bench::fromRep;
using tw::bench::LineCounter;
using tw::bench::seconds;

// The program's client: connect, wait for the last expected line.
double runProgram(FloodServer& server, std::size_t messages, std::size_t linesPerMessage) {
    tw::AppContext ctx;
    ctx.ws.messageBuffer.init();
    ctx.ws.clientWrapper.setCallbackUser(&ctx);
    // 事件_ws_连接成功, 事件_ws_握手, 升级ws协议成功, then the messages' lines.
    LineCounter counter(3 + messages * linesPerMessage);
    ctx.controls.addObserver(&counter);
    std::atomic<Clock::time_point::rep> first{0};
    std::thread serving = server.serveOne(first);
    const std::string address = "ws://127.0.0.1:" + std::to_string(server.port()) + "/flood";
    double result = -1;
    if (tw::connectWs(ctx.ws, address, false) && counter.wait(std::chrono::seconds(120)))
        result = seconds(fromRep(first.load()), counter.at());
    else
        std::fprintf(stderr, "program run incomplete: %zu lines\n", counter.count());
    {
        std::lock_guard lock(ctx.ws.clientMutex);
        if (ctx.ws.wsClient) ctx.ws.clientWrapper.destroyClient(ctx.ws.wsClient, ctx.ws.wsSecure);
        ctx.ws.wsClient = nullptr;
    }
    serving.join();
    ctx.controls.removeObserver(&counter);
    ctx.ws.clientWrapper.destroyListener();
    ctx.ws.messageBuffer.release();
    return result;
}

// The peer: Boost.Beast, rendering each message into one growing string.
double runBeastPeer(FloodServer& server, std::size_t messages) {
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    using tcp = boost::asio::ip::tcp;
    std::atomic<Clock::time_point::rep> first{0};
    std::thread serving = server.serveOne(first);
    double result = -1;
    {
        boost::asio::io_context ioc;
        websocket::stream<tcp::socket> ws(ioc);
        ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                              static_cast<unsigned short>(server.port())));
        ws.next_layer().set_option(tcp::no_delay(true));
        ws.read_message_max(0);
        ws.handshake("127.0.0.1:" + std::to_string(server.port()), "/flood");
        const std::string reply = tw::gbk("服务器返回消息成功: ");
        const std::string hexReply = tw::gbk("服务器返回消息成功: 十六进制数据: ");
        std::string sink;
        beast::flat_buffer buffer;
        for (std::size_t i = 0; i < messages; ++i) {
            ws.read(buffer);
            const auto data = buffer.cdata();
            const auto* p = static_cast<const std::uint8_t*>(data.data());
            if (!ws.got_text()) sink.append(hexReply).append(tw::renderHex(p, data.size())).append("\r\n");
            sink.append(reply).append(reinterpret_cast<const char*>(p), data.size()).append("\r\n");
            buffer.consume(buffer.size());
        }
        result = seconds(fromRep(first.load()), Clock::now());
        beast::error_code ec;
        ws.next_layer().close(ec);
    }
    serving.join();
    return result;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void runCase(const char* name, std::uint8_t opcode, std::size_t count, std::size_t size, std::size_t linesPerMessage,
             int repetitions) {
    std::string frames;
    const std::string payload(size, opcode == 0x81 ? 'x' : 'y');
    const std::string one = frame(opcode, payload);
    frames.reserve(one.size() * count);
    for (std::size_t i = 0; i < count; ++i) frames += one;
    FloodServer server(std::move(frames));

    std::vector<double> ours, peer;
    for (int r = 0; r < repetitions; ++r) {
        ours.push_back(runProgram(server, count, linesPerMessage));
        peer.push_back(runBeastPeer(server, count));
    }
    const double t = median(ours), p = median(peer);
    const double mb = static_cast<double>(count * size) / 1e6;
    std::printf("%-7s %7zu x %5zu B  program %8.3f s  %10.0f msg/s  %7.1f MB/s | beast peer %8.3f s  %10.0f msg/s"
                "  | program/peer time %.2f\n",
                name, count, size, t, count / t, mb / t, p, count / p, t / p);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t texts = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
    const std::size_t binaries = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50000;
    const int repetitions = argc > 3 ? std::atoi(argv[3]) : 3;
    // Text: 事件_ws_收到消息 and the reply line. Binary (mode 0): arrival, hex
    // line, reply line.
    runCase("text", 0x81, texts, 64, 2, repetitions);
    runCase("binary", 0x82, binaries, 1024, 3, repetitions);
    // One 16 MiB binary frame: its hex line (32 MiB) is logged whole.
    runCase("16MiB", 0x82, 1, 16u << 20, 3, repetitions);
    return 0;
}
