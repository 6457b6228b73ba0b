// A minimal WebSocket client on Boost.Beast, the bar for tidewell-cli's
// receive path in the flood benchmark: connects, reads every message until
// the server closes, and prints each one — a text message as it is; a
// binary message as a line of lower-case hex and a line of its bytes with
// the zero bytes removed, the two lines Tidewell logs for it. With "deflate"
// after the path it offers permessage-deflate (Beast's own inflater).
//
// Usage: beast_client HOST PORT PATH [deflate]
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <cstring>
#include <string>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

int main(int argc, char** argv) {
    const bool deflate = argc == 5 && std::strcmp(argv[4], "deflate") == 0;
    if (argc != 4 && !deflate) {
        std::fprintf(stderr, "usage: %s HOST PORT PATH [deflate]\n", argv[0]);
        return 2;
    }
    static char outBuffer[1 << 20];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    try {
        boost::asio::io_context ioc;
        tcp::resolver resolver(ioc);
        websocket::stream<tcp::socket> ws(ioc);
        boost::asio::connect(ws.next_layer(), resolver.resolve(argv[1], argv[2]));
        ws.next_layer().set_option(tcp::no_delay(true));
        ws.read_message_max(std::uint64_t(1) << 32);
        if (deflate) {
            websocket::permessage_deflate options;
            options.client_enable = true;
            ws.set_option(options);
        }
        ws.handshake(std::string(argv[1]) + ":" + argv[2], argv[3]);

        static const char digits[] = "0123456789abcdef";
        beast::flat_buffer buffer;
        std::string line;
        for (;;) {
            beast::error_code ec;
            ws.read(buffer, ec);
            if (ec) break;  // closed by the server (or failed): done
            auto data = buffer.cdata();
            const auto* p = static_cast<const unsigned char*>(data.data());
            const std::size_t n = data.size();
            if (ws.got_text()) {
                std::fwrite(p, 1, n, stdout);
                std::fputc('\n', stdout);
            } else {
                line.resize(2 * n + 1);
                for (std::size_t i = 0; i < n; ++i) {
                    line[2 * i] = digits[p[i] >> 4];
                    line[2 * i + 1] = digits[p[i] & 15];
                }
                line[2 * n] = '\n';
                std::fwrite(line.data(), 1, line.size(), stdout);
                // The bytes without their zeros: runs between zeros go out
                // as they are.
                const unsigned char* at = p;
                const unsigned char* end = p + n;
                while (at < end) {
                    const auto* zero = static_cast<const unsigned char*>(std::memchr(at, 0, end - at));
                    const unsigned char* stop = zero ? zero : end;
                    std::fwrite(at, 1, stop - at, stdout);
                    at = zero ? zero + 1 : end;
                }
                std::fputc('\n', stdout);
            }
            buffer.consume(n);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "beast_client: %s\n", e.what());
        return 1;
    }
    std::fflush(stdout);
    return 0;
}
