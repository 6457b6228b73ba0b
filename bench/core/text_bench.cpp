// The UTF-8 reading of the receive path (a binary payload's decoded line, a
// text message's line), on 1 MiB of payload, one thread, in bytes of
// payload per second:
//   Random   seeded random bytes, zeros left out (a binary payload's line);
//   Ascii    printable ASCII (a JSON or a flood's text);
//   Chinese  Chinese text with a little ASCII among it.
// and the terminal's writer on the texts they give, in bytes of text.
// Each beside a peer measured in the same run: for the reading, the
// reference reading one sequence at a time
// (tests/core/utf8_to_text_reference.h), which the conversion was before it
// read runs and sequences in bulk; for the writer, the plain conversion of
// the same text to UTF-8 (no escapes, no marks).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/text.h"
#include "tests/core/utf8_to_text_reference.h"

namespace {

constexpr std::size_t kPayload = 1u << 20;

enum Input { kRandom, kAscii, kChinese };

const std::string& payload(Input kind) {
    static const std::string inputs[] = {
        [] {
            std::mt19937 rng(17);
            std::string s(kPayload, '\0');
            for (char& c : s) c = static_cast<char>(rng());
            return s;
        }(),
        [] {
            std::mt19937 rng(17);
            std::string s(kPayload, '\0');
            for (char& c : s) c = static_cast<char>(0x20 + rng() % 95);
            return s;
        }(),
        [] {
            std::mt19937 rng(17);
            std::string s;
            while (s.size() < kPayload) {
                const unsigned r = rng();
                if (r % 8 == 0) {
                    s += static_cast<char>('0' + r / 8 % 10);
                } else {
                    const char32_t cp = 0x4E00 + r / 8 % 0x5200;  // CJK unified ideographs
                    s += static_cast<char>(0xE0 | (cp >> 12));
                    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    s += static_cast<char>(0x80 | (cp & 0x3F));
                }
            }
            s.resize(kPayload - kPayload % 3);
            return s;
        }(),
    };
    return inputs[kind];
}

template <bool kReference>
void BM_Utf8ToText(benchmark::State& state) {
    const auto kind = static_cast<Input>(state.range(0));
    const std::string& in = payload(kind);
    const bool skipZeros = kind == kRandom;
    tw::Text line;
    line.reserve(2 * in.size() + 64);
    for (auto _ : state) {
        line.assign("prefix: ");
        if constexpr (kReference)
            tw::reference::appendUtf8AsGbk(line, in, skipZeros);
        else
            tw::appendUtf8AsGbk(line, in, skipZeros);
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void inputs(benchmark::internal::Benchmark* b) {
    b->ArgName("input")->Arg(kRandom)->Arg(kAscii)->Arg(kChinese)->Unit(benchmark::kMicrosecond);
}

// The terminal's writer on the text those payloads give (the decoded line
// as the log holds it), to the UTF-8 that standard output shows.
template <bool kPlain>
void BM_TextToTerminal(benchmark::State& state) {
    const auto kind = static_cast<Input>(state.range(0));
    tw::Text text;
    tw::appendUtf8AsGbk(text, payload(kind), kind == kRandom);
    std::string out;
    out.reserve(5 * text.size() + 64);
    for (auto _ : state) {
        out.clear();
        if constexpr (kPlain)
            tw::appendGbkAsUtf8(out, text);
        else
            tw::appendGbkAsTerminalUtf8(out, text, tw::LineBreaks::Marked);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_Utf8ToText<false>)->Name("BM_Utf8ToText")->Apply(inputs);
BENCHMARK(BM_TextToTerminal<false>)->Name("BM_TextToTerminal")->Apply(inputs);
BENCHMARK(BM_TextToTerminal<true>)->Name("BM_TextToUtf8PlainPeer")->Apply(inputs);
BENCHMARK(BM_Utf8ToText<true>)->Name("BM_Utf8ToTextReferencePeer")->Apply(inputs);

}  // namespace
