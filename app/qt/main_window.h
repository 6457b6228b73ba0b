// MainWindow: the Qt view of the control model. It builds one widget per row
// of ControlModel::layout(), shows what the model holds and forwards the
// user's typing (ControlModel::setText) and clicks (ControlModel::click).
// Two keys click a button: Enter in the address box 按钮_连接, Ctrl+Enter
// in the send box 按钮_发送消息. Tab leaves the send box (Ctrl+Tab types a
// tab character); the address box completes nothing inline.
// No program logic lives here.
//
// Thread safety: a widget, used on the GUI thread. The model may change on
// any thread: the observer callbacks only record what changed under a small
// mutex and post one queued call per batch; that call, on the GUI thread,
// reads the model and updates the widgets, and moves the collected log lines
// to a backlog of the GUI thread. Each event-loop turn shows about 10 ms
// worth of that backlog, in order, and leaves the rest to the next turn; a
// huge line goes to the log pane in pieces of about 256 KiB, so that no turn
// converts or wraps all of it, and text in scripts the pane has not shown
// before goes as far as its glyphs were loaded in the turn's time. Lines
// beyond the pane's bound leave the backlog unconverted (the pane counts
// them), and the model's log is held to the same bound. Clearing the pane
// (Ctrl+L) clears the model's log and the backlog with it.
// flushPending() shows everything at once.
#pragma once

#include <QString>
#include <QWidget>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/qt/window_layout.h"
#include "core/controls.h"
#include "core/text.h"

class QLabel;
class QScreen;
class QTabWidget;
class QTimer;

namespace tw::qt {

class ConnectionStatus;
class LogView;

class MainWindow : public QWidget, private ControlModelObserver {
    Q_OBJECT
public:
    static constexpr int kOuterWidth = kTableWindowSize.width();
    static constexpr int kOuterHeight = kTableWindowSize.height();
    static constexpr int kLeft = 50;
    static constexpr int kTop = 50;

    explicit MainWindow(ControlModel& controls, QWidget* parent = nullptr);
    ~MainWindow() override;

    /// The widget of a control, or null for an unknown name.
    QWidget* control(std::string_view name) const;
    /// The page widget of 高级选择夹2 for a page control's ControlPage.
    QWidget* page(ControlPage page) const;
    QTabWidget* tabs() const { return m_tabs; }
    LogView* logView() const { return m_log; }
    /// The status line under the log pane (its text elided to its width).
    QLabel* statusLine() const { return m_statusLine; }
    /// The status line's whole text.
    const QString& statusText() const { return m_statusText; }

    /// Shows `status`'s line in the status line from now on (null: none);
    /// `status` must outlive the window or be replaced first.
    void showStatusOf(ConnectionStatus* status);

    /// Clicks a button through its widget (as a user would).
    bool clickControl(std::string_view name);
    /// Types a text into an edit box or the combo box's edit field through
    /// its widget; the model sees it as typed.
    bool typeInto(std::string_view name, const Text& text);

    /// Applies the changes and shows all log lines collected so far now,
    /// instead of over the next event-loop turns.
    void flushPending();

    /// Longest time one turn took to apply (widget updates and its share of
    /// the log lines), in microseconds, and the turns so far.
    qint64 longestBatchMicros() const { return m_longestBatchMicros; }
    qint64 batchCount() const { return m_batches; }

    /// Gives the client area this size (at least minimumSize()), in place of
    /// the table's outer size.
    void setClientSize(QSize size);

    /// Places every control for the current client size (see window_layout.h)
    /// and sets the smallest size the window may be given.
    void placeControls();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;  // Enter and Ctrl+Enter

private:
    // ControlModelObserver: any thread, model lock held.
    void textChanged(const std::string& name, const Text& text) override;
    void logAppended(const Text& line) override;
    void itemsChanged(const std::string& name) override;
    void windowCaptionChanged(const Text& caption) override;

    void fitOuterSize();
    void fitScreen();
    void watchScreen(QScreen* screen);
    QSize availableClientSize() const;
    void buildControls();
    void connectSignals();
    void setTabOrder();
    void postLocked();  // m_pendingMutex held
    void applyPending();                 // one turn: changes, then a share of the backlog
    void takePending();                  // changes to the widgets; lines to the backlog
    void showBacklog(qint64 budgetNs);   // < 0: all of it
    void dropBacklogBeyondLimit(qint64 budgetNs);  // < 0: all
    void scheduleTurn();
    void refreshText(const std::string& name);
    void refreshItems(const std::string& name);
    void forwardText(const std::string& name, const QString& text);
    void refreshStatus();
    void elideStatus();

    ControlModel& m_controls;
    QTabWidget* m_tabs = nullptr;
    QWidget* m_addressBox = nullptr;   // 组合框_ws地址
    QWidget* m_addressEdit = nullptr;  // its edit field
    LogView* m_log = nullptr;
    QLabel* m_statusLine = nullptr;
    QString m_statusText;
    ConnectionStatus* m_status = nullptr;
    QWidget* m_pages[2] = {nullptr, nullptr};
    std::unordered_map<std::string, QWidget*> m_widgets;
    std::vector<std::string> m_order;  // layout order
    bool m_applying = false;           // widget updates from the model: do not forward
    bool m_outerSizeFixed = false;
    bool m_screenWatched = false;
    int m_frameLooks = 0;
    QMetaObject::Connection m_screenConnection;

    std::mutex m_pendingMutex;
    bool m_posted = false;
    std::vector<Text> m_pendingLog;
    std::set<std::string> m_dirtyTexts;
    std::set<std::string> m_dirtyItems;
    bool m_captionDirty = false;
    bool m_logReset = false;  // the model's log was set: the pane starts over
    Text m_logResetText;

    // GUI thread: lines taken from the observer, not shown yet (the first
    // one shown up to m_backlogDone bytes), the converted text before them
    // that the pane left out when a turn's time ran out, and the timer of
    // the next turn.
    bool hasBacklog() const { return !m_heldBack.isEmpty() || !m_backlog.empty(); }
    std::deque<Text> m_backlog;
    std::size_t m_backlogDone = 0;
    std::size_t m_backlogBytes = 0;      // of the lines in m_backlog
    QString m_heldBack;
    QTimer* m_turnTimer = nullptr;

    qint64 m_longestBatchMicros = 0;
    qint64 m_batches = 0;
};

}  // namespace tw::qt
