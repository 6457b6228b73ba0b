#include "json/json_object.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "json/script_literal.h"

namespace tw {

using json::EvalResult;
using json::Reach;
using json::Want;

namespace {

// Turns U+2400 back into a backslash in a serialised or string result.
constexpr std::string_view kRestoreBackslashes = ".replace(str_reg, '\\\\')";
// Stores the backslashes of a string value as U+2400.
constexpr std::string_view kStoreBackslashes = ".replace(/\\\\/g, str_Code)";

bool isIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool isIdentPart(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

// A member chain such as "data.token", "info[2][1]" or "[0]": identifiers
// after dots and decimal indices in brackets, nothing else. Evaluated on the
// root it can only read (or, as an assignment target, write) members; with
// no calls, operators or white space in it, it cannot run anything. Paths
// outside this shape are evaluated just the same, but the engine is then
// not reused.
bool isMemberChain(std::string_view p) {
    std::size_t i = 0;
    bool first = true;
    while (i < p.size()) {
        if (p[i] == '[') {
            std::size_t j = i + 1;
            while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
            if (j == i + 1 || j >= p.size() || p[j] != ']') return false;
            i = j + 1;
        } else {
            if (!first) {
                if (p[i] != '.') return false;
                ++i;
            }
            if (i >= p.size() || !isIdentStart(p[i])) return false;
            while (i < p.size() && isIdentPart(p[i])) ++i;
        }
        first = false;
    }
    return true;
}

std::string decimal(std::int32_t n) { return std::to_string(n); }

std::int32_t toInt32(double d) {
    if (std::isnan(d)) return 0;
    d = std::trunc(d);
    if (d >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (d <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(d);
}

std::string quoted(std::string_view utf8) {
    std::string s = "'";
    s += json::scriptStringBody(utf8);
    s += '\'';
    return s;
}

// The engine's JSON parser applied to a text handed over as a literal.
std::string parsedFrom(const Text& gbkText) { return "JSON.parse(" + quoted(gbkToUtf8(gbkText)) + ")"; }

}  // namespace

JsonObject::JsonObject() : rootName("da") { initEngine(); }

JsonObject::JsonObject(const JsonObject& source) : rootName(source.rootName), engine(source.engine) {}

JsonObject& JsonObject::operator=(const JsonObject& source) {
    copy(source);
    return *this;
}

JsonObject::JsonObject(JsonObject&& source) noexcept
    : rootName(source.rootName), engine(std::move(source.engine)) {}

JsonObject& JsonObject::operator=(JsonObject&& source) noexcept {
    rootName = source.rootName;
    engine = std::move(source.engine);
    return *this;
}

JsonObject::~JsonObject() = default;

void JsonObject::copy(const JsonObject& source) {
    rootName = source.rootName;
    engine = source.engine;
}

void JsonObject::initEngine() {
    // Released first, so that an engine nobody else holds can come straight
    // back from the pool.
    engine.reset();
    engine = json::acquireEngine("var " + gbkToUtf8(rootName) +
                                 " = {}, str_Code = String.fromCharCode(9216), str_reg = new RegExp(str_Code, 'g')");
}

EvalResult JsonObject::run(const std::string& utf8, Want want, Access access, const Text& path) {
    if (!engine) return {};
    const Reach reach = access == Access::Read && isMemberChain(path) ? Reach::Document : Reach::Anything;
    return engine->evaluate(utf8, want, reach);
}

std::string JsonObject::resolved(const Text& path) {
    Text p = path;
    const std::string_view root = rootName;
    if (isMemberChain(path) && std::string_view(path).substr(0, root.size()) != root) {
        // The operations that come here ignore resolvePath's answer, and
        // for such a path its evaluation is a pure read that cannot change
        // the resolution: the rewriting alone is the same, and saves one
        // evaluation per query.
        p = path.empty() ? rootName : path[0] == '[' ? rootName + path : rootName + "." + path;
    } else {
        resolvePath(p);
    }
    return gbkToUtf8(p);
}

Text JsonObject::outText(const std::string& expression, const Text& path) {
    EvalResult r = run(expression, Want::Text, Access::Read, path);
    // The engine's strings hold a character outside the BMP as its
    // surrogate pair (see parse).
    return r.ok ? utf8ToGbk(r.text, Utf8Form::SurrogatePairs) : Text();
}

bool JsonObject::parse(const Text& text) {
    if (!engine) return false;
    initEngine();
    if (!engine) return false;
    const std::string root = gbkToUtf8(rootName);
    run("var " + root + " = null", Want::Nothing, Access::Read, {});
    // The text reaches the engine's JSON parser as a string value: it is
    // data, never compiled, and costs no lexing of a literal as long as the
    // message (which was half of the time per message). A string value is
    // taken byte for byte, so a character outside the BMP goes in as its
    // surrogate pair, as the engine's lexer makes it of a literal: a string
    // parsed equals the same string written in a statement.
    engine->callWithText("(function (text) { " + root + " = JSON.parse(text) })",
                         gbkToUtf8(text, Utf8Form::SurrogatePairs), Want::Nothing, Reach::Document);
    return run(root + " != null", Want::Truth, Access::Read, {}).truth;
}

bool JsonObject::clear() {
    // Assigns the root itself, which a reset restores: fit for reuse.
    return run(gbkToUtf8(rootName) + " = {}", Want::Nothing, Access::Read, {}).ok;
}

Text JsonObject::toText() {
    return outText("JSON.stringify(" + gbkToUtf8(rootName) + ")" + std::string(kRestoreBackslashes), {});
}

bool JsonObject::resolvePath(Text& path) {
    const std::string_view root = rootName;
    if (!root.empty() && std::string_view(path).substr(0, root.size()) == root) {
        EvalResult r = run(gbkToUtf8(path) + " != null", Want::Truth, Access::Read, path);
        if (r.truth) return true;
    }
    if (path.empty()) {
        path = rootName;
    } else if (path[0] == '[') {
        path = rootName + path;
    } else {
        path = rootName + "." + path;
    }
    return run(gbkToUtf8(path) + " != null", Want::Truth, Access::Read, path).truth;
}

std::string JsonObject::valueExpression(const Text& value, bool raw) {
    return raw ? parsedFrom(value) : quoted(gbkToUtf8(value));
}

bool JsonObject::set(const Text& path, const Text& value, bool raw) {
    Text p = path;
    const bool exists = resolvePath(p);
    const std::string target = gbkToUtf8(p);
    std::string statement;
    if (!raw) {
        statement = target + " = " + quoted(gbkToUtf8(value)) + std::string(kStoreBackslashes);
    } else {
        const std::string parsed = parsedFrom(value.empty() ? Text("{}") : value);
        statement = exists ? target + " = get__extend(" + target + ", " + parsed + ")" : target + " = " + parsed;
    }
    return run(statement, Want::Nothing, Access::Write, path).ok;
}

bool JsonObject::setJson(const Text& path, const Text& json) {
    return run(resolved(path) + " = " + parsedFrom(json), Want::Nothing, Access::Write, path).ok;
}

std::int32_t JsonObject::typeOf(const Text& path) {
    const std::string p = resolved(path);
    EvalResult isNull = run(p + " == null", Want::Truth, Access::Read, path);
    if (!isNull.ok || isNull.truth) return JSON_TYPE_NULL;
    EvalResult cls = run("Object.prototype.toString.call(" + p + ")", Want::Text, Access::Read, path);
    if (!cls.ok) return JSON_TYPE_NULL;
    if (cls.text == "[object Boolean]") return JSON_TYPE_BOOLEAN;
    if (cls.text == "[object Number]") return JSON_TYPE_NUMBER;
    if (cls.text == "[object Object]") return JSON_TYPE_OBJECT;
    if (cls.text == "[object Array]") return JSON_TYPE_ARRAY;
    if (cls.text == "[object String]") return JSON_TYPE_STRING;
    return JSON_TYPE_OTHER;
}

Text JsonObject::getText(const Text& path, bool json) {
    const std::string p = resolved(path);
    const std::string restore(kRestoreBackslashes);
    return outText(json ? "JSON.stringify(" + p + ")" + restore : p + ".toString()" + restore, path);
}

std::int32_t JsonObject::memberNames(std::vector<Text>& names, const Text& path) {
    names.clear();
    const Text all = outText("get__name_All(" + resolved(path) + ")", path);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = all.find("\r\n", start);
        if (end == Text::npos) {
            if (start < all.size()) names.push_back(all.substr(start));  // a trailing empty piece is dropped
            break;
        }
        names.push_back(all.substr(start, end - start));
        start = end + 2;
    }
    return static_cast<std::int32_t>(names.size());
}

std::int32_t JsonObject::count(const Text& path) {
    EvalResult r = run("get__count(" + resolved(path) + ")", Want::Number, Access::Read, path);
    return r.ok ? toInt32(r.number) : 0;
}

JsonObject JsonObject::objectFrom(const std::string& expression, const Text& path) {
    JsonObject result;
    const Text text = outText("JSON.stringify(" + expression + ")" + std::string(kRestoreBackslashes), path);
    result.parse(text);
    return result;
}

JsonObject JsonObject::getObject(const Text& path) { return objectFrom(resolved(path), path); }

bool JsonObject::push(const Text& value, const Text& path, bool raw) {
    const std::string p = resolved(path);
    const std::string statement = "if (Object.prototype.toString.call(" + p + ") != '[object Array]') " + p +
                                  " = []; " + p + ".push(" + valueExpression(value, raw) + ")";
    return run(statement, Want::Nothing, Access::Write, path).ok;
}

JsonObject JsonObject::getObjectAt(std::int32_t index, const Text& path) {
    return objectFrom(resolved(path) + "[" + decimal(index) + "]", path);
}

Text JsonObject::getTextAt(std::int32_t index, const Text& path, bool json) {
    const std::string element = resolved(path) + "[" + decimal(index) + "]";
    const std::string restore(kRestoreBackslashes);
    return outText(json ? "JSON.stringify(" + element + ")" + restore : element + restore, path);
}

bool JsonObject::setAt(std::int32_t index, const Text& path, const Text& value, bool raw) {
    const std::string statement = resolved(path) + "[" + decimal(index) + "] = " + valueExpression(value, raw);
    return run(statement, Want::Nothing, Access::Write, path).ok;
}

bool JsonObject::removeAt(std::int32_t index, const Text& path) {
    return run(resolved(path) + ".splice(" + decimal(index) + ", 1)", Want::Nothing, Access::Write, path).ok;
}

bool JsonObject::remove(const Text& path) {
    return run("delete " + resolved(path), Want::Nothing, Access::Write, path).ok;
}

bool JsonObject::setNumber(const Text& path, double number) {
    char n[64];
    std::snprintf(n, sizeof n, "%.13g", number);
    return run(resolved(path) + " = " + n, Want::Nothing, Access::Write, path).ok;
}

double JsonObject::getNumber(const Text& path) {
    EvalResult r = run(resolved(path), Want::Number, Access::Read, path);
    return r.ok ? r.number : 0;
}

Text JsonObject::getJson(const Text& path) {
    return outText("JSON.stringify(" + resolved(path) + ")" + std::string(kRestoreBackslashes), path);
}

json::EngineRef JsonObject::scriptEngine() const { return engine; }

}  // namespace tw
