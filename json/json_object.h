// JsonObject: a JSON document held in a script engine and queried by path.
#pragma once

#include <cstdint>
#include <vector>

#include "core/text.h"
#include "json/engine.h"

namespace tw {

/// Type codes of JsonObject::typeOf. Code 3 is not used.
inline constexpr std::int32_t JSON_TYPE_NULL = 0;     ///< null, or nothing there
inline constexpr std::int32_t JSON_TYPE_BOOLEAN = 1;
inline constexpr std::int32_t JSON_TYPE_NUMBER = 2;
inline constexpr std::int32_t JSON_TYPE_OBJECT = 4;
inline constexpr std::int32_t JSON_TYPE_ARRAY = 5;
inline constexpr std::int32_t JSON_TYPE_STRING = 6;
inline constexpr std::int32_t JSON_TYPE_OTHER = -1;   ///< function, date, regular expression, ...

/// Stands for a backslash inside the engine: the string form of set() stores
/// every backslash of the value as this character, and every text that leaves
/// the engine has it turned back into a plain backslash after serialising, so
/// that a caller can write its own escape sequences into values.
inline constexpr char32_t BACKSLASH_PLACEHOLDER = 0x2400;

/// A JSON document and path queries on it. The object keeps no tree of its
/// own: its engine holds the document in the global variable `rootName`
/// ("da"), and every operation builds a short script statement or
/// expression and has the engine evaluate it. A path is member notation
/// relative to the root ("data.token", "info[2][1]", "[0]"; "" is the
/// root). Texts are GBK; they go into the engine as UTF-8 and come back as
/// GBK.
///
/// Texts given as data are never compiled as script: a text to parse is
/// handed to the engine's JSON parser as a string value, and the values of
/// set, setJson, push and setAt go into their statements as escaped string
/// literals. Paths are script, meant to be the program's own constants.
///
/// Failures are results: a script error makes an operation return false,
/// empty text or 0, with nothing logged; what the statement changed before
/// the error stays. The statement operations (clear, set, setJson, push,
/// setAt, removeAt, remove, setNumber) return whether their statement ran
/// without a script error. When no engine could be made, the object has
/// none and every operation returns false, empty text or 0.
///
/// Every parse() starts from a fresh engine (prelude, empty root); engines
/// are reused through the thread's pool without that being observable (see
/// json/engine.h). A copy shares its source's engine, so both see and
/// change one document, until one of them parses and so gets a new engine.
///
/// Thread safety: an engine is used only on the thread that made it. An
/// object, and every copy sharing its engine, is created, used and
/// destroyed on one thread; objects of different threads are independent.
class JsonObject {
public:
    /// rootName becomes "da", then initEngine() runs.
    JsonObject();
    JsonObject(const JsonObject& source);
    JsonObject& operator=(const JsonObject& source);
    JsonObject(JsonObject&& source) noexcept;
    JsonObject& operator=(JsonObject&& source) noexcept;

    // The operations, in slot order.

    /// 0: releases the engine reference.
    virtual ~JsonObject();
    /// 1: this object becomes a copy of source: same rootName, same engine.
    virtual void copy(const JsonObject& source);
    /// 2: a ready engine (prelude, globals da = {}, str_Code = U+2400,
    /// str_reg matching it), releasing any previous one; none if that fails.
    virtual void initEngine();
    /// 3: a fresh engine whose root is the parsed text; false (root null)
    /// when the text is not JSON or there is no engine.
    virtual bool parse(const Text& text);
    /// 4: the root becomes an empty object, on the same engine.
    virtual bool clear();
    /// 5: the root serialised, without white space.
    virtual Text toText();
    /// 6: sets the member at path: raw false stores value as a string, raw
    /// true parses it as JSON text ("" counts as "{}") and merges it into an
    /// existing member with get__extend.
    virtual bool set(const Text& path, const Text& value, bool raw);
    /// 7: the member at path becomes the parsed JSON text; no merging.
    virtual bool setJson(const Text& path, const Text& json);
    /// 8: turns path into an expression on the root and tells whether a
    /// value (neither null nor undefined) is there.
    virtual bool resolvePath(Text& path);
    /// 9: one of the JSON_TYPE_ codes.
    virtual std::int32_t typeOf(const Text& path);
    /// 10: json true: the member serialised; false: its script text form.
    virtual Text getText(const Text& path, bool json);
    /// 11: the member names of an object (not of arrays or strings).
    virtual std::int32_t memberNames(std::vector<Text>& names, const Text& path);
    /// 12: the length of an array, 0 for anything else.
    virtual std::int32_t count(const Text& path);
    /// 13: a new object with its own engine holding a copy of the member
    /// (root null when there is no such member).
    virtual JsonObject getObject(const Text& path);
    /// 14: appends value to the array at path (made an array first if it
    /// is none): a string, or with raw true parsed JSON text.
    virtual bool push(const Text& value, const Text& path, bool raw);
    /// 15: as getObject(), for element index of the array at path.
    virtual JsonObject getObjectAt(std::int32_t index, const Text& path);
    /// 16: element index: json true serialised; false the string itself
    /// (empty text for an element that is not a string).
    virtual Text getTextAt(std::int32_t index, const Text& path, bool json);
    /// 17: element index becomes value, a string or with raw true parsed
    /// JSON text.
    virtual bool setAt(std::int32_t index, const Text& path, const Text& value, bool raw);
    /// 18: removes element index of the array at path.
    virtual bool removeAt(std::int32_t index, const Text& path);
    /// 19: deletes the member at path.
    virtual bool remove(const Text& path);
    /// 20: the member becomes number (written with 13 significant digits).
    virtual bool setNumber(const Text& path, double number);
    /// 21: the member as a number; 0 when it is none.
    virtual double getNumber(const Text& path);
    /// 22: the member serialised.
    virtual Text getJson(const Text& path);
    /// 23: one more reference to the engine (null when there is none).
    virtual json::EngineRef scriptEngine() const;

private:
    enum class Access { Read, Write };
    json::EvalResult run(const std::string& utf8, json::Want want, Access access, const Text& path);
    Text outText(const std::string& expression, const Text& path);
    JsonObject objectFrom(const std::string& expression, const Text& path);
    std::string resolved(const Text& path);
    std::string valueExpression(const Text& value, bool raw);

    Text rootName;
    json::EngineRef engine;
};

}  // namespace tw
