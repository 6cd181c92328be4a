#include "component/class_factory.h"

#include <iterator>

#include "component/module.h"
#include "component/query_interface.h"
#include "VantorSDK.h"

namespace vantor {

HRESULT CreateRegistration(REFIID riid, void** object);
HRESULT CreateDatabase(REFIID riid, void** object);
HRESULT CreateVerification(REFIID riid, void** object);
HRESULT CreateDevice(REFIID riid, void** object);
HRESULT CreateImage(REFIID riid, void** object);

namespace {

// One static factory per class serves every object of it. A reference to a factory keeps the
// DLL loaded just as a server lock does, so that no client can call into an unloaded module.
class ClassFactory final : public IClassFactory {
public:
    explicit constexpr ClassFactory(CreateFunction create) : create_(create) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        return QueryInterfaces<IClassFactory>(this, riid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        module::AddLock();
        return 2;
    }
    STDMETHODIMP_(ULONG) Release() override {
        module::ReleaseLock();
        return 1;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return create_(riid, object);
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock)
            module::AddLock();
        else
            module::ReleaseLock();
        return S_OK;
    }

private:
    CreateFunction create_;
};

// The library's classes, in the order of the type library, each with its factory: a new class is
// one line here and its Create function in its own file.
struct Entry {
    PublicClass about;
    ClassFactory factory;
};

Entry g_classes[] = {
    {{CLSID_clsFPRegistration, L"VantorSDK.clsFPRegistration"}, ClassFactory(CreateRegistration)},
    {{CLSID_clsFPDatabase, L"VantorSDK.clsFPDatabase"}, ClassFactory(CreateDatabase)},
    {{CLSID_clsFPVerification, L"VantorSDK.clsFPVerification"}, ClassFactory(CreateVerification)},
    {{CLSID_clsFPDevice, L"VantorSDK.clsFPDevice"}, ClassFactory(CreateDevice)},
    {{CLSID_clsFPImage, L"VantorSDK.clsFPImage"}, ClassFactory(CreateImage)},
};

}  // namespace

const PublicClass& PublicClassAt(size_t index) { return g_classes[index].about; }
size_t PublicClassCount() { return std::size(g_classes); }

HRESULT GetClassFactory(REFCLSID clsid, REFIID riid, void** factory) {
    if (!factory) return E_POINTER;
    *factory = nullptr;
    for (Entry& entry : g_classes)
        if (IsEqualCLSID(clsid, entry.about.clsid)) return entry.factory.QueryInterface(riid, factory);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace vantor
