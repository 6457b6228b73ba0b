#include "core/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace tw {
namespace {

// Appends the decimal form of a non-negative-or-negative int, no leading zeros.
void appendNumber(Text& out, int value) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%d", value);
    out.append(buf, static_cast<std::size_t>(n));
}

// The full-width colon (GBK A3 BA) and two spaces between time and message.
constexpr char kSeparator[] = "\xA3\xBA  ";

std::atomic<bool> logMilliseconds{false};

// "2027-01-04 15:04:05.123" and the separator; the part to the second is
// rendered once per second and thread.
std::size_t beginMillisecondLine(Text& line) {
    thread_local std::time_t cachedSecond = static_cast<std::time_t>(-1);
    thread_local char cached[32];
    thread_local int cachedLength = 0;
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t second = static_cast<std::time_t>(ms / 1000);
    if (second != cachedSecond) {
        std::tm local{};
        localtime_r(&second, &local);
        cachedLength = static_cast<int>(std::strftime(cached, sizeof cached, "%Y-%m-%d %H:%M:%S", &local));
        cachedSecond = second;
    }
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms % 1000));
    line.assign(cached, static_cast<std::size_t>(cachedLength)).append(fraction).append(kSeparator);
    return line.size();
}

// Line buffers larger than this are given back after use.
constexpr std::size_t kKeptLineCapacity = 1u << 20;

}  // namespace

Text formatDateTime(const std::tm& local) {
    static const Text year = gbk("年"), month = gbk("月"), day = gbk("日");
    static const Text hour = gbk("时"), minute = gbk("分"), second = gbk("秒");
    Text out;
    out.reserve(32);
    appendNumber(out, local.tm_year + 1900);
    out += year;
    appendNumber(out, local.tm_mon + 1);
    out += month;
    appendNumber(out, local.tm_mday);
    out += day;
    // The finest non-zero field decides how much of the time is shown.
    if (local.tm_sec != 0) {
        appendNumber(out, local.tm_hour), out += hour;
        appendNumber(out, local.tm_min), out += minute;
        appendNumber(out, local.tm_sec), out += second;
    } else if (local.tm_min != 0) {
        appendNumber(out, local.tm_hour), out += hour;
        appendNumber(out, local.tm_min), out += minute;
    } else if (local.tm_hour != 0) {
        appendNumber(out, local.tm_hour), out += hour;
    }
    return out;
}

void setLogMilliseconds(bool on) { logMilliseconds.store(on, std::memory_order_relaxed); }

std::size_t beginLogLine(Text& line) {
    if (logMilliseconds.load(std::memory_order_relaxed)) return beginMillisecondLine(line);
    // Floods call this many times per second from one thread: the prefix is
    // rendered once per second and thread (localtime_r is not cheap).
    thread_local std::time_t cachedSecond = static_cast<std::time_t>(-1);
    thread_local Text cachedPrefix;
    std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        std::tm local{};
        localtime_r(&now, &local);
        cachedPrefix = formatDateTime(local);
        cachedPrefix += kSeparator;
        cachedSecond = now;
    }
    line.assign(cachedPrefix);
    return cachedPrefix.size();
}

void appendTerminalLogLine(std::string& out, std::string_view line) {
    // The pane's own line end is the one LF; every other break is the text's.
    if (line.ends_with("\r\n")) line.remove_suffix(2);
    appendGbkAsTerminalUtf8(out, line, LineBreaks::Marked);
    out.push_back('\n');
}

void appendLog(ControlModel& controls, const Text& text) {
    // One line buffer per thread, reused: no allocation per line.
    thread_local Text line;
    beginLogLine(line);
    line.append(text);
    finishLogLine(line);
    controls.appendLogLine(line);
    // Do not hold a huge line's worth of memory for the rest of the run.
    if (line.capacity() > kKeptLineCapacity) Text().swap(line);
}

}  // namespace tw
