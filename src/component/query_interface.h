// QueryInterface, stated once for every class of the library: an object answers for each of the
// interfaces it lists, IUnknown with the first of them.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include <tuple>

namespace vantor {

// QueryInterfaces<IClassFactory>(this, riid, object): `*object` is the object as the interface
// that `riid` names, with a reference added, or E_NOINTERFACE for an interface not listed.
template <class... Interfaces, class Object>
HRESULT QueryInterfaces(Object* self, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    if (IsEqualIID(riid, IID_IUnknown))
        *object = static_cast<First*>(self);
    else
        (void)((IsEqualIID(riid, __uuidof(Interfaces)) && (*object = static_cast<Interfaces*>(self))) || ...);
    if (!*object) return E_NOINTERFACE;
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
}

}  // namespace vantor
