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
        if (FAILED(hr)) return Error(hr, L"CoCreateInstance(ADODB.Connection)");
        hr = thread_state::SetSharedConnection(connection.Get());
        if (FAILED(hr)) return Error(hr, L"SharedConnection");

        hr = connection->put_CursorLocation(adUseClient);
        if (FAILED(hr)) return Error(hr, L"Connection.CursorLocation");
        hr = connection->put_ConnectionTimeout(25);
        if (FAILED(hr)) return Error(hr, L"Connection.ConnectionTimeout");

        store::Bstr empty(L"");  // no user and no password: they belong inside the string
        if (!empty.Get()) return Error(E_OUTOFMEMORY, L"SysAllocString");
        hr = connection->Open(*connectionString, empty.Get(), empty.Get(), adConnectUnspecified);
        if (FAILED(hr)) {
            store::RedactSecrets(*connectionString);
            return Error(hr, L"Connection.Open");
        }

        LONG state = adStateClosed;
        hr = connection->get_State(&state);
        if (FAILED(hr)) return Error(hr, L"Connection.State");
        *result = state == adStateOpen ? sc_Success : sc_Fail;
        return S_OK;
    }
};

}  // namespace

HRESULT CreateDatabase(REFIID riid, void** object) { return CreateObject<Database>(riid, object); }

}  // namespace vantor
