#include "component/class_factory.h"

#include <iterator>

#include "component/module.h"
#include "component/public_classes.h"
#include "component/query_interface.h"

namespace vantor {

#define VANTOR_DECLARE_CREATE(name, create, events) HRESULT create(REFIID riid, void** object);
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

// One factory per row of kPublicClasses, in the same order.
#define VANTOR_CLASS_FACTORY(name, create, events) ClassFactory(create),
ClassFactory g_factories[] = {VANTOR_PUBLIC_CLASSES(VANTOR_CLASS_FACTORY)};
#undef VANTOR_CLASS_FACTORY
static_assert(std::size(g_factories) == std::size(kPublicClasses));

}  // namespace

HRESULT GetClassFactory(REFCLSID clsid, REFIID riid, void** factory) {
    if (!factory) return E_POINTER;
    *factory = nullptr;
    for (size_t i = 0; i < std::size(kPublicClasses); ++i)
        if (IsEqualCLSID(clsid, *kPublicClasses[i].clsid)) return g_factories[i].QueryInterface(riid, factory);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace vantor
