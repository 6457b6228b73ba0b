// The script engine behind a JsonObject: one Duktape heap, and the pool of
// the calling thread that keeps engines for reuse.
//
// Making a heap and compiling the prelude costs about half a millisecond,
// far more than the work of a query. An engine whose last reference goes is
// therefore reset to the state its init statement made and parked in its
// thread's pool, and the next JsonObject on that thread takes it from there:
// to its users it is indistinguishable from a new one. An engine is only
// parked when nothing but document-bound statements ran in it (see Reach);
// anything else may have changed the global environment or the built-in
// objects in ways no cheap reset can undo, so such an engine is destroyed.
//
// Thread safety: an engine is used only on the thread that made it, and a
// pool belongs to one thread. Engines of different threads are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

struct duk_hthread;

namespace tw::json {

struct HeapAccount;
struct EvalArgs;

/// What a statement can touch.
enum class Reach {
    /// Only the document root and what hangs below it, by reading, or by
    /// assigning the root itself; the engine stays fit for reuse.
    Document,
    /// Anything: the engine is destroyed when its last reference goes.
    Anything,
};

/// The type of value an evaluation is converted to.
enum class Want { Nothing, Truth, Number, Text };

struct EvalResult {
    bool ok = false;      ///< the statement ran without a script error
    bool truth = false;   ///< Want::Truth: the value's truth
    double number = 0;    ///< Want::Number: numbers as they are, booleans 1/0, numeric strings
    std::string text;     ///< Want::Text: UTF-8; undefined and null give empty text
};

class ScriptEngine {
public:
    /// A new heap with the prelude added and initStatement evaluated, or
    /// null when either cannot be done (no memory, script error).
    static std::unique_ptr<ScriptEngine> create(std::string_view initStatement);
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    /// Evaluates UTF-8 script text in the global scope and converts the
    /// value. A script error (also running out of the heap's memory) gives
    /// ok == false; nothing is thrown or printed.
    EvalResult evaluate(std::string_view utf8, Want want, Reach reach = Reach::Anything);

    /// Evaluates `function`, script text of a function expression, and
    /// calls the function with one argument, the string utf8Text. The text
    /// is handed over as a string value: it is never compiled.
    EvalResult callWithText(std::string_view function, std::string_view utf8Text, Want want,
                            Reach reach = Reach::Anything);

    /// Back to the state after create(): evaluates the init statement again
    /// and collects garbage. False when that fails or the engine is tainted.
    bool reset();

    /// True once a statement that may reach beyond the document has run.
    bool tainted() const { return m_tainted; }
    /// The statement that set up the engine's globals.
    const std::string& initStatement() const { return m_initStatement; }
    /// Number of the heap in this process (1, 2, ...): tells a reused
    /// engine from a new one.
    std::uint64_t serial() const { return m_serial; }
    /// The thread that made the engine.
    std::thread::id owner() const { return m_owner; }
    /// Bytes the heap holds now.
    std::size_t memoryInUse() const;

private:
    ScriptEngine() = default;
    EvalResult run(EvalArgs& args, Reach reach);

    duk_hthread* m_ctx = nullptr;
    std::unique_ptr<HeapAccount> m_account;
    std::string m_initStatement;
    std::uint64_t m_serial = 0;
    std::thread::id m_owner;
    bool m_tainted = false;
    bool m_used = false;  // a statement ran since create() or reset()
    int m_cacheEntries = 0;
};

/// A counted reference to an engine. When the last one goes, the engine is
/// parked in its thread's pool or destroyed (see above).
using EngineRef = std::shared_ptr<ScriptEngine>;

/// A ready engine made with initStatement: a parked one of this thread if
/// there is one, otherwise a new one. Null when no engine can be made.
EngineRef acquireEngine(std::string_view initStatement);

/// How many engines this thread's pool keeps (default 4); 0 turns reuse
/// off on this thread, and parked engines beyond the new size are destroyed.
void setEnginePoolCapacity(std::size_t capacity);
std::size_t enginePoolCapacity();
/// Engines parked in this thread's pool now.
std::size_t parkedEngineCount();

/// Memory cap of every engine heap, in bytes: an allocation that would take
/// a heap past it fails, which the engine reports as a script error.
inline constexpr std::size_t DEFAULT_ENGINE_MEMORY_LIMIT = std::size_t{256} << 20;
void setEngineMemoryLimit(std::size_t bytes);
std::size_t engineMemoryLimit();

}  // namespace tw::json
