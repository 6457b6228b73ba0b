// The addresses the user connected to lately, kept for the next start: at
// most ten, the most recent first in the file. 组合框_ws地址 lists them after
// the presets, the oldest first, and starts on the most recent; an address
// counts once its connection upgrades, and is listed from then on. They are the one thing
// the program keeps between runs, in a QSettings file in the user's
// configuration directory ($XDG_CONFIG_HOME/tidewell/tidewell.conf); the log
// pane is never saved.
//
// Thread safety: remember() may be called from any thread (the library's
// thread calls it); calls are serialised, and QSettings' own lock file keeps
// two running programs from mixing their writes.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>

namespace tw {
struct AppContext;
class ControlModel;
}  // namespace tw

namespace tw::qt {

inline constexpr qsizetype kMaxRecentAddresses = 10;
/// Longer addresses are used but not remembered.
inline constexpr qsizetype kMaxRememberedAddressLength = 2048;

/// `recent` with `address` first: no address twice, none of `presets`, at
/// most kMaxRecentAddresses. An empty or over-long address leaves the list
/// as it is (but cleaned the same way).
QStringList withRecentAddress(const QStringList& recent, const QString& address, const QStringList& presets);

class RecentAddresses {
public:
    /// The settings file in the user's configuration directory.
    RecentAddresses();
    explicit RecentAddresses(QString settingsPath);

    const QString& settingsPath() const { return m_path; }
    /// What the file holds, cleaned: no duplicates, none of `presets`, at most ten.
    QStringList load(const QStringList& presets) const;
    /// Puts `address` first in the file (see withRecentAddress()).
    void remember(const QString& address, const QStringList& presets);

private:
    QString m_path;
    mutable std::mutex m_mutex;
};

/// Adds the remembered addresses to 组合框_ws地址 after the items it holds
/// (the presets, which onMainWindowCreated() put there), the oldest first,
/// and selects the most recent (with none remembered the selection stays);
/// has every later upgraded connection of ctx remembered, and listed at the
/// end at once when the box does not hold it. Call before the first
/// connection.
void useRecentAddresses(AppContext& ctx, std::shared_ptr<RecentAddresses> recent);

}  // namespace tw::qt
