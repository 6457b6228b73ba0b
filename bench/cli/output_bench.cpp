// The terminal output under a flood: one thread builds and hands over the
// two log lines of 200,000 text frames (one call per frame, as the receive
// path does) as fast as it can, and the writer converts them to UTF-8 and writes
// them to /dev/null. Measured: from the first hand-over until everything is
// written (the output's throughput), and the handing thread's own time.
//
// Peers, the same lines through a bare hand-over (the output's lock and two
// buffers that change hands every 50 µs, as in the output):
//   PlainHandOver   the reader goes through every byte of each batch;
//   EvictedHandOver the same, and the reader then drops the batch from the
//                   caches, as the output's writer does;
//   NobodyReads     the reader drops the batches unread (the floor: the
//                   copies alone).
// Each repetition starts new threads, so that their cores vary as in real
// runs; compare medians.
//
// The writer's work per line, on one thread, over a flood's lines lying in
// one batch (per line; compare with each other and with Copy, a plain copy
// of the same bytes):
//   Convert  text to UTF-8 in the terminal's line form;
//   Search   an await's search for a text that is not there;
//   Tail     keeping the log pane's last 1 MiB, from runs of lines.
// And the receive path's part of the text module, per frame:
//   Decode   a text frame's UTF-8 payload appended to its reply line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/brief_mutex.h"
#include "core/log_tail.h"
#include "core/text.h"
#include "cli/cache_lines.h"
#include "cli/output.h"

namespace {

constexpr int kFrames = 200000;

// Builds each frame's two lines the way the receive path does (time prefix,
// text, the payload, CR LF), into reused strings.
struct Lines {
    std::string prefix = tw::gbk("2026年12月30日9时5分7秒：  ");
    std::string eventText = tw::gbk("事件_ws_收到消息");
    std::string replyHead = tw::gbk("服务器返回消息成功: ");
    std::string payload = std::string(64, 'x');
    std::string event;
    std::string reply;
    void build(int i) {
        event.assign(prefix);
        event += eventText;
        event += "\r\n";
        reply.assign(prefix);
        reply += replyHead;
        for (int k = 0; k < 8; ++k) payload[k] = static_cast<char>('0' + (i >> (3 * k) & 7));
        reply += payload;
        reply += "\r\n";
    }
};

void BM_OutputHandOver(benchmark::State& state) {
    Lines lines;
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        tw::cli::Output out(fd);
        const std::string* frame[] = {&lines.event, &lines.reply};
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) {
            lines.build(i);
            out.logLines(frame, 2);
        }
        const auto handed = std::chrono::steady_clock::now();
        out.flush();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.counters["handing_ms"] = std::chrono::duration<double, std::milli>(handed - start).count();
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// The hand-over without the output around it: buffers swapped under a brief
// lock every 50 µs, as the output's writer does.
enum class Reader { Reads, ReadsAndEvicts, DropsUnread };

void plainHandOver(benchmark::State& state, Reader mode) {
    Lines lines;
    for (auto _ : state) {
        tw::BriefMutex lock;
        std::string pending;
        pending.reserve(1 << 20);
        std::atomic<bool> done{false};
        std::atomic<std::size_t> seen{0};
        std::thread reader([&] {
            std::string batch;
            batch.reserve(1 << 20);
            std::size_t sum = 0;
            for (;;) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                lock.lock();
                batch.swap(pending);
                pending.clear();
                lock.unlock();
                if (batch.empty()) {
                    if (done.load()) break;
                    continue;
                }
                if (mode != Reader::DropsUnread)
                    for (unsigned char c : batch) sum += c;
                if (mode == Reader::ReadsAndEvicts) tw::cli::evictFromCaches(batch.data(), batch.size());
                batch.clear();
            }
            seen = sum;
        });
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) {
            lines.build(i);
            lock.lock();
            pending += lines.event;
            pending += lines.reply;
            lock.unlock();
        }
        const auto handed = std::chrono::steady_clock::now();
        done = true;
        reader.join();
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(seen.load());
        state.counters["handing_ms"] = std::chrono::duration<double, std::milli>(handed - start).count();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_PlainHandOver(benchmark::State& state) { plainHandOver(state, Reader::Reads); }
void BM_EvictedHandOver(benchmark::State& state) { plainHandOver(state, Reader::ReadsAndEvicts); }
void BM_NobodyReads(benchmark::State& state) { plainHandOver(state, Reader::DropsUnread); }

// A flood's lines back to back, as the writer takes them in a batch.
struct Batch {
    std::string bytes;
    std::vector<std::string_view> lines;
    Batch() {
        Lines l;
        std::vector<std::size_t> ends;
        for (int i = 0; i < kFrames; ++i) {
            l.build(i);
            bytes += l.event;
            ends.push_back(bytes.size());
            bytes += l.reply;
            ends.push_back(bytes.size());
        }
        std::size_t start = 0;
        for (std::size_t end : ends) {
            lines.emplace_back(bytes.data() + start, end - start);
            start = end;
        }
    }
};

const Batch& floodBatch() {
    static const Batch batch;
    return batch;
}

void BM_WriterCopy(benchmark::State& state) {
    const Batch& batch = floodBatch();
    std::string out;
    for (auto _ : state)
        for (std::string_view line : batch.lines) {
            out.append(line);
            if (out.size() >= tw::cli::Output::kWriteChunk) out.clear();
        }
    benchmark::DoNotOptimize(out.data());
    state.SetItemsProcessed(state.iterations() * batch.lines.size());
}

void BM_WriterConvert(benchmark::State& state) {
    const Batch& batch = floodBatch();
    tw::cli::LogLineConverter converter;
    std::string out;
    for (auto _ : state)
        for (std::string_view line : batch.lines) {
            converter.append(out, line);
            if (out.size() >= tw::cli::Output::kWriteChunk) out.clear();
        }
    benchmark::DoNotOptimize(out.data());
    state.SetItemsProcessed(state.iterations() * batch.lines.size());
}

void BM_WriterSearch(benchmark::State& state) {
    const Batch& batch = floodBatch();
    const tw::Text needle = tw::gbk("事件_ws_断开连接");
    std::size_t found = 0;
    for (auto _ : state)
        for (std::string_view line : batch.lines) found += tw::containsText(line, needle);
    if (found != 0) state.SkipWithError("the text is in no line");
    state.SetItemsProcessed(state.iterations() * batch.lines.size());
}

// As the receive path builds a text frame's reply line: its time prefix and
// caption, then the payload decoded from UTF-8.
void BM_ReceiveDecode(benchmark::State& state) {
    Lines lines;
    std::vector<std::string> payloads;
    for (int i = 0; i < 1024; ++i) {
        lines.build(i);
        payloads.push_back(lines.payload);
    }
    std::string line;
    std::size_t bytes = 0;
    for (auto _ : state)
        for (const std::string& payload : payloads) {
            line.assign(lines.prefix);
            line += lines.replyHead;
            tw::appendUtf8AsGbk(line, payload);
            bytes += line.size();
        }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * payloads.size());
}

// In runs of 512 lines, about what a flood's batch holds, as the writer
// hands them over.
void BM_WriterTail(benchmark::State& state) {
    const Batch& batch = floodBatch();
    const std::size_t count = batch.lines.size();
    tw::LogTail tail;
    tail.setLimit(1u << 20);
    for (auto _ : state)
        for (std::size_t first = 0; first < count; first += 512) {
            const char* start = batch.lines[first].data();
            const std::size_t n = std::min<std::size_t>(512, count - first);
            tail.addLines(start, n, [&](std::size_t i) {
                const std::string_view line = batch.lines[first + i];
                return static_cast<std::size_t>(line.data() + line.size() - start);
            });
        }
    benchmark::DoNotOptimize(&tail);
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_WriterCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterConvert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterTail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiveDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OutputHandOver)->UseManualTime()->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainHandOver)->UseManualTime()->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvictedHandOver)->UseManualTime()->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NobodyReads)->UseManualTime()->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
