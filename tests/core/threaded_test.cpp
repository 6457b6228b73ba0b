// The control model and the log pane under concurrent use: worker threads
// append and read while others type and click. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/brief_mutex.h"
#include "core/controls.h"
#include "core/helper_thread.h"
#include "core/log.h"

namespace tw {
namespace {

const Text kSep = "\xA3\xBA  ";

// Splits the log into its messages (what follows "：  " on each line).
std::vector<Text> messages(const Text& log) {
    std::vector<Text> out;
    std::size_t pos = 0;
    while (pos < log.size()) {
        std::size_t end = log.find("\r\n", pos);
        if (end == Text::npos) break;
        std::size_t sep = log.find(kSep, pos);
        out.push_back(sep < end ? log.substr(sep + kSep.size(), end - sep - kSep.size()) : Text("<no separator>"));
        pos = end + 2;
    }
    return out;
}

// Records what the observers see, in the order they see it.
struct Recorder : ControlModelObserver {
    std::vector<Text> lines;
    void logAppended(const Text& line) override { lines.push_back(line); }
};

TEST(LogFlood, HundredThousandLinesFromAWorkerKeepTheirOrder) {
    ControlModel controls;
    Recorder recorder;
    controls.addObserver(&recorder);
    constexpr int kLines = 100000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < kLines; ++i) appendLog(controls, std::to_string(i));
        done = true;
    });
    // The window thread keeps reading while the flood runs.
    std::size_t seen = 0;
    while (!done) {
        std::size_t n = controls.logLineCount();
        EXPECT_GE(n, seen);
        seen = n;
        controls.setText("编辑框_发送内容", "typing");
    }
    worker.join();
    controls.removeObserver(&recorder);

    ASSERT_EQ(controls.logLineCount(), static_cast<std::size_t>(kLines));
    std::vector<Text> got = messages(controls.logText());
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], std::to_string(i)) << "line " << i;
    ASSERT_EQ(recorder.lines.size(), static_cast<std::size_t>(kLines));
    EXPECT_EQ(messages(recorder.lines[12345]), std::vector<Text>{"12345"});
}

TEST(LogFlood, EachThreadsLinesStayInItsOrder) {
    ControlModel controls;
    constexpr int kThreads = 4, kLines = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) appendLog(controls, std::to_string(t) + ":" + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    std::vector<int> next(kThreads, 0);
    for (const Text& m : messages(controls.logText())) {
        auto colon = m.find(':');
        ASSERT_NE(colon, Text::npos) << m;  // no torn or interleaved line
        int t = std::stoi(m.substr(0, colon));
        ASSERT_EQ(std::stoi(m.substr(colon + 1)), next[static_cast<std::size_t>(t)]++) << m;
    }
    for (int n : next) EXPECT_EQ(n, kLines);
}

TEST(ControlModelConcurrency, TextsItemsAndClicksFromManyThreads) {
    ControlModel controls;
    std::atomic<int> clicks{0}, changes{0};
    controls.onClick("按钮_连接", [&] { ++clicks; });
    controls.onChanged("编辑框_发送内容", [&] { ++changes; });
    constexpr int kThreads = 4, kRounds = 2000;
    const Text a(64, 'a'), b(64, 'b');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                controls.setText("编辑框_发送内容", (i + t) % 2 ? a : b);
                Text seen = controls.text("编辑框_发送内容");
                // Never a mix of two writes.
                ASSERT_TRUE(seen == a || seen == b);
                controls.addItem("组合框_ws地址", std::to_string(t));
                controls.selectItem("组合框_ws地址", controls.itemCount("组合框_ws地址") - 1);
                controls.setCaption("标签13", std::to_string(i));
                controls.click("按钮_连接");
                controls.appendLogLine("x\r\n");
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(clicks.load(), kThreads * kRounds);
    EXPECT_EQ(changes.load(), kThreads * kRounds);
    EXPECT_EQ(controls.itemCount("组合框_ws地址"), kThreads * kRounds);
    EXPECT_EQ(controls.logLineCount(), static_cast<std::size_t>(kThreads * kRounds));
    EXPECT_EQ(controls.logText().size(), static_cast<std::size_t>(kThreads * kRounds * 3));
    int sel = controls.selectedIndex("组合框_ws地址");
    ASSERT_GE(sel, 0);
    EXPECT_EQ(controls.text("组合框_ws地址"), controls.items("组合框_ws地址")[static_cast<std::size_t>(sel)]);
}

TEST(ControlModelConcurrency, HandlerMayCallBackIntoTheModel) {
    // Handlers run outside the model's lock: a handler that reads and writes
    // the model (as every real handler does) must not deadlock.
    ControlModel controls;
    controls.onChanged("编辑框_发送内容", [&] {
        controls.setCaption("标签13", controls.text("编辑框_发送内容"));
    });
    std::thread t([&] { controls.setText("编辑框_发送内容", "from a worker"); });
    t.join();
    EXPECT_EQ(controls.text("标签13"), "from a worker");
}

// The lock of the model and the message buffer: one holder at a time, under
// contention from many threads (a plain counter shows any overlap, and
// ThreadSanitizer any missing ordering), and a waiter behind a long hold
// gets it once it is given up.
TEST(BriefMutexTest, OneHolderAtATime) {
    BriefMutex m;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::lock_guard lock(m);
                counter = counter + 1;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8 * 20000);

    ASSERT_TRUE(m.try_lock());
    EXPECT_FALSE(m.try_lock());
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        std::lock_guard lock(m);
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the spinning and the yields
    EXPECT_FALSE(got.load());
    m.unlock();
    waiter.join();
    EXPECT_TRUE(got.load());
}

// Every job handed to the helper is done exactly once before wait()
// returns, on whichever thread: jobs of every length, so that some are
// begun by the helper and some are taken back by the owner, and what a job
// wrote is the owner's to read afterwards.
TEST(HelperThreadTest, EveryJobDoneOnceBeforeWaitReturns) {
    HelperThread helper;
    std::vector<int> done(20000, 0);
    const std::thread::id owner = std::this_thread::get_id();
    for (std::size_t k = 0; k < done.size(); ++k) {
        helper.run([&, k] {
            volatile unsigned work = 0;
            for (std::size_t i = 0; i < (k % 7) * 2000; ++i) work = work + 1;
            ++done[k];
        });
        if (k % 3 == 0) std::this_thread::yield();
        helper.wait();
        ASSERT_EQ(done[k], 1) << "job " << k;
    }
    helper.wait();  // nothing handed over: returns at once
    // Given time to wake, the helper does the job itself.
    bool byHelper = false;
    helper.run([&] { byHelper = std::this_thread::get_id() != owner; });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    helper.wait();
    EXPECT_TRUE(byHelper);
}

// A helper that was never used starts no thread and ends at once; one with
// a job handed over and waited for ends cleanly.
TEST(HelperThreadTest, EndsWithAndWithoutJobs) {
    { HelperThread unused; }
    HelperThread used;
    int value = 0;
    used.run([&] { value = 42; });
    used.wait();
    EXPECT_EQ(value, 42);
}

}  // namespace
}  // namespace tw
