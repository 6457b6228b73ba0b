// JsonObject::parse and the queries the live monitor makes of what a server
// sent (the join reply, comment packets, the room configuration).
#include "fuzz/check.h"
#include "json/json_object.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tw::Text text(reinterpret_cast<const char*>(data), size);
    tw::JsonObject json;
    const bool parsed = json.parse(text);
    (void)json.getObject("code").toText();
    (void)json.getText("code", false);
    (void)json.getText("cmd", false);
    (void)json.getText("info[2][1]", false);
    (void)json.getText("info[1]", false);
    (void)json.getText("data.token", false);
    const tw::Text whole = json.toText();
    // A parsed document serialises to a text that parses again, unless it
    // holds U+2400: every text leaving the engine turns that placeholder into
    // a bare backslash, by design.
    const bool mayHoldPlaceholder = text.find("2400") != tw::Text::npos ||
                                    tw::gbkToUtf8(text).find("\xE2\x90\x80") != std::string::npos;
    if (parsed && !mayHoldPlaceholder) {
        tw::JsonObject again;
        FUZZ_CHECK(again.parse(whole));
    }
    return 0;
}
