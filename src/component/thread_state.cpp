/*
 * Keeps one COM reference per thread in a TLS slot and ties its release to the thread's apartment.
 * The first store on a thread allocates its state, registers the spy and locks the module; later
 * stores only swap the reference. The spy drops the reference while COM still works, and
 * ThreadEnding afterwards frees the state and gives back the lock.
 */
#include "component/thread_state.h"

#include <objbase.h>

#include <new>

#include "component/module.h"
#include "component/query_interface.h"

namespace vantor::thread_state {

namespace {

struct State {
    IUnknown* connection = nullptr;  // owned reference
    bool watching = false;           // the apartment spy is registered on this thread
};

DWORD Slot() {
    // Allocated once for all threads; a failed allocation is remembered too, so callers check for
    // TLS_OUT_OF_INDEXES.
    static const DWORD slot = TlsAlloc();
    return slot;
}

State* Current(bool create) {
    DWORD slot = Slot();
    if (slot == TLS_OUT_OF_INDEXES) return nullptr;
    auto* state = static_cast<State*>(TlsGetValue(slot));
    if (!state && create) {
        state = new (std::nothrow) State();
        if (state) TlsSetValue(slot, state);
    }
    return state;
}

void ReleaseConnection(State* state) {
    IUnknown* leaving = state->connection;
    // Cleared before Release, so code that Release runs finds no connection here rather than a
    // dying one.
    state->connection = nullptr;
    if (leaving) leaving->Release();
}

// Releases the thread's connection while its apartment still exists: just before the thread's
// last CoUninitialize takes the apartment down.
class ApartmentSpy final : public IInitializeSpy {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        return QueryInterfaces<IInitializeSpy>(this, riid, object);
    }
    // The spy is a static object, so its counts are constants and never destroy it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP PreInitialize(DWORD, DWORD) override { return S_OK; }
    // COM returns this value from CoInitializeEx, so the original result must pass through.
    STDMETHODIMP PostInitialize(HRESULT hr, DWORD, DWORD) override { return hr; }
    STDMETHODIMP PreUninitialize(DWORD apartmentReferences) override {
        // After two CoInitialize calls the spy sees 2, then 1; only the second ends the apartment.
        if (apartmentReferences == 1)
            if (State* state = Current(false)) ReleaseConnection(state);
        return S_OK;
    }
    STDMETHODIMP PostUninitialize(DWORD) override { return S_OK; }
};

ApartmentSpy g_spy;

}  // namespace

IUnknown* SharedConnection() {
    State* state = Current(false);
    return state ? state->connection : nullptr;
}

HRESULT SetSharedConnection(IUnknown* connection) {
    State* state = Current(true);
    if (!state) return E_OUTOFMEMORY;
    // A failed registration leaves this false and the held connection unchanged, so the next call
    // tries again.
    if (!state->watching) {
        ULARGE_INTEGER cookie;
        HRESULT hr = CoRegisterInitializeSpy(&g_spy, &cookie);
        if (FAILED(hr)) return hr;
        // The spy stays registered for the thread's life, so the DLL must stay loaded as long.
        module::AddLock();
        state->watching = true;
    }
    // Referenced before the previous one is released, so storing the same pointer again cannot
    // destroy it.
    if (connection) connection->AddRef();
    IUnknown* previous = state->connection;
    state->connection = connection;
    if (previous) previous->Release();
    return S_OK;
}

void ThreadEnding() {
    DWORD slot = Slot();
    if (slot == TLS_OUT_OF_INDEXES) return;
    auto* state = static_cast<State*>(TlsGetValue(slot));
    if (!state) return;
    if (state->watching) module::ReleaseLock();
    delete state;
    TlsSetValue(slot, nullptr);
}

}  // namespace vantor::thread_state
