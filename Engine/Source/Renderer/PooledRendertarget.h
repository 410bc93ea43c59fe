#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "RHI/RHIFramebuffer.h"
#include "RHI/RHITexture.h"

#include <cstdint>
#include <type_traits>
#include <vector>

// The twelve values a pooled target is requested by, in the order of the request's
// arguments. Every byte is a member (the padding is spelled out and zero), so two
// descriptions are equal exactly when their bytes are.
struct FPooledRendertargetDesc
{
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t MipCount = 0;
    int32_t Format = 0;
    uint8_t SRGBResource = 0;
    uint8_t Padding0[3] = {};
    // Format of the attachment's view and of the clear value; 0 = the texture's own.
    int32_t ViewFormat = 0;
    uint8_t SRGBView = 0;
    uint8_t UnorderedAccess = 0;
    uint8_t DepthTarget = 0;
    uint8_t StoredOnly = 0;
    // Never released by the collection; not part of what a request must match.
    uint8_t Persistent = 0;
    uint8_t UseClearValue = 0;
    uint8_t Padding1[2] = {};

    // Equal in everything but the persistent flag.
    bool Matches(const FPooledRendertargetDesc& other) const;
};
static_assert(sizeof(FPooledRendertargetDesc) == 32 && std::has_unique_object_representations_v<FPooledRendertargetDesc>,
    "a pool description has no hidden padding");

// A render target lent by the renderer's pool: a 2D texture and a framebuffer with it as
// colour attachment 0 or as the depth attachment (mip 0, in the view format).
class FPooledRendertarget : public FComRefCounted
{
public:
    FPooledRendertarget() = default;
    ~FPooledRendertarget() override;

    // Stores the description and creates the texture and framebuffer ("PooledRT"); false when
    // the texture is not made or the framebuffer does not finalise.
    bool Create(const FPooledRendertargetDesc& desc);

    const FPooledRendertargetDesc& GetDesc() const { return Desc; }
    FRHITexture2D* GetTexture() const { return Texture.Get(); }
    FRHIFramebuffer* GetFramebuffer() const { return Framebuffer.Get(); }

    // Engine-clock ticks at which the pool first found the target free; 0 = not idle.
    uint64_t IdleStamp = 0;
    // Kept by a user that clears the target in parts (the scene renderer's shadow atlas), so
    // that whichever renderer borrows it next knows what holds more than the clear value: set
    // once the whole target was cleared, and the texels drawn into since, as that user lays
    // them out.
    bool ClearedWhole = false;
    std::vector<D3D12_RECT> DrawnRects;

private:
    FPooledRendertargetDesc Desc;
    FComPointer<FRHITexture2D> Texture;
    FComPointer<FRHIFramebuffer> Framebuffer;
};
