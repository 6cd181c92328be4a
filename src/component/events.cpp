/*
 * Lets clients subscribe to an object's events and delivers each event to them through
 * IDispatch::Invoke. Advise stores a sink in a slot of sinks_ and returns a cookie derived from
 * that slot, Unadvise empties the slot, and Raise calls the sinks in slot order. Slots are emptied
 * but not erased, so the other cookies stay valid and code that walks the list must skip null
 * entries. The enumerators give clients a view of the connections, or of the single connection
 * point, and hold their own references to what they list.
 */
#include "component/events.h"

#include <iterator>
#include <new>

#include "component/module.h"
#include "component/owners.h"
#include "component/query_interface.h"

using Microsoft::WRL::ComPtr;

namespace vantor {

namespace {

void Call(IDispatch* sink, DISPID event, DISPPARAMS* params) {
    ExceptionInfo exception;  // a sink's failure is not passed on
    UINT badArgument = 0;
    sink->Invoke(event, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, nullptr, &exception, &badArgument);
}

}  // namespace

// Arguments come in DISPPARAMS order, last parameter first. The sinks share one argument array, so
// a value that a sink changes through a by-reference argument is what the next sink sees.
void ConnectionPoint::Raise(DISPID event, VARIANTARG* argumentsLastFirst, UINT count) {
    if (sinks_.empty()) return;
    DISPPARAMS params{argumentsLastFirst, nullptr, count, 0};
    // The sinks of this moment, each held for the call: a few on the stack, more on the heap.
    IDispatch* few[8];
    std::vector<IDispatch*> many;
    IDispatch** sinks = few;
    // The size counts emptied slots too: with ten slots of which three are empty, the heap copy is
    // used although only seven sinks are called.
    if (sinks_.size() > std::size(few)) {
        try {
            many.resize(sinks_.size());
            sinks = many.data();
        } catch (const std::bad_alloc&) {
            // No room for the copy: the event still reaches every sink, straight from the list,
            // each held while it is called; a sink unadvised meanwhile is skipped.
            const size_t connected = sinks_.size();
            // The bound taken before the loop keeps sinks appended during the event from extending
            // it. The ComPtr copy matters because a sink's Advise may reallocate the list and its
            // Unadvise may drop the list's reference.
            for (size_t i = 0; i < connected && i < sinks_.size(); ++i) {
                ComPtr<IDispatch> sink = sinks_[i];
                if (sink) Call(sink.Get(), event, &params);
            }
            return;
        }
    }
    size_t n = 0;
    for (const auto& sink : sinks_) {
        if (!sink) continue;
        sinks[n] = sink.Get();
        sinks[n++]->AddRef();
    }
    // A sink unadvised by an earlier sink during this loop still receives the event, since its
    // pointer and reference were taken beforehand.
    for (size_t i = 0; i < n; ++i) Call(sinks[i], event, &params);
    for (size_t i = 0; i < n; ++i) sinks[i]->Release();
}

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID riid, void** object) {
    return QueryInterfaces<IConnectionPoint>(this, riid, object);
}

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = events_;
    return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (!container) return E_POINTER;
    *container = owner_;
    // The caller owns this reference and must release it; owner_ itself is a plain pointer that
    // holds none.
    owner_->AddRef();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    ComPtr<IDispatch> dispatch;
    // The sink may answer to the event interface itself or only to plain IDispatch. The first
    // result is stored as an IDispatch pointer, so events_ must name an interface derived from
    // IDispatch.
    if (FAILED(sink->QueryInterface(events_, reinterpret_cast<void**>(dispatch.GetAddressOf()))) &&
        FAILED(sink->QueryInterface(IID_PPV_ARGS(&dispatch))))
        return CONNECT_E_CANNOTCONNECT;
    // A slot that an unadvised sink left is taken again, so that the list never outgrows the
    // number of sinks connected at once.
    for (size_t i = 0; i < sinks_.size(); ++i) {
        // With cookies 1, 2 and 3 given out, unadvising 2 empties index 1, and the next Advise
        // returns 2 again. Cookie 0 never names a connection.
        if (!sinks_[i]) {
            sinks_[i] = std::move(dispatch);
            *cookie = static_cast<DWORD>(i + 1);
            return S_OK;
        }
    }
    try {
        sinks_.push_back(std::move(dispatch));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *cookie = static_cast<DWORD>(sinks_.size());
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD cookie) {
    if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return CONNECT_E_NOCONNECTION;
    ComPtr<IDispatch> leaving = std::move(sinks_[cookie - 1]);
    return S_OK;  // the sink is released after the slot is cleared, in case it calls back
}

namespace {

// Reference counting and QueryInterface of a small enumerator; it keeps the DLL loaded.
template <class Interface>
class Enumerator : public Interface {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        return QueryInterfaces<Interface>(this, riid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return left;
    }

protected:
    // If a derived constructor throws, this base is already built, so its destructor still gives
    // the lock back.
    Enumerator() { module::AddLock(); }
    virtual ~Enumerator() { module::ReleaseLock(); }

private:
    // Starts at one: the creator's reference passes to the caller, so no AddRef follows the new.
    LONG refs_ = 1;
};

class ConnectionsEnum final : public Enumerator<IEnumConnections> {
public:
    // Holds a reference to every sink for its own life.
    explicit ConnectionsEnum(const std::vector<CONNECTDATA>& items) : items_(items) {
        for (auto& item : items_) item.pUnk->AddRef();
    }
    ~ConnectionsEnum() override {
        for (auto& item : items_) item.pUnk->Release();
    }
    // Each entry handed out carries a reference that the caller must release. With three
    // connections, asking for two gives two and S_OK; asking for two again gives one and S_FALSE.
    STDMETHODIMP Next(ULONG wanted, CONNECTDATA* out, ULONG* fetched) override {
        if (!out || (wanted > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        for (; n < wanted && next_ < items_.size(); ++n, ++next_) {
            out[n] = items_[next_];
            out[n].pUnk->AddRef();
        }
        if (fetched) *fetched = n;
        return n == wanted ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        next_ += count;
        if (next_ <= items_.size()) return S_OK;
        next_ = items_.size();
        return S_FALSE;
    }
    STDMETHODIMP Reset() override {
        next_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumConnections** copy) override {
        if (!copy) return E_POINTER;
        *copy = nullptr;
        ConnectionsEnum* clone = nullptr;
        try {
            clone = new ConnectionsEnum(items_);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // The clone continues from the same position but then advances on its own.
        clone->next_ = next_;
        *copy = clone;
        return S_OK;
    }

private:
    std::vector<CONNECTDATA> items_;
    size_t next_ = 0;
};

class PointsEnum final : public Enumerator<IEnumConnectionPoints> {
public:
    explicit PointsEnum(IConnectionPoint* point) : point_(point) {}
    STDMETHODIMP Next(ULONG wanted, IConnectionPoint** out, ULONG* fetched) override {
        if (!out || (wanted > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        if (wanted > 0 && !done_) {
            point_->AddRef();
            out[n++] = point_.Get();
            done_ = true;
        }
        if (fetched) *fetched = n;
        return n == wanted ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        if (count == 0) return S_OK;
        bool had = !done_;
        done_ = true;
        // Succeeds only when the point was still ahead and exactly one was to be skipped; a count
        // of two moves to the end and returns S_FALSE.
        return (had && count == 1) ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        done_ = false;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumConnectionPoints** copy) override {
        if (!copy) return E_POINTER;
        auto* clone = new (std::nothrow) PointsEnum(point_.Get());
        if (!clone) return E_OUTOFMEMORY;
        clone->done_ = done_;
        *copy = clone;
        return S_OK;
    }

private:
    ComPtr<IConnectionPoint> point_;
    // Serves as the position in a list of one: false before the point, true after it.
    bool done_ = false;
};

}  // namespace

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** connections) {
    if (!connections) return E_POINTER;
    *connections = nullptr;
    // These pointers are borrowed from sinks_ until the ConnectionsEnum constructor takes its own
    // references. The result is a snapshot, which later Advise and Unadvise calls do not alter.
    std::vector<CONNECTDATA> items;
    try {
        for (size_t i = 0; i < sinks_.size(); ++i)
            if (sinks_[i]) items.push_back({sinks_[i].Get(), static_cast<DWORD>(i + 1)});
        *connections = new ConnectionsEnum(items);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT EnumerateOne(IConnectionPoint* point, IEnumConnectionPoints** points) {
    if (!points) return E_POINTER;
    *points = new (std::nothrow) PointsEnum(point);
    return *points ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vantor
