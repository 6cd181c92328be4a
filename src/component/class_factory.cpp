#include "component/class_factory.h"

#include <iterator>

#include "component/module.h"
#include "VantorSDK.h"

namespace vantor {

HRESULT CreateRegistration(REFIID riid, void** object);
HRESULT CreateDatabase(REFIID riid, void** object);
HRESULT CreateVerification(REFIID riid, void** object);
HRESULT CreateDevice(REFIID riid, void** object);
HRESULT CreateImage(REFIID riid, void** object);

namespace {

const PublicClass kClasses[] = {
    {CLSID_clsFPRegistration, L"VantorSDK.clsFPRegistration", CreateRegistration},
    {CLSID_clsFPDatabase, L"VantorSDK.clsFPDatabase", CreateDatabase},
    {CLSID_clsFPVerification, L"VantorSDK.clsFPVerification", CreateVerification},
    {CLSID_clsFPDevice, L"VantorSDK.clsFPDevice", CreateDevice},
    {CLSID_clsFPImage, L"VantorSDK.clsFPImage", CreateImage},
};

// One static factory per class serves every object of it. A reference to a factory keeps the
// DLL loaded just as a server lock does, so that no client can call into an unloaded module.
class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(CreateFunction create) : create_(create) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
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

ClassFactory g_factories[] = {
    ClassFactory(CreateRegistration), ClassFactory(CreateDatabase), ClassFactory(CreateVerification),
    ClassFactory(CreateDevice),       ClassFactory(CreateImage),
};

}  // namespace

const PublicClass* PublicClasses(size_t* count) {
    *count = std::size(kClasses);
    return kClasses;
}

HRESULT GetClassFactory(REFCLSID clsid, REFIID riid, void** factory) {
    if (!factory) return E_POINTER;
    *factory = nullptr;
    for (size_t i = 0; i < std::size(kClasses); ++i)
        if (IsEqualCLSID(clsid, kClasses[i].clsid)) return g_factories[i].QueryInterface(riid, factory);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace vantor
