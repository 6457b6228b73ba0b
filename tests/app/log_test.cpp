// The log line: date-time prefix rules and the line format.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>

#include "app/log.h"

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

}  // namespace
}  // namespace tw
