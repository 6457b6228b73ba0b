// Engines reused through the thread's pool must be indistinguishable from
// new ones; copies share one engine; a parse gives only the parsing object a
// new one.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "json/json_object.h"

namespace tw {
namespace {

using json::enginePoolCapacity;
using json::parkedEngineCount;
using json::setEnginePoolCapacity;

class EnginePool : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = enginePoolCapacity();
        setEnginePoolCapacity(0);  // empty the pool
        setEnginePoolCapacity(4);
    }
    void TearDown() override { setEnginePoolCapacity(saved_); }

    // The value of a global of the engine, read through the object's own
    // operations: "da,name" begins with the root's letters, so resolvePath
    // evaluates it as it is (the comma yields the global) and getText reads
    // it; a missing global is a script error and gives empty text.
    static Text global(JsonObject& o, const char* name) { return o.getText(Text("da,") + name, false); }

    std::size_t saved_ = 4;
};

TEST_F(EnginePool, ReusedEngineHoldsNothingOfItsLastUse) {
    std::uint64_t serial = 0;
    {
        JsonObject a;
        ASSERT_TRUE(a.parse(R"({"cmd":"X","info":[1,2]})"));
        a.clear();
        ASSERT_TRUE(a.parse(R"({"cmd":"DANMU_MSG","data":{"token":"t"}})"));
        EXPECT_EQ(a.getText("data.token", false), "t");
        serial = a.scriptEngine()->serial();
    }
    ASSERT_EQ(parkedEngineCount(), 1u);
    JsonObject b;
    ASSERT_EQ(b.scriptEngine()->serial(), serial) << "the parked engine is taken";
    EXPECT_EQ(b.toText(), "{}");
    EXPECT_EQ(b.typeOf("cmd"), JSON_TYPE_NULL);
    EXPECT_EQ(b.getText("data.token", false), "");
    // The globals of a ready engine are in place.
    b.set("p", "a\\b", false);
    EXPECT_EQ(b.toText(), R"({"p":"a\b"})");
    EXPECT_EQ(b.count(""), 0);
}

TEST_F(EnginePool, GlobalMadeInOneUseIsGoneInTheNext) {
    {
        JsonObject a;
        a.getText("da,leak=1", false);  // a path that assigns a global
        ASSERT_EQ(global(a, "leak"), "true");
    }
    for (int i = 0; i < 3; ++i) {
        JsonObject b;
        EXPECT_EQ(global(b, "leak"), "");
    }
}

TEST_F(EnginePool, BuiltInsChangedInOneUseAreRestoredInTheNext) {
    {
        JsonObject a;
        ASSERT_TRUE(a.parse(R"({"o":{}})"));
        // Merging a "__proto__" member reaches Object.prototype.
        a.set("o", R"({"__proto__":{"polluted":"yes"}})", true);
        ASSERT_EQ(a.getText("polluted", false), "yes");
        a.scriptEngine()->evaluate("JSON.stringify = function () { return 'forged' }", json::Want::Nothing);
        ASSERT_EQ(a.toText(), "forged");
    }
    JsonObject b;
    ASSERT_TRUE(b.parse(R"({"o":{}})"));
    EXPECT_EQ(b.getText("polluted", false), "");
    EXPECT_EQ(b.getText("o.polluted", false), "");
    EXPECT_EQ(b.toText(), R"({"o":{}})");
}

TEST_F(EnginePool, ReadOnlyUsesKeepEnginesInThePool) {
    std::uint64_t serial = 0;
    for (int i = 0; i < 5; ++i) {
        JsonObject o;
        ASSERT_TRUE(o.parse(R"({"cmd":"A","info":[0,"x",[1,"n"]]})"));
        EXPECT_EQ(o.getText("info[2][1]", false), "n");
        EXPECT_EQ(o.getObject("cmd").toText(), "\"A\"");
        if (i == 0) serial = o.scriptEngine()->serial();
        EXPECT_EQ(o.scriptEngine()->serial(), serial) << "use " << i;
    }
}

TEST_F(EnginePool, CapacityZeroMakesANewHeapEveryTime) {
    setEnginePoolCapacity(0);
    std::uint64_t last = 0;
    for (int i = 0; i < 3; ++i) {
        JsonObject o;
        ASSERT_TRUE(o.parse("[1]"));
        EXPECT_GT(o.scriptEngine()->serial(), last);
        last = o.scriptEngine()->serial();
    }
    EXPECT_EQ(parkedEngineCount(), 0u);
}

TEST_F(EnginePool, PoolKeepsAtMostItsCapacity) {
    {
        std::vector<JsonObject> many(10);
        for (auto& o : many) ASSERT_TRUE(o.parse("[1]"));
    }
    EXPECT_EQ(parkedEngineCount(), 4u);
    setEnginePoolCapacity(1);
    EXPECT_EQ(parkedEngineCount(), 1u);
}

TEST_F(EnginePool, CopiesShareOneDocument) {
    JsonObject a;
    ASSERT_TRUE(a.parse(R"({"n":1})"));
    JsonObject b = a;
    EXPECT_EQ(b.scriptEngine(), a.scriptEngine());
    b.set("k", "v", false);
    EXPECT_EQ(a.getText("k", false), "v");
    JsonObject c;
    c.copy(a);
    c.remove("n");
    EXPECT_EQ(b.toText(), R"({"k":"v"})");
}

TEST_F(EnginePool, ParseOnACopyLeavesTheOtherCopysEngineAlone) {
    JsonObject a;
    ASSERT_TRUE(a.parse(R"({"doc":"first"})"));
    const json::EngineRef shared = a.scriptEngine();
    JsonObject b = a;
    // Something parked for b's parse to take: it must not be a's engine.
    { JsonObject spare; }
    ASSERT_TRUE(b.parse(R"({"doc":"second"})"));
    EXPECT_NE(b.scriptEngine(), shared);
    EXPECT_EQ(a.scriptEngine(), shared);
    EXPECT_EQ(a.toText(), R"({"doc":"first"})");
    EXPECT_EQ(b.toText(), R"({"doc":"second"})");
    // And once b's old share is gone, a still owns a working engine.
    b = JsonObject();
    EXPECT_EQ(a.getText("doc", false), "first");
}

TEST_F(EnginePool, GetObjectGivesAnObjectWithItsOwnEngine) {
    JsonObject a;
    ASSERT_TRUE(a.parse(R"({"data":{"x":1}})"));
    JsonObject d = a.getObject("data");
    ASSERT_TRUE(d.scriptEngine());
    EXPECT_NE(d.scriptEngine(), a.scriptEngine());
    d.set("y", "2", true);
    EXPECT_EQ(d.toText(), R"({"x":1,"y":2})");
    EXPECT_EQ(a.toText(), R"({"data":{"x":1}})");
}

TEST_F(EnginePool, StatementsCompiledOnceStillSeeTheCurrentDocument) {
    // The same query texts across pooled uses and documents.
    const char* docs[] = {R"({"cmd":"A"})", R"({"cmd":null})", R"({"other":1})", R"({"cmd":[1,2]})"};
    const char* expected[] = {"A", "", "", "1,2"};
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) {
            JsonObject o;
            ASSERT_TRUE(o.parse(docs[i]));
            EXPECT_EQ(o.getText("cmd", false), expected[i]) << docs[i];
        }
    }
}

}  // namespace
}  // namespace tw
