/*
 * Drops one kind of Qt warning from the program's messages and checks that a single installed font
 * can draw the captions.
 */
#include "app/qt/fonts.h"

#include <QFontDatabase>
#include <QRawFont>
#include <QString>
#include <QtGlobal>
#include <cstdio>

namespace tw::qt {

namespace {

QtMessageHandler g_previous = nullptr;

void filterFontWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.trimmed().startsWith(QLatin1String("OpenType support missing for"))) return;
    if (g_previous) {
        g_previous(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
}

}  // namespace

void quietFontWarnings() {
    static const bool installed = [] {
        // The static's initialiser runs once: a second install would hand back filterFontWarnings
        // as g_previous, and it would then call itself without end.
        g_previous = qInstallMessageHandler(&filterFontWarnings);
        return true;
    }();
    (void)installed;
}

bool captionsHaveAFont() {
    // Characters of the buttons, labels and tab captions.
    static const QString sample = QStringLiteral("连接停止发送消息房间功能辅助字节长度进制转文本哔哩斗鱼拼多");
    QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    families += QFontDatabase::families(QFontDatabase::TraditionalChinese);
    for (const QString& family : families) {
        const QRawFont raw = QRawFont::fromFont(QFont(family));
        if (!raw.isValid()) continue;
        // One font must have the whole sample: two fonts with half of it each do not count.
        bool all = true;
        for (const QChar c : sample) all = all && raw.supportsCharacter(c);
        if (all) return true;
    }
    return false;
}

}  // namespace tw::qt
