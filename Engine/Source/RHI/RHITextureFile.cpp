#include "RHI/RHITexture.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/Memory.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITextureLoader.h"

#include <cstring>
#include <vector>

namespace
{
// Passed to UploadSubresources for default textures and used when registering them, so both pixel
// and non-pixel shader stages may read them.
constexpr uint32_t ShaderResourceState = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
}

// The resourceDimension and viewDimension serve both the decoder and the fallback resource.
void FRHITexture::LoadFileResource(uint32_t maximumSize, bool noMips, uint32_t resourceDimension, uint32_t viewDimension,
    int32_t compressRequest)
{
    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    // A missing application or file manager gives size 0, which the next test treats like an empty
    // file.
    const uint64_t size = files ? files->GetSize(FileName.c_str()) : 0;
    // Files of four bytes or fewer are not decoded; the upper bound keeps the size representable
    // as the signed count Read takes.
    if (files && size > 4 && size <= uint64_t(INT64_MAX))
    {
        void* bytes = nullptr;
        if (FComPointer<FStreamBase> stream = files->Open(FileName.c_str()))
        {
            bytes = AlignedAlloc(size_t(size), 16);
            // A short read frees the buffer, so the null pointer below skips decoding and leads to
            // the default resource.
            if (bytes && stream->Read(bytes, int64_t(size)) != int64_t(size))
            {
                AlignedFree(bytes);
                bytes = nullptr;
            }
        }
        if (bytes)
        {
            // Index 0 means no free slot, and decoding is then skipped with E_OUTOFMEMORY.
            SRVIndex = Device->GetResourceAllocator().Allocate();
            D3D12_RESOURCE_DESC resourceDesc{};
            D3D12_SHADER_RESOURCE_VIEW_DESC viewDesc{};
            const HRESULT hr = SRVIndex ? CreateTextureFromMemory(Device.Get(), static_cast<const uint8_t*>(bytes), size, maximumSize,
                                              SRGB != 0, noMips, resourceDimension, viewDimension, &Resource,
                                              Device->GetResourceAllocator().GetCPUHandle(SRVIndex), &resourceDesc, &viewDesc,
                                              compressRequest)
                                        : E_OUTOFMEMORY;
            // Success needs both a good HRESULT and a non-null resource; anything else goes
            // through DropFailedResource, which also returns the slot.
            if (SUCCEEDED(hr) && Resource)
                AdoptLoadedResource(resourceDesc, viewDesc);
            else
                DropFailedResource();
            AlignedFree(bytes);
        }
    }
    // Reached with no resource when the file was absent, too small, unreadable or undecodable.
    if (!Resource)
        CreateDefaultResource(resourceDimension, viewDimension);
}

// Cube views count cubes, not faces: 12 faces in a cube array give ArraySize 2, a single cube
// gives 1. A volume sets Depth and leaves ArraySize unchanged. SRGB and Format follow the decoded
// view format, not the request.
void FRHITexture::AdoptLoadedResource(const D3D12_RESOURCE_DESC& resourceDesc, const D3D12_SHADER_RESOURCE_VIEW_DESC& viewDesc)
{
    Width = uint32_t(resourceDesc.Width);
    Height = resourceDesc.Height;
    MipLevels = ResourceMipLevels = resourceDesc.MipLevels;
    if (resourceDesc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D)
        Depth = resourceDesc.DepthOrArraySize;
    else if (viewDesc.ViewDimension == D3D12_SRV_DIMENSION_TEXTURECUBE)
        ArraySize = 1;
    else if (viewDesc.ViewDimension == D3D12_SRV_DIMENSION_TEXTURECUBEARRAY)
        ArraySize = resourceDesc.DepthOrArraySize / 6;
    else
        ArraySize = resourceDesc.DepthOrArraySize;
    SRGB = FRHIDevice::IsDXGIFormatSRGB(viewDesc.Format) ? 1 : 0;
    Format = FRHIDevice::FormatFromDXGI(viewDesc.Format);
    // Byte by byte, as the name was given.
    std::wstring wide(FileName.begin(), FileName.end());
    Resource->SetName(wide.c_str());
}

// Unregisters before releasing so the primary context keeps no entry for a freed resource; zeroing
// SRVIndex makes CreateDefaultResource allocate a fresh slot.
void FRHITexture::DropFailedResource()
{
    if (Resource)
    {
        if (FRHIContextPrimary* primary = Device->GetPrimaryContext())
            primary->UnregisterResource(Resource);
        Resource->Release();
    }
    Resource = nullptr;
    Device->GetResourceAllocator().Free(SRVIndex);
    SRVIndex = 0;
}

// If creation or upload fails, a fatal message is logged and Resource stays null with the
// dimension fields untouched.
void FRHITexture::CreateDefaultResource(uint32_t resourceDimension, uint32_t viewDimension)
{
    ID3D12Device* device = Device ? Device->GetD3DDevice() : nullptr;
    const DXGI_FORMAT format = SRGB ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : DXGI_FORMAT_R8G8B8A8_UNORM;
    const bool is1D = resourceDimension == D3D12_RESOURCE_DIMENSION_TEXTURE1D;
    const bool is3D = resourceDimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
    const bool isCube = viewDimension == D3D12_SRV_DIMENSION_TEXTURECUBE || viewDimension == D3D12_SRV_DIMENSION_TEXTURECUBEARRAY;
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION(resourceDimension);
    desc.Width = 4;
    desc.Height = is1D ? 1 : 4;
    // Volumes get four slices, cubes and cube arrays six faces (one cube), everything else one
    // layer.
    desc.DepthOrArraySize = UINT16(is3D ? 4 : isCube ? 6 : 1);
    desc.MipLevels = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    heap.CreationNodeMask = heap.VisibleNodeMask = 1;
    if (!device || FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                       IID_ID3D12Resource, reinterpret_cast<void**>(&Resource))))
    {
        Resource = nullptr;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create default texture !");
        return;
    }
    static const uint32_t white[64] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    // The same block serves every face; a volume reads its four slices from it.
    const uint32_t subresources = isCube ? 6 : 1;
    D3D12_SUBRESOURCE_DATA data[6];
    for (uint32_t i = 0; i < subresources; ++i)
    {
        data[i].pData = white;
        // Four RGBA8 texels make a 16-byte row and four rows a 64-byte slice; a 1D texture has
        // just its one 16-byte row.
        data[i].RowPitch = 16;
        data[i].SlicePitch = is1D ? 16 : 64;
    }
    // Six subresources for a cube, one otherwise; on failure the resource is released here because
    // it was never registered.
    if (!Device->UploadSubresources(Resource, data, subresources, ShaderResourceState))
    {
        Resource->Release();
        Resource = nullptr;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create default texture !");
        return;
    }
    if (FRHIContextPrimary* primary = Device->GetPrimaryContext())
        primary->RegisterResource(Resource, ShaderResourceState);

    if (!SRVIndex)
        SRVIndex = Device->GetResourceAllocator().Allocate();
    D3D12_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = format;
    view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    view.ViewDimension = D3D12_SRV_DIMENSION(viewDimension);
    // Array and cube-array views cover exactly the one slice or one cube created above; any
    // unlisted dimension, plain 2D included, gets a 2D view.
    switch (viewDimension)
    {
    case D3D12_SRV_DIMENSION_TEXTURE1D: view.Texture1D.MipLevels = 1; break;
    case D3D12_SRV_DIMENSION_TEXTURE2DARRAY:
        view.Texture2DArray.MipLevels = 1;
        view.Texture2DArray.ArraySize = 1;
        break;
    case D3D12_SRV_DIMENSION_TEXTURECUBE: view.TextureCube.MipLevels = 1; break;
    case D3D12_SRV_DIMENSION_TEXTURECUBEARRAY:
        view.TextureCubeArray.MipLevels = 1;
        view.TextureCubeArray.NumCubes = 1;
        break;
    case D3D12_SRV_DIMENSION_TEXTURE3D: view.Texture3D.MipLevels = 1; break;
    default:
        view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
        view.Texture2D.MipLevels = 1;
        break;
    }
    if (SRVIndex)
        device->CreateShaderResourceView(Resource, &view, Device->GetResourceAllocator().GetCPUHandle(SRVIndex));
    Width = 4;
    Height = is1D ? 1 : 4;
    MipLevels = ResourceMipLevels = 1;
    Depth = is3D ? 4 : 1;
    ArraySize = 1;
    Format = FRHIDevice::FormatFromDXGI(format);
}
