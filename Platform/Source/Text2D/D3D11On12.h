#pragma once

// D3D11On12 stand-in: the layered device that lets Direct2D draw onto Direct3D 12 textures.
// A wrapped resource answers QueryInterface for IText2DSurface (in place of its DXGI surface),
// which ID2D1DeviceContext::CreateBitmapFromSurface turns into a target bitmap; the Direct2D
// factory's CreateDevice takes the ID3D11On12Device itself in place of its DXGI device.
//
// Work goes to the Direct3D 12 command queue given at creation. What the 2D side draws on a
// wrapped texture is blended onto it there, a rectangle at a time: the pixels are uploaded
// and drawn source-over with premultiplied alpha, nothing waited for. Whole textures move only
// when their pixels are asked for (reading a bitmap, or a target that cannot blend): copied
// out or in, each copy waited for on the queue's fence. Textures of one 4-byte format are
// supported: R8G8B8A8 or B8G8R8A8 (UNORM, sRGB or typeless, the bytes kept as they are), 2D,
// subresource 0.

#include "Text2D/D2D1.h"

#include <directx/d3d12.h>

enum D3D11_CREATE_DEVICE_FLAG
{
    D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1,
    D3D11_CREATE_DEVICE_DEBUG = 0x2,
    D3D11_CREATE_DEVICE_BGRA_SUPPORT = 0x20,
};

enum D3D11_BIND_FLAG
{
    D3D11_BIND_SHADER_RESOURCE = 0x8,
    D3D11_BIND_RENDER_TARGET = 0x20,
};

enum D3D11_RESOURCE_MISC_FLAG
{
    D3D11_RESOURCE_MISC_SHARED = 0x2,
};

struct D3D11_RESOURCE_FLAGS
{
    UINT BindFlags;
    UINT MiscFlags;
    UINT CPUAccessFlags;
    UINT StructureByteStride;
};

class ID3D11Resource : public IUnknown
{
};
__CRT_UUID_DECL(ID3D11Resource, 0x13d6229e, 0x8eed, 0x48aa, 0x9b, 0x5b, 0x0b, 0x94, 0x33, 0xc9, 0xd9, 0xf1)

class ID3D11DeviceContext : public IUnknown
{
public:
    // The 2D calls' work is on the queue (copies finished, blends submitted) when they return,
    // so there is nothing left to send.
    virtual void Flush() = 0;
};
__CRT_UUID_DECL(ID3D11DeviceContext, 0x6dd39891, 0xc57d, 0x4f44, 0x8a, 0x4d, 0xb5, 0x7a, 0x29, 0x8d, 0xea, 0xd9)

class ID3D11Device : public IUnknown
{
public:
    virtual void GetImmediateContext(ID3D11DeviceContext** immediateContext) = 0;
};
__CRT_UUID_DECL(ID3D11Device, 0xda625d7f, 0x4abf, 0x4453, 0xa7, 0xd4, 0x09, 0xc5, 0xcc, 0x78, 0xcf, 0x30)

// What moved between textures and the 2D side since the device was made.
struct FText2DTransferCounts
{
    UINT64 TextureReads;  // whole textures read back, each waited for
    UINT64 TextureWrites; // whole textures uploaded, each waited for
    UINT64 Blends;        // rectangles blended onto textures on the queue, not waited for
    UINT64 BlendedPixels; // the pixels those rectangles cover
};

class ID3D11On12Device : public IUnknown
{
public:
    // Not part of D3D11On12: the counts of this layer's own transfers.
    virtual void GetTransferCounts(FText2DTransferCounts* counts) = 0;

    // inState: the Direct3D 12 state the texture is in when acquired; outState: the state
    // it is left in when released. riid: ID3D11Resource or IText2DSurface.
    virtual HRESULT CreateWrappedResource(IUnknown* resource12, const D3D11_RESOURCE_FLAGS* flags11,
                                          D3D12_RESOURCE_STATES inState, D3D12_RESOURCE_STATES outState, REFIID riid,
                                          void** resource11) = 0;
    // Pixels of a wrapped resource move only between acquire and release.
    virtual void ReleaseWrappedResources(ID3D11Resource* const* resources, UINT numResources) = 0;
    virtual void AcquireWrappedResources(ID3D11Resource* const* resources, UINT numResources) = 0;
};
__CRT_UUID_DECL(ID3D11On12Device, 0x079b1022, 0xdab0, 0x4d4a, 0x9d, 0x67, 0xaf, 0xd8, 0x2b, 0x12, 0x57, 0xd0)

// device: an ID3D12Device; commandQueues: at least one ID3D12CommandQueue (the first is used).
// The returned device answers QueryInterface for ID3D11On12Device.
HRESULT D3D11On12CreateDevice(IUnknown* device, UINT flags, const D3D_FEATURE_LEVEL* featureLevels,
                              UINT featureLevelCount, IUnknown* const* commandQueues, UINT numQueues, UINT nodeMask,
                              ID3D11Device** device11, ID3D11DeviceContext** immediateContext,
                              D3D_FEATURE_LEVEL* chosenFeatureLevel);
