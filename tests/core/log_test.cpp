// The log line: date-time prefix rules and the line format.
#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/log_tail.h"

namespace tw {
namespace {

std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

struct DateCase {
    const char* name;
    std::tm time;
    const char* utf8;
};

class FormatDateTime : public testing::TestWithParam<DateCase> {};

TEST_P(FormatDateTime, FinestNonZeroFieldDecides) {
    EXPECT_EQ(formatDateTime(GetParam().time), gbk(GetParam().utf8));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FormatDateTime,
    testing::Values(DateCase{"allFields", at(2020, 7, 16, 9, 5, 7), "2020年7月16日9时5分7秒"},
                    DateCase{"zeroSeconds", at(2020, 7, 16, 9, 5, 0), "2020年7月16日9时5分"},
                    DateCase{"midnight", at(2020, 7, 16, 0, 0, 0), "2020年7月16日"},
                    DateCase{"fullHour", at(2020, 7, 16, 13, 0, 0), "2020年7月16日13时"},
                    // Zero hour or minute are still shown when a finer field is set.
                    DateCase{"midnightPlusSeconds", at(2021, 1, 1, 0, 0, 1), "2021年1月1日0时0分1秒"},
                    DateCase{"midnightPlusMinutes", at(2021, 1, 1, 0, 30, 0), "2021年1月1日0时30分"},
                    DateCase{"twoDigitFields", at(1999, 12, 31, 23, 59, 59), "1999年12月31日23时59分59秒"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatDateTime, IsGbk) {
    // 年 is C4 EA in GBK.
    EXPECT_EQ(formatDateTime(at(2020, 1, 2, 0, 0, 0)), "2020\xC4\xEA" "1\xD4\xC2" "2\xC8\xD5");
}

// The prefix of a line just written must be the rendering of a second between
// the moments before and after the call.
bool prefixIsNow(const Text& prefix, std::time_t before, std::time_t after) {
    for (std::time_t t = before; t <= after; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        if (prefix == formatDateTime(local)) return true;
    }
    return false;
}

const Text kSep = "\xA3\xBA  ";

struct LineCase {
    const char* name;
    Text text;
};

class AppendLog : public testing::TestWithParam<LineCase> {};

TEST_P(AppendLog, TimePrefixSeparatorTextCrLf) {
    ControlModel controls;
    std::time_t before = std::time(nullptr);
    appendLog(controls, GetParam().text);
    std::time_t after = std::time(nullptr);
    Text log = controls.text(ControlModel::kLogPane);
    Text tail = kSep + GetParam().text + "\r\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    EXPECT_TRUE(prefixIsNow(log.substr(0, log.size() - tail.size()), before, after)) << log;
    EXPECT_EQ(controls.logLineCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Lines, AppendLog,
                         testing::Values(LineCase{"event", gbk("事件_ws_连接成功")}, LineCase{"empty", ""},
                                         // A text ending in CR LF leaves an empty line after it.
                                         LineCase{"endsWithCrLf", "comment\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AppendLogOrder, LinesKeepCallOrderAndAppendAtTheEnd) {
    ControlModel controls;
    appendLog(controls, "first");
    appendLog(controls, "second");
    Text log = controls.logText();
    auto first = log.find(kSep + "first\r\n");
    auto second = log.find(kSep + "second\r\n");
    ASSERT_NE(first, Text::npos);
    ASSERT_NE(second, Text::npos);
    EXPECT_LT(first, second);
    EXPECT_EQ(log.substr(log.size() - 8), "second\r\n");
}

// A kept tail takes lines one at a time or in runs that lie back to back;
// both must keep the same text: the newest whole lines, at least `limit`
// bytes of them once that many came, nothing once a line was longer than
// the limit. Over limits that make blocks of one line and of many, lines
// longer than a block and than the limit, and the text set in between.
TEST(LogTail, RunsOfLinesKeepWhatLinesOneByOneKeep) {
    std::mt19937 rng(2026);
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{80}, std::size_t{700},
                              LogTail::kUnlimited}) {
        LogTail byLine, byRun;
        byLine.setLimit(limit);
        byRun.setLimit(limit);
        std::string since;  // everything added since the text was last emptied or set
        for (int round = 0; round < 400; ++round) {
            if (rng() % 40 == 0) {
                const std::string set(rng() % 50, 's');
                byLine.assign(set);
                byRun.assign(set);
                since = set;
                continue;
            }
            std::string run;
            std::vector<std::size_t> ends;
            const std::size_t maxLine = limit == LogTail::kUnlimited ? 200 : 2 * limit + 12;
            for (std::size_t k = rng() % 30; k > 0; --k) {
                const std::size_t length = 1 + rng() % maxLine;
                const std::string line = std::string(length - 1, static_cast<char>('a' + ends.size() % 26)) + "\n";
                byLine.add(line);
                if (limit != LogTail::kUnlimited && line.size() > limit) since.clear();
                else since += line;
                run += line;
                ends.push_back(run.size());
            }
            byRun.addLines(run.data(), ends.size(), [&](std::size_t i) { return ends[i]; });
            const Text kept = byRun.text();
            ASSERT_EQ(kept, byLine.text()) << "limit " << limit << ", round " << round;
            ASSERT_TRUE(since.ends_with(kept));
            if (limit != LogTail::kUnlimited && !since.empty()) {
                EXPECT_GE(kept.size(), std::min(limit, since.size()));
            }
        }
    }
}

}  // namespace
}  // namespace tw
