// appendLog into the control model from one thread, beside a peer that
// appends the same finished line to a bare string (no clock, no lock).
#include <benchmark/benchmark.h>

#include <memory>

#include "core/controls.h"
#include "core/log.h"

namespace {

void BM_AppendLog(benchmark::State& state) {
    const tw::Text message = tw::gbk("服务器返回消息成功: ") + std::string(40, 'x');
    auto controls = std::make_unique<tw::ControlModel>();
    std::int64_t n = 0;
    for (auto _ : state) {
        tw::appendLog(*controls, message);
        if (++n % 200000 == 0) {  // keep the pane's size bounded
            state.PauseTiming();
            controls = std::make_unique<tw::ControlModel>();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendLog)->Threads(1);

void BM_AppendLinePeer(benchmark::State& state) {
    const tw::Text line = tw::gbk("2026年12月30日4时41分57秒：  服务器返回消息成功: ") + std::string(40, 'x') + "\r\n";
    tw::Text pane;
    std::int64_t n = 0;
    for (auto _ : state) {
        pane += line;
        benchmark::DoNotOptimize(pane.data());
        if (++n % 200000 == 0) tw::Text().swap(pane);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendLinePeer);

}  // namespace
