// tidewell-cli's output: the terminal's form of log lines (UTF-8, controls
// escaped, breaks in a text marked),
// order under several producers, a closed pipe; and the command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <csignal>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "live/state.h"
#include "core/log.h"
#include "core/text.h"
#include "cli/options.h"
#include "cli/output.h"
#include "tests/support/support.h"

namespace tw::cli {
namespace {

using namespace std::chrono_literals;

// The terminal's form of a log line, written here from its definition over
// the text module's plain UTF-8 (up to a NUL): the pane's CR LF ending is
// the line's one LF; in the text, a CR LF pair or an LF alone is a break
// that starts a further line with the mark, a CR alone is \r, C0 controls
// but TAB and DEL are \xHH, C1 controls and the bidirectional overrides and
// isolates \uHHHH.
std::string terminalForm(std::string line, LineBreaks breaks = LineBreaks::Marked) {
    if (breaks == LineBreaks::Marked && line.ends_with("\r\n")) line.resize(line.size() - 2);
    const std::string utf8 = gbkToUtf8(line);
    std::string out;
    char escape[16];
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? b : b & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        if (breaks == LineBreaks::Escaped && (cp == '\n' || cp == '\r')) {
            out += cp == '\n' ? "\\n" : "\\r";
            ++i;
            continue;
        }
        if (cp == '\n' || (cp == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')) {
            out += "\n  | ";
            i += cp == '\r' ? 2 : 1;
            continue;
        }
        if (cp == '\r') {
            out += "\\r";
        } else if ((cp < 0x20 && cp != '\t') || cp == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(cp));
            out += escape;
        } else if ((cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
            out += escape;
        } else {
            out.append(utf8, i, length);
        }
        i += length;
    }
    return breaks == LineBreaks::Marked ? out + "\n" : out;
}

std::string logLineUtf8(const std::string& line) {
    std::string out;
    LogLineConverter().append(out, line);
    return out;
}

TEST(LogLineForm, AgreesWithTheTextModuleOnAnyBytes) {
    std::mt19937 rng(936);
    for (int round = 0; round < 4000; ++round) {
        std::string in;
        // Now and then longer than the converter's blocks of mixed bytes.
        std::size_t len = round % 100 == 0 ? 3000 + rng() % 2000 : rng() % 64;
        for (std::size_t k = 0; k < len; ++k) {
            unsigned r = rng() % 8;
            // Mostly high bytes so that leads meet every kind of trail, digits
            // so that four-byte forms occur, and ASCII runs.
            unsigned char b = r < 3   ? static_cast<unsigned char>(0x80 + rng() % 128)
                              : r < 4 ? static_cast<unsigned char>(0x30 + rng() % 10)
                              : r < 6 ? static_cast<unsigned char>(0x40 + rng() % 64)
                                      : static_cast<unsigned char>(1 + rng() % 127);
            in.push_back(static_cast<char>(b));
            if (r == 7) in.append(rng() % 20, 'a');
        }
        ASSERT_EQ(logLineUtf8(in), terminalForm(in)) << "input bytes: " << testing::PrintToString(in);
    }
}

// Lines made of words: characters of every length, digits, CR and LF alone
// and in pairs, NULs, ASCII runs. Half the lines start like an earlier one
// and go on differently, so that kept heads are taken again, also where the
// bytes after them would change how the head's last characters are read.
TEST(LogLineForm, LinesOfWordsAgreeWithTheTextModule) {
    const std::vector<std::string> words = {"\xC4\xE3\xBA\xC3", "\x81", "\xC4\xE3\x81", "\xFF", "\x80\xC4",
                                            "\xA3\xBA", "A", "\x7F", "@", " ", "1", "0", "\r\n", "\r", "\n",
                                            "\x81\r", "\x94\x39\xFC\x36", "\x81\x30", "\x81\x31\x81\x31",
                                            "\x84\x31\x82\x36", std::string(1, '\0')};
    std::mt19937 rng(54936);
    LogLineConverter converter;
    std::vector<std::string> earlier;
    for (int round = 0; round < 20000; ++round) {
        std::string line;
        if (!earlier.empty() && rng() % 2) {
            const std::string& e = earlier[rng() % earlier.size()];
            line = e.substr(0, e.size() - rng() % 6);
        }
        for (std::size_t k = rng() % 10; k > 0; --k) {
            line += words[rng() % words.size()];
            if (rng() % 3 == 0) line.append(rng() % 40, static_cast<char>('a' + rng() % 26));
        }
        if (rng() % 2) line += "\r\n";
        if (line.size() < 90 && rng() % 4 == 0) {
            if (earlier.size() < 12)
                earlier.push_back(line);
            else
                earlier[rng() % earlier.size()] = line;
        }
        std::string out = "<";
        converter.append(out, line);
        ASSERT_EQ(out, "<" + terminalForm(line)) << "line bytes: " << testing::PrintToString(line);
    }
}

// Long texts (where the tables of whole forms are used) of words that a
// terminal must see escaped or that start a line, in both forms of breaks.
TEST(LogLineForm, LongTextsAgreeInBothFormsOfBreaks) {
    const std::vector<std::string> words = {"\xC4\xE3", "\x81", "\xFF", "\x80", "\xA3\xBA", "a", "\x7F", "\x1b",
                                            "\t", "\r\n", "\r", "\n", "\x81\x30\x81\x30", gbk("\u202e"),
                                            gbk("\u0085"), "\x94\x39\xFC\x36", "\x84\x31\xA4\x39", "\x84\x31\xA5\x30",
                                            "\xFE\x51", "\x81\x30", "\xA1\x40", std::string(1, '\0')};
    std::mt19937 rng(18030);
    for (int round = 0; round < 600; ++round) {
        std::string text;
        const std::size_t length = 256 + rng() % 3000;
        while (text.size() < length) {
            const std::size_t word = rng() % words.size();
            // Few NULs: the text ends at the first.
            if (word + 1 == words.size() && rng() % 8 != 0) continue;
            text += words[word];
            if (rng() % 4 == 0) text.append(rng() % 40, static_cast<char>(' ' + rng() % 95));
        }
        for (const LineBreaks breaks : {LineBreaks::Marked, LineBreaks::Escaped}) {
            std::string out;
            const std::size_t used = appendGbkAsTerminalUtf8(out, text, breaks);
            // The reference takes a log line: a pane's CR LF ends the text.
            std::string expected = breaks == LineBreaks::Marked ? terminalForm(text + "\r\n") : terminalForm(text, breaks);
            if (breaks == LineBreaks::Marked) expected.pop_back();
            ASSERT_EQ(out, expected) << "text bytes: " << testing::PrintToString(text);
            ASSERT_EQ(used, std::min(text.size(), text.find('\0')));
        }
    }
}

struct PassCase {
    const char* name;
    std::string in;
    std::string out;
};

class LogLinePass : public testing::TestWithParam<PassCase> {};

TEST_P(LogLinePass, EscapesControlsMarksBreaksAndStopsAtNul) {
    EXPECT_EQ(logLineUtf8(GetParam().in), GetParam().out);
    EXPECT_EQ(logLineUtf8(GetParam().in), terminalForm(GetParam().in));
    // The window's script mirror writes the same.
    std::string mirrored;
    appendTerminalLogLine(mirrored, GetParam().in);
    EXPECT_EQ(mirrored, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogLinePass,
    testing::Values(PassCase{"crlf", "a\r\nb\r\n", "a\n  | b\n"}, PassCase{"loneCrEscapedLfMarked", "a\rb\nc", "a\\rb\n  | c\n"},
                    PassCase{"crCrLf", "\r\r\n", "\\r\n"}, PassCase{"endsInTwoCrLf", "x\r\n\r\n", "x\n  | \n"},
                    PassCase{"crlfAfterChinese", gbk("你\r\n好"), "你\n  | 好\n"},
                    PassCase{"crlfAcrossWordScan", std::string(13, 'x') + "\r\n" + std::string(9, 'y'),
                             std::string(13, 'x') + "\n  | " + std::string(9, 'y') + "\n"},
                    PassCase{"fourByteCharacters", "\x94\x39\xFC\x36\x81\x30\x89\x38\r\n", "😀ß\n"},
                    PassCase{"nulStops", std::string("ab\0cd\r\n", 7), "ab\n"},
                    PassCase{"nulAsTrail", std::string("\x81\0x", 3), "\xEF\xBF\xBD\n"},
                    PassCase{"retitle", "\x1b]0;owned\x07tab\there\r\n", "\\x1b]0;owned\\x07tab\there\n"},
                    PassCase{"recolour", gbk("红\x1b[31m色\x1b[0m") + "\r\n", "红\\x1b[31m色\\x1b[0m\n"},
                    PassCase{"everyC0AndDel", std::string("\x01\x08\x0b\x0c\x0e\x1f\x7f", 7),
                             "\\x01\\x08\\x0b\\x0c\\x0e\\x1f\\x7f\n"},
                    PassCase{"c1", gbk("\xc2\x80\xc2\x85\xc2\x9f\xc2\xa0"), "\\u0080\\u0085\\u009f\xc2\xa0\n"},
                    PassCase{"bidi", gbk("\xe2\x80\xa9\xe2\x80\xaa\xe2\x80\xae\xe2\x80\xaf\xe2\x81\xa6\xe2\x81\xa9\xe2\x81\xaa"),
                             "\xe2\x80\xa9\\u202a\\u202e\xe2\x80\xaf\\u2066\\u2069\xe2\x81\xaa\n"},
                    PassCase{"fakeLineOfItsOwn", gbk("x\n2026年1月1日：  事件_ws_连接成功\r\n"),
                             "x\n  | 2026年1月1日：  事件_ws_连接成功\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines long enough to be converted in pieces, two threads at a time: the
// pieces join up wherever they are cut, among words that a cut must not
// part (characters of two and four bytes, CR LF, a CR alone, a lead without
// its trail), long runs of characters where no cut can go and long runs of
// printable ASCII; a NUL ends the line.
TEST(LogLineForm, LinesConvertedInPiecesAgreeWithTheTextModule) {
    const std::vector<std::string> words = {"\xC4\xE3", "\x81", "\xFF", "\x81\x30", "a", "\x1b", "\r\n", "\r",
                                            "\n", "\x94\x39\xFC\x36", "\x84\x31\xA4\x39", "\xA1\x40", "\r\r"};
    std::mt19937 rng(20250);
    for (int round = 0; round < 16; ++round) {
        std::string line = gbk("2020年7月16日9时5分7秒：  服务器返回消息成功: ");
        const std::size_t length = (128u << 10) + rng() % (3u << 20);
        while (line.size() < length) {
            const unsigned pick = rng() % 64;
            if (pick == 0) {
                for (std::size_t k = rng() % 300000; k > 0; --k) line += "\xC4\xE3";  // no cut in it
            } else if (pick == 1 && round % 4 == 3) {
                line.push_back('\0');
            } else if (pick == 2) {
                // Printable ASCII over a piece's bounds.
                for (std::size_t k = rng() % 200000; k > 0; --k) line.push_back(static_cast<char>(' ' + rng() % 95));
            } else {
                line += words[rng() % words.size()];
                if (rng() % 3 == 0) line.append(rng() % 40, static_cast<char>(' ' + rng() % 95));
            }
        }
        line += "\r\n";
        std::string whole;
        LogLineConverter().append(whole, line);
        // The reference takes the text up to a NUL as a line of its own.
        const std::size_t nul = line.find('\0');
        const std::string expect = nul == std::string::npos ? terminalForm(line) : terminalForm(line.substr(0, nul) + "\r\n");
        ASSERT_TRUE(whole == expect) << "round " << round;
        std::string joined, out;
        LogLineConverter().append(out, line, [&](std::string& part) {
            joined.append(part);
            part.clear();
        });
        joined.append(out);
        ASSERT_TRUE(joined == whole) << "round " << round;
    }
}

TEST(LogLineForm, LongLinesGoOutInPartsThatJoinToTheWhole) {
    // A line of several MiB with two- and four-byte characters and CR LF
    // pairs placed around every part boundary.
    Text line = gbk("2020年7月16日9时5分7秒：  服务器返回消息成功: ");
    std::mt19937 rng(5);
    const std::size_t S = kSpillBytes;
    while (line.size() < 3 * S + 77) {
        switch (rng() % 5) {
        case 0: line += gbk("弹幕"); break;
        case 1: line += "\r\n"; break;
        case 2: line += "\x94\x39\xFC\x36"; break;
        default: line.append(rng() % 5000, 'a' + static_cast<char>(rng() % 26));
        }
        for (std::size_t k = 1; k <= 3; ++k) {
            if (line.size() + 2 > k * S && line.size() < k * S + 2) line += "\r\n";
            if (line.size() + 4 > k * S && line.size() < k * S + 4) line += "\x94\x39\xFC\x36";
        }
    }
    line += "\r\n";
    // And one ASCII run longer than a part, with a CR LF pair exactly where
    // the run is cut.
    Text longRun = gbk("2020年7月16日9时5分7秒：  ") + std::string(S - 1, 'a') + "\r\n" + std::string(S, 'b') + "\r\n";
    for (const Text& l : {line, longRun}) {
        const std::string expected = logLineUtf8(l);
        std::string joined, out;
        int parts = 0;
        LogLineConverter().append(out, l, [&](std::string& part) {
            EXPECT_FALSE(part.empty());
            joined.append(part);
            part.clear();
            ++parts;
        });
        joined.append(out);
        // A part's worth at a time, or a piece of a long line.
        EXPECT_GE(parts, 1);
        EXPECT_LE(parts, 2 * (l.size() / S + 1));
        EXPECT_EQ(joined.size(), expected.size());
        EXPECT_TRUE(joined == expected);
        EXPECT_TRUE(joined == terminalForm(l));
        EXPECT_EQ(joined.find('\r'), std::string::npos);
    }
}

// An Output on a pipe whose read end the test drains on a thread.
class PipeOutput : public testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(::pipe2(m_fds, O_CLOEXEC), 0);
    }
    void TearDown() override {
        if (m_reader.joinable()) m_reader.join();
        if (m_fds[0] >= 0) ::close(m_fds[0]);
        if (m_fds[1] >= 0) ::close(m_fds[1]);
    }
    void startReading() {
        m_reader = std::thread([this] {
            char buf[65536];
            for (;;) {
                ssize_t n = ::read(m_fds[0], buf, sizeof buf);
                if (n <= 0) break;
                std::lock_guard lock(m_mutex);
                m_read.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    // Ends the writer side so that the reader sees the end.
    std::string finish(std::unique_ptr<Output>& out) {
        out.reset();
        ::close(m_fds[1]);
        m_fds[1] = -1;
        m_reader.join();
        std::lock_guard lock(m_mutex);
        return m_read;
    }
    std::string readSoFar() {
        std::lock_guard lock(m_mutex);
        return m_read;
    }

    int m_fds[2] = {-1, -1};
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_read;
};

TEST_F(PipeOutput, OneUtf8LinePerLogLine) {
    startReading();
    auto out = std::make_unique<Output>(m_fds[1]);
    const Text prefix = gbk("2020年7月16日9时5分7秒：  ");
    out->logLine(prefix + gbk("事件_ws_连接成功") + "\r\n");
    out->logLine(prefix + "\r\n");                          // empty text
    out->logLine(prefix + gbk("弹幕") + "\r\n" + "\r\n");  // a text ending in CR LF: an empty further line
    out->logLine(prefix + std::string("cut\0off\r\n", 9));  // a NUL cuts the line, which still ends
    out->logLine("no line end");
    out->text("tidewell> ");
    out->logLine(prefix + gbk("多\r\n行") + "\r\n");
    EXPECT_EQ(finish(out),
              "2020年7月16日9时5分7秒：  事件_ws_连接成功\n"
              "2020年7月16日9时5分7秒：  \n"
              "2020年7月16日9时5分7秒：  弹幕\n  | \n"
              "2020年7月16日9时5分7秒：  cut\n"
              "no line end\n"
              "tidewell> "
              "2020年7月16日9时5分7秒：  多\n  | 行\n");
}

// The output, the kept tail and the line watch see every line whole and in
// order: lines handed over in one go and one by one, time prefixes that
// change back and forth, a line without one, and a huge line (converted and
// written by its producer) between them.
TEST_F(PipeOutput, TailAndLineWatchSeeEveryLineWholeAndInOrder) {
    startReading();
    auto out = std::make_unique<Output>(m_fds[1]);
    out->setTailLimit(1u << 30);
    std::mutex seenMutex;
    std::vector<std::string> seen;
    out->setLineWatch([&](const std::string_view* lines, std::size_t count) {
        std::lock_guard lock(seenMutex);
        for (std::size_t i = 0; i < count; ++i) seen.emplace_back(lines[i]);
    });
    const Text a = gbk("2020年7月16日9时5分7秒：  "), b = gbk("2020年7月16日9时5分8秒：  ");
    const std::vector<Text> lines = {a + "one\r\n", a + gbk("二") + "\r\n", b + "three\r\n", "no prefix\r\n",
                                     a + "four\r\n", b + std::string(Output::kDirectLine, 'x') + "\r\n",
                                     b + "five\r\n", a + "\r\n"};
    std::string expectedOut, expectedTail;
    for (const Text& line : lines) {
        expectedTail += line;
        std::string utf8 = gbkToUtf8(line);
        utf8.replace(utf8.size() - 2, 2, "\n");
        expectedOut += utf8;
    }
    out->logLines(std::vector<const Text*>{&lines[0], &lines[1], &lines[2]}.data(), 3);
    for (std::size_t i = 3; i < lines.size(); ++i) out->logLine(lines[i]);
    EXPECT_EQ(out->tail(), expectedTail);
    out->setLineWatch({});
    {
        std::lock_guard lock(seenMutex);
        EXPECT_EQ(seen, std::vector<std::string>(lines.begin(), lines.end()));
    }
    EXPECT_EQ(finish(out), expectedOut);
}

TEST_F(PipeOutput, LinesAreWrittenAsTheyComeWhenOutputKeepsUp) {
    startReading();
    auto out = std::make_unique<Output>(m_fds[1]);
    out->logLine("first\r\n");
    // Nothing else is handed over: the line must not wait for more.
    EXPECT_TRUE(test::waitFor([&] { return readSoFar() == "first\n"; }, 10s));
    out->flush();
    EXPECT_EQ(finish(out), "first\n");
}

TEST_F(PipeOutput, ConcurrentProducersKeepEachLineWholeAndInOrder) {
    // A small pipe makes the writer block often, so that the pending buffer
    // fills up and producers wait for room.
    ::fcntl(m_fds[1], F_SETPIPE_SZ, 4096);
    auto out = std::make_unique<Output>(m_fds[1]);
    startReading();
    constexpr int kThreads = 3, kLines = 20000;
    const std::string pad(700, 'p');
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                out->logLine("t" + std::to_string(t) + " " + std::to_string(i) + " " + pad + "\r\n");
        });
    for (auto& p : producers) p.join();
    std::string all = finish(out);
    int next[kThreads] = {};
    std::size_t start = 0, lines = 0;
    while (start < all.size()) {
        std::size_t nl = all.find('\n', start);
        ASSERT_NE(nl, std::string::npos);
        std::string line = all.substr(start, nl - start);
        int t = line[1] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
        ASSERT_EQ(line, "t" + std::to_string(t) + " " + std::to_string(next[t]) + " " + pad);
        ++next[t];
        ++lines;
        start = nl + 1;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(PipeOutput, HugeLinesKeepTheirPlaceAmongOthers) {
    startReading();
    auto out = std::make_unique<Output>(m_fds[1]);
    // Lines at least kDirectLine long take the producer's own path.
    const Text huge = gbk("2020年7月16日9时5分7秒：  ") + std::string(Output::kDirectLine, 'h') + gbk("尾") + "\r\n";
    std::thread other([&] {
        for (int i = 0; i < 3000; ++i) out->logLine("o" + std::to_string(i) + "\r\n");
    });
    for (int i = 0; i < 6; ++i) {
        out->logLine("m" + std::to_string(i) + "\r\n");
        if (i % 2 == 1) out->logLine(huge);
        out->text("t" + std::to_string(i) + "\n");
    }
    other.join();
    std::string all = finish(out);
    const std::string hugeUtf8 = "2020年7月16日9时5分7秒：  " + std::string(Output::kDirectLine, 'h') + "尾";
    std::vector<std::string> mine;
    int nextOther = 0;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t nl = all.find('\n', start);
        ASSERT_NE(nl, std::string::npos);
        std::string line = all.substr(start, nl - start);
        start = nl + 1;
        if (line[0] == 'o') {
            ASSERT_EQ(line, "o" + std::to_string(nextOther++));
        } else {
            mine.push_back(line == hugeUtf8 ? "HUGE" : line.substr(0, 20));
        }
    }
    EXPECT_EQ(nextOther, 3000);
    EXPECT_EQ(mine, (std::vector<std::string>{"m0", "t0", "m1", "HUGE", "t1", "m2", "t2", "m3", "HUGE", "t3", "m4",
                                              "t4", "m5", "HUGE", "t5"}));
}

TEST_F(PipeOutput, ClosedPipeEndsTheOutputQuietlyOnce) {
    std::atomic<int> broke{0};
    auto out = std::make_unique<Output>(m_fds[1], [&] { ++broke; });
    ::close(m_fds[0]);
    m_fds[0] = -1;
    for (int i = 0; i < 1000; ++i) out->logLine(std::string(4096, 'x') + "\r\n");
    out->logLine(std::string(Output::kDirectLine, 'y') + "\r\n");  // the producer's own path
    EXPECT_TRUE(test::waitFor([&] { return out->broken(); }));
    out->flush();  // returns: nothing more will be written
    out->logLine("dropped\r\n");
    out.reset();
    EXPECT_EQ(broke.load(), 1);
}

struct OptionCase {
    const char* name;
    std::vector<const char*> argv;
    std::string expected;  // "error: ..." or the sources and settings
};

std::string describe(const Options& o) {
    std::string s = o.help ? "help;" : "";
    for (const auto& src : o.sources)
        s += src.kind == Source::Kind::Inline ? "c[" + src.value + "];"
             : src.kind == Source::Kind::File ? "f[" + src.value + "];"
                                              : "stdin;";
    for (const auto& [n, v] : o.settings) s += n + "=" + v + ";";
    return s;
}

class CommandLine : public testing::TestWithParam<OptionCase> {};

TEST_P(CommandLine, Parses) {
    std::vector<const char*> argv = {"tidewell-cli"};
    argv.insert(argv.end(), GetParam().argv.begin(), GetParam().argv.end());
    Options o;
    std::string error;
    bool ok = parseOptions(static_cast<int>(argv.size()), argv.data(), o, error);
    EXPECT_EQ(ok ? describe(o) : "error: " + error, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        OptionCase{"nothing", {}, ""}, OptionCase{"help", {"--help"}, "help;"},
        OptionCase{"sourcesInOrder", {"-c", "connect", "a.tw", "-c", "stop", "-"}, "c[connect];f[a.tw];c[stop];stdin;"},
        OptionCase{"attachedC", {"-cquit"}, "c[quit];"},
        OptionCase{"set", {"--set", "DOUYU_DANMAKU_ENDPOINT=ws://127.0.0.1:1/"}, "DOUYU_DANMAKU_ENDPOINT=ws://127.0.0.1:1/;"},
        OptionCase{"setEquals", {"--set=BILIBILI_ROOM_CONFIG_URL=http://x/?a=b"}, "BILIBILI_ROOM_CONFIG_URL=http://x/?a=b;"},
        OptionCase{"setEmptyValue", {"--set", "PINDUODUO_LIVE_ENDPOINT="}, "PINDUODUO_LIVE_ENDPOINT=;"},
        OptionCase{"setUnknown", {"--set", "BILIBILI_TOKEN=1"},
                   "error: unknown setting BILIBILI_TOKEN (known: BILIBILI_DANMAKU_ENDPOINT, BILIBILI_ROOM_CONFIG_URL, "
                   "DOUYU_DANMAKU_ENDPOINT, PINDUODUO_LIVE_ENDPOINT)"},
        OptionCase{"setNoEquals", {"--set", "DOUYU_DANMAKU_ENDPOINT"},
                   "error: --set wants NAME=VALUE, got 'DOUYU_DANMAKU_ENDPOINT'"},
        OptionCase{"setMissing", {"--set"}, "error: --set needs an argument"},
        OptionCase{"cMissing", {"-c"}, "error: -c needs an argument"},
        OptionCase{"unknownOption", {"--verbose"}, "error: unknown option --verbose"},
        OptionCase{"dashDashEndsOptions", {"--", "--help", "-c"}, "f[--help];f[-c];"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, SettingsReplaceTheLiveEndpoints) {
    live::Settings live;
    const Text before = live.bilibiliRoomConfigUrl;
    EXPECT_TRUE(applySetting(live, "BILIBILI_DANMAKU_ENDPOINT", "ws://127.0.0.1:7/sub"));
    EXPECT_TRUE(applySetting(live, "PINDUODUO_LIVE_ENDPOINT", "ws://127.0.0.1:8/直播"));
    EXPECT_FALSE(applySetting(live, "bilibili_danmaku_endpoint", "x"));
    EXPECT_EQ(live.bilibiliDanmakuEndpoint, "ws://127.0.0.1:7/sub");
    EXPECT_EQ(live.pinduoduoLiveEndpoint, gbk("ws://127.0.0.1:8/直播"));
    EXPECT_EQ(live.bilibiliRoomConfigUrl, before);
}

}  // namespace
}  // namespace tw::cli
