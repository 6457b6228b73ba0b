// The program in script mode (tidewell --script), offscreen, against the
// independent echo peer: the log on standard output, the exit codes, the
// screenshot.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "tests/support/support.h"

namespace {

struct Run {
    int exitCode = -1;
    QString out, err;
};

// The program's configuration directory in these runs: the test's own.
const QTemporaryDir& configHome() {
    static const QTemporaryDir dir;
    return dir;
}

Run runTidewell(const QStringList& args, QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome().path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TIDEWELL_BIN), args);
    Run r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("tidewell did not finish");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString writeScript(const QTemporaryDir& dir, const QString& name, const QString& text) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(text.toUtf8());
    return path;
}

// The picture is the client area: the outer 1433 x 660 less the frame the
// platform reports (none or a few pixels offscreen), and it holds the log
// pane's right and bottom edges (1420, 624).
bool fitsWindow(const QImage& image) {
    const QSize s = image.size();
    if (s.width() > 1433 || s.height() > 660 || s.width() < 1420 || s.height() < 624) {
        qWarning("picture is %dx%d", s.width(), s.height());
        return false;
    }
    return true;
}

}  // namespace

class TestScriptMode : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sessionAgainstEchoPeer();
    void errorsAndTimeout();
    void startupScreenshot();
    void pingAndCloseFrames();
    void noRuntimeDirectoryWarningAndAVersion();
    void screenshotSizeAndPage();
    void fontsAndTheirWarnings();
};

void TestScriptMode::sessionAgainstEchoPeer() {
    tw::test::PeerProcess peer({"/usr/bin/python3", TIDEWELL_SOURCE_DIR "/tests/peers/ws_server.py", "--lifetime", "60"});
    const int port = peer.port();
    QVERIFY(port > 0);
    QTemporaryDir dir;
    const QString script = writeScript(dir, QStringLiteral("session.tw"), QStringLiteral(
        "# connect, echo, tools, stop\n"
        "connect ws://127.0.0.1:%1/chat\n"
        "await 事件_ws_连接成功 10000\n"
        "send 你好 tidewell\n"
        "await 你好 tidewell 10000\n"
        "hex2bytes 0102ff\n"
        "await {1,2,255} 5000\n"
        "show 标签13\n"
        "send \x1b]0;owned\x07\x1b[31mred\\r\\nfake\n"
        "await fake 10000\n"
        "stop\n").arg(port));
    const QString png = dir.filePath(QStringLiteral("after.png"));
    const Run r = runTidewell({QStringLiteral("--script"), script, QStringLiteral("--screenshot"), png});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
    const QStringList lines = r.out.split(u'\n');
    auto lineWith = [&](const QString& text) {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].contains(text)) return i;
        return qsizetype(-1);
    };
    // Log lines carry the pane's time prefix and separator.
    const qsizetype connected = lineWith(QStringLiteral("：  事件_ws_连接成功"));
    const qsizetype echoed = lineWith(QStringLiteral("你好 tidewell"));  // sends are not logged: the echo
    const qsizetype bytes = lineWith(QStringLiteral("：  16进制转字节集: {1,2,255}"));
    const qsizetype shown = lines.indexOf(QStringLiteral("文本长度：6\\r\\n字节长度：0"));
    QVERIFY2(connected >= 0 && echoed > connected && bytes > echoed && shown > bytes, qPrintable(r.out));
    // A server's text reaches standard output escaped, its line break as a
    // marked further line of the entry.
    const qsizetype hostile = lineWith(QStringLiteral("：  服务器返回消息成功: \\x1b]0;owned\\x07\\x1b[31mred"));
    QVERIFY2(hostile > shown && hostile + 1 < lines.size() && lines[hostile + 1] == QStringLiteral("  | fake"),
             qPrintable(r.out));
    QVERIFY2(!r.out.contains(QChar(0x1b)) && !r.out.contains(QChar(0x07)), qPrintable(r.out));
    QVERIFY(peer.waitForOutput("RECV TEXT 你好 tidewell"));
    QVERIFY(peer.output().find("CONNECT /chat") != std::string::npos);
    QVERIFY(fitsWindow(QImage(png)));
    // The address that upgraded is kept for the next start, and nothing else.
    QSettings settings(configHome().filePath(QStringLiteral("tidewell/tidewell.conf")), QSettings::IniFormat);
    QCOMPARE(settings.allKeys(), QStringList{QStringLiteral("recentAddresses")});
    QCOMPARE(settings.value(QStringLiteral("recentAddresses")).toStringList(),
             QStringList{QStringLiteral("ws://127.0.0.1:%1/chat").arg(port)});
}

void TestScriptMode::pingAndCloseFrames() {
    tw::test::PeerProcess peer({"/usr/bin/python3", TIDEWELL_SOURCE_DIR "/tests/peers/ws_server.py", "--lifetime", "60"});
    const int port = peer.port();
    QVERIFY(port > 0);
    QTemporaryDir dir;
    const QString script = writeScript(dir, QStringLiteral("frames.tw"), QStringLiteral(
        "connect ws://127.0.0.1:%1/\n"
        "await 升级ws协议成功\n"
        "ping hi\n"
        "await 指令PONG_Pong\n"
        "close 4000 bye\n"
        "await 断开连接\n").arg(port));
    const Run r = runTidewell({QStringLiteral("--script"), script});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
    QVERIFY2(peer.waitForOutput("CLOSED 4000"), peer.output().c_str());
}

// Offscreen without XDG_RUNTIME_DIR (CI, a bare ssh session): no warning,
// and the private directory made for the run is gone afterwards.
void TestScriptMode::noRuntimeDirectoryWarningAndAVersion() {
    QTemporaryDir tmp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("start.png"));
    const Run r = runTidewell({QStringLiteral("--screenshot"), png}, env);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(!r.err.contains(QLatin1String("XDG_RUNTIME_DIR")), qPrintable(r.err));
    QVERIFY2(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty(),
             qPrintable(QDir(tmp.path()).entryList().join(u' ')));

    const Run v = runTidewell({QStringLiteral("--version")});
    QCOMPARE(v.exitCode, 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^tidewell \\d+\\.\\d+\\.\\d+\n$")).match(v.out).hasMatch(),
             qPrintable(v.out));
}

// Text in scripts no installed font shapes prints no font warnings (it
// printed one per font and script); without a font for Chinese the window
// says so once, with one it says nothing.
void TestScriptMode::fontsAndTheirWarnings() {
    QTemporaryDir dir;
    // Tibetan, Ethiopic, Malayalam, Khmer, Cherokee, Mongolian, Yi, Thaana,
    // N'Ko, Samaritan, Myanmar, Georgian, Runic, Tagalog, Limbu, Buginese,
    // Balinese, Glagolitic, Tifinagh, Vai, Bamum, Syloti Nagri, Phags-pa ...
    const QString scripts = QStringLiteral(
        "\u0f40\u0f41\u1200\u1201\u0d05\u1780\u0e01\u13a0\u1820\ua000\u0780\u07c0\u0800\u1000\u10a0\u1400"
        "\u16a0\u1700\u1900\u1a00\u1b00\u1b80\u1c00\u2c00\u2d30\ua500\ua6a0\ua800\ua840\ua880\ua900\uaa00");
    const QString script = writeScript(dir, QStringLiteral("scripts.tw"),
                                       QStringLiteral("hex2text %1\n").arg(QString::fromLatin1(scripts.toUtf8().toHex())));
    const QString notice = QStringLiteral("no installed font has the Chinese characters");
    Run r = runTidewell({QStringLiteral("--script"), script, QStringLiteral("--screenshot"), dir.filePath("s.png")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("16进制转文本: ") + scripts), qPrintable(r.out));
    QVERIFY2(!r.err.contains(QLatin1String("OpenType")), qPrintable(r.err));
    QVERIFY2(!r.err.contains(notice), qPrintable(r.err));

    // Fonts without Chinese: DejaVu alone.
    const QString config = dir.filePath(QStringLiteral("fonts.conf"));
    QFile f(config);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>"
                           "<dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>%1</cachedir></fontconfig>\n")
                .arg(dir.filePath(QStringLiteral("cache")))
                .toUtf8());
    f.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FONTCONFIG_FILE"), config);
    r = runTidewell({QStringLiteral("--script"), script, QStringLiteral("--screenshot"), dir.filePath("b.png")}, env);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err.count(notice), 1);
    QVERIFY2(!r.err.contains(QLatin1String("OpenType")), qPrintable(r.err));
}

void TestScriptMode::errorsAndTimeout() {
    QTemporaryDir dir;
    const QString script = writeScript(dir, QStringLiteral("bad.tw"), QStringLiteral(
        "bogus 1\n"
        "click 按钮_不存在\n"
        "wait abc\n"
        "hex2text 414243\n"
        "await never-logged 200\n"
        "show 标签11\n"));
    const Run r = runTidewell({QStringLiteral("--script"), script});
    QCOMPARE(r.exitCode, 3);  // the await timed out and ended the script
    QVERIFY2(r.err.contains(QLatin1String("bogus")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("按钮_不存在")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("abc")), qPrintable(r.err));
    QVERIFY(r.out.contains(QStringLiteral("16进制转文本: ABC")));
    QVERIFY(!r.out.contains(QStringLiteral("ws链接地址")));  // nothing runs after the time-out
}

void TestScriptMode::startupScreenshot() {
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("start.png"));
    const Run r = runTidewell({QStringLiteral("--screenshot"), png});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QImage image(png);
    QVERIFY(fitsWindow(image));
    // The log pane's white face is painted where the layout puts it.
    QCOMPARE(image.pixelColor(1000, 300), QColor(Qt::white));
    const Run bad = runTidewell({QStringLiteral("--screenshot"), dir.filePath(QStringLiteral("no/such/dir/x.png"))});
    QCOMPARE(bad.exitCode, 1);
}

// --size gives the picture its size, --page the tab shown: the 功能 page's
// room-number box is white where the 辅助 page shows the page's face; the
// rows above the tab control are the same on both.
void TestScriptMode::screenshotSizeAndPage() {
    QTemporaryDir dir;
    const QString function = dir.filePath(QStringLiteral("function.png"));
    const QString helper = dir.filePath(QStringLiteral("helper.png"));
    for (const auto& [png, page] : {std::pair{function, QStringLiteral("功能")}, std::pair{helper, QStringLiteral("辅助")}}) {
        const Run r = runTidewell({QStringLiteral("--screenshot"), png, QStringLiteral("--size"),
                                   QStringLiteral("1800x1000"), QStringLiteral("--page"), page});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    }
    const QImage a(function), b(helper);
    QCOMPARE(a.size(), QSize(1800, 1000));
    QCOMPARE(b.size(), QSize(1800, 1000));
    // 编辑框_房间ID: (112, 35) on the page, the page a few pixels inside the
    // tab control at (8, 302) under its tab bar.
    const QPoint roomBox(8 + 112 + 80, 302 + 35 + 17 + 30);
    QCOMPARE(a.pixelColor(roomBox), QColor(Qt::white));
    QVERIFY(b.pixelColor(roomBox) != QColor(Qt::white));
    QCOMPARE(a.copy(0, 0, 1800, 240), b.copy(0, 0, 1800, 240));
    // The log pane reaches the grown window's right part.
    QCOMPARE(a.pixelColor(1700, 900), QColor(Qt::white));

    // Bad values: a message and exit code 1; a size below the smallest is raised to it.
    for (const QStringList& bad : {QStringList{QStringLiteral("--size"), QStringLiteral("12x")},
                                   QStringList{QStringLiteral("--size"), QStringLiteral("100000x100")},
                                   QStringList{QStringLiteral("--page"), QStringLiteral("其他")},
                                   QStringList{QStringLiteral("--page")}}) {
        const Run r = runTidewell(QStringList{QStringLiteral("--screenshot"), function} + bad);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(bad.front()), qPrintable(r.err));
    }
    const Run small = runTidewell({QStringLiteral("--screenshot"), function, QStringLiteral("--size"),
                                   QStringLiteral("800x400")});
    QCOMPARE(small.exitCode, 0);
    QCOMPARE(QImage(function).size(), QSize(1280, 600));
}

QTEST_MAIN(TestScriptMode)
#include "tst_script_mode.moc"
