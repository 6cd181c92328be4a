#include "component/class_factory.h"

#include <iterator>

#include "component/module.h"
#include "component/query_interface.h"
#include "VantorSDK.h"

namespace vantor {

// The library's classes, in the order of the type library, each with the function that makes its
// objects (CreateObject<T>, in the class's own file): a new class is one line here. Its ProgID is
// the library's name and the class's.
#define VANTOR_PUBLIC_CLASSES(CLASS)             \
    CLASS(clsFPRegistration, CreateRegistration) \
    CLASS(clsFPDatabase, CreateDatabase)         \
    CLASS(clsFPVerification, CreateVerification) \
    CLASS(clsFPDevice, CreateDevice)             \
    CLASS(clsFPImage, CreateImage)

#define VANTOR_DECLARE_CREATE(name, create) HRESULT create(REFIID riid, void** object);
VANTOR_PUBLIC_CLASSES(VANTOR_DECLARE_CREATE)
#undef VANTOR_DECLARE_CREATE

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

struct Entry {
    PublicClass about;
    ClassFactory factory;
};

#define VANTOR_CLASS_ENTRY(name, create) {{CLSID_##name, L"VantorSDK." #name}, ClassFactory(create)},
Entry g_classes[] = {VANTOR_PUBLIC_CLASSES(VANTOR_CLASS_ENTRY)};
#undef VANTOR_CLASS_ENTRY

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
