#include "app/qt/recent_addresses.h"

#include <QSettings>
#include <QStandardPaths>

#include "app/context.h"
#include "core/text.h"

namespace tw::qt {

namespace {

const QString kKey = QStringLiteral("recentAddresses");

QString toQt(const Text& gbkText) { return QString::fromStdU16String(gbkToUtf16(gbkText)); }

Text fromQt(const QString& s) {
    return utf16ToGbk(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())));
}

QStringList cleaned(const QStringList& addresses, const QStringList& presets) {
    QStringList out;
    for (const QString& a : addresses) {
        if (out.size() == kMaxRecentAddresses) break;
        if (a.isEmpty() || a.size() > kMaxRememberedAddressLength || presets.contains(a) || out.contains(a)) continue;
        out.push_back(a);
    }
    return out;
}

}  // namespace

QStringList withRecentAddress(const QStringList& recent, const QString& address, const QStringList& presets) {
    return cleaned(QStringList{address} + recent, presets);
}

RecentAddresses::RecentAddresses()
    : RecentAddresses(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                      QStringLiteral("/tidewell/tidewell.conf")) {}

RecentAddresses::RecentAddresses(QString settingsPath) : m_path(std::move(settingsPath)) {}

QStringList RecentAddresses::load(const QStringList& presets) const {
    std::lock_guard lock(m_mutex);
    const QSettings settings(m_path, QSettings::IniFormat);
    return cleaned(settings.value(kKey).toStringList(), presets);
}

void RecentAddresses::remember(const QString& address, const QStringList& presets) {
    std::lock_guard lock(m_mutex);
    QSettings settings(m_path, QSettings::IniFormat);
    const QStringList stored = settings.value(kKey).toStringList();
    const QStringList updated = withRecentAddress(stored, address, presets);
    if (updated != stored) settings.setValue(kKey, updated);
}

void useRecentAddresses(AppContext& ctx, std::shared_ptr<RecentAddresses> recent) {
    QStringList presets;
    for (const Text& item : ctx.controls.items(ControlModel::kAddressBox)) presets.push_back(toQt(item));
    for (const QString& address : recent->load(presets)) ctx.controls.addItem(ControlModel::kAddressBox, fromQt(address));
    ctx.ws.upgradedHook = [recent = std::move(recent), presets](const Text& address) {
        recent->remember(toQt(address), presets);
    };
}

}  // namespace tw::qt
