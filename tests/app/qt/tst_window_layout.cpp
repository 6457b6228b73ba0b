// The window at different sizes, offscreen, with the fonts the set-up
// installs: the table's geometry at the start size, captions that are never
// cut, no control over another, the log pane growing and giving way, and
// the layout rules on made-up rows (a caption wider than its control).
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyleOptionFrame>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <memory>

#include "app/context.h"
#include "app/qt/log_view.h"
#include "app/qt/main_window.h"
#include "app/qt/window_layout.h"
#include "app/startup.h"

using tw::ControlKind;
using tw::ControlModel;
using tw::ControlPage;
using tw::qt::Growth;
using tw::qt::LayoutItem;
using tw::qt::MainWindow;

namespace {

QRect tableRect(const tw::ControlSpec& row) { return QRect(row.left, row.top, row.width, row.height); }

// The caption's extent by the font's metrics, every line of it.
QSize textExtent(const QWidget* w, const QString& text) {
    const QFontMetrics fm(w->font());
    return fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, text).size();
}

// The part of a button or label of size `size` that its caption is drawn
// in (the style's contents area of a button, a label's contents rect), and
// the caption. Empty for controls without a caption.
std::pair<QSize, QString> captionArea(QWidget* w, QSize size) {
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.rect = QRect(QPoint(0, 0), size);
        opt.text = button->text();
        return {button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button).size(), button->text()};
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
        const QMargins m = label->contentsMargins();
        return {QSize(size.width() - m.left() - m.right(), size.height() - m.top() - m.bottom()), label->text()};
    }
    return {};
}

bool captionFits(QWidget* w, QSize size) {
    const auto [area, text] = captionArea(w, size);
    if (text.isEmpty()) return true;
    const QSize extent = textExtent(w, text);
    return extent.width() <= area.width() && extent.height() <= area.height();
}

// The controls a user sees: not hidden, on the window or on the page shown.
std::vector<const tw::ControlSpec*> visibleRows(MainWindow& window, ControlPage page) {
    std::vector<const tw::ControlSpec*> rows;
    for (const auto& row : ControlModel::layout())
        if (!row.hidden && window.control(row.name)->isVisibleTo(&window) && row.page == page) rows.push_back(&row);
    return rows;
}

// The rectangle of the log pane and the status line under it.
QRect logArea(MainWindow& window) {
    return window.logView()->geometry().united(window.statusLine()->geometry());
}

void dumpGeometry(MainWindow& window) {
    for (const auto& row : ControlModel::layout()) {
        QWidget* w = window.control(row.name);
        const QRect g = w->geometry();
        const QSize hint = w->sizeHint();
        qInfo("%s: table %d,%d %dx%d, now %d,%d %dx%d, hint %dx%d, font %s", row.name, row.left, row.top, row.width,
              row.height, g.x(), g.y(), g.width(), g.height(), hint.width(), hint.height(),
              qPrintable(QFontInfo(w->font()).family()));
    }
}

}  // namespace

class TestWindowLayout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void startGeometryAsInTable_data();
    void startGeometryAsInTable();
    void captionsFit_data();
    void captionsFit();
    void tabCaptionsFit();
    void editTextsFitTheirHeight();
    void noOverlapAtAnySize_data();
    void noOverlapAtAnySize();
    void shareOfExtraRoom_data();
    void shareOfExtraRoom();
    void cannotShrinkPastSmallestSize();
    void fitsTheScreen();
    void smallScreenColumnGivesWay();
    void widenedCaptionPushesItsRow();

private:
    void showPage(ControlPage page);
    void resizeClient(QSize size);

    std::unique_ptr<tw::AppContext> m_ctx;
    std::unique_ptr<MainWindow> m_window;
};

void TestWindowLayout::init() {
    m_ctx = std::make_unique<tw::AppContext>();
    m_window = std::make_unique<MainWindow>(m_ctx->controls);
    tw::onMainWindowCreated(*m_ctx, [](const tw::Text&) { QFAIL("no message expected"); });
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->flushPending();
    // The outer size is the table's once the frame is known; the frame takes
    // its few pixels. (A screen too small for it gets a window that fits.)
    const QSize screen = m_window->screen()->availableGeometry().size();
    if (screen.width() >= tw::qt::kTableWindowSize.width() && screen.height() >= tw::qt::kTableWindowSize.height())
        QTRY_COMPARE(m_window->frameGeometry().size(), tw::qt::kTableWindowSize);
}

void TestWindowLayout::cleanup() {
    if (QTest::currentTestFailed()) dumpGeometry(*m_window);
    tw::onMainWindowDestroyed(*m_ctx);
    m_window.reset();
    m_ctx.reset();
}

void TestWindowLayout::showPage(ControlPage page) {
    m_window->tabs()->setCurrentIndex(page == ControlPage::Function ? 0 : 1);
    QCoreApplication::processEvents();
}

void TestWindowLayout::resizeClient(QSize size) {
    m_window->resize(size);
    QCoreApplication::processEvents();
}

void TestWindowLayout::startGeometryAsInTable_data() {
    QTest::addColumn<int>("row");
    const auto& layout = ControlModel::layout();
    for (int i = 0; i < static_cast<int>(layout.size()); ++i) QTest::newRow(layout[i].name) << i;
}

// At the start size a control whose caption fits the table's size has the
// table's place and size; one whose caption does not is wider, in its row,
// not left of its table place.
void TestWindowLayout::startGeometryAsInTable() {
    QFETCH(int, row);
    const tw::ControlSpec& layoutRow = ControlModel::layout()[static_cast<std::size_t>(row)];
    QWidget* w = m_window->control(layoutRow.name);
    QRect table = tableRect(layoutRow);
    // The log pane shares its rectangle with the status line at its bottom.
    if (layoutRow.name == std::string_view(ControlModel::kLogPane)) {
        QCOMPARE(logArea(*m_window), table);
        table = tw::qt::splitLogArea(table).pane;
        QCOMPARE(m_window->statusLine()->geometry(), tw::qt::splitLogArea(tableRect(layoutRow)).status);
    }
    if (captionFits(w, table.size())) {
        QCOMPARE(w->geometry(), table);
    } else {
        qInfo("%s: %dx%d for %dx%d", layoutRow.name, w->width(), w->height(), table.width(), table.height());
        QVERIFY(w->width() >= table.width() && w->height() >= table.height());
        QVERIFY(w->size() != table.size());
        QVERIFY(w->x() >= table.x());
        QCOMPARE(w->geometry().center().y(), table.center().y());  // vertically centred captions stay put
    }
}

void TestWindowLayout::captionsFit_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QSize>("client");
    const auto& layout = ControlModel::layout();
    for (const QSize client : {tw::qt::kTableWindowSize, QSize(1800, 1000), QSize(1280, 640), QSize(1280, 600)}) {
        for (int i = 0; i < static_cast<int>(layout.size()); ++i) {
            if (layout[i].kind != ControlKind::Button && layout[i].kind != ControlKind::Label) continue;
            if (layout[i].hidden) continue;
            QTest::addRow("%s at %dx%d", layout[i].name, client.width(), client.height()) << i << client;
        }
    }
}

// Every caption inside the area its control draws it in, by the metrics of
// the font the control really has, which is one the set-up installs.
void TestWindowLayout::captionsFit() {
    QFETCH(int, row);
    QFETCH(QSize, client);
    const tw::ControlSpec& layoutRow = ControlModel::layout()[static_cast<std::size_t>(row)];
    resizeClient(client);
    if (layoutRow.page != ControlPage::Window) showPage(layoutRow.page);
    QWidget* w = m_window->control(layoutRow.name);
    QVERIFY(w->isVisible());
    const QString family = QFontInfo(w->font()).family();
    QVERIFY2(family.startsWith(QLatin1String("AR PL UKai")) || family.startsWith(QLatin1String("WenQuanYi Zen Hei")),
             qPrintable(family));
    const auto [area, text] = captionArea(w, w->size());
    QVERIFY(!text.isEmpty());
    const QSize extent = textExtent(w, text);
    QVERIFY2(extent.width() <= area.width() && extent.height() <= area.height(),
             qPrintable(QStringLiteral("%1: %2x%3 in %4x%5")
                            .arg(text)
                            .arg(extent.width())
                            .arg(extent.height())
                            .arg(area.width())
                            .arg(area.height())));
    // The page's controls stay inside the page.
    if (layoutRow.page != ControlPage::Window) QVERIFY(w->parentWidget()->rect().contains(w->geometry()));
}

void TestWindowLayout::tabCaptionsFit() {
    QTabBar* bar = m_window->tabs()->tabBar();
    const QFontMetrics fm(bar->font());
    for (int i = 0; i < bar->count(); ++i) {
        QVERIFY(fm.horizontalAdvance(bar->tabText(i)) < bar->tabRect(i).width());
        QVERIFY(fm.height() < bar->tabRect(i).height());
    }
}

// The text of a single-line box and of the address box's edit field is
// drawn whole in height (their width scrolls).
void TestWindowLayout::editTextsFitTheirHeight() {
    showPage(ControlPage::Function);
    for (const auto& row : ControlModel::layout()) {
        if (row.hidden || (row.kind != ControlKind::EditSingle && row.kind != ControlKind::ComboBox)) continue;
        QWidget* w = m_window->control(row.name);
        auto* edit = row.kind == ControlKind::ComboBox ? qobject_cast<QComboBox*>(w)->lineEdit() : qobject_cast<QLineEdit*>(w);
        QVERIFY(edit);
        QStyleOptionFrame opt;
        opt.initFrom(edit);
        opt.rect = edit->rect();
        opt.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
        const QRect area = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit)
                               .marginsRemoved(edit->textMargins());
        qInfo("%s: text %d high in %d", row.name, QFontMetrics(edit->font()).height(), area.height());
        QVERIFY2(QFontMetrics(edit->font()).height() <= area.height(), row.name);
    }
}

void TestWindowLayout::noOverlapAtAnySize_data() {
    QTest::addColumn<QSize>("client");
    QTest::addColumn<int>("page");
    // Around the smallest and the start size, and well past it.
    for (const int width : {1280, 1300, 1366, 1420, 1426, 1429, 1433, 1434, 1440, 1600, 1800, 1920, 2560}) {
        for (const int height : {600, 620, 622, 630, 640, 656, 660, 661, 768, 1000, 1440}) {
            for (const ControlPage page : {ControlPage::Function, ControlPage::Helper}) {
                QTest::addRow("%dx%d, %s", width, height, page == ControlPage::Function ? "功能" : "辅助")
                    << QSize(width, height) << static_cast<int>(page);
            }
        }
    }
}

// No visible control over another, on the window and on each page, and all
// of each inside the area that holds it.
void TestWindowLayout::noOverlapAtAnySize() {
    QFETCH(QSize, client);
    QFETCH(int, page);
    resizeClient(client);
    QCOMPARE(m_window->size(), client);
    showPage(static_cast<ControlPage>(page));
    for (const ControlPage where : {ControlPage::Window, static_cast<ControlPage>(page)}) {
        const auto rows = visibleRows(*m_window, where);
        QVERIFY(rows.size() >= 3);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            QWidget* a = m_window->control(rows[i]->name);
            QVERIFY2(a->parentWidget()->rect().contains(a->geometry()), rows[i]->name);
            QVERIFY2(!a->geometry().isEmpty(), rows[i]->name);
            for (std::size_t j = i + 1; j < rows.size(); ++j) {
                QWidget* b = m_window->control(rows[j]->name);
                QVERIFY2(!a->geometry().intersects(b->geometry()),
                         qPrintable(QStringLiteral("%1 and %2").arg(rows[i]->name, rows[j]->name)));
            }
        }
    }
}

void TestWindowLayout::shareOfExtraRoom_data() {
    QTest::addColumn<QSize>("client");
    QTest::newRow("1800x1000") << QSize(1800, 1000);
    QTest::newRow("2560x1440") << QSize(2560, 1440);
    QTest::newRow("1280x640") << QSize(1280, 640);
    QTest::newRow("1280x600, the smallest") << QSize(1280, 600);
    QTest::newRow("1433x900, taller only") << QSize(1433, 900);
    QTest::newRow("1300x800, narrower and taller") << QSize(1300, 800);
}

// Past the start size the address box and the send box widen by a third of
// the extra width, the tab control with them (and taller), the log pane by
// the rest and by all the extra height; buttons, labels and single-line
// boxes keep their size. Short of it the log pane gives way, and in height
// then the tab control.
void TestWindowLayout::shareOfExtraRoom() {
    QFETCH(QSize, client);
    std::map<std::string, QRect> atStart;
    // The log pane's rectangle: the pane with the status line under it.
    const auto placeOf = [this](const tw::ControlSpec& row) {
        return row.name == std::string_view(ControlModel::kLogPane) ? logArea(*m_window)
                                                                    : m_window->control(row.name)->geometry();
    };
    for (const auto& row : ControlModel::layout()) atStart[row.name] = placeOf(row);
    resizeClient(client);
    QCOMPARE(m_window->size(), client);
    const int extraWidth = std::max(0, client.width() - tw::qt::kTableWindowSize.width());
    const int extraHeight = std::max(0, client.height() - tw::qt::kTableWindowSize.height());
    const int columnGrowth = extraWidth / 3;
    for (const auto& row : ControlModel::layout()) {
        const QRect was = atStart[row.name];
        const QRect now = placeOf(row);
        const std::string_view name = row.name;
        if (name == ControlModel::kAddressBox || name == ControlModel::kSendBox) {
            QCOMPARE(now, was.adjusted(0, 0, columnGrowth, 0));
        } else if (name == ControlModel::kTabs) {
            QCOMPARE(now.topLeft(), was.topLeft());
            QCOMPARE(now.right(), was.right() + columnGrowth);
            if (extraHeight > 0) {
                QCOMPARE(now.bottom(), was.bottom() + extraHeight);
            } else {
                QCOMPARE(now.bottom(), std::min(was.bottom(), client.height() - 1 - tw::qt::kLogEdgeMargin));
            }
        } else if (name == ControlModel::kLogPane) {
            QCOMPARE(now.topLeft(), was.topLeft() + QPoint(columnGrowth, 0));
            if (extraWidth > 0) {
                QCOMPARE(now.right(), was.right() + extraWidth);
            } else {
                QCOMPARE(now.right(), std::min(was.right(), client.width() - 1 - tw::qt::kLogEdgeMargin));
            }
            if (extraHeight > 0) {
                QCOMPARE(now.bottom(), was.bottom() + extraHeight);
            } else {
                QCOMPARE(now.bottom(), std::min(was.bottom(), client.height() - 1 - tw::qt::kLogEdgeMargin));
            }
        } else {
            QVERIFY2(now == was, row.name);
        }
    }
}

void TestWindowLayout::cannotShrinkPastSmallestSize() {
    QCOMPARE(m_window->minimumSize(), tw::qt::kSmallestClientSize);
    m_window->resize(800, 400);
    QCoreApplication::processEvents();
    QCOMPARE(m_window->size(), tw::qt::kSmallestClientSize);
    QVERIFY(m_window->logView()->width() >= tw::qt::kMinLogWidth);
}

// On whatever screen the test runs (scripts/test.sh also runs this at
// QT_SCALE_FACTOR=2 on a 1920 x 1080 screen, 960 x 540 to the window): the
// smallest size fits the screen's free area, and maximised the log pane and
// the status line are on the screen, the pane at least its narrowest, with
// no control over another where the screen has room for them all.
void TestWindowLayout::fitsTheScreen() {
    QScreen* screen = m_window->screen();
    const QRect area = screen->availableGeometry();
    qInfo("screen %dx%d free, scale %.2f, minimum %dx%d", area.width(), area.height(), m_window->devicePixelRatio(),
          m_window->minimumWidth(), m_window->minimumHeight());
    QVERIFY(m_window->minimumWidth() <= area.width());
    QVERIFY(m_window->minimumHeight() <= area.height());
    const auto frame = [this] {
        const QRect f = m_window->frameGeometry();
        return QStringLiteral("frame %1,%2 %3x%4, client %5x%6")
            .arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height()).arg(m_window->width()).arg(m_window->height());
    };
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QTRY_VERIFY2(area.contains(m_window->frameGeometry()), qPrintable(frame()));  // at start too
    m_window->showMaximized();
    QTRY_VERIFY(m_window->isMaximized());
    // Maximised by the window manager; with none, as large as the screen
    // holds, by hand.
    if (!QTest::qWaitFor([&] { return m_window->frameGeometry().size() == area.size(); }, 3000)) {
        qInfo("not maximised (%s): made as large as the screen holds", qPrintable(frame()));
        m_window->showNormal();
        const QRect f = m_window->frameGeometry(), g = m_window->geometry();
        m_window->resize(area.size() - (f.size() - g.size()));
        m_window->move(area.topLeft());
        QTRY_VERIFY2(area.contains(m_window->frameGeometry()) &&
                         m_window->frameGeometry().size() == area.size(), qPrintable(frame()));
    }
    qInfo("maximised: %s", qPrintable(frame()));
    QCoreApplication::processEvents();
    for (QWidget* w : {static_cast<QWidget*>(m_window->logView()), static_cast<QWidget*>(m_window->statusLine())}) {
        const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
        QVERIFY2(area.contains(global), qPrintable(w->objectName()));
        QVERIFY(w->isVisible());
    }
    QVERIFY(m_window->logView()->width() >= tw::qt::kMinLogWidth);
    QVERIFY(m_window->logView()->height() >= 100);
    const auto rows = visibleRows(*m_window, ControlPage::Window);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QWidget* a = m_window->control(rows[i]->name);
        QVERIFY2(m_window->rect().contains(a->geometry()), rows[i]->name);
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            QVERIFY2(!a->geometry().intersects(m_window->control(rows[j]->name)->geometry()),
                     qPrintable(QStringLiteral("%1 and %2").arg(rows[i]->name, rows[j]->name)));
        }
    }
    m_window->showNormal();
}

// The rules on made-up rows: below the smallest size the stretched controls
// narrow so that the log pane keeps its width inside the window, down to
// the least size (the widest button's edge); below that the pane still
// keeps to the window. The smallest size never exceeds the room given.
void TestWindowLayout::smallScreenColumnGivesWay() {
    std::vector<LayoutItem> items(5);
    items[0] = {QRect(111, 12, 673, 24), ControlPage::Window, Growth::Width, QSize(), false};         // address
    items[1] = {QRect(113, 253, 431, 40), ControlPage::Window, Growth::Fixed, QSize(), false};        // button
    items[2] = {QRect(8, 302, 776, 314), ControlPage::Window, Growth::WidthHeight, QSize(0, 30), false};  // tabs
    items[3] = {QRect(400, 32, 104, 40), ControlPage::Function, Growth::Fixed, QSize(), false};
    items[4] = {QRect(792, 6, 628, 618), ControlPage::Window, Growth::Rest, QSize(), false};           // log
    const QSize least = tw::qt::leastClientSize(items);
    QCOMPARE(least.width(), 544 + 8 + tw::qt::kMinLogWidth + tw::qt::kLogEdgeMargin);  // the button's edge
    QCOMPARE(least.height(), 302 + 30 + 72 + tw::qt::kPageAllowance + tw::qt::kLogEdgeMargin);
    QCOMPARE(tw::qt::minimumClientSize(items, QSize(960, 540)), QSize(960, 540));
    QCOMPARE(tw::qt::minimumClientSize(items, QSize(3000, 2000)), tw::qt::kSmallestClientSize);
    QCOMPARE(tw::qt::minimumClientSize(items, QSize()), tw::qt::kSmallestClientSize);

    auto rects = tw::qt::layOutControls(items, QSize(960, 540));
    const int column = 960 - tw::qt::kLogEdgeMargin - tw::qt::kMinLogWidth - 8;
    QCOMPARE(rects[0], QRect(111, 12, column - 111, 24));
    QCOMPARE(rects[1], items[1].table);
    QCOMPARE(rects[2], QRect(8, 302, column - 8, 540 - tw::qt::kLogEdgeMargin - 302));
    QCOMPARE(rects[4], QRect(column + 8, 6, tw::qt::kMinLogWidth, 540 - tw::qt::kLogEdgeMargin - 6));

    rects = tw::qt::layOutControls(items, least);
    QCOMPARE(rects[0].right() + 1, 544);
    QCOMPARE(rects[4], QRect(552, 6, tw::qt::kMinLogWidth, least.height() - tw::qt::kLogEdgeMargin - 6));
    // Narrower still: the column stops at the button, the pane keeps inside.
    rects = tw::qt::layOutControls(items, QSize(700, 480));
    QCOMPARE(rects[0].right() + 1, 544);
    QCOMPARE(rects[4].right() + 1, 700 - tw::qt::kLogEdgeMargin);
    QVERIFY(rects[4].width() > 0);
}

// The rules on rows of their own: a caption wider than its control widens
// it, the next control in its row moves by as much, a control in another
// row or on another page does not; the stretched box and the log pane make
// room, and the smallest size grows with the column.
void TestWindowLayout::widenedCaptionPushesItsRow() {
    std::vector<LayoutItem> items(7);
    items[0] = {QRect(8, 9, 97, 32), ControlPage::Window, Growth::Fixed, QSize(150, 20), false};       // label
    items[1] = {QRect(111, 12, 673, 24), ControlPage::Window, Growth::Width, QSize(), false};          // address
    items[2] = {QRect(4, 43, 104, 40), ControlPage::Window, Growth::Fixed, QSize(80, 30), false};      // fits
    items[3] = {QRect(8, 302, 776, 314), ControlPage::Window, Growth::WidthHeight, QSize(), false};    // tabs
    items[4] = {QRect(288, 32, 104, 40), ControlPage::Function, Growth::Fixed, QSize(700, 44), false}; // wide
    items[5] = {QRect(400, 32, 104, 40), ControlPage::Function, Growth::Fixed, QSize(), false};
    items[6] = {QRect(792, 6, 628, 618), ControlPage::Window, Growth::Rest, QSize(), false};           // log
    const auto rects = tw::qt::layOutControls(items, tw::qt::kTableWindowSize);
    QCOMPARE(rects[0], QRect(8, 9, 150, 32));
    QCOMPARE(rects[2], items[2].table);
    QCOMPARE(rects[4], QRect(288, 30, 700, 44));  // 4 px taller: 2 above, 2 below
    QCOMPARE(rects[5], QRect(288 + 700 + 8, 32, 104, 40));
    // The page's row needs 996 + 104 + the allowance inside the tab control.
    const int column = 8 + 996 + 104 + tw::qt::kPageAllowance;
    QCOMPARE(rects[1], QRect(8 + 150 + 6, 12, column - 164, 24));
    QCOMPARE(rects[3], QRect(8, 302, column - 8, 314));
    QCOMPARE(rects[6], QRect(column + 8, 6, 1420 - column - 8, 618));
    QCOMPARE(tw::qt::minimumClientSize(items),
             QSize(column + 8 + tw::qt::kMinLogWidth + tw::qt::kLogEdgeMargin, tw::qt::kSmallestClientSize.height()));
    // Nothing needs more room: the table as it is, at the smallest size too.
    for (auto& item : items) item.needed = QSize();
    for (const QSize client : {tw::qt::kTableWindowSize, QSize(1426, 630)}) {
        const auto plain = tw::qt::layOutControls(items, client);
        for (std::size_t i = 0; i < items.size(); ++i) QCOMPARE(plain[i], items[i].table);
    }
    QCOMPARE(tw::qt::minimumClientSize(items), tw::qt::kSmallestClientSize);
}

QTEST_MAIN(TestWindowLayout)
#include "tst_window_layout.moc"
