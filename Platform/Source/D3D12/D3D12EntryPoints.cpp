// The free functions of d3d12.h the engine calls.

#define INITGUID
#include "D3D12/D3D12Device.h"

#include <directx/d3d12sdklayers.h>

HRESULT WINAPI D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimumFeatureLevel, REFIID riid, void** device)
{
    // Every Vulkan 1.3 device the layer accepts offers feature level 11_1 and nothing above.
    if (minimumFeatureLevel > D3D_FEATURE_LEVEL_11_1)
        return E_INVALIDARG;
    if (!device)
        return FD3D12Device::Create(nullptr);
    *device = nullptr;
    FD3D12Device* object = nullptr;
    const HRESULT result = FD3D12Device::Create(&object);
    if (FAILED(result))
        return result;
    return ReturnObject(object, riid, device);
}

HRESULT WINAPI D3D12GetDebugInterface(REFIID riid, void** debug)
{
    // No debug layer: the Vulkan validation layer stands in for it (see D3D12Layer.h).
    if (debug)
        *debug = nullptr;
    return E_NOINTERFACE;
}
