// Direct2D drawing onto 2D textures: the texture's resource wrapped by the D3D11On12
// device and a target bitmap over it.

#include "RHI/RHIDevice.h"
#include "RHI/RHITexture.h"

#include "Text2D/D3D11On12.h"

void FRHITexture2D::Create2DTarget()
{
    ID3D11On12Device* on12 = Device ? Device->GetD3D11On12Device() : nullptr;
    ID2D1DeviceContext2* context = Device ? Device->GetD2DDeviceContext() : nullptr;
    if (!on12 || !context || !Resource)
        return;
    // Begin2D moves the texture to RENDER_TARGET before it acquires the wrapper, so the
    // wrapper finds it there and leaves it there.
    const D3D11_RESOURCE_FLAGS flags{D3D11_BIND_RENDER_TARGET, D3D11_RESOURCE_MISC_SHARED, 0, 0};
    ID3D11Resource* wrapped = nullptr;
    if (FAILED(on12->CreateWrappedResource(Resource, &flags, D3D12_RESOURCE_STATE_RENDER_TARGET,
            D3D12_RESOURCE_STATE_RENDER_TARGET, IID_PPV_ARGS(&wrapped))) ||
        !wrapped)
        return;
    IText2DSurface* surface = nullptr;
    if (FAILED(wrapped->QueryInterface(IID_PPV_ARGS(&surface))) || !surface)
    {
        wrapped->Release();
        return;
    }
    const D2D1_BITMAP_PROPERTIES1 properties = D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW,
        D2D1::PixelFormat(DXGI_FORMAT_UNKNOWN, D2D1_ALPHA_MODE_PREMULTIPLIED), 96.0f, 96.0f);
    ID2D1Bitmap1* bitmap = nullptr;
    const HRESULT result = context->CreateBitmapFromSurface(surface, &properties, &bitmap);
    surface->Release();
    if (FAILED(result) || !bitmap)
    {
        wrapped->Release();
        return;
    }
    Wrapped2D = wrapped;
    Bitmap2D = bitmap;
}

void FRHITexture2D::Release2DTarget()
{
    if (Bitmap2D)
        Bitmap2D->Release();
    Bitmap2D = nullptr;
    if (Wrapped2D)
        Wrapped2D->Release();
    Wrapped2D = nullptr;
}

void FRHITexture2D::AcquireFor2D()
{
    ID3D11On12Device* on12 = Device ? Device->GetD3D11On12Device() : nullptr;
    if (!on12 || !Wrapped2D)
        return;
    ++AcquireCount2D;
    on12->AcquireWrappedResources(&Wrapped2D, 1);
}

void FRHITexture2D::ReleaseFor2D()
{
    ID3D11On12Device* on12 = Device ? Device->GetD3D11On12Device() : nullptr;
    if (!on12 || !Wrapped2D || AcquireCount2D <= 0)
        return;
    --AcquireCount2D;
    on12->ReleaseWrappedResources(&Wrapped2D, 1);
}

FRHITexture2D::~FRHITexture2D()
{
    // Dropped without a release of the wrapped resource: the wrapper dies with it.
    Release2DTarget();
}
