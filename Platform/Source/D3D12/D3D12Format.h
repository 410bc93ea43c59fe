#pragma once

#include "D3D12/D3D12Common.h"

// What the layer needs to know of a DXGI format.
struct FD3D12FormatInfo
{
    VkFormat Format = VK_FORMAT_UNDEFINED; // typed equivalent; typeless formats give their usual typed member
    uint32_t BlockBytes = 0;               // bytes per texel, or per 4x4 block of compressed formats
    uint32_t BlockSize = 1;                // 4 for block-compressed formats
    VkImageAspectFlags Aspects = VK_IMAGE_ASPECT_COLOR_BIT;
    bool bTypeless = false;
    bool bDepthStencil = false;            // a depth or stencil format (or a typeless one a DSV may use)
};

// Information of the format; Format is VK_FORMAT_UNDEFINED when the layer does not know it.
const FD3D12FormatInfo& GetFormatInfo(DXGI_FORMAT format);

// The format of the VkImage of a texture: typeless depth formats of depth-stencil textures
// become depth formats.
VkFormat GetImageFormat(DXGI_FORMAT format, D3D12_RESOURCE_FLAGS flags);

// The format and aspect of a view in the given DXGI format of an image created with
// imageFormat (a depth image's R32_FLOAT view is a D32 depth view, and so on).
VkFormat GetViewFormat(DXGI_FORMAT viewFormat, VkFormat imageFormat, VkImageAspectFlags& aspect);

// Number of planes of the format as D3D12 counts subresources (2 for depth + stencil).
uint32_t GetPlaneCount(DXGI_FORMAT format);
