#include "app/qt/recent_addresses.h"

#include <QSettings>
#include <QStandardPaths>
#include <algorithm>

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
    // Oldest first, so that the newest is the last item, which start-up
    // selects as it selects the last preset when nothing is remembered.
    const QStringList remembered = recent->load(presets);
    for (auto it = remembered.crbegin(); it != remembered.crend(); ++it)
        ctx.controls.addItem(ControlModel::kAddressBox, fromQt(*it));
    if (!remembered.isEmpty())
        ctx.controls.selectItem(ControlModel::kAddressBox, ctx.controls.itemCount(ControlModel::kAddressBox) - 1);
    ctx.ws.upgradedHook = [&controls = ctx.controls, recent = std::move(recent), presets](const Text& address) {
        recent->remember(toQt(address), presets);
        // Listed at once, at the end (the library's one thread calls this).
        const std::vector<Text> items = controls.items(ControlModel::kAddressBox);
        if (!address.empty() && std::find(items.begin(), items.end(), address) == items.end())
            controls.addItem(ControlModel::kAddressBox, address);
    };
}

}  // namespace tw::qt
