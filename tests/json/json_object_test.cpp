// The JsonObject operations over one document: a table of cases, each run
// with the engine pool on and off (the results must not differ), plus the
// live monitor's join body, GBK texts and text handed in as data.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json_object.h"

namespace tw {
namespace {

// A live-comment message in miniature. Texts are written in UTF-8 here and
// go into the object as GBK.
constexpr const char* kDoc =
    R"({"code":0,"cmd":"DANMU_MSG","info":[[0,1,25],"弹幕内容",[12345,"观众",0]],)"
    R"("data":{"token":"abc+/="},"flag":true,"nothing":null,"num":12.5,"text":"plain"})";

std::string flag(bool b) { return b ? "1" : "0"; }

std::string names(JsonObject& o, const char* path) {
    std::vector<Text> list{"stale"};
    std::string out = std::to_string(o.memberNames(list, path)) + ":";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "|" : "") + list[i];
    return out;
}

std::string number(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

struct OpCase {
    const char* name;
    const char* document;  // UTF-8; parsed first, or nullptr for a new object
    std::function<Text(JsonObject&)> op;
    const char* expected;  // UTF-8
};

void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

const std::vector<OpCase>& opCases() {
    static const std::vector<OpCase> cases = {
        // resolvePath: the three cases, and a path that only begins with the root's letters.
        {"ResolveEmpty", kDoc, [](JsonObject& o) { Text p; bool r = o.resolvePath(p); return flag(r) + " " + p; }, "1 da"},
        {"ResolveIndex", "[5,6]", [](JsonObject& o) { Text p = "[0]"; bool r = o.resolvePath(p); return flag(r) + " " + p; }, "1 da[0]"},
        {"ResolveNested", kDoc, [](JsonObject& o) { Text p = "info[2][1]"; bool r = o.resolvePath(p); return flag(r) + " " + p; }, "1 da.info[2][1]"},
        {"ResolveRootLetters", kDoc, [](JsonObject& o) { Text p = "data.token"; bool r = o.resolvePath(p); return flag(r) + " " + p; }, "1 da.data.token"},
        {"ResolveAlreadyRooted", kDoc, [](JsonObject& o) { Text p = "da.cmd"; bool r = o.resolvePath(p); return flag(r) + " " + p; }, "1 da.cmd"},
        {"ResolveRootedButMissing", kDoc, [](JsonObject& o) { Text p = "da.none"; bool r = o.resolvePath(p); return flag(r) + " " + p; }, "0 da.da.none"},
        {"ResolveMissingIntermediate", kDoc, [](JsonObject& o) { Text p = "none.x"; bool r = o.resolvePath(p); return flag(r) + " " + p; }, "0 da.none.x"},

        // typeOf
        {"TypeOfMissing", kDoc, [](JsonObject& o) { return std::to_string(o.typeOf("none")); }, "0"},
        {"TypeOfNull", kDoc, [](JsonObject& o) { return std::to_string(o.typeOf("nothing")); }, "0"},
        {"TypeOfFunction", kDoc, [](JsonObject& o) { return std::to_string(o.typeOf("constructor")); }, "-1"},
        {"TypeOfMissingIntermediate", kDoc, [](JsonObject& o) { return std::to_string(o.typeOf("none.x")); }, "0"},
        {"TypeOfEachKind", kDoc, [](JsonObject& o) {
             std::string s;
             for (const char* p : {"flag", "num", "data", "info", "cmd", ""}) s += std::to_string(o.typeOf(p)) + " ";
             return s;
         }, "1 2 4 5 6 4 "},

        // getText
        {"GetTextNumber", kDoc, [](JsonObject& o) { return o.getText("code", false) + " " + o.getText("num", false); }, "0 12.5"},
        {"GetTextObject", kDoc, [](JsonObject& o) { return o.getText("data", false); }, "[object Object]"},
        {"GetTextArray", kDoc, [](JsonObject& o) { return o.getText("info[0]", false); }, "0,1,25"},
        {"GetTextMissing", kDoc, [](JsonObject& o) { return "<" + o.getText("none", false) + o.getText("none", true) + ">"; }, "<>"},
        {"GetTextNull", kDoc, [](JsonObject& o) { return "<" + o.getText("nothing", false) + ">" + o.getText("nothing", true); }, "<>null"},
        {"GetTextString", kDoc, [](JsonObject& o) { return o.getText("info[1]", false) + "|" + o.getText("info[2][1]", false); }, "弹幕内容|观众"},
        {"GetTextJson", kDoc, [](JsonObject& o) { return o.getText("data", true) + o.getText("info[1]", true); }, R"({"token":"abc+/="}"弹幕内容")"},

        // getTextAt
        {"GetTextAtNonString", kDoc, [](JsonObject& o) { return "<" + o.getTextAt(0, "info", false) + o.getTextAt(0, "info[0]", false) + ">"; }, "<>"},
        {"GetTextAtString", kDoc, [](JsonObject& o) { return o.getTextAt(1, "info", false); }, "弹幕内容"},
        {"GetTextAtJson", kDoc, [](JsonObject& o) { return o.getTextAt(0, "info", true) + "<" + o.getTextAt(9, "info", true) + ">"; }, "[0,1,25]<>"},

        // memberNames and count
        {"MemberNamesRoot", kDoc, [](JsonObject& o) { return names(o, ""); }, "8:code|cmd|info|data|flag|nothing|num|text"},
        {"MemberNamesObject", kDoc, [](JsonObject& o) { return names(o, "data"); }, "1:token"},
        {"MemberNamesNonObjects", kDoc, [](JsonObject& o) { return names(o, "info") + names(o, "cmd") + names(o, "none"); }, "0:0:0:"},
        {"MemberNamesEmptyObject", "{}", [](JsonObject& o) { return names(o, ""); }, "0:"},
        {"CountArray", kDoc, [](JsonObject& o) { return std::to_string(o.count("info")) + std::to_string(o.count("info[0]")); }, "33"},
        {"CountNonArrays", kDoc, [](JsonObject& o) {
             return std::to_string(o.count("data")) + std::to_string(o.count("cmd")) + std::to_string(o.count("num")) +
                    std::to_string(o.count("none"));
         }, "0000"},

        // numbers
        {"GetNumber", kDoc, [](JsonObject& o) {
             return number(o.getNumber("num")) + " " + number(o.getNumber("cmd")) + " " + number(o.getNumber("none.x"));
         }, "12.5 0 0"},
        {"SetNumber", nullptr, [](JsonObject& o) {
             o.setNumber("third", 1.0 / 3);
             o.setNumber("room", 22296232);
             o.setNumber("neg", -0.5);
             return o.toText();
         }, R"({"third":0.3333333333333,"room":22296232,"neg":-0.5})"},

        // getJson and getObject
        {"GetJson", kDoc, [](JsonObject& o) { return o.getJson("info[2]") + "<" + o.getJson("none") + ">"; }, R"([12345,"观众",0]<>)"},
        {"GetJsonRoot", "[1,{\"a\":\"b\"}]", [](JsonObject& o) { return o.getJson(""); }, R"([1,{"a":"b"}])"},
        {"GetObject", kDoc, [](JsonObject& o) { return o.getObject("data").toText() + " " + o.getObject("code").toText(); }, R"({"token":"abc+/="} 0)"},
        {"GetObjectMissingHasNullRoot", kDoc, [](JsonObject& o) { return o.getObject("none").toText(); }, "null"},
        {"GetObjectAt", kDoc, [](JsonObject& o) { JsonObject e = o.getObjectAt(2, "info"); return e.getText("[1]", false) + " " + e.toText(); }, R"(观众 [12345,"观众",0])"},

        // set, string form: the caller's backslashes reach the text unescaped.
        {"SetStringBackslash", nullptr, [](JsonObject& o) { o.set("path", "C:\\dir\\a.txt", false); return o.toText(); }, R"({"path":"C:\dir\a.txt"})"},
        {"SetStringOwnEscape", nullptr, [](JsonObject& o) { o.set("s", "say \\u0041", false); return o.toText(); }, R"({"s":"say \u0041"})"},
        {"SetStringCrLf", nullptr, [](JsonObject& o) { o.set("t", "a\r\nb", false); return o.toText(); }, R"({"t":"a\r\nb"})"},
        {"SetStringQuotes", nullptr, [](JsonObject& o) {
             bool r = o.set("q", R"(it's "q")", false);
             return flag(r) + " " + o.toText() + " " + o.getText("q", false);
         }, R"(1 {"q":"it's \"q\""} it's "q")"},
        {"SetStringBackslashReadBack", nullptr, [](JsonObject& o) { o.set("p", "a\\b", false); return o.getText("p", false) + " " + o.getJson("p"); }, R"(a\b "a\b")"},
        {"SetStringReplacesMember", kDoc, [](JsonObject& o) { o.set("data", "x", false); return o.getJson("data"); }, R"("x")"},
        {"SetIntoMissingIntermediateFails", nullptr, [](JsonObject& o) { bool r = o.set("a.b", "x", false); return flag(r) + " " + o.toText(); }, "0 {}"},

        // set, raw form
        {"SetRawValues", nullptr, [](JsonObject& o) {
             o.set("n", "5", true);
             o.set("e", "", true);
             o.set("l", "[1,\"x\"]", true);
             return o.toText();
         }, R"({"n":5,"e":{},"l":[1,"x"]})"},
        {"SetRawNotJsonFails", nullptr, [](JsonObject& o) { bool r = o.set("n", "{x", true); return flag(r) + " " + o.toText(); }, "0 {}"},
        {"SetRawMergesObject", R"({"o":{"a":1,"b":"x","f":false}})", [](JsonObject& o) {
             o.set("o", R"({"b":"y","c":[1],"f":true})", true);
             return o.toText();
         }, R"({"o":{"a":1,"b":"y","f":true,"c":[1]}})"},
        {"SetRawMergesNested", R"({"o":{"p":{"x":1}}})", [](JsonObject& o) { o.set("o", R"({"p":{"y":2}})", true); return o.toText(); }, R"({"o":{"p":{"x":1,"y":2}}})"},
        {"SetRawAppendsToArray", R"({"a":[1]})", [](JsonObject& o) { o.set("a", "[2,3]", true); return o.toText(); }, R"({"a":[1,2,3]})"},
        {"SetRawMergeReplacesNumberMember", R"({"o":{"n":1}})", [](JsonObject& o) {
             bool r = o.set("o", R"({"n":2})", true);
             return flag(r) + " " + o.toText();
         }, R"(1 {"o":{"n":2}})"},
        {"SetRawOnRootMerges", nullptr, [](JsonObject& o) { o.set("", R"({"a":1})", true); return o.toText(); }, R"({"a":1})"},

        // setJson: no merging, no rule for empty text.
        {"SetJson", R"({"x":{"a":1}})", [](JsonObject& o) { o.setJson("x", R"([1,{"y":2}])"); return o.toText(); }, R"({"x":[1,{"y":2}]})"},
        {"SetJsonEmptyFails", nullptr, [](JsonObject& o) { bool r = o.setJson("x", ""); return flag(r) + " " + o.toText(); }, "0 {}"},

        // push, setAt, removeAt, remove
        {"PushMakesArray", R"({"l":"not an array"})", [](JsonObject& o) {
             o.push("v", "l", false);
             o.push(R"({"a":2})", "l", true);
             o.push("w", "fresh", false);
             return o.toText();
         }, R"({"l":["v",{"a":2}],"fresh":["w"]})"},
        {"PushStringKeepsBackslash", nullptr, [](JsonObject& o) {
             o.push("a\\b", "l", false);
             return o.toText() + " " + o.getTextAt(0, "l", false);
         }, R"({"l":["a\\b"]} a\b)"},
        {"SetAt", R"({"l":[1,2]})", [](JsonObject& o) {
             o.setAt(1, "l", "z", false);
             o.setAt(0, "l", "[3]", true);
             return o.toText();
         }, R"({"l":[[3],"z"]})"},
        {"RemoveAt", R"({"l":[1,2,3],"s":"abc"})", [](JsonObject& o) {
             bool a = o.removeAt(0, "l");
             bool b = o.removeAt(0, "s");
             return flag(a) + flag(b) + " " + o.toText();
         }, R"(10 {"l":[2,3],"s":"abc"})"},
        {"Remove", kDoc, [](JsonObject& o) {
             o.remove("info");
             o.remove("data.token");
             o.remove("nothing");
             return o.toText();
         }, R"({"code":0,"cmd":"DANMU_MSG","data":{},"flag":true,"num":12.5,"text":"plain"})"},
        {"Clear", kDoc, [](JsonObject& o) { bool r = o.clear(); return flag(r) + " " + o.toText(); }, "1 {}"},

        // parse
        {"ParseNotJson", kDoc, [](JsonObject& o) { bool r = o.parse("{x"); return flag(r) + " " + o.toText(); }, "0 null"},
        {"ParseEmpty", kDoc, [](JsonObject& o) { bool r = o.parse(""); return flag(r) + " " + o.toText(); }, "0 null"},
        {"ParseNullText", nullptr, [](JsonObject& o) { bool r = o.parse("null"); return flag(r) + " " + o.toText(); }, "0 null"},
        {"ParseScalar", nullptr, [](JsonObject& o) { bool r = o.parse(" 0 "); return flag(r) + " " + o.toText(); }, "1 0"},
        {"ParseDiscardsEarlierSets", nullptr, [](JsonObject& o) {
             o.set("x", "1", true);
             o.set("y", "s", false);
             bool r = o.parse(R"({"z":1})");
             return flag(r) + " " + o.toText() + " <" + o.getText("x", false) + ">";
         }, R"(1 {"z":1} <>)"},
        {"ParsedBackslashesStayEscaped", nullptr, [](JsonObject& o) {
             o.parse(R"({"p":"a\\b","q":"\"x\""})");
             return o.toText() + " " + o.getText("p", false);
         }, R"({"p":"a\\b","q":"\"x\""} a\b)"},
        // U+2400 is the backslash placeholder wherever it came from: a parsed
        // one leaves the engine as a bare backslash too.
        {"ParsedPlaceholderLeavesAsBackslash", nullptr, [](JsonObject& o) {
             o.parse(R"(["\u2400n"])");
             return o.toText() + " " + o.getTextAt(0, "", false);
         }, R"(["\n"] \n)"},
        {"ParsedControlEscapes", nullptr, [](JsonObject& o) {
             o.parse(R"(["tab\there","nl\nhere"])");
             return o.toText();
         }, R"(["tab\there","nl\nhere"])"},
        {"ParseRejectsScript", nullptr, [](JsonObject& o) {
             bool r = o.parse("{a:1}");
             bool s = o.parse("[1,]");
             bool t = o.parse("(function(){return 1})()");
             return flag(r) + flag(s) + flag(t) + " " + o.toText();
         }, "000 null"},
    };
    return cases;
}

class JsonObjectOps : public ::testing::TestWithParam<std::tuple<OpCase, bool>> {
protected:
    void SetUp() override {
        saved_ = json::enginePoolCapacity();
        json::setEnginePoolCapacity(std::get<1>(GetParam()) ? 4 : 0);
    }
    void TearDown() override { json::setEnginePoolCapacity(saved_); }
    std::size_t saved_ = 4;
};

TEST_P(JsonObjectOps, GivesItsResult) {
    const OpCase& c = std::get<0>(GetParam());
    // Twice: with the pool on, the second round runs on reused engines.
    for (int round = 0; round < 2; ++round) {
        JsonObject o;
        ASSERT_TRUE(o.scriptEngine());
        if (c.document) {
            ASSERT_TRUE(o.parse(gbk(c.document))) << c.document;
        }
        EXPECT_EQ(c.op(o), gbk(c.expected)) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, JsonObjectOps, ::testing::Combine(::testing::ValuesIn(opCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<OpCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Pooled" : "_FreshHeaps");
                         });

// The live monitor's join: the room configuration answer, its token, the
// seven members of the authentication message, serialised.
TEST(JsonObjectJoin, ConfigurationAnswerPlusSevenMembers) {
    const Text answer =
        R"({"code":0,"message":"0","ttl":1,"data":{"group":"live","business_id":0,"refresh_row_factor":0.125,)"
        R"("refresh_rate":100,"max_delay":5000,"token":"Xy9+/ab=","host_list":[{"host":"example.test",)"
        R"("port":2243,"wss_port":443,"ws_port":2244}]}})";
    JsonObject o;
    ASSERT_TRUE(o.parse(answer));
    const Text token = o.getText("data.token", false);
    ASSERT_EQ(token, "Xy9+/ab=");
    o.set("uid", "0", true);
    o.set("roomid", "22296232", true);
    o.set("protover", "2", true);
    o.set("platform", "web", false);
    o.set("clientver", "1.13.1", false);
    o.set("type", "2", true);
    o.set("key", token, false);
    EXPECT_EQ(o.toText(),
              R"({"code":0,"message":"0","ttl":1,"data":{"group":"live","business_id":0,"refresh_row_factor":0.125,)"
              R"("refresh_rate":100,"max_delay":5000,"token":"Xy9+/ab=","host_list":[{"host":"example.test",)"
              R"("port":2243,"wss_port":443,"ws_port":2244}]},"uid":0,"roomid":22296232,"protover":2,)"
              R"("platform":"web","clientver":"1.13.1","type":2,"key":"Xy9+/ab="})");
}

TEST(JsonObjectJoin, MinimalAnswer) {
    JsonObject o;
    ASSERT_TRUE(o.parse(R"({"code":0,"data":{"token":"t0k"}})"));
    const Text token = o.getText("data.token", false);
    for (auto [path, value, raw] : std::vector<std::tuple<const char*, Text, bool>>{
             {"uid", "0", true}, {"roomid", "22296232", true}, {"protover", "2", true}, {"platform", "web", false},
             {"clientver", "1.13.1", false}, {"type", "2", true}, {"key", token, false}}) {
        o.set(path, value, raw);
    }
    EXPECT_EQ(o.toText(), R"({"code":0,"data":{"token":"t0k"},"uid":0,"roomid":22296232,"protover":2,)"
                          R"("platform":"web","clientver":"1.13.1","type":2,"key":"t0k"})");
}

const Text kEmoji = "\x94\x39\xFC\x36";       // 😀 U+1F600
const Text kExtensionB = "\x95\x32\x82\x36";  // 𠀀 U+20000

// GBK texts go in as UTF-8 and come back as the same GBK bytes.
TEST(JsonObjectGbk, ChineseTextRoundTrips) {
    const Text doc = gbk(R"({"名字":"弹幕内容","列表":["中文","全角＂引号"],"emoji":"\ud83d\ude00"})");
    JsonObject o;
    ASSERT_TRUE(o.parse(doc));
    EXPECT_EQ(o.getText(gbk("名字"), false), gbk("弹幕内容"));
    EXPECT_EQ(o.getTextAt(1, gbk("列表"), false), gbk("全角＂引号"));
    std::vector<Text> names;
    ASSERT_EQ(o.memberNames(names, ""), 3);
    EXPECT_EQ(names[1], gbk("列表"));
    o.set(gbk("备注"), gbk("测试\\中"), false);
    EXPECT_EQ(o.getText(gbk("备注"), false), gbk("测试\\中"));
    // A character outside GBK, parsed from its escapes, comes back as one
    // character in GB18030's form (it came back as "??").
    const Text emoji = o.getText("emoji", false);
    EXPECT_EQ(emoji, kEmoji);
    EXPECT_EQ(o.toText(), gbk(R"({"名字":"弹幕内容","列表":["中文","全角＂引号"],"emoji":")") + kEmoji +
                              gbk(R"(","备注":"测试\中"})"));
}

// Characters outside the BMP go in as UTF-8; the engine hands them back as
// surrogate pairs in two three-byte forms (a string literal in a statement)
// or as they went in (a parsed text): either way the one character.
TEST(JsonObjectGbk, CharactersOutsideGbkSurviveEveryWayInAndOut) {
    const Text others = kEmoji + gbk(" é ß ñ ") + kExtensionB;
    JsonObject o;
    ASSERT_TRUE(o.set("s", others, false));
    EXPECT_EQ(o.getText("s", false), others);
    EXPECT_EQ(o.getJson("s"), "\"" + others + "\"");
    ASSERT_TRUE(o.push(others, "list", false));
    EXPECT_EQ(o.getTextAt(0, "list", false), others);
    ASSERT_TRUE(o.set("raw", "[\"" + others + "\"]", true));
    EXPECT_EQ(o.getTextAt(0, "raw", false), others);
    ASSERT_TRUE(o.parse("{\"" + kEmoji + "\":\"" + others + "\"}"));
    EXPECT_EQ(o.getText("[\"" + kEmoji + "\"]", false), others);
    std::vector<Text> names;
    ASSERT_EQ(o.memberNames(names, ""), 1);
    EXPECT_EQ(names[0], kEmoji);
    EXPECT_EQ(o.toText(), "{\"" + kEmoji + "\":\"" + others + "\"}");
}

// GBK trail bytes can be 0x5C, the backslash: they must stay part of their
// character, not be escaped or turned into U+2400.
TEST(JsonObjectGbk, TrailByteBackslashIsNoBackslash) {
    const Text text = gbk("淺嘰");  // both end in the byte 0x5C in GBK
    ASSERT_NE(text.find('\\'), Text::npos);
    JsonObject o;
    ASSERT_TRUE(o.set("s", text, false));
    EXPECT_EQ(o.getText("s", false), text);
    EXPECT_EQ(o.toText(), "{\"s\":\"" + text + "\"}");
    ASSERT_TRUE(o.parse("[\"" + text + "\"]"));
    EXPECT_EQ(o.getTextAt(0, "", false), text);
}

// Texts that try to end the string literal they are written into and run
// script: parse, the string forms and the raw forms must take them as data
// or refuse them, and never run them.
class JsonObjectInjection : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
protected:
    static bool sentinelSet(JsonObject& o) {
        auto engine = o.scriptEngine();
        return !engine || engine->evaluate("typeof globalThis.pwned", json::Want::Text).text != "undefined";
    }
};

TEST_P(JsonObjectInjection, StaysData) {
    const Text payload = GetParam().second;
    bool isJson = false;
    {
        JsonObject o;
        isJson = o.parse(payload);
        if (isJson) {  // only a whole JSON string can parse: then it is that string
            EXPECT_EQ(o.typeOf(""), JSON_TYPE_STRING);
            EXPECT_EQ(o.toText(), payload);
        } else {
            EXPECT_EQ(o.toText(), "null");
        }
        EXPECT_FALSE(sentinelSet(o));
    }
    {
        JsonObject o;
        EXPECT_TRUE(o.set("v", payload, false));
        EXPECT_EQ(o.getText("v", false), payload);
        EXPECT_TRUE(o.push(payload, "l", false));
        EXPECT_TRUE(o.setAt(1, "l", payload, false));
        EXPECT_EQ(o.getTextAt(0, "l", false), payload);
        EXPECT_EQ(o.getTextAt(1, "l", false), payload);
        EXPECT_EQ(o.set("w", payload, true), isJson);
        EXPECT_EQ(o.setJson("w", payload), isJson);
        EXPECT_EQ(o.push(payload, "m", true), isJson);
        EXPECT_EQ(o.typeOf("w"), isJson ? JSON_TYPE_STRING : JSON_TYPE_NULL);
        EXPECT_FALSE(sentinelSet(o));
    }
    {
        // The same text inside a JSON string is data.
        JsonObject o;
        std::string quoted = "\"";
        for (char c : payload) {
            if (c == '"' || c == '\\') quoted += '\\';
            if (c == '\r') { quoted += "\\r"; continue; }
            if (c == '\n') { quoted += "\\n"; continue; }
            quoted += c;
        }
        quoted += "\"";
        ASSERT_TRUE(o.parse("[" + quoted + "]"));
        EXPECT_EQ(o.getTextAt(0, "", false), payload);
        ASSERT_TRUE(o.set("k", "[" + quoted + "]", true));
        EXPECT_EQ(o.getTextAt(0, "k", false), payload);
        EXPECT_FALSE(sentinelSet(o));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, JsonObjectInjection,
    ::testing::Values(std::make_pair("ApostropheThrow", "'); throw 1; ('"),
                      std::make_pair("QuoteGlobal", "\"); globalThis.pwned=1; (\""),
                      std::make_pair("ApostropheGlobal", "'); globalThis.pwned=1; ('"),
                      std::make_pair("BackslashApostrophe", "\\'); globalThis.pwned=1; //"),
                      std::make_pair("DoubleBackslashApostrophe", "\\\\'); globalThis.pwned=1; //"),
                      std::make_pair("LineBreak", "\r\nglobalThis.pwned=1; //"),
                      std::make_pair("Concatenation", "'+(globalThis.pwned=1)+'"),
                      std::make_pair("TrailingBackslash", "x\\"),
                      std::make_pair("ReplaceAfterwards", "').replace(/x/, (globalThis.pwned=1, 'y'))+('")),
    [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace tw
