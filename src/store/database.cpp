// clsFPDatabase: opens the database connection that the objects of the calling thread share.
#include "VantorSDK.h"
#include "component/object.h"

namespace vantor {

namespace {

class Database final : public Coclass<_clsFPDatabase> {
public:
    Database() : Coclass(CLSID_clsFPDatabase, IID__clsFPDatabase, nullptr) {}

    STDMETHODIMP ActiveConnection(BSTR* connectionString, StatusConnection* result) override {
        if (!connectionString || !result) return E_POINTER;
        return Error(E_NOTIMPL, L"ActiveConnection");
    }
};

}  // namespace

HRESULT CreateDatabase(REFIID riid, void** object) { return CreateObject<Database>(riid, object); }

}  // namespace vantor
