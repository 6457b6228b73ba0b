// The log pane: one time-stamped line per reported event.
//
// Thread safety: appendLog may be called from any thread; lines keep the
// order of the calls (the control model appends under its lock).
#pragma once

#include <ctime>

#include "core/controls.h"
#include "core/text.h"

namespace tw {

/// Appends formatDateTime(now) + "：  " + text + "\r\n" to 编辑框_日志.
void appendLog(ControlModel& controls, const Text& text);

/// The same line built in place, for callers that log in a loop: starts
/// `line` over (its storage is kept) with the time prefix and "：  ". Append
/// the text, then finishLogLine(), then hand the line to
/// ControlModel::appendLogLine() or appendLogLines(). Returns the length of
/// what it wrote (lines of one event may share it).
std::size_t beginLogLine(Text& line);
/// Time prefixes to the millisecond, local time as "2027-01-04 15:04:05.123",
/// for the lines begun from now on (off: formatDateTime's form). A front end
/// sets it before the first line.
void setLogMilliseconds(bool on);
/// Ends a line begun with beginLogLine(): CR LF.
inline void finishLogLine(Text& line) { line.append("\r\n", 2); }

/// A log line (time prefix, "：  ", text, CR LF) as standard output shows
/// it: UTF-8, the text's controls escaped and its line breaks marked
/// (appendGbkAsTerminalUtf8, LineBreaks::Marked), ended by one LF, also
/// when a NUL cut it short or it had no CR LF.
void appendTerminalLogLine(std::string& out, std::string_view line);

/// "%d年%d月%d日" then "%d时%d分%d秒" / "%d时%d分" / "%d时" / nothing, by
/// whether the seconds, the minutes or the hour are non-zero. GBK.
Text formatDateTime(const std::tm& local);

}  // namespace tw
