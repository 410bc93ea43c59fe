#pragma once

#include "DXGI/DXGI.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

inline bool SameIid(REFIID a, REFIID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// IUnknown for one DXGI object; Answers lists the interface ids it offers besides IUnknown.
template <typename TInterface>
class TDXGIObject : public TInterface
{
public:
    TDXGIObject() = default;
    TDXGIObject(const TDXGIObject&) = delete;
    TDXGIObject& operator=(const TDXGIObject&) = delete;
    virtual ~TDXGIObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!SameIid(riid, IID_IUnknown) && !Answers(riid))
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<TInterface*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return RefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG previous = RefCount.fetch_sub(1, std::memory_order_acq_rel);
        if (previous == 1)
            delete this;
        return previous - 1;
    }

protected:
    virtual bool Answers(REFIID riid) const = 0;
    static bool AnyOf(REFIID riid, std::initializer_list<IID> ids)
    {
        for (const IID& id : ids)
            if (SameIid(riid, id))
                return true;
        return false;
    }

private:
    std::atomic<ULONG> RefCount{1};
};

// Hands a new object to an out-pointer through the requested interface.
template <typename TObject>
HRESULT ReturnDXGIObject(TObject* object, REFIID riid, void** out)
{
    const HRESULT result = object->QueryInterface(riid, out);
    object->Release();
    return result;
}

// The swap chain of the window, for the factory.
HRESULT CreateDXGISwapChain(IUnknown* queue, DXGI_HWND window, const DXGI_SWAP_CHAIN_DESC1& desc, IDXGISwapChain1** out);
