// clsFPDatabase: opens the database connection that the objects of the calling thread share.
#include "VantorSDK.h"
#include "component/object.h"
#include "component/thread_state.h"
#include "store/ado.h"

namespace vantor {

namespace {

class Database final : public Coclass<_clsFPDatabase> {
public:
    Database() : Coclass(CLSID_clsFPDatabase, IID__clsFPDatabase, nullptr) {}

    // Returns failures. Every call replaces the thread's connection with a new one, whether or
    // not that one opens; recordsets opened on the earlier connection keep using it. No error
    // text carries the connection string.
    STDMETHODIMP ActiveConnection(BSTR* connectionString, StatusConnection* result) override {
        if (!connectionString || !result) return E_POINTER;
        Hold hold(this);
        store::ComPtr<_ADOConnection> connection;
        HRESULT hr = CoCreateInstance(CLSID_CADOConnection, nullptr, CLSCTX_INPROC_SERVER, IID_IADOConnection,
                                      reinterpret_cast<void**>(connection.GetAddressOf()));
        if (FAILED(hr)) return Fail(hr, L"CoCreateInstance(ADODB.Connection)");
        hr = thread_state::SetSharedConnection(connection.Get());
        if (FAILED(hr)) return Fail(hr, L"SharedConnection");

        _ADOConnection* c = connection.Get();
        hr = store::Ado(
            c, L"Connection.CursorLocation", [&] { return c->put_CursorLocation(adUseClient); }, IID__clsFPDatabase);
        if (FAILED(hr)) return hr;
        hr = store::Ado(
            c, L"Connection.ConnectionTimeout", [&] { return c->put_ConnectionTimeout(25); }, IID__clsFPDatabase);
        if (FAILED(hr)) return hr;

        Bstr empty(L"");  // no user and no password: they belong inside the string
        if (!empty.Get()) return Fail(E_OUTOFMEMORY, L"SysAllocString");
        hr = store::Ado(
            c, L"Connection.Open",
            [&] { return c->Open(*connectionString, empty.Get(), empty.Get(), adConnectUnspecified); },
            IID__clsFPDatabase);
        if (FAILED(hr)) {
            store::RedactSecrets(*connectionString);
            return hr;
        }

        LONG state = adStateClosed;
        hr = store::Ado(
            c, L"Connection.State", [&] { return c->get_State(&state); }, IID__clsFPDatabase);
        if (FAILED(hr)) return hr;
        *result = state == adStateOpen ? sc_Success : sc_Fail;
        return S_OK;
    }
};

}  // namespace

HRESULT CreateDatabase(REFIID riid, void** object) { return CreateObject<Database>(riid, object); }

}  // namespace vantor
