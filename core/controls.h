// The window's control model: the 24 controls by name, their texts, the
// combo box's items, the window caption, and the handlers bound to clicks
// and content changes.
//
// The routines of the program reach the window only through this model.
// The Qt window and the terminal front end are two views of it: they show
// what it holds, forward the user's typing with setText() and the user's
// clicks with click().
//
// Thread safety: every member function may be called from any thread. Texts
// are copied in and out under one mutex; no call waits for a view. Log
// lines are appended and announced to the observers in call order.
// Handlers bound with onClick()/onChanged() run on the thread that caused
// them (click() or setText()), outside the model's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_tail.h"
#include "core/brief_mutex.h"
#include "core/text.h"

namespace tw {

enum class ControlKind { Label, ComboBox, Button, EditSingle, EditMulti, TabControl };

/// Where a control sits: on the window, or on a page of the tab control.
enum class ControlPage { Window, Function /* 功能 */, Helper /* 辅助 */ };

/// The font a control asks for.
enum class ControlFont {
    Kai16,      // 楷体, 16 px cell height, bold
    Song14,     // 新宋体, 14 px, bold
    Default,    // the system's default font
    TabSong19,  // 新宋体, 19 px, bold (tab captions)
};

/// One row of the window's layout table.
struct ControlSpec {
    const char* name;       // UTF-8, e.g. "按钮_连接"
    ControlKind kind;
    const char* startText;  // UTF-8; converted to GBK when the model is built
    int left, top, width, height;
    ControlPage page;
    bool hidden;
    ControlFont font;
    bool coloured;          // text drawn in RGB(64, 191, 185)
};

/// One line of the log pane as it is appended. Most lines are a text
/// already. A line that shows a received message keeps its payload in the
/// bytes it came in, and its text (head, the payload decoded from UTF-8,
/// CR LF) is made only where a text is needed: the pane's own text, an
/// observer that takes lines as texts. A front end that shows UTF-8 can
/// write the payload as it came.
struct LogLine {
    enum class Payload : std::uint8_t {
        None,              // head is the whole line (time prefix, "：  ", text, CR LF)
        Utf8,              // decoded up to its first NUL (core/text.h: appendUtf8AsGbk)
        Utf8WithoutZeros,  // its zero bytes left out first, then decoded whole
    };
    std::string_view head;     // GBK; with a payload, the line up to it
    std::string_view payload;  // the payload's bytes (Payload::None: empty)
    Payload form = Payload::None;

    /// Appends the line's text as the pane holds it.
    void appendText(Text& out) const;
    Text text() const {
        Text out;
        appendText(out);
        return out;
    }
};

/// Receives the model's changes. Called on the thread that made the change,
/// with the model's lock held: implementations must be quick and must not
/// call back into the model.
class ControlModelObserver {
public:
    virtual ~ControlModelObserver() = default;
    virtual void textChanged(const std::string& name, const Text& text) { (void)name, (void)text; }
    virtual void logAppended(const Text& line) { (void)line; }
    /// Several lines appended in one go (ControlModel::appendLogLines), in
    /// order. The default hands each to logAppended().
    virtual void logAppendedLines(const Text* const* lines, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) logAppended(*lines[i]);
    }
    /// Lines appended by ControlModel::appendLog, in order. The default
    /// makes each one's text and hands them to logAppendedLines().
    virtual void logLinesAppended(const LogLine* lines, std::size_t count);
    virtual void itemsChanged(const std::string& name) { (void)name; }
    virtual void windowCaptionChanged(const Text& caption) { (void)caption; }
};

class ControlModel {
public:
    /// The names of the controls that the routines and the views use. The
    /// layout table names its rows with them, so that a name the routines
    /// use always exists.
    static constexpr const char* kAddressBox = "组合框_ws地址";
    static constexpr const char* kConnectButton = "按钮_连接";
    static constexpr const char* kStopButton = "按钮_停止";
    static constexpr const char* kSendBox = "编辑框_发送内容";
    static constexpr const char* kSendTextButton = "按钮_发送消息";
    static constexpr const char* kSendBinaryButton = "按钮_发送binary字节消息";
    static constexpr const char* kTabs = "高级选择夹2";
    static constexpr const char* kRoomIdBox = "编辑框_房间ID";
    static constexpr const char* kBilibiliButton = "按钮_哔哩哔哩弹屏一键监控";
    static constexpr const char* kPinduoduoButton = "按钮_拼多多直播人气";
    static constexpr const char* kDouyuRoomIdBox = "编辑框_斗鱼房间ID";
    static constexpr const char* kDouyuButton = "按钮_哔哩哔哩弹屏一键监控1";
    static constexpr const char* kHexToTextButton = "按钮_16进制转文本";
    static constexpr const char* kHexToByteListButton = "按钮_16进制转字节集";
    static constexpr const char* kLengthLabel = "标签13";
    static constexpr const char* kLogPane = "编辑框_日志";

    ControlModel();
    ControlModel(const ControlModel&) = delete;
    ControlModel& operator=(const ControlModel&) = delete;

    /// The layout table, in the window's tab order (buttons, edit boxes and
    /// the combo box accept focus in this order).
    static const std::vector<ControlSpec>& layout();
    static const ControlSpec* find(std::string_view name);

    bool has(std::string_view name) const;

    /// The text of an edit box, a label, a button or the combo box's edit
    /// field; empty for an unknown name.
    Text text(std::string_view name) const;

    /// Sets a control's text as if typed; the content-changed handler of the
    /// control runs afterwards on this thread. False for an unknown name.
    bool setText(std::string_view name, const Text& text);

    /// Sets a label's caption. Runs no handler.
    bool setCaption(std::string_view name, const Text& caption);

    /// Appends a complete line (already time-stamped, ending in CR LF) at the
    /// end of the log pane. See appendLog() in core/log.h for the formatted form.
    void appendLogLine(const Text& line);
    /// Appends count complete lines in order in one go (one lock): the same
    /// as appendLogLine() on each, without another thread's line between.
    void appendLogLines(const Text* const* lines, std::size_t count);
    /// Appends count lines in order in one go (one lock). A payload's text
    /// is made only when the pane keeps text (setLogTextLimit) or an
    /// observer asks for it.
    void appendLog(const LogLine* lines, std::size_t count);
    /// The whole log pane as one text.
    Text logText() const;
    /// Number of appendLogLine() calls so far.
    std::size_t logLineCount() const;
    /// Keeps only the newest whole lines of the log text, about `bytes` of
    /// them (text(kLogPane) and logText() then show that tail; observers
    /// still see every line). The default keeps everything, as the window's
    /// pane does; a front end that shows the lines elsewhere (tidewell-cli
    /// prints each one) need not hold a flood's worth of them; 0 keeps no
    /// lines at all, for a front end that keeps its own tail.
    void setLogTextLimit(std::size_t bytes);

    int addItem(std::string_view comboName, const Text& item);
    int itemCount(std::string_view comboName) const;
    std::vector<Text> items(std::string_view comboName) const;
    /// Selects an item: the combo box's edit field then shows it.
    bool selectItem(std::string_view comboName, int index);
    int selectedIndex(std::string_view comboName) const;

    void setWindowCaption(const Text& caption);
    Text windowCaption() const;

    /// The page shown by the tab control 高级选择夹2 (0 功能, 1 辅助).
    int currentPage() const;
    void setCurrentPage(int page);

    /// Binds the click handler of a button (replacing an earlier one).
    void onClick(std::string_view buttonName, std::function<void()> handler);
    /// Binds the content-changed handler of an edit box.
    void onChanged(std::string_view editName, std::function<void()> handler);
    /// Runs the click handler on this thread. False when the name is not a
    /// button or no handler is bound.
    bool click(std::string_view buttonName);
    bool hasClickHandler(std::string_view buttonName) const;

    void addObserver(ControlModelObserver* observer);
    void removeObserver(ControlModelObserver* observer);
    /// Returns once every observer call that had begun has ended (observers
    /// run under the model's lock). Must not be called from an observer.
    void waitForObservers() const;

private:
    struct Control {
        std::string name;
        ControlKind kind;
        Text text;
        std::vector<Text> items;
        int selected = -1;
        std::function<void()> onClick;
        std::function<void()> onChanged;
    };

    // Appends to the pane's text and counts; the observers are not told.
    void storeLogLineLocked(const Text& line);
    Control* lookup(std::string_view name);
    const Control* lookup(std::string_view name) const;

    // Taken per log line; the spin lock pays 1.12x on 2,000,000 text messages
    // against std::mutex (core/brief_mutex.h).
    mutable BriefMutex m_mutex;
    std::vector<Control> m_controls;
    LogTail m_log;
    std::size_t m_logLines = 0;
    Text m_caption;
    int m_page = 1;
    std::vector<ControlModelObserver*> m_observers;
};

}  // namespace tw
