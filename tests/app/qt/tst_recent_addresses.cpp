// Recent addresses: the list rules on a table of cases, and two starts of
// the window against the echo peer with a configuration directory of the
// test's own (QStandardPaths' test mode): the addresses that upgraded are
// listed at once and after the presets at the next start, the most recent
// selected; the one that failed is not, and the settings file holds nothing
// else.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <memory>

#include "app/context.h"
#include "app/presets.h"
#include "app/program.h"
#include "app/qt/log_view.h"
#include "app/qt/main_window.h"
#include "app/qt/recent_addresses.h"
#include "app/startup.h"
#include "tests/support/support.h"

using tw::qt::MainWindow;
using tw::qt::RecentAddresses;

namespace {

QString q(const tw::Text& gbkText) { return QString::fromUtf8(tw::gbkToUtf8(gbkText)); }

QStringList presets() {
    QStringList list;
    for (const char* address : tw::PRESET_ADDRESSES) list << QString::fromUtf8(address);
    return list;
}

QStringList numbered(int from, int to) {
    QStringList list;
    for (int i = from; i <= to; ++i) list << QStringLiteral("ws://127.0.0.1:%1/").arg(i);
    return list;
}

// One start of the program: the window, the handlers, the created event
// and the recent addresses; shut down in the program's order.
struct Start {
    Start() {
        ctx = std::make_unique<tw::AppContext>();
        window = std::make_unique<MainWindow>(ctx->controls);
        tw::bindAllHandlers(*ctx);
        tw::onMainWindowCreated(*ctx, [](const tw::Text&) {});
        tw::qt::useRecentAddresses(*ctx, std::make_shared<RecentAddresses>());
        window->show();
        window->flushPending();
    }
    ~Start() {
        tw::onMainWindowDestroyed(*ctx);
        window.reset();
        tw::exitCleanup(*ctx);
    }
    QComboBox* combo() const { return qobject_cast<QComboBox*>(window->control("组合框_ws地址")); }
    QStringList items() const {
        QStringList list;
        for (const tw::Text& item : ctx->controls.items("组合框_ws地址")) list << q(item);
        return list;
    }
    void connectTo(const QString& address) const {
        QLineEdit* edit = combo()->lineEdit();
        edit->setText(address);
        combo()->setFocus();
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);  // to the focused widget, as typed
    }
    bool logged(const QString& text, int times) const {
        return q(ctx->controls.logText()).count(QStringLiteral("：  ") + text) == times;
    }

    std::unique_ptr<tw::AppContext> ctx;
    std::unique_ptr<MainWindow> window;
};

}  // namespace

class TestRecentAddresses : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void listRules_data();
    void listRules();
    void keptForTheNextStart();
    void handEditedFileIsCleaned();

private:
    QString m_file;
};

void TestRecentAddresses::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    m_file = RecentAddresses().settingsPath();
    QVERIFY2(m_file.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)),
             qPrintable(m_file));
    QVERIFY(m_file.contains(QLatin1String("qttest")));  // never the user's own directory
}

void TestRecentAddresses::init() {
    QFile::remove(m_file);
}

void TestRecentAddresses::listRules_data() {
    QTest::addColumn<QStringList>("recent");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("expected");
    const QString a = QStringLiteral("ws://127.0.0.1:1/a"), b = QStringLiteral("wss://example.test/b"),
                  c = QStringLiteral("ws://[::1]:3/中文");
    QTest::newRow("first one") << QStringList{} << a << QStringList{a};
    QTest::newRow("newest first") << QStringList{a, b} << c << QStringList{c, a, b};
    QTest::newRow("again: moved to the front, once") << QStringList{a, b, c} << c << QStringList{c, a, b};
    QTest::newRow("eleventh: the oldest goes") << numbered(1, 10) << a << QStringList{a} + numbered(1, 9);
    QTest::newRow("a preset: listed already") << QStringList{a} << presets()[0] << QStringList{a};
    QTest::newRow("empty") << QStringList{a} << QString() << QStringList{a};
    QTest::newRow("too long to keep") << QStringList{a} << QStringLiteral("ws://h/") + QString(3000, u'x')
                                      << QStringList{a};
    QTest::newRow("case counts") << QStringList{QStringLiteral("ws://H/")} << QStringLiteral("ws://h/")
                                 << QStringList{QStringLiteral("ws://h/"), QStringLiteral("ws://H/")};
}

void TestRecentAddresses::listRules() {
    QFETCH(QStringList, recent);
    QFETCH(QString, address);
    QFETCH(QStringList, expected);
    QCOMPARE(tw::qt::withRecentAddress(recent, address, presets()), expected);
    // The same through the file.
    RecentAddresses file;
    QSettings(m_file, QSettings::IniFormat).setValue(QStringLiteral("recentAddresses"), recent);
    file.remember(address, presets());
    QCOMPARE(file.load(presets()), expected);
}

void TestRecentAddresses::keptForTheNextStart() {
    tw::test::PeerProcess peer({tw::test::pythonPath(), tw::test::peerScript("ws_server.py"), "--lifetime", "60"});
    const int port = peer.port();
    QVERIFY(port > 0);
    const QString first = QStringLiteral("ws://127.0.0.1:%1/first").arg(port);
    const QString second = QStringLiteral("ws://127.0.0.1:%1/第二").arg(port);
    const QString refused = QStringLiteral("ws://127.0.0.1:%1/nobody").arg(tw::test::unusedLoopbackPort());
    {
        Start start;
        QCOMPARE(start.items(), presets());
        // Nothing remembered: the eighth preset, as always.
        QCOMPARE(start.combo()->currentIndex(), 7);
        QCOMPARE(start.combo()->currentText(), presets()[7]);
        start.connectTo(first);
        QTRY_VERIFY_WITH_TIMEOUT(start.logged(QStringLiteral("升级ws协议成功"), 1), 10000);
        // Listed at once, in the model and in the box.
        QTRY_COMPARE(start.items(), presets() + QStringList{first});
        QTRY_COMPARE(start.combo()->count(), 9);
        QCOMPARE(start.combo()->itemText(8), first);
        QCOMPARE(start.combo()->currentText(), first);  // the edit field keeps what was typed
        start.connectTo(refused);
        QVERIFY2(start.logged(QStringLiteral("ws_启动失败"), 1), qPrintable(q(start.ctx->controls.logText())));
        start.connectTo(second);
        QTRY_VERIFY_WITH_TIMEOUT(start.logged(QStringLiteral("升级ws协议成功"), 2), 10000);
        QTRY_COMPARE(start.items(), (presets() + QStringList{first, second}));
        start.connectTo(first);
        QTRY_VERIFY_WITH_TIMEOUT(start.logged(QStringLiteral("升级ws协议成功"), 3), 10000);
        // Once each; the refused one never.
        start.window->flushPending();
        QCOMPARE(start.items(), (presets() + QStringList{first, second}));
        QCOMPARE(start.combo()->count(), 10);
    }
    // The file holds the one list, nothing else.
    const QSettings settings(m_file, QSettings::IniFormat);
    QCOMPARE(settings.allKeys(), QStringList{QStringLiteral("recentAddresses")});
    {
        Start start;
        // After the presets, the oldest first; the most recent (first,
        // connected to last) is selected.
        QCOMPARE(start.items(), (presets() + QStringList{second, first}));
        QCOMPARE(start.combo()->count(), 10);
        QCOMPARE(start.combo()->currentIndex(), 9);
        QCOMPARE(start.combo()->currentText(), first);
        QCOMPARE(q(start.ctx->controls.text("组合框_ws地址")), first);
        QCOMPARE(start.combo()->itemText(8), second);
    }
}

// A file written by hand or by another version: duplicates, presets, blanks
// and too many entries are left out of the list.
void TestRecentAddresses::handEditedFileIsCleaned() {
    QStringList stored = {QString(), presets()[2], QStringLiteral("ws://127.0.0.1:1/")};
    stored += numbered(1, 15);
    QSettings(m_file, QSettings::IniFormat).setValue(QStringLiteral("recentAddresses"), stored);
    Start start;
    QStringList oldestFirst = numbered(1, 10);
    std::reverse(oldestFirst.begin(), oldestFirst.end());
    QCOMPARE(start.items(), presets() + oldestFirst);
    QCOMPARE(start.combo()->currentText(), QStringLiteral("ws://127.0.0.1:1/"));
}

QTEST_MAIN(TestRecentAddresses)
#include "tst_recent_addresses.moc"
