// The window and the fonts installed: whether any of them has the Chinese
// characters of the captions, and Qt's warnings about scripts that no font
// can shape, which are not printed.
#pragma once

namespace tw::qt {

/// From now on Qt's "OpenType support missing for ..." warnings are dropped:
/// a log line in a script that no installed font shapes (binary data read
/// as text often is) still shows, and the warnings came one per font and
/// script, hundreds for one such line. Every other message goes on as
/// before. Call once, before the QApplication.
void quietFontWarnings();

/// Whether an installed font has every character of the window's captions.
/// Needs the QGuiApplication.
bool captionsHaveAFont();

}  // namespace tw::qt
