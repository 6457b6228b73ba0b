// The tools of the 辅助 page: the two hex buttons and the length label of
// the send box.
//
// Threads: the handlers run on the thread that clicked or typed (the window
// thread, or a script's); they only read and set controls of the model.
#pragma once

#include "core/controls.h"

namespace tw {

/// Click handlers of 按钮_16进制转字节集 and 按钮_16进制转文本, and the
/// content-changed handler of 编辑框_发送内容.
void onHexToByteListClicked(ControlModel& controls);
void onHexToTextClicked(ControlModel& controls);
void updateLengthLabel(ControlModel& controls);

/// Binds the three handlers above on the model.
void bindToolHandlers(ControlModel& controls);

}  // namespace tw
