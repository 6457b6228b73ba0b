// The listener: one callback per event and the user pointer handed to them.
#include "netlib/detail/client.h"

extern "C" {

// The nothrow form turns a failed allocation into null instead of an exception crossing the C
// boundary. The setters below ignore a null listener, so a failed create shows only in this
// result.
HP_HttpClientListener Create_HP_HttpClientListener(void) { return new (std::nothrow) hp_http_client_listener(); }

// Clients reach their callbacks through a pointer to the listener, so it must outlive each client
// made with it. Null is allowed, as delete ignores it.
void Destroy_HP_HttpClientListener(HP_HttpClientListener listener) { delete listener; }

void HP_HttpClientListener_SetUserData(HP_HttpClientListener listener, void* user) {
    if (listener) listener->user.store(user);
}

void* HP_HttpClientListener_GetUserData(HP_HttpClientListener listener) {
    return listener ? listener->user.load() : nullptr;
}

void HP_HttpClientListener_SetStartWaiter(HP_HttpClientListener listener, HP_FN_StartWaiter waiter, void* user) {
    if (!listener) return;
    // Function and user pointer change under one lock, so a reader holding the same mutex can't
    // pair a new waiter with the old user pointer.
    std::lock_guard lk(listener->startWaiterMutex);
    listener->startWaiter = waiter;
    listener->startWaiterUser = user;
}

// Only the pointer is kept, so the struct must stay valid while the listener refers to it. Fill it
// in before this call: the release store publishes those writes to a thread that loads the pointer
// with acquire.
void HP_HttpClientListener_SetDiagnostics(HP_HttpClientListener listener, const HP_TDiagnostics* diagnostics) {
    if (listener) listener->diagnostics.store(diagnostics, std::memory_order_release);
}

// Makes one setter per event. Passing null empties the slot. Each slot is a separate atomic, so
// replacing several callbacks while a client runs can let it see some new and some old ones.
#define TW_BIND(NAME, TYPE, SLOT)                           \
    void NAME(HP_HttpClientListener l, TYPE fn) {           \
        if (l) l->SLOT.store(fn, std::memory_order_release); \
    }

TW_BIND(HP_Set_FN_HttpClient_OnPrepareConnect, HP_FN_HttpClient_OnPrepareConnect, onPrepareConnect)
TW_BIND(HP_Set_FN_HttpClient_OnConnect, HP_FN_HttpClient_OnConnect, onConnect)
TW_BIND(HP_Set_FN_HttpClient_OnHandShake, HP_FN_HttpClient_OnHandShake, onHandShake)
TW_BIND(HP_Set_FN_HttpClient_OnSend, HP_FN_HttpClient_OnSend, onSend)
TW_BIND(HP_Set_FN_HttpClient_OnReceive, HP_FN_HttpClient_OnReceive, onReceive)
TW_BIND(HP_Set_FN_HttpClient_OnClose, HP_FN_HttpClient_OnClose, onClose)
TW_BIND(HP_Set_FN_HttpClient_OnMessageBegin, HP_FN_HttpClient_OnMessageBegin, onMessageBegin)
TW_BIND(HP_Set_FN_HttpClient_OnStatusLine, HP_FN_HttpClient_OnStatusLine, onStatusLine)
TW_BIND(HP_Set_FN_HttpClient_OnHeader, HP_FN_HttpClient_OnHeader, onHeader)
TW_BIND(HP_Set_FN_HttpClient_OnHeadersComplete, HP_FN_HttpClient_OnHeadersComplete, onHeadersComplete)
TW_BIND(HP_Set_FN_HttpClient_OnBody, HP_FN_HttpClient_OnBody, onBody)
TW_BIND(HP_Set_FN_HttpClient_OnChunkHeader, HP_FN_HttpClient_OnChunkHeader, onChunkHeader)
TW_BIND(HP_Set_FN_HttpClient_OnChunkComplete, HP_FN_HttpClient_OnChunkComplete, onChunkComplete)
TW_BIND(HP_Set_FN_HttpClient_OnMessageComplete, HP_FN_HttpClient_OnMessageComplete, onMessageComplete)
TW_BIND(HP_Set_FN_HttpClient_OnUpgrade, HP_FN_HttpClient_OnUpgrade, onUpgrade)
TW_BIND(HP_Set_FN_HttpClient_OnParseError, HP_FN_HttpClient_OnParseError, onParseError)
TW_BIND(HP_Set_FN_HttpClient_OnWSMessageHeader, HP_FN_HttpClient_OnWSMessageHeader, onWsHeader)
TW_BIND(HP_Set_FN_HttpClient_OnWSMessageBody, HP_FN_HttpClient_OnWSMessageBody, onWsBody)
TW_BIND(HP_Set_FN_HttpClient_OnWSMessageComplete, HP_FN_HttpClient_OnWSMessageComplete, onWsComplete)

}  // extern "C"
