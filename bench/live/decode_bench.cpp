// What decodeBilibiliMessage costs per comment: a lone comment packet, and
// a zlib batch of ten as the service sends them (BM_Decode). Peers measured
// in the same run: the JSON work alone for one comment (parse, the code
// check is skipped, cmd, info[2][1], info[1]: BM_JsonOnly), and zlib's own
// uncompress of the batch (BM_ZlibUncompress). The log lines go into a
// control model that is emptied now and then, outside the timing.
#include <benchmark/benchmark.h>

#include <string>

#include "app/context.h"
#include "core/hex.h"
#include "json/json_object.h"
#include "live/bilibili.h"
#include "tests/live/live_fixtures.h"

namespace {

using tw::Bytes;
using tw::Text;

const std::string& comment() {
    static const std::string body =
        R"({"cmd":"DANMU_MSG","info":[[0,1,25,16777215,1700000000000,1700000000,0,"a1b2c3d4",0,0,0,"",0,"{}","{}",)"
        R"({"mode":0,"show_player_type":0,"extra":"{\"send_from_me\":false,\"mode\":0,\"color\":16777215,)"
        R"(\"dm_type\":0,\"font_size\":25,\"player_mode\":1,\"content\":\"主播好厉害\",\"user_hash\":\"123\",)"
        R"(\"emoticon_unique\":\"\",\"bulge_display\":0,\"recommend_score\":3,\"direction\":0,\"pk_direction\":0,)"
        R"(\"is_audited\":false,\"id_str\":\"abcdef0123456789\",\"icon\":null}"},)"
        R"({"activity_identity":"","activity_source":0,"not_show":0},0],"主播好厉害",)"
        R"([12345678,"观众昵称",0,0,0,10000,1,""],[21,"粉丝牌","主播名",22296232,1725515,"",0,6809855,1725515,)"
        R"(5414290,0,1,87654321],[12,0,6406234,"\u003e50000",0],["",""],0,0,null,)"
        R"({"ts":1700000000,"ct":"ABCDEF12"},0,0,null,null,0,105]})";
    return body;
}

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

void BM_Decode(benchmark::State& state) {
    const int perMessage = static_cast<int>(state.range(0));
    std::string packets;
    for (int i = 0; i < perMessage; ++i) packets += tw::test::livePacket(0, 5, comment());
    const Bytes message = bytes(perMessage == 1 ? packets : tw::test::zlibBatch(packets));
    auto ctx = std::make_unique<tw::AppContext>();
    std::size_t sinceReset = 0;
    for (auto _ : state) {
        tw::decodeBilibiliMessage(ctx->live, message);
        if (++sinceReset == 2000) {
            state.PauseTiming();
            ctx = std::make_unique<tw::AppContext>();
            sinceReset = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * perMessage);
    state.SetLabel(perMessage == 1 ? "one plain packet" : "zlib batch");
}
BENCHMARK(BM_Decode)->Arg(1)->Arg(10);

void BM_JsonOnly(benchmark::State& state) {
    const Text text = tw::utf8ToText(comment());
    for (auto _ : state) {
        tw::JsonObject json;
        json.parse(text);
        benchmark::DoNotOptimize(json.getText("cmd", false));
        benchmark::DoNotOptimize(json.getText("info[2][1]", false));
        benchmark::DoNotOptimize(json.getText("info[1]", false));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JsonOnly);

void BM_ZlibUncompress(benchmark::State& state) {
    std::string packets;
    for (int i = 0; i < 10; ++i) packets += tw::test::livePacket(0, 5, comment());
    const std::string z = tw::test::zlibCompress(packets);
    std::string out(packets.size(), '\0');
    for (auto _ : state) {
        uLongf size = static_cast<uLongf>(out.size());
        uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(z.data()),
                   static_cast<uLong>(z.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_ZlibUncompress);

}  // namespace

BENCHMARK_MAIN();
