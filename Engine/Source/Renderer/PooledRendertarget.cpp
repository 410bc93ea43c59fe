/*
 * Compares pool descriptions by their bytes and creates a pooled target's texture and framebuffer
 * through the application's device.
 */
#include "Renderer/PooledRendertarget.h"

#include "Application/Application.h"
#include "RHI/RHIDevice.h"

#include <cstring>

bool FPooledRendertargetDesc::Matches(const FPooledRendertargetDesc& other) const
{
    // Works on copies, so the persistent flag can be zeroed on both sides without changing either
    // original.
    FPooledRendertargetDesc a = *this, b = other;
    a.Persistent = b.Persistent = 0;
    return memcmp(&a, &b, sizeof(a)) == 0;
}

FPooledRendertarget::~FPooledRendertarget()
{
    Framebuffer.Reset();
    Texture.Reset();
}

bool FPooledRendertarget::Create(const FPooledRendertargetDesc& desc)
{
    // The description is kept even when creation fails below.
    Desc = desc;
    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    if (!device)
        return false;
    // The depth flag chooses between the colour and depth creation flags and, further down, which
    // attachment the texture becomes.
    const bool depth = desc.DepthTarget != 0;
    Texture = device->CreateTexture2D(uint32_t(desc.Width), uint32_t(desc.Height), uint32_t(desc.Format), uint32_t(desc.MipCount), false,
        !depth, depth, desc.UnorderedAccess != 0, desc.StoredOnly != 0, false, desc.SRGBResource != 0, desc.UseClearValue != 0,
        uint32_t(desc.ViewFormat), false);
    if (!Texture)
        return false;
    Texture->SetName(L"PooledRT");
    Framebuffer = device->CreateFramebuffer("PooledRT");
    if (depth)
        Framebuffer->SetDepthAttachment(Texture.Get(), 0, uint32_t(desc.ViewFormat));
    else
        Framebuffer->SetColorAttachment(0, Texture.Get(), 0, uint32_t(desc.ViewFormat), desc.SRGBView != 0);
    // The result is whatever the framebuffer's finalisation reports.
    return Framebuffer->Finalize();
}
