#include "json/engine.h"

#include <duktape.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "json/prelude.h"

namespace tw::json {

// Bounds on what a document or a statement can make the engine do, besides
// the memory cap below, come from Duktape's own configuration (duk_config.h
// of the installed library, 2.7): JSON.parse and JSON.stringify refuse
// nesting past 1000 levels (DUK_USE_JSON_DEC_RECLIMIT, _ENC_RECLIMIT), the
// compiler past 2500 (DUK_USE_COMPILER_RECLIMIT), native calls past 1000
// (DUK_USE_NATIVE_CALL_RECLIMIT), script calls past 10000
// (DUK_USE_CALLSTACK_LIMIT), each with a RangeError that a protected call
// catches. A text is never compiled, so its length only costs memory.

// ---------------------------------------------------------------------------
// Heap memory: every block carries its size in a header so that the heap's
// total can be kept and capped.

struct HeapAccount {
    std::size_t used = 0;
};

namespace {

std::atomic<std::size_t> g_memoryLimit{DEFAULT_ENGINE_MEMORY_LIMIT};
std::atomic<std::uint64_t> g_serial{0};

constexpr std::size_t kHeader = alignof(std::max_align_t);

bool fits(const HeapAccount* account, std::size_t more) {
    const std::size_t limit = g_memoryLimit.load(std::memory_order_relaxed);
    return account->used <= limit && more <= limit - account->used;
}

// The allocator callbacks handed to Duktape.
struct HeapMemory {
    static void* alloc(void* udata, duk_size_t size) {
        auto* account = static_cast<HeapAccount*>(udata);
        if (size == 0) return nullptr;
        if (!fits(account, size) || size > SIZE_MAX - kHeader) return nullptr;
        void* base = std::malloc(size + kHeader);
        if (base == nullptr) return nullptr;
        *static_cast<std::size_t*>(base) = size;
        account->used += size;
        return static_cast<char*>(base) + kHeader;
    }

    static void free(void* udata, void* ptr) {
        if (ptr == nullptr) return;
        auto* account = static_cast<HeapAccount*>(udata);
        void* base = static_cast<char*>(ptr) - kHeader;
        account->used -= *static_cast<std::size_t*>(base);
        std::free(base);
    }

    static void* realloc(void* udata, void* ptr, duk_size_t size) {
        if (ptr == nullptr) return alloc(udata, size);
        if (size == 0) {
            free(udata, ptr);
            return nullptr;
        }
        auto* account = static_cast<HeapAccount*>(udata);
        void* base = static_cast<char*>(ptr) - kHeader;
        const std::size_t old = *static_cast<std::size_t*>(base);
        if (size > old && (!fits(account, size - old) || size > SIZE_MAX - kHeader)) return nullptr;
        void* grown = std::realloc(base, size + kHeader);
        if (grown == nullptr) return nullptr;
        *static_cast<std::size_t*>(grown) = size;
        account->used = account->used - old + size;
        return static_cast<char*>(grown) + kHeader;
    }
};

// Reached only by an error outside every protected call, which the code
// below never leaves room for; Duktape requires that this not return.
[[noreturn]] void fatal(void*, const char* msg) {
    std::fprintf(stderr, "script engine: fatal error: %s\n", msg ? msg : "");
    std::abort();
}

// Compiled statements are kept per heap (in the heap stash, out of the
// scripts' reach) so that the statements a query repeats for every message
// are compiled once per engine. A cached statement runs exactly as the same
// text compiled again would.
constexpr std::size_t kCacheableLength = 512;
constexpr int kCacheEntriesMax = 256;

}  // namespace

struct EvalArgs {
    const char* src;
    std::size_t len;
    Want want;
    bool cache;
    int* cacheEntries;
    // Call mode: src is a function expression, called with this text.
    const char* arg;
    std::size_t argLen;
    bool call;
};

namespace {

// Leaves on the stack what runs: the compiled statement, or in call mode the
// function the expression evaluates to.
void pushRunnable(duk_context* ctx, const EvalArgs* a) {
    if (!a->cache) {
        duk_compile_raw(ctx, a->src, a->len, DUK_COMPILE_EVAL | DUK_COMPILE_NOSOURCE | DUK_COMPILE_NOFILENAME);
        if (a->call) duk_call(ctx, 0);
        return;
    }
    // Two tables, statements and function expressions, keyed by their text.
    const char* table = a->call ? "functions" : "statements";
    duk_push_heap_stash(ctx);
    if (*a->cacheEntries >= kCacheEntriesMax) {
        duk_push_object(ctx);
        duk_put_prop_string(ctx, -2, "statements");
        duk_push_object(ctx);
        duk_put_prop_string(ctx, -2, "functions");
        *a->cacheEntries = 0;
    }
    if (!duk_get_prop_string(ctx, -1, table)) {
        duk_pop(ctx);
        duk_push_object(ctx);
        duk_dup_top(ctx);
        duk_put_prop_string(ctx, -3, table);
    }
    const duk_idx_t cache = duk_get_top_index(ctx);
    if (!duk_get_prop_lstring(ctx, cache, a->src, a->len)) {
        duk_pop(ctx);
        duk_compile_raw(ctx, a->src, a->len, DUK_COMPILE_EVAL | DUK_COMPILE_NOSOURCE | DUK_COMPILE_NOFILENAME);
        if (a->call) duk_call(ctx, 0);
        duk_dup_top(ctx);
        duk_put_prop_lstring(ctx, cache, a->src, a->len);
        ++*a->cacheEntries;
    }
}

// Runs inside duk_safe_call: any error thrown here, by the compiler, the
// statement or the conversion, is caught there. No C++ object with a
// destructor may live in this frame (errors unwind with longjmp).
duk_ret_t evalProtected(duk_context* ctx, void* udata) {
    const auto* a = static_cast<const EvalArgs*>(udata);
    pushRunnable(ctx, a);
    if (a->call) {
        duk_push_lstring(ctx, a->arg, a->argLen);
        duk_call(ctx, 1);
    } else {
        duk_call(ctx, 0);
    }
    switch (a->want) {
        case Want::Nothing:
            break;
        case Want::Truth:
            duk_to_boolean(ctx, -1);
            break;
        case Want::Number: {
            double d = 0;
            if (duk_is_number(ctx, -1)) {
                d = duk_get_number(ctx, -1);
            } else if (duk_is_boolean(ctx, -1)) {
                d = duk_get_boolean(ctx, -1) ? 1 : 0;
            } else if (duk_is_string(ctx, -1)) {
                d = duk_to_number(ctx, -1);
                if (std::isnan(d)) d = 0;  // not a numeric text: no number
            }
            duk_push_number(ctx, d);
            break;
        }
        case Want::Text:
            if (duk_is_null_or_undefined(ctx, -1)) {
                duk_push_string(ctx, "");
            } else {
                duk_to_string(ctx, -1);
            }
            break;
    }
    return 1;
}

}  // namespace

std::unique_ptr<ScriptEngine> ScriptEngine::create(std::string_view initStatement) {
    std::unique_ptr<ScriptEngine> engine(new ScriptEngine);
    engine->m_account = std::make_unique<HeapAccount>();
    engine->m_initStatement = std::string(initStatement);
    engine->m_owner = std::this_thread::get_id();
    engine->m_ctx = duk_create_heap(&HeapMemory::alloc, &HeapMemory::realloc, &HeapMemory::free,
                                    engine->m_account.get(), &fatal);
    if (engine->m_ctx == nullptr) return nullptr;
    engine->m_serial = ++g_serial;
    if (!engine->evaluate(SCRIPT_PRELUDE, Want::Nothing, Reach::Document).ok) return nullptr;
    if (!engine->evaluate(initStatement, Want::Nothing, Reach::Document).ok) return nullptr;
    engine->m_used = false;
    return engine;
}

ScriptEngine::~ScriptEngine() {
    if (m_ctx != nullptr) duk_destroy_heap(m_ctx);
}

EvalResult ScriptEngine::evaluate(std::string_view utf8, Want want, Reach reach) {
    EvalArgs args{utf8.data(), utf8.size(), want, false, &m_cacheEntries, nullptr, 0, false};
    return run(args, reach);
}

EvalResult ScriptEngine::callWithText(std::string_view function, std::string_view utf8Text, Want want,
                                      Reach reach) {
    EvalArgs args{function.data(), function.size(), want, false, &m_cacheEntries, utf8Text.data(), utf8Text.size(),
                  true};
    return run(args, reach);
}

EvalResult ScriptEngine::run(EvalArgs& args, Reach reach) {
    EvalResult result;
    if (reach == Reach::Anything) m_tainted = true;
    m_used = true;
    args.cache = reach == Reach::Document && args.len <= kCacheableLength;
    duk_set_top(m_ctx, 0);
    const duk_int_t rc = duk_safe_call(m_ctx, &evalProtected, &args, 0, 1);
    if (rc == DUK_EXEC_SUCCESS) {
        result.ok = true;
        switch (args.want) {
            case Want::Nothing:
                break;
            case Want::Truth:
                result.truth = duk_get_boolean(m_ctx, -1) != 0;
                break;
            case Want::Number:
                result.number = duk_get_number(m_ctx, -1);
                break;
            case Want::Text: {
                duk_size_t len = 0;
                const char* s = duk_get_lstring(m_ctx, -1, &len);
                if (s != nullptr) result.text.assign(s, len);
                break;
            }
        }
    }
    duk_set_top(m_ctx, 0);
    return result;
}

bool ScriptEngine::reset() {
    if (m_tainted) return false;
    if (!m_used) return true;  // nothing ran since the last reset
    if (!evaluate(m_initStatement, Want::Nothing, Reach::Document).ok) return false;
    // A large document is usually gone by reference counting already; a
    // collection also returns what a failed statement left behind.
    if (m_account->used > (std::size_t{1} << 20)) duk_gc(m_ctx, DUK_GC_COMPACT);
    m_used = false;
    return true;
}

std::size_t ScriptEngine::memoryInUse() const { return m_account->used; }

// ---------------------------------------------------------------------------
// The pool of the calling thread.

namespace {

// A parked engine is kept only while its heap is small; a heap that grew
// for a big document goes, rather than sitting in the pool.
constexpr std::size_t kParkedMemoryMax = std::size_t{4} << 20;

struct Pool {
    std::vector<std::unique_ptr<ScriptEngine>> parked;
    std::size_t capacity = 4;
    ~Pool();
};

// Trivially destructible, so they can still be read while (or after) the
// thread's Pool is being destroyed at thread exit.
thread_local Pool* t_pool = nullptr;
thread_local bool t_poolGone = false;

Pool::~Pool() {
    t_pool = nullptr;
    t_poolGone = true;
}

Pool* pool() {
    if (t_poolGone) return nullptr;
    if (t_pool == nullptr) {
        thread_local Pool instance;
        t_pool = &instance;
    }
    return t_pool;
}

void releaseEngine(ScriptEngine* raw) {
    std::unique_ptr<ScriptEngine> engine(raw);
    if (engine->tainted() || engine->owner() != std::this_thread::get_id()) return;
    Pool* p = pool();
    if (p == nullptr || p->parked.size() >= p->capacity) return;
    if (!engine->reset() || engine->memoryInUse() > kParkedMemoryMax) return;
    p->parked.push_back(std::move(engine));
}

}  // namespace

EngineRef acquireEngine(std::string_view initStatement) {
    if (Pool* p = pool()) {
        for (auto it = p->parked.rbegin(); it != p->parked.rend(); ++it) {
            if ((*it)->initStatement() == initStatement) {
                ScriptEngine* engine = it->release();
                p->parked.erase(std::next(it).base());
                return EngineRef(engine, &releaseEngine);
            }
        }
    }
    std::unique_ptr<ScriptEngine> engine = ScriptEngine::create(initStatement);
    if (!engine) return {};
    return EngineRef(engine.release(), &releaseEngine);
}

void setEnginePoolCapacity(std::size_t capacity) {
    Pool* p = pool();
    if (p == nullptr) return;
    p->capacity = capacity;
    while (p->parked.size() > capacity) p->parked.pop_back();
}

std::size_t enginePoolCapacity() {
    Pool* p = pool();
    return p ? p->capacity : 0;
}

std::size_t parkedEngineCount() {
    Pool* p = pool();
    return p ? p->parked.size() : 0;
}

void setEngineMemoryLimit(std::size_t bytes) { g_memoryLimit.store(bytes, std::memory_order_relaxed); }

std::size_t engineMemoryLimit() { return g_memoryLimit.load(std::memory_order_relaxed); }

}  // namespace tw::json
