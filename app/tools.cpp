#include "app/tools.h"

#include <string>

#include "core/hex.h"
#include "core/log.h"

namespace tw {

void onHexToByteListClicked(ControlModel& controls) {
    static const Text prefix = gbk("16进制转字节集: ");
    Text source = controls.text(ControlModel::kSendBox);
    appendLog(controls, prefix + renderByteList(hexToBytes(source)));
}

void onHexToTextClicked(ControlModel& controls) {
    static const Text prefix = gbk("16进制转文本: ");
    Text source = controls.text(ControlModel::kSendBox);
    appendLog(controls, prefix + utf8ToText(hexToBytes(source)));
}

void updateLengthLabel(ControlModel& controls) {
    static const Text textLine = gbk("文本长度："), byteLine = gbk("字节长度：");
    Text source = controls.text(ControlModel::kSendBox);
    std::size_t byteLength = source.find(',') == Text::npos ? 0 : parseByteList(source).size();
    Text caption = textLine + std::to_string(source.size()) + "\r\n" + byteLine + std::to_string(byteLength);
    controls.setCaption(ControlModel::kLengthLabel, caption);
}

void bindToolHandlers(ControlModel& controls) {
    controls.onClick(ControlModel::kHexToByteListButton, [&controls] { onHexToByteListClicked(controls); });
    controls.onClick(ControlModel::kHexToTextButton, [&controls] { onHexToTextClicked(controls); });
    controls.onChanged(ControlModel::kSendBox, [&controls] { updateLengthLabel(controls); });
}

}  // namespace tw
