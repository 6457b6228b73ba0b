// Objects on several threads at once: each thread has its own engines and
// pool, and no engine crosses from one thread to another.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json/json_object.h"

namespace tw {
namespace {

TEST(JsonThreads, EachThreadUsesItsOwnEngines) {
    constexpr int kThreads = 4;
    constexpr int kMessages = 300;
    std::mutex m;
    std::vector<std::set<std::uint64_t>> serials(kThreads);
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::set<std::uint64_t> mine;
            int ok = 0;
            for (int i = 0; i < kMessages; ++i) {
                JsonObject o;
                const std::string id = std::to_string(t) + ":" + std::to_string(i);
                if (!o.parse(R"({"cmd":"DANMU_MSG","info":[0,")" + id + R"(",[1,"u"]]})")) continue;
                if (o.getText("info[1]", false) == id && o.getObject("cmd").toText() == "\"DANMU_MSG\"" &&
                    o.scriptEngine()->owner() == std::this_thread::get_id()) {
                    ++ok;
                }
                mine.insert(o.scriptEngine()->serial());
                if (i % 50 == 0) o.set("w", "x", false);  // an engine that is not reused
            }
            std::lock_guard<std::mutex> lock(m);
            serials[t] = std::move(mine);
            good[t] = ok;
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::uint64_t> all;
    std::size_t total = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(good[t], kMessages) << "thread " << t;
        total += serials[t].size();
        all.insert(serials[t].begin(), serials[t].end());
    }
    EXPECT_EQ(all.size(), total) << "an engine served two threads";
    EXPECT_LT(total, static_cast<std::size_t>(kThreads * kMessages) / 4) << "engines were not reused";
}

}  // namespace
}  // namespace tw
