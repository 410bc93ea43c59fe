#pragma once

#include "D3D12/D3D12Common.h"
#include "DXGI/DXGI.h"

#include <initializer_list>

// A DXGI object; AnswersInterface lists the interface ids it offers besides IUnknown.
template <typename TInterface>
class TDXGIObject : public TComObject<TInterface>
{
protected:
    static bool AnyOf(REFIID riid, std::initializer_list<IID> ids)
    {
        for (const IID& id : ids)
            if (SameGuid(riid, id))
                return true;
        return false;
    }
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
