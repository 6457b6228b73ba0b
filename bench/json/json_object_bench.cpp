// What the live monitor pays per live-comment message: parse a typical
// 1 KiB DANMU_MSG and read cmd, info[2][1] and info[1] (BM_Message), and
// the monitor's full sequence with the code check through getObject
// (BM_MonitorMessage). Each runs with the engine pool (engines reused) and
// without it (a new heap for every engine, as a plain reading of "fresh
// engine per parse" would do). The peers, measured in the same run: the
// engine's bare JSON.parse of the same text (handed over as a value, and
// as a literal in the statement), and making one engine.
#include <benchmark/benchmark.h>

#include "json/json_object.h"
#include "json/script_literal.h"

namespace {

using tw::JsonObject;
using tw::Text;

const Text& danmuMessage() {
    static const Text text = tw::gbk(
        R"({"cmd":"DANMU_MSG","info":[[0,1,25,16777215,1700000000000,1700000000,0,"a1b2c3d4",0,0,0,"",0,"{}","{}",)"
        R"({"mode":0,"show_player_type":0,"extra":"{\"send_from_me\":false,\"mode\":0,\"color\":16777215,)"
        R"(\"dm_type\":0,\"font_size\":25,\"player_mode\":1,\"show_player_type\":0,\"content\":\"主播好厉害\",)"
        R"(\"user_hash\":\"1234567890\",\"emoticon_unique\":\"\",\"bulge_display\":0,\"recommend_score\":3,)"
        R"(\"main_state_dm_color\":\"\",\"objective_state_dm_color\":\"\",\"direction\":0,\"pk_direction\":0,)"
        R"(\"quartet_direction\":0,\"anniversary_crowd\":0,\"yeah_space_type\":\"\",\"yeah_space_url\":\"\",)"
        R"(\"jump_to_url\":\"\",\"space_type\":\"\",\"space_url\":\"\",\"animation\":{},\"emots\":null,)"
        R"(\"is_audited\":false,\"id_str\":\"abcdef0123456789\",\"icon\":null}"},)"
        R"({"activity_identity":"","activity_source":0,"not_show":0},0],"主播好厉害",)"
        R"([12345678,"观众昵称",0,0,0,10000,1,""],[21,"粉丝牌","主播名",22296232,1725515,"",0,6809855,1725515,)"
        R"(5414290,0,1,87654321],[12,0,6406234,"\u003e50000",0],["",""],0,0,null,)"
        R"({"ts":1700000000,"ct":"ABCDEF12"},0,0,null,null,0,105]})");
    return text;
}

void withPool(benchmark::State& state) {
    tw::json::setEnginePoolCapacity(state.range(0) ? 4 : 0);
    state.SetLabel(state.range(0) ? "pooled" : "fresh heap per engine");
}

void BM_Message(benchmark::State& state) {
    withPool(state);
    const Text& message = danmuMessage();
    for (auto _ : state) {
        JsonObject o;
        bool ok = o.parse(message);
        Text cmd = o.getText("cmd", false);
        Text name = o.getText("info[2][1]", false);
        Text comment = o.getText("info[1]", false);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(cmd.data());
        benchmark::DoNotOptimize(name.data());
        benchmark::DoNotOptimize(comment.data());
        if (!ok || cmd != "DANMU_MSG") state.SkipWithError("message not read");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
    tw::json::setEnginePoolCapacity(4);
}
BENCHMARK(BM_Message)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_MonitorMessage(benchmark::State& state) {
    withPool(state);
    const Text& message = danmuMessage();
    for (auto _ : state) {
        JsonObject o;
        bool ok = o.parse(message);
        bool codeOk = o.getObject("code").toText() == "0";  // no code member: "null"
        Text cmd = o.getText("cmd", false);
        Text name = o.getText("info[2][1]", false);
        Text comment = o.getText("info[1]", false);
        benchmark::DoNotOptimize(codeOk);
        benchmark::DoNotOptimize(name.data());
        benchmark::DoNotOptimize(comment.data());
        if (!ok || cmd != "DANMU_MSG") state.SkipWithError("message not read");
    }
    state.SetItemsProcessed(state.iterations());
    tw::json::setEnginePoolCapacity(4);
}
BENCHMARK(BM_MonitorMessage)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Peer: the engine's own JSON.parse of the message on a ready engine, the
// text handed over as a value (the floor of any parse through the engine).
void BM_PeerBareJsonParse(benchmark::State& state) {
    auto engine = tw::json::acquireEngine("var da = {}");
    const std::string text = tw::gbkToUtf8(danmuMessage());
    for (auto _ : state) {
        auto r = engine->callWithText("(function (text) { da = JSON.parse(text) })", text, tw::json::Want::Nothing,
                                      tw::json::Reach::Document);
        if (!r.ok) state.SkipWithError("parse failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerBareJsonParse)->Unit(benchmark::kMicrosecond);

// Peer: the same with the text written into the statement as a string
// literal, which the compiler has to read first.
void BM_PeerJsonParseOfLiteral(benchmark::State& state) {
    auto engine = tw::json::acquireEngine("var da = {}");
    const std::string statement =
        "da = JSON.parse('" + tw::json::scriptStringBody(tw::gbkToUtf8(danmuMessage())) + "')";
    for (auto _ : state) {
        auto r = engine->evaluate(statement, tw::json::Want::Nothing, tw::json::Reach::Document);
        if (!r.ok) state.SkipWithError("parse failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerJsonParseOfLiteral)->Unit(benchmark::kMicrosecond);

// Peer: making one engine (heap, prelude, globals).
void BM_PeerEngineCreate(benchmark::State& state) {
    for (auto _ : state) {
        auto engine = tw::json::ScriptEngine::create("var da = {}");
        benchmark::DoNotOptimize(engine.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerEngineCreate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
