// The 辅助 page's handlers, driven through the control model as a view would.
#include <gtest/gtest.h>

#include <string>

#include "app/context.h"
#include "core/hex.h"
#include "app/program.h"

namespace tw {
namespace {

const char* const kSendBox = "编辑框_发送内容";

class ToolHandlers : public testing::Test {
protected:
    void SetUp() override { bindAllHandlers(ctx); }
    // The message of the last log line (after "：  ", without CR LF).
    Text lastMessage() {
        Text log = ctx.controls.logText();
        EXPECT_GE(log.size(), 2u);
        EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
        log.resize(log.size() - 2);
        auto start = log.rfind("\r\n");
        Text line = start == Text::npos ? log : log.substr(start + 2);
        auto sep = line.find("\xA3\xBA  ");
        EXPECT_NE(sep, Text::npos) << line;
        return sep == Text::npos ? line : line.substr(sep + 4);
    }
    AppContext ctx;
};

TEST_F(ToolHandlers, HexToByteListButtonLogsTheList) {
    ctx.controls.setText(kSendBox, "48656c6c6f");
    ASSERT_TRUE(ctx.controls.click("按钮_16进制转字节集"));
    EXPECT_EQ(lastMessage(), gbk("16进制转字节集: ") + "{72,101,108,108,111}");
    ctx.controls.setText(kSendBox, "");
    ASSERT_TRUE(ctx.controls.click("按钮_16进制转字节集"));
    EXPECT_EQ(lastMessage(), gbk("16进制转字节集: ") + "{}");
    EXPECT_EQ(ctx.controls.logLineCount(), 2u);
}

TEST_F(ToolHandlers, HexToTextButtonLogsTheDecodedText) {
    ctx.controls.setText(kSendBox, "48656c6c6f");
    ASSERT_TRUE(ctx.controls.click("按钮_16进制转文本"));
    EXPECT_EQ(lastMessage(), gbk("16进制转文本: ") + "Hello");
    // UTF-8 of 你好, shown as GBK; the text ends at the zero byte.
    ctx.controls.setText(kSendBox, "e4bda0e5a5bd0041");
    ASSERT_TRUE(ctx.controls.click("按钮_16进制转文本"));
    EXPECT_EQ(lastMessage(), gbk("16进制转文本: 你好"));
}

struct LabelCase {
    const char* name;
    std::string sendBox;  // GBK
    int textLength;
    int byteLength;
};

class LengthLabel : public testing::TestWithParam<LabelCase> {
protected:
    AppContext ctx;
};

TEST_P(LengthLabel, TypingUpdatesLabel13) {
    bindAllHandlers(ctx);
    ctx.controls.setText(kSendBox, GetParam().sendBox);
    EXPECT_EQ(ctx.controls.text("标签13"), gbk("文本长度：") + std::to_string(GetParam().textLength) + "\r\n" +
                                              gbk("字节长度：") + std::to_string(GetParam().byteLength));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LengthLabel,
    testing::Values(LabelCase{"empty", "", 0, 0}, LabelCase{"noCommaList", "{65}", 4, 0},
                    LabelCase{"threeItems", "{1,2,3}", 7, 3},
                    LabelCase{"chineseCountsTwo", "\xC4\xE3\xBA\xC3", 4, 0},  // 你好
                    LabelCase{"trailingComma", "{1,2,", 5, 2}, LabelCase{"commaFirst", ",", 1, 0},
                    // The first byte is dropped before splitting.
                    LabelCase{"firstByteIsAnItem", "1,2", 3, 2}, LabelCase{"emptyItems", "{,,}", 4, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolBinding, BindsTheToolButtonsAndLeavesLabel13Alone) {
    AppContext ctx;
    bindAllHandlers(ctx);
    EXPECT_TRUE(ctx.controls.hasClickHandler("按钮_16进制转字节集"));
    EXPECT_TRUE(ctx.controls.hasClickHandler("按钮_16进制转文本"));
    // The start text stays until the send box changes.
    EXPECT_EQ(ctx.controls.text("标签13"), gbk("文本长度：\r\n字节长度："));
}

}  // namespace
}  // namespace tw
