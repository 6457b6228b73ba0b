#include "app/qt/main_window.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/qt/connection_status.h"
#include "app/qt/log_view.h"
#include "app/qt/window_layout.h"

namespace tw::qt {

namespace {

const QColor kTextColour(64, 191, 185);

QFont fontFor(ControlFont kind, const QFont& base) {
    // 楷体 / 新宋体 where installed (or their Windows family names), else the
    // Chinese fonts a Debian desktop has.
    static const QStringList kai = {QStringLiteral("楷体"), QStringLiteral("KaiTi"),
                                    QStringLiteral("AR PL UKai CN"), QStringLiteral("AR PL UKai TW"),
                                    QStringLiteral("WenQuanYi Zen Hei")};
    static const QStringList song = {QStringLiteral("新宋体"), QStringLiteral("NSimSun"),
                                     QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN"),
                                     QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("AR PL UKai CN")};
    QFont font = base;
    switch (kind) {
        case ControlFont::Default: return base;
        case ControlFont::Kai16: font.setFamilies(kai); font.setPixelSize(16); break;
        case ControlFont::Song14: font.setFamilies(song); font.setPixelSize(14); break;
        case ControlFont::TabSong19: font.setFamilies(song); font.setPixelSize(19); break;
    }
    font.setWeight(QFont::Bold);
    return font;
}

QString toQt(const Text& gbkText, bool multiLine) {
    QString s = QString::fromStdU16String(gbkToUtf16(gbkText));
    if (multiLine) s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

Text fromQt(QString s, bool multiLine) {
    if (multiLine) {
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        s.replace(u'\n', QStringLiteral("\r\n"));
    }
    return utf16ToGbk(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())));
}

// The next piece of a log line for the view: the characters from `from`
// (where one starts) on, about maxBytes of them (all when 0), never cutting
// a character or a CR LF pair. Returns where the piece stopped; the line is
// done when that is its size. Conversion stops at a NUL as the text
// functions do; the line break is kept.
std::size_t convertPiece(QString& out, const Text& line, std::size_t from, std::size_t maxBytes) {
    const std::string_view rest = std::string_view(line).substr(from);
    std::u16string piece;
    std::size_t used = appendGbkAsUtf16(piece, rest, maxBytes == 0 ? std::string_view::npos : maxBytes);
    if (!piece.empty() && piece.back() == u'\r' && used < rest.size() && rest[used] == '\n') {
        piece.push_back(u'\n');
        ++used;
    }
    out += QStringView(piece);
    if (used < rest.size() && rest[used] == '\0') {
        if (line.back() == '\n') out += u'\n';
        return line.size();
    }
    return from + used;
}

// The pane lines a log line makes: one per LF in it.
qint64 countLineBreaks(std::string_view text) {
    qint64 n = 0;
    for (const char* p = text.data(), *end = p + text.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
        ++n;
    return n;
}

}  // namespace

MainWindow::MainWindow(ControlModel& controls, QWidget* parent) : QWidget(parent), m_controls(controls) {
    resize(kOuterWidth, kOuterHeight);
    move(kLeft, kTop);
    buildControls();
    connectSignals();
    setTabOrder();
    m_controls.addObserver(this);
    // Show what the model holds now; later changes arrive through the observer.
    m_applying = true;
    for (const auto& name : m_order) {
        refreshText(name);
        if (ControlModel::find(name)->kind == ControlKind::ComboBox) refreshItems(name);
    }
    m_tabs->setCurrentIndex(m_controls.currentPage());
    setWindowTitle(toQt(m_controls.windowCaption(), false));
    m_applying = false;
    placeControls();
    // The window's log holds what its pane holds, not a whole day's floods.
    m_controls.setLogTextLimit(static_cast<std::size_t>(LogView::kDefaultLimit));
    const Text log = m_controls.logText();
    if (!log.empty()) {
        QString s;
        convertPiece(s, log, 0, 0);
        m_log->appendText(std::move(s));
    }
}

MainWindow::~MainWindow() {
    showStatusOf(nullptr);
    m_controls.removeObserver(this);
}

void MainWindow::showStatusOf(ConnectionStatus* status) {
    if (m_status) m_status->setListener({});
    m_status = status;
    if (m_status) {
        // Called under the status's lock on any thread: post only.
        m_status->setListener(
            [this] { QMetaObject::invokeMethod(this, &MainWindow::refreshStatus, Qt::QueuedConnection); });
    }
    refreshStatus();
}

void MainWindow::refreshStatus() {
    m_statusText = m_status ? QString::fromStdString(m_status->line()) : QString();
    m_statusLine->setToolTip(m_statusText);  // the whole line, where it is cut
    elideStatus();
}

void MainWindow::elideStatus() {
    const int room = m_statusLine->contentsRect().width() - 2 * m_statusLine->margin() - 4;
    m_statusLine->setText(m_statusLine->fontMetrics().elidedText(m_statusText, Qt::ElideRight, room));
}

void MainWindow::buildControls() {
    const QFont base = font();
    for (const ControlSpec& layoutRow : ControlModel::layout()) {
        QWidget* parent = this;
        if (layoutRow.page == ControlPage::Function) parent = m_pages[0];
        if (layoutRow.page == ControlPage::Helper) parent = m_pages[1];
        QWidget* w = nullptr;
        switch (layoutRow.kind) {
            case ControlKind::Label: {
                auto* label = new QLabel(parent);
                label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                label->setFocusPolicy(Qt::NoFocus);
                w = label;
                break;
            }
            case ControlKind::ComboBox: {
                auto* combo = new QComboBox(parent);
                combo->setEditable(true);
                combo->setInsertPolicy(QComboBox::NoInsert);
                w = combo;
                break;
            }
            case ControlKind::Button: w = new QPushButton(parent); break;
            case ControlKind::EditSingle: w = new QLineEdit(parent); break;
            case ControlKind::EditMulti:
                if (layoutRow.name == std::string_view(ControlModel::kLogPane)) {
                    m_log = new LogView(parent);
                    w = m_log;
                } else {
                    auto* edit = new QPlainTextEdit(parent);
                    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                    w = edit;
                }
                break;
            case ControlKind::TabControl: {
                m_tabs = new QTabWidget(parent);
                m_pages[0] = new QWidget;
                m_pages[1] = new QWidget;
                m_tabs->addTab(m_pages[0], QStringLiteral("功能"));
                m_tabs->addTab(m_pages[1], QStringLiteral("辅助"));
                w = m_tabs;
                break;
            }
        }
        w->setObjectName(QString::fromUtf8(layoutRow.name));
        w->setGeometry(layoutRow.left, layoutRow.top, layoutRow.width, layoutRow.height);
        w->setFont(fontFor(layoutRow.font, base));
        if (layoutRow.kind == ControlKind::TabControl) {
            // The captions take the tab font; the pages keep the default.
            m_tabs->tabBar()->setFont(fontFor(layoutRow.font, base));
            m_pages[0]->setFont(base);
            m_pages[1]->setFont(base);
        }
        if (layoutRow.coloured) {
            QPalette pal = w->palette();
            pal.setColor(QPalette::Text, kTextColour);
            w->setPalette(pal);
        }
        if (layoutRow.hidden) w->hide();
        m_widgets.emplace(layoutRow.name, w);
        m_order.emplace_back(layoutRow.name);
    }
    // Not a control of the table: the window's own line under the log pane.
    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    m_statusLine->setFocusPolicy(Qt::NoFocus);
    m_statusLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_statusLine->setFrameShape(QFrame::StyledPanel);
    m_statusLine->setFrameShadow(QFrame::Sunken);
    m_statusLine->setTextFormat(Qt::PlainText);
}

// Every connection of the window, in one place.
void MainWindow::connectSignals() {
    for (const auto& name : m_order) {
        QWidget* w = m_widgets.at(name);
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            connect(button, &QPushButton::clicked, this, [this, name] { m_controls.click(name); });
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            connect(edit, &QLineEdit::textChanged, this, [this, name](const QString& t) { forwardText(name, t); });
        } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
            connect(edit, &QPlainTextEdit::textChanged, this,
                    [this, name, edit] { forwardText(name, edit->toPlainText()); });
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            connect(combo, &QComboBox::editTextChanged, this,
                    [this, name](const QString& t) { forwardText(name, t); });
            connect(combo, &QComboBox::activated, this, [this, name](int index) {
                if (!m_applying) m_controls.selectItem(name, index);
            });
        }
    }
    // Clearing the pane (Ctrl+L) clears the model's log, and the lines on
    // their way to the pane with it (textChanged below).
    connect(m_log, &LogView::clearedByUser, this, [this] { m_controls.setText(ControlModel::kLogPane, Text()); });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (!m_applying) m_controls.setCurrentPage(index);
    });
    // Enter in the address box connects, as the button does; Ctrl+Enter in
    // the send box sends it as text, where a plain Enter stays a line break.
    // Keys typed reach the combo box, which hands them to its edit field by a
    // direct call that no filter of the field sees; keys sent to the field
    // itself pass the field's filter only. Either way one filter takes the
    // key, and returnPressed (which would connect a second time when the
    // combo box hands an ignored key back) is not used.
    auto* combo = qobject_cast<QComboBox*>(control(ControlModel::kAddressBox));
    // What is typed is what connects: no inline completion from the list
    // (the drop-down still offers every item).
    combo->setCompleter(nullptr);
    m_addressBox = combo;
    m_addressEdit = combo->lineEdit();
    combo->installEventFilter(this);
    m_addressEdit->installEventFilter(this);
    // Tab and Shift+Tab leave the send box as they leave every other
    // control; Ctrl+Tab types a tab character.
    auto* sendBox = qobject_cast<QPlainTextEdit*>(control(ControlModel::kSendBox));
    sendBox->setTabChangesFocus(true);
    sendBox->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    QWidget* sendBox = control(ControlModel::kSendBox);
    if (watched == sendBox && key->key() == Qt::Key_Tab && modifiers == Qt::ControlModifier) {
        static_cast<QPlainTextEdit*>(sendBox)->insertPlainText(QStringLiteral("\t"));
        return true;
    }
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return QWidget::eventFilter(watched, event);
    const char* button = nullptr;
    if ((watched == m_addressBox || watched == m_addressEdit) && modifiers == Qt::NoModifier)
        button = ControlModel::kConnectButton;
    if (watched == sendBox && modifiers == Qt::ControlModifier) button = ControlModel::kSendTextButton;
    if (!button) return QWidget::eventFilter(watched, event);
    if (!key->isAutoRepeat()) clickControl(button);  // a key held down clicks once
    return true;
}

void MainWindow::setTabOrder() {
    QWidget* previous = nullptr;
    for (const auto& name : m_order) {
        QWidget* w = m_widgets.at(name);
        if (w->focusPolicy() == Qt::NoFocus) continue;
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

// The outer size counts the frame, which the platform reports once the
// window is mapped (a window manager may add it a little later, with a move);
// offscreen it is a few pixels or none.
void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_screenWatched && windowHandle()) {
        m_screenWatched = true;
        connect(windowHandle(), &QWindow::screenChanged, this, &MainWindow::watchScreen);
        watchScreen(windowHandle()->screen());
    }
    QTimer::singleShot(0, this, [this] {
        fitOuterSize();
        fitScreen();
    });
}

// The smallest size follows the screen's free area (another screen, a
// panel added, the scale changed).
void MainWindow::watchScreen(QScreen* screen) {
    disconnect(m_screenConnection);
    if (screen) m_screenConnection = connect(screen, &QScreen::availableGeometryChanged, this, &MainWindow::fitScreen);
    fitScreen();
}

QSize MainWindow::availableClientSize() const {
    const QScreen* s = screen();
    if (!s) return {};
    QSize room = s->availableGeometry().size();
    if (windowHandle()) {
        const QMargins m = windowHandle()->frameMargins();
        room -= QSize(m.left() + m.right(), m.top() + m.bottom());
    }
    return room;
}

// A screen smaller than the start size (or than the window) gets a window
// that fits it. Offscreen and minimal runs keep their size: their screen is
// no one's, and a picture is taken at the size asked for.
void MainWindow::fitScreen() {
    placeControls();
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal") || !isVisible() ||
        isMaximized() || isFullScreen())
        return;
    // A window manager frames the window a moment after it is mapped, and
    // where the window was already placed to fit, nothing moves: look again
    // a few times until the frame is known (with no window manager it never is).
    if (windowHandle() && windowHandle()->frameMargins().isNull() && m_frameLooks < 10) {
        ++m_frameLooks;
        QTimer::singleShot(100, this, &MainWindow::fitScreen);
    }
    const QSize room = availableClientSize();
    if (!room.isValid() || (width() <= room.width() && height() <= room.height() &&
                            screen()->availableGeometry().contains(frameGeometry())))
        return;
    resize(size().boundedTo(room));
    const QRect area = screen()->availableGeometry();
    const QRect frame = frameGeometry();
    move(std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())),
         std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height())));
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (!m_outerSizeFixed && isVisible()) fitOuterSize();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeControls();
}

void MainWindow::placeControls() {
    std::vector<LayoutItem> items;
    items.reserve(m_order.size());
    for (const auto& name : m_order) {
        const ControlSpec* row = ControlModel::find(name);
        QWidget* w = m_widgets.at(name);
        LayoutItem item;
        item.table = QRect(row->left, row->top, row->width, row->height);
        item.page = row->page;
        item.hidden = row->hidden;
        if (w == m_log) {
            item.growth = Growth::Rest;
        } else if (w == m_tabs) {
            item.growth = Growth::WidthHeight;
            item.needed = QSize(0, m_tabs->tabBar()->sizeHint().height());
        } else if (name == ControlModel::kAddressBox || name == ControlModel::kSendBox) {
            item.growth = Growth::Width;
        }
        // What a caption needs with the font the control really got.
        if (qobject_cast<QPushButton*>(w) || qobject_cast<QLabel*>(w)) item.needed = w->sizeHint();
        items.push_back(item);
    }
    const std::vector<QRect> rects = tw::qt::layOutControls(items, size());
    for (std::size_t i = 0; i < m_order.size(); ++i) {
        QWidget* w = m_widgets.at(m_order[i]);
        if (w == m_log) {
            const LogArea area = splitLogArea(rects[i]);
            w->setGeometry(area.pane);
            m_statusLine->setGeometry(area.status);
        } else {
            w->setGeometry(rects[i]);
        }
    }
    elideStatus();  // for the new width
    setMinimumSize(minimumClientSize(items, availableClientSize()));
}

void MainWindow::setClientSize(QSize size) {
    m_outerSizeFixed = true;  // the frame no longer matters
    resize(size.expandedTo(minimumSize()));
}

void MainWindow::fitOuterSize() {
    if (m_outerSizeFixed || !windowHandle()) return;
    const QMargins m = windowHandle()->frameMargins();
    if (m.isNull()) return;
    m_outerSizeFixed = true;
    resize(kOuterWidth - m.left() - m.right(), kOuterHeight - m.top() - m.bottom());
    move(kLeft, kTop);
    fitScreen();  // the smallest size counts the frame now
}

QWidget* MainWindow::control(std::string_view name) const {
    auto it = m_widgets.find(std::string(name));
    return it == m_widgets.end() ? nullptr : it->second;
}

QWidget* MainWindow::page(ControlPage p) const {
    if (p == ControlPage::Function) return m_pages[0];
    if (p == ControlPage::Helper) return m_pages[1];
    return nullptr;
}

bool MainWindow::clickControl(std::string_view name) {
    auto* button = qobject_cast<QAbstractButton*>(control(name));
    if (!button) return false;
    button->click();
    return true;
}

bool MainWindow::typeInto(std::string_view name, const Text& text) {
    QWidget* w = control(name);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(toQt(text, false));
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
        edit->setPlainText(toQt(text, true));
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        combo->setEditText(toQt(text, false));
    } else {
        return false;
    }
    return true;
}

void MainWindow::forwardText(const std::string& name, const QString& text) {
    if (m_applying) return;
    const ControlSpec* layoutRow = ControlModel::find(name);
    m_controls.setText(name, fromQt(text, layoutRow->kind == ControlKind::EditMulti));
}

// --- observer: any thread, model lock held; record and post only ---------

void MainWindow::postLocked() {
    if (m_posted) return;
    m_posted = true;
    QMetaObject::invokeMethod(this, &MainWindow::scheduleTurn, Qt::QueuedConnection);
}

void MainWindow::textChanged(const std::string& name, const Text& text) {
    std::lock_guard lock(m_pendingMutex);
    if (name == ControlModel::kLogPane) {
        // The log was set (cleared): the lines before it are gone.
        m_pendingLog.clear();
        m_logReset = true;
        m_logResetText = text;
        postLocked();
        return;
    }
    m_dirtyTexts.insert(name);
    postLocked();
}

void MainWindow::logAppended(const Text& line) {
    std::lock_guard lock(m_pendingMutex);
    m_pendingLog.push_back(line);
    postLocked();
}

void MainWindow::itemsChanged(const std::string& name) {
    std::lock_guard lock(m_pendingMutex);
    m_dirtyItems.insert(name);
    postLocked();
}

void MainWindow::windowCaptionChanged(const Text&) {
    std::lock_guard lock(m_pendingMutex);
    m_captionDirty = true;
    postLocked();
}

// --- GUI thread ------------------------------------------------------------

void MainWindow::flushPending() {
    takePending();
    dropBacklogBeyondLimit(-1);
    showBacklog(-1);
}

// One turn at a time: a 1 ms single-shot timer lets input, timers and
// painting in between turns.
void MainWindow::scheduleTurn() {
    if (!m_turnTimer) {
        m_turnTimer = new QTimer(this);
        m_turnTimer->setSingleShot(true);
        m_turnTimer->setTimerType(Qt::PreciseTimer);
        connect(m_turnTimer, &QTimer::timeout, this, &MainWindow::applyPending);
    }
    if (!m_turnTimer->isActive()) m_turnTimer->start(1);
}

void MainWindow::applyPending() {
    constexpr qint64 kTurnBudgetNs = 10'000'000;
    constexpr qint64 kDropBudgetNs = 2'000'000;
    QElapsedTimer timer;
    timer.start();
    takePending();
    dropBacklogBeyondLimit(kDropBudgetNs);
    showBacklog(std::max<qint64>(kTurnBudgetNs - timer.nsecsElapsed(), 1'000'000));
    if (hasBacklog()) scheduleTurn();
    ++m_batches;
    m_longestBatchMicros = std::max(m_longestBatchMicros, timer.nsecsElapsed() / 1000);
}

void MainWindow::takePending() {
    std::vector<Text> log;
    std::set<std::string> texts, items;
    bool caption, logReset;
    Text logResetText;
    {
        std::lock_guard lock(m_pendingMutex);
        m_posted = false;
        logReset = std::exchange(m_logReset, false);
        logResetText.swap(m_logResetText);
        log.swap(m_pendingLog);
        texts.swap(m_dirtyTexts);
        items.swap(m_dirtyItems);
        caption = std::exchange(m_captionDirty, false);
    }
    if (logReset) {
        m_backlog.clear();
        m_backlogBytes = 0;
        m_backlogDone = 0;
        m_heldBack.clear();
        m_log->clear();
        if (!logResetText.empty()) {
            m_backlogBytes += logResetText.size();
            m_backlog.push_back(std::move(logResetText));
        }
    }
    for (Text& line : log) {
        m_backlogBytes += line.size();
        m_backlog.push_back(std::move(line));
    }
    // Widgets show the model's current state, read now: intermediate values
    // are skipped and a text the user just typed is not written back.
    m_applying = true;
    for (const auto& name : items) refreshItems(name);
    for (const auto& name : texts) refreshText(name);
    if (caption) setWindowTitle(toQt(m_controls.windowCaption(), false));
    m_applying = false;
}

// A flood can bring lines faster than the pane shows them; the pane would
// drop all but its limit's worth of them at once. The older ones go here,
// unconverted (the one being shown stays), and the pane counts them.
// Freeing a line another thread made waits for that thread's heap, so a
// turn frees only for budgetNs (< 0: all) and leaves the rest to the next.
void MainWindow::dropBacklogBeyondLimit(qint64 budgetNs) {
    const auto limit = static_cast<std::size_t>(m_log->limit());
    if (m_backlogBytes <= limit) return;
    QElapsedTimer clock;
    clock.start();
    qint64 dropped = 0;
    const std::size_t keep = m_backlogDone > 0 ? 1 : 0;  // a line half shown
    for (int n = 1; m_backlogBytes > limit && m_backlog.size() > keep + 1; ++n) {
        if (budgetNs >= 0 && n % 64 == 0 && clock.nsecsElapsed() > budgetNs) break;
        const auto at = m_backlog.begin() + static_cast<std::ptrdiff_t>(keep);
        m_backlogBytes -= at->size();
        dropped += std::max<qint64>(1, countLineBreaks(*at));
        m_backlog.erase(at);
    }
    m_log->addDropped(dropped);
}

// Shows lines from the front of the backlog until the budget is spent: a
// group of them (a huge line a piece at a time) is converted and appended to
// the pane, then the clock is read. Converting and wrapping cost in
// proportion to the characters, so a group's size in bytes bounds the work
// between two looks at the clock. Characters the pane meets for the first
// time cost far more (their glyphs are loaded): the pane stops at one when
// the budget is spent, and what it left out waits, converted, for the next
// turn.
void MainWindow::showBacklog(qint64 budgetNs) {
    constexpr std::size_t kPieceBytes = 256u << 10;
    constexpr std::size_t kGroupBytes = 128u << 10;
    constexpr std::size_t kGroupLines = 512;
    const QDeadlineTimer deadline = budgetNs < 0
                                        ? QDeadlineTimer(QDeadlineTimer::Forever)
                                        : QDeadlineTimer(std::chrono::nanoseconds(budgetNs), Qt::PreciseTimer);
    while (hasBacklog() && !deadline.hasExpired()) {
        std::vector<QString> pieces;
        std::size_t bytes = 0;
        if (!m_heldBack.isEmpty()) {
            bytes = static_cast<std::size_t>(m_heldBack.size());
            pieces.push_back(std::exchange(m_heldBack, QString()));
        }
        while (!m_backlog.empty() && bytes < kGroupBytes && pieces.size() < kGroupLines) {
            const Text& line = m_backlog.front();
            QString& piece = pieces.emplace_back();
            // A line's first piece holds room for all of it: the pane keeps
            // that string and appends the later pieces in place.
            if (m_backlogDone == 0) piece.reserve(static_cast<qsizetype>(line.size()));
            const std::size_t from = m_backlogDone;
            m_backlogDone = convertPiece(piece, line, from, budgetNs < 0 ? 0 : kPieceBytes);
            bytes += m_backlogDone - from;
            if (m_backlogDone == line.size()) {
                m_backlogBytes -= line.size();
                m_backlog.pop_front();  // a huge line's bytes go as soon as they are shown
                m_backlogDone = 0;
            }
        }
        m_heldBack = m_log->appendTexts(std::move(pieces), deadline);
        if (!m_heldBack.isEmpty()) break;
    }
}

void MainWindow::refreshText(const std::string& name) {
    QWidget* w = control(name);
    if (!w || w == m_log || w == m_tabs) return;  // the log pane only grows by appends
    const ControlSpec* layoutRow = ControlModel::find(name);
    const bool multiLine = layoutRow->kind == ControlKind::EditMulti || layoutRow->kind == ControlKind::Label;
    const QString text = toQt(m_controls.text(name), multiLine);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text() != text) {
            label->setText(text);
            placeControls();  // a longer caption may need more room
        }
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        if (button->text() != text) {
            button->setText(text);
            placeControls();
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        if (edit->text() != text) edit->setText(text);
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
        if (edit->toPlainText() != text) edit->setPlainText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (combo->currentText() != text) combo->setEditText(text);
    }
}

void MainWindow::refreshItems(const std::string& name) {
    auto* combo = qobject_cast<QComboBox*>(control(name));
    if (!combo) return;
    const std::vector<Text> items = m_controls.items(name);
    const int selected = m_controls.selectedIndex(name);
    bool same = combo->count() == static_cast<int>(items.size());
    for (int i = 0; same && i < combo->count(); ++i)
        same = combo->itemText(i) == toQt(items[static_cast<std::size_t>(i)], false);
    const QString editText = combo->currentText();
    if (!same) {
        combo->clear();
        for (const auto& item : items) combo->addItem(toQt(item, false));
    }
    if (combo->currentIndex() != selected) combo->setCurrentIndex(selected);
    combo->setEditText(editText);  // the edit field follows the model's text (refreshText)
}

}  // namespace tw::qt
