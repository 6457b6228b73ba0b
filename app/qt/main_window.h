// MainWindow: the Qt view of the control model. It builds one widget per row
// of ControlModel::layout(), shows what the model holds and forwards the
// user's typing (ControlModel::setText) and clicks (ControlModel::click).
// No program logic lives here.
//
// Thread safety: a widget, used on the GUI thread. The model may change on
// any thread: the observer callbacks only record what changed under a small
// mutex and post one queued call per batch; that call, on the GUI thread,
// reads the model and updates the widgets, and appends the collected log
// lines in one go (in their order).
#pragma once

#include <QWidget>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/controls.h"
#include "app/text.h"

class QTabWidget;

namespace tw::qt {

class LogView;

class MainWindow : public QWidget, private ControlModelObserver {
    Q_OBJECT
public:
    static constexpr int kOuterWidth = 1433;
    static constexpr int kOuterHeight = 660;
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

    /// Clicks a button through its widget (as a user would).
    bool clickControl(std::string_view name);
    /// Types a text into an edit box or the combo box's edit field through
    /// its widget; the model sees it as typed.
    bool typeInto(std::string_view name, const Text& text);

    /// Applies the changes and log lines collected so far now, instead of
    /// at the next event-loop turn.
    void flushPending();

    /// Longest time one batch took to apply (log appends and widget
    /// updates), in microseconds, and the batches applied so far.
    qint64 longestBatchMicros() const { return m_longestBatchMicros; }
    qint64 batchCount() const { return m_batches; }

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // ControlModelObserver: any thread, model lock held.
    void textChanged(const std::string& name, const Text& text) override;
    void logAppended(const Text& line) override;
    void itemsChanged(const std::string& name) override;
    void windowCaptionChanged(const Text& caption) override;

    void fitOuterSize();
    void buildControls();
    void connectSignals();
    void setTabOrder();
    void postLocked();  // m_pendingMutex held
    void applyPending();
    void refreshText(const std::string& name);
    void refreshItems(const std::string& name);
    void forwardText(const std::string& name, const QString& text);

    ControlModel& m_controls;
    QTabWidget* m_tabs = nullptr;
    LogView* m_log = nullptr;
    QWidget* m_pages[2] = {nullptr, nullptr};
    std::unordered_map<std::string, QWidget*> m_widgets;
    std::vector<std::string> m_order;  // layout order
    bool m_applying = false;           // widget updates from the model: do not forward
    bool m_outerSizeFixed = false;

    std::mutex m_pendingMutex;
    bool m_posted = false;
    std::vector<Text> m_pendingLog;
    std::set<std::string> m_dirtyTexts;
    std::set<std::string> m_dirtyItems;
    bool m_captionDirty = false;

    struct PrefixCache {
        std::string gbk;
        QString text;
    } m_prefixCache;  // the last converted line head (the time prefix, mostly)
    qint64 m_longestBatchMicros = 0;
    qint64 m_batches = 0;
};

}  // namespace tw::qt
