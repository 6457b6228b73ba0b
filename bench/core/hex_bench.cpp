// hexToBytes on 10 MB of hex text, beside two peers measured in the same
// run: the literal reading of the rule (each two-byte piece through
// hexToNumber) and a plain memcpy of the same text, the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "core/hex.h"
#include "core/log.h"

namespace {

const std::string& hexText() {
    static const std::string text = [] {
        std::mt19937 rng(7);
        tw::Bytes bytes(5 * 1024 * 1024);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        return tw::renderHex(bytes);  // 10 MiB of text
    }();
    return text;
}

void BM_HexToBytes(benchmark::State& state) {
    const std::string& text = hexText();
    for (auto _ : state) {
        tw::Bytes out = tw::hexToBytes(text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HexToBytes)->Unit(benchmark::kMillisecond);

void BM_HexToBytesPiecewisePeer(benchmark::State& state) {
    const std::string& text = hexText();
    for (auto _ : state) {
        tw::Bytes out;
        out.reserve((text.size() + 1) / 2);
        for (std::size_t i = 0; i < text.size(); i += 2)
            out.push_back(static_cast<std::uint8_t>(tw::hexToNumber(std::string(text.substr(i, 2))) & 0xFF));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HexToBytesPiecewisePeer)->Unit(benchmark::kMillisecond);

void BM_MemcpyPeer(benchmark::State& state) {
    const std::string& text = hexText();
    std::string out(text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(out.data(), text.data(), text.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemcpyPeer)->Unit(benchmark::kMillisecond);

void BM_RenderHex(benchmark::State& state) {
    tw::Bytes bytes = tw::hexToBytes(hexText());
    for (auto _ : state) {
        tw::Text hex = tw::renderHex(bytes);
        benchmark::DoNotOptimize(hex.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_RenderHex)->Unit(benchmark::kMillisecond);

}  // namespace
