// Bad input never crashes: deep nesting, huge documents, a heap past its
// memory cap, a failed engine, text that cannot be a string literal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_object.h"
#include "json/script_literal.h"

namespace tw {
namespace {

std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class JsonLimits : public ::testing::Test {
protected:
    void SetUp() override {
        savedPool_ = json::enginePoolCapacity();
        savedLimit_ = json::engineMemoryLimit();
    }
    void TearDown() override {
        json::setEngineMemoryLimit(savedLimit_);
        json::setEnginePoolCapacity(savedPool_);
    }
    std::size_t savedPool_ = 4;
    std::size_t savedLimit_ = json::DEFAULT_ENGINE_MEMORY_LIMIT;
};

TEST_F(JsonLimits, HundredThousandNestedArraysAreRefused) {
    const Text deep = nestedArrays(100000);
    JsonObject o;
    EXPECT_FALSE(o.parse(deep));
    EXPECT_EQ(o.toText(), "null");
    EXPECT_FALSE(o.set("x", deep, true));
    EXPECT_FALSE(o.setJson("x", deep));
    EXPECT_FALSE(o.push(deep, "x", true));
    // The object goes on working.
    ASSERT_TRUE(o.parse("[[1]]"));
    EXPECT_EQ(o.getJson("[0]"), "[1]");
}

TEST_F(JsonLimits, ModerateNestingParsesAndSerialises) {
    const Text deep = nestedArrays(500);
    JsonObject o;
    ASSERT_TRUE(o.parse(deep));
    EXPECT_EQ(o.toText(), deep);
    EXPECT_EQ(o.getObject("[0]").toText(), nestedArrays(499));
}

TEST_F(JsonLimits, DeepMergesAreBounded) {
    auto nestedObjects = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += "{\"a\":";
        s += "1";
        for (int i = 0; i < depth; ++i) s += "}";
        return s;
    };
    JsonObject o;
    ASSERT_TRUE(o.parse(nestedObjects(900)));
    // get__extend recurses once per level, as script calls.
    EXPECT_TRUE(o.set("", nestedObjects(900), true));
    EXPECT_EQ(o.toText(), nestedObjects(900));
    EXPECT_FALSE(o.set("", nestedObjects(20000), true));
    ASSERT_TRUE(o.parse("[1]"));
    EXPECT_EQ(o.count(""), 1);
}

TEST_F(JsonLimits, DeeplyNestedPathExpressionIsAnError) {
    JsonObject o;
    ASSERT_TRUE(o.parse(R"({"a":1})"));
    const Text path = std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_EQ(o.typeOf(path), JSON_TYPE_NULL);
    EXPECT_EQ(o.getText(path, false), "");
}

TEST_F(JsonLimits, LargeDocumentParses) {
    std::string doc = "[";
    const int n = 200000;
    for (int i = 0; i < n; ++i) doc += (i ? "," : "") + std::to_string(i);
    doc += "]";
    const std::string big(4 << 20, 'x');
    JsonObject o;
    ASSERT_TRUE(o.parse(doc));
    EXPECT_EQ(o.count(""), n);
    EXPECT_EQ(o.getTextAt(n - 1, "", true), std::to_string(n - 1));
    ASSERT_TRUE(o.parse("[\"" + big + "\"]"));
    EXPECT_EQ(o.getTextAt(0, "", false).size(), big.size());
}

TEST_F(JsonLimits, DocumentPastTheMemoryCapIsRefused) {
    json::setEngineMemoryLimit(std::size_t{8} << 20);
    std::string doc = "[";
    for (int i = 0; i < 400000; ++i) doc += i ? ",{}" : "{}";  // ~1.2 MB of text, far more as objects
    doc += "]";
    JsonObject o;
    ASSERT_TRUE(o.scriptEngine());
    EXPECT_FALSE(o.parse(doc));
    EXPECT_EQ(o.toText(), "null");
    ASSERT_TRUE(o.parse(R"({"small":[1,2,3]})"));
    EXPECT_EQ(o.count("small"), 3);
    EXPECT_LE(o.scriptEngine()->memoryInUse(), std::size_t{8} << 20);
}

TEST_F(JsonLimits, WithoutAnEngineEveryOperationIsHarmless) {
    json::setEnginePoolCapacity(0);  // no parked engine to fall back on
    json::setEngineMemoryLimit(1024);  // too little for any heap
    JsonObject o;
    ASSERT_FALSE(o.scriptEngine());
    EXPECT_FALSE(o.parse("{}"));
    EXPECT_FALSE(o.clear());
    EXPECT_EQ(o.toText(), "");
    EXPECT_FALSE(o.set("a", "1", true));
    EXPECT_FALSE(o.set("a", "1", false));
    EXPECT_FALSE(o.setJson("a", "1"));
    Text path = "a";
    EXPECT_FALSE(o.resolvePath(path));
    EXPECT_EQ(o.typeOf("a"), JSON_TYPE_NULL);
    EXPECT_EQ(o.getText("a", false), "");
    std::vector<Text> names{"stale"};
    EXPECT_EQ(o.memberNames(names, ""), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(o.count(""), 0);
    EXPECT_EQ(o.getObject("a").toText(), "");
    EXPECT_FALSE(o.push("v", "l", false));
    EXPECT_EQ(o.getObjectAt(0, "l").toText(), "");
    EXPECT_EQ(o.getTextAt(0, "l", true), "");
    EXPECT_FALSE(o.setAt(0, "l", "v", false));
    EXPECT_FALSE(o.removeAt(0, "l"));
    EXPECT_FALSE(o.remove("a"));
    EXPECT_FALSE(o.setNumber("a", 1));
    EXPECT_EQ(o.getNumber("a"), 0);
    EXPECT_EQ(o.getJson("a"), "");
    JsonObject copy = o;
    EXPECT_FALSE(copy.parse("[1]"));
    // Once memory is there again, a new object has an engine.
    json::setEngineMemoryLimit(json::DEFAULT_ENGINE_MEMORY_LIMIT);
    JsonObject later;
    EXPECT_TRUE(later.parse("[1]"));
}

// The literal writer alone, against the engine's own reading of the literal:
// every text comes back exactly (malformed UTF-8 as U+FFFD), and nothing in
// it runs.
struct LiteralCase {
    const char* name;
    std::string text;
    std::string expected;
};

void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.name; }

class ScriptLiteral : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(ScriptLiteral, HoldsExactlyTheText) {
    auto engine = json::ScriptEngine::create("var da = {}");
    ASSERT_TRUE(engine);
    const std::string literal = "'" + json::scriptStringBody(GetParam().text) + "'";
    const json::EvalResult r = engine->evaluate(literal, json::Want::Text);
    ASSERT_TRUE(r.ok) << literal;
    EXPECT_EQ(r.text, GetParam().expected);
    EXPECT_EQ(engine->evaluate("typeof globalThis.pwned", json::Want::Text).text, "undefined");
}

const std::string kFffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Texts, ScriptLiteral,
    ::testing::Values(
        LiteralCase{"Empty", "", ""}, LiteralCase{"Plain", "plain text", "plain text"},
        LiteralCase{"Backslashes", "\\ \\\\ \\n \\u0041", "\\ \\\\ \\n \\u0041"},
        LiteralCase{"Quotes", "'\"'\"", "'\"'\""}, LiteralCase{"CrLf", "a\r\nb\rc\nd", "a\r\nb\rc\nd"},
        LiteralCase{"LineSeparators", "a\u2028b\u2029c", "a\u2028b\u2029c"},
        LiteralCase{"Nul", std::string("a\0b", 3), std::string("a\0b", 3)},
        LiteralCase{"Controls", "\t\v\f\x01\x1f\x7f", "\t\v\f\x01\x1f\x7f"},
        LiteralCase{"Chinese", "弹幕内容", "弹幕内容"},
        LiteralCase{"BreakOut", "'); globalThis.pwned=1; ('", "'); globalThis.pwned=1; ('"},
        LiteralCase{"LoneLeadBeforeQuote", "\xE2'); globalThis.pwned=1; //", kFffd + "'); globalThis.pwned=1; //"},
        LiteralCase{"TruncatedBeforeQuote", "\xE2\x80'); globalThis.pwned=1; //", kFffd + kFffd + "'); globalThis.pwned=1; //"},
        LiteralCase{"Overlong", "\xC0\xA7", kFffd + kFffd},
        LiteralCase{"Surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        LiteralCase{"TrailingBackslash", "end\\", "end\\"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw
