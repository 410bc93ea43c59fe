// ClearUnorderedAccessViewUint and ClearUnorderedAccessViewFloat.
//
// A UINT clear copies the low bits of each value into its channel, whatever the view's
// format (0x1FF into an R8G8B8A8_UNORM channel is 0xFF); a FLOAT clear converts the values
// to the view's format. vkCmdClearColorImage converts by the image's format, which differs
// from the view's for typeless resources and gives no raw bits, so every clear but a FLOAT
// clear in the image's own format writes the packed texel by copying it from upload memory.

#include "D3D12/D3D12CommandList.h"

#include "D3D12/D3D12CommandAllocator.h"
#include "D3D12/D3D12Format.h"
#include "D3D12/D3D12Resource.h"

#include <algorithm>
#include <cmath>

namespace
{
// Chooses how FloatToChannel converts a FLOAT clear value; a UINT clear only masks each value to
// the channel width.
enum class EChannelKind : uint8_t
{
    Unorm,
    Snorm,
    Uint,
    Sint,
    Float,  // 32 or 16 bits, signed
    UFloat, // 11 or 10 bits, no sign (R11G11B10)
};

// Where the R, G, B and A channels lie in one texel, and what they hold.
struct FTexelLayout
{
    EChannelKind Kind = EChannelKind::Uint;
    // Number of entries used in Bits and Shift, in R, G, B, A order.
    uint32_t Channels = 0;
    uint32_t Bits[4] = {};
    // Bit offset of each channel's lowest bit, counted from bit 0 of the texel's first byte.
    uint32_t Shift[4] = {};
    uint32_t Bytes = 0;
};

// Fills layout for the formats listed below and returns false for every other format; callers
// treat that as a format with no packed form.
bool GetTexelLayout(VkFormat format, FTexelLayout& layout)
{
    // Channels of equal width laid out from R upward, for example R16G16: shifts 0 and 16, 4
    // bytes.
    auto plain = [&](EChannelKind kind, uint32_t channels, uint32_t bits) {
        layout.Kind = kind;
        layout.Channels = channels;
        for (uint32_t i = 0; i < channels; ++i)
        {
            layout.Bits[i] = bits;
            layout.Shift[i] = i * bits;
        }
        layout.Bytes = channels * bits / 8;
        return true;
    };
    // Channels of the listed widths packed from bit 0 of a 32-bit word, for example {10, 10, 10,
    // 2}: R at bit 0, G at 10, B at 20, A at 30.
    auto packed = [&](EChannelKind kind, std::initializer_list<uint32_t> bits) {
        layout.Kind = kind;
        layout.Channels = 0;
        uint32_t shift = 0;
        for (uint32_t width : bits)
        {
            layout.Bits[layout.Channels] = width;
            layout.Shift[layout.Channels++] = shift;
            shift += width;
        }
        layout.Bytes = 4;
        return true;
    };
    switch (format)
    {
    case VK_FORMAT_R8_UNORM: return plain(EChannelKind::Unorm, 1, 8);
    case VK_FORMAT_R8_SNORM: return plain(EChannelKind::Snorm, 1, 8);
    case VK_FORMAT_R8_UINT: return plain(EChannelKind::Uint, 1, 8);
    case VK_FORMAT_R8_SINT: return plain(EChannelKind::Sint, 1, 8);
    case VK_FORMAT_R8G8_UNORM: return plain(EChannelKind::Unorm, 2, 8);
    case VK_FORMAT_R8G8_SNORM: return plain(EChannelKind::Snorm, 2, 8);
    case VK_FORMAT_R8G8_UINT: return plain(EChannelKind::Uint, 2, 8);
    case VK_FORMAT_R8G8_SINT: return plain(EChannelKind::Sint, 2, 8);
    case VK_FORMAT_R8G8B8A8_UNORM: return plain(EChannelKind::Unorm, 4, 8);
    case VK_FORMAT_R8G8B8A8_SNORM: return plain(EChannelKind::Snorm, 4, 8);
    case VK_FORMAT_R8G8B8A8_UINT: return plain(EChannelKind::Uint, 4, 8);
    case VK_FORMAT_R8G8B8A8_SINT: return plain(EChannelKind::Sint, 4, 8);
    // Like R8G8B8A8 but with R and B swapped: R goes in byte 2 and B in byte 0.
    case VK_FORMAT_B8G8R8A8_UNORM:
        plain(EChannelKind::Unorm, 4, 8);
        layout.Shift[0] = 16;
        layout.Shift[2] = 0;
        return true;
    case VK_FORMAT_R16_UNORM: return plain(EChannelKind::Unorm, 1, 16);
    case VK_FORMAT_R16_SNORM: return plain(EChannelKind::Snorm, 1, 16);
    case VK_FORMAT_R16_UINT: return plain(EChannelKind::Uint, 1, 16);
    case VK_FORMAT_R16_SINT: return plain(EChannelKind::Sint, 1, 16);
    case VK_FORMAT_R16_SFLOAT: return plain(EChannelKind::Float, 1, 16);
    case VK_FORMAT_R16G16_UNORM: return plain(EChannelKind::Unorm, 2, 16);
    case VK_FORMAT_R16G16_SNORM: return plain(EChannelKind::Snorm, 2, 16);
    case VK_FORMAT_R16G16_UINT: return plain(EChannelKind::Uint, 2, 16);
    case VK_FORMAT_R16G16_SINT: return plain(EChannelKind::Sint, 2, 16);
    case VK_FORMAT_R16G16_SFLOAT: return plain(EChannelKind::Float, 2, 16);
    case VK_FORMAT_R16G16B16A16_UNORM: return plain(EChannelKind::Unorm, 4, 16);
    case VK_FORMAT_R16G16B16A16_SNORM: return plain(EChannelKind::Snorm, 4, 16);
    case VK_FORMAT_R16G16B16A16_UINT: return plain(EChannelKind::Uint, 4, 16);
    case VK_FORMAT_R16G16B16A16_SINT: return plain(EChannelKind::Sint, 4, 16);
    case VK_FORMAT_R16G16B16A16_SFLOAT: return plain(EChannelKind::Float, 4, 16);
    case VK_FORMAT_R32_UINT: return plain(EChannelKind::Uint, 1, 32);
    case VK_FORMAT_R32_SINT: return plain(EChannelKind::Sint, 1, 32);
    case VK_FORMAT_R32_SFLOAT: return plain(EChannelKind::Float, 1, 32);
    case VK_FORMAT_R32G32_UINT: return plain(EChannelKind::Uint, 2, 32);
    case VK_FORMAT_R32G32_SINT: return plain(EChannelKind::Sint, 2, 32);
    case VK_FORMAT_R32G32_SFLOAT: return plain(EChannelKind::Float, 2, 32);
    case VK_FORMAT_R32G32B32_UINT: return plain(EChannelKind::Uint, 3, 32);
    case VK_FORMAT_R32G32B32_SINT: return plain(EChannelKind::Sint, 3, 32);
    case VK_FORMAT_R32G32B32_SFLOAT: return plain(EChannelKind::Float, 3, 32);
    case VK_FORMAT_R32G32B32A32_UINT: return plain(EChannelKind::Uint, 4, 32);
    case VK_FORMAT_R32G32B32A32_SINT: return plain(EChannelKind::Sint, 4, 32);
    case VK_FORMAT_R32G32B32A32_SFLOAT: return plain(EChannelKind::Float, 4, 32);
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32: return packed(EChannelKind::Unorm, {10, 10, 10, 2});
    case VK_FORMAT_A2B10G10R10_UINT_PACK32: return packed(EChannelKind::Uint, {10, 10, 10, 2});
    // R at bit 0 (11 bits), G at bit 11 (11 bits), B at bit 22 (10 bits).
    case VK_FORMAT_B10G11R11_UFLOAT_PACK32: return packed(EChannelKind::UFloat, {11, 11, 10});
    default: return false;
    }
}

// A float with a 5-bit exponent and the given mantissa (half floats, and the unsigned
// 11- and 10-bit floats), rounded to nearest even.
uint32_t FloatToSmallFloat(float value, uint32_t mantissaBits, bool hasSign)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // The sign bit sits above the 5 exponent bits and the mantissa, and is used only by signed
    // formats.
    const uint32_t sign = hasSign && (bits >> 31) ? 1u << (5 + mantissaBits) : 0;
    // All exponent bits set with a zero mantissa.
    const uint32_t infinity = 0x1Fu << mantissaBits;
    if (std::isnan(value))
        return infinity | (1u << (mantissaBits - 1));
    // Unsigned formats turn every negative value, including -0, into 0.
    if (!hasSign && (bits >> 31))
        return 0;
    const float magnitude = std::fabs(value);
    if (magnitude == 0.0f)
        return sign;
    if (std::isinf(magnitude))
        return sign | infinity;
    int exponent = 0;
    const float fraction = std::frexp(magnitude, &exponent); // magnitude = fraction * 2^exponent, fraction in [0.5, 1)
    // frexp's exponent is one more than the IEEE exponent and the bias is 15, hence +14. For 1.0f,
    // frexp gives 0.5 and 1, biased is 15 and the mantissa is 0, so the half result is 0x3C00.
    int biased = exponent + 14;
    // A biased exponent of 0 or below means the magnitude is under 2^-14.
    if (biased <= 0)
    {
        // Subnormal: a multiple of 2^(-14 - mantissaBits); rounding up may reach the smallest normal.
        return sign | uint32_t(std::nearbyint(std::ldexp(magnitude, 14 + int(mantissaBits))));
    }
    // 2 * fraction - 1 is the m of 1.m, which lies in [0, 1); it is scaled to mantissaBits and
    // rounded.
    uint32_t mantissa = uint32_t(std::nearbyint(std::ldexp(2.0f * fraction - 1.0f, int(mantissaBits))));
    // Rounding carried into the exponent, as for a value just below 2.0.
    if (mantissa == 1u << mantissaBits)
    {
        mantissa = 0;
        ++biased;
    }
    // For half, 65504 keeps biased exponent 30. 65520 rounds its mantissa from 1023.5 up to 1024,
    // carries into exponent 31, and becomes infinity.
    if (biased >= 31)
        return sign | infinity;
    return sign | uint32_t(biased) << mantissaBits | mantissa;
}

// One channel of a FLOAT clear, converted to the channel's kind and width.
uint64_t FloatToChannel(float value, EChannelKind kind, uint32_t bits)
{
    // The bits == 64 case avoids shifting by the full width.
    const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
    const double largest = double(mask);
    switch (kind)
    {
    case EChannelKind::Unorm:
        // An 8-bit channel clearing 0.5 gets 127.5, which rounds to even: 128. Values outside [0,
        // 1] clamp, and NaN gives 0.
        return std::isnan(value) ? 0 : uint64_t(std::nearbyint(std::clamp(double(value), 0.0, 1.0) * largest));
    case EChannelKind::Snorm:
    {
        // -1.0 in 8 bits gives -127, masked to 0x81; the bit pattern for -128 is never produced.
        const double scale = double((1ull << (bits - 1)) - 1);
        return std::isnan(value) ? 0 : uint64_t(int64_t(std::nearbyint(std::clamp(double(value), -1.0, 1.0) * scale))) & mask;
    }
    case EChannelKind::Uint:
        // Truncates toward zero and then clamps: in 8 bits, 3.7 gives 3, -2 gives 0 and 300 gives
        // 255.
        return std::isnan(value) ? 0 : uint64_t(std::clamp(std::trunc(double(value)), 0.0, largest));
    case EChannelKind::Sint:
    {
        const double high = double((1ull << (bits - 1)) - 1);
        // Clamps to [-128, 127] for 8 bits; -5 becomes 0xFB after masking.
        return std::isnan(value) ? 0 : uint64_t(int64_t(std::clamp(std::trunc(double(value)), -high - 1.0, high))) & mask;
    }
    case EChannelKind::Float:
        // 32-bit float channels keep the float's bits unchanged.
        if (bits == 32)
        {
            uint32_t raw;
            std::memcpy(&raw, &value, 4);
            return raw;
        }
        // A 16-bit signed float spends 6 bits on sign and exponent, which leaves 10 mantissa bits.
        return FloatToSmallFloat(value, bits - 6, true);
    case EChannelKind::UFloat:
        // The unsigned 11- and 10-bit floats have 6 and 5 mantissa bits.
        return FloatToSmallFloat(value, bits - 5, false);
    }
    return 0;
}

// The bytes of one texel holding the clear values, as the view's format stores them.
std::vector<uint8_t> PackTexel(const FTexelLayout& layout, const void* values, bool isFloat)
{
    // Starts zeroed because each channel is OR'd in bit by bit.
    std::vector<uint8_t> texel(layout.Bytes, 0);
    for (uint32_t c = 0; c < layout.Channels; ++c)
    {
        const uint32_t bits = layout.Bits[c];
        const uint64_t value = isFloat ? FloatToChannel(static_cast<const float*>(values)[c], layout.Kind, bits)
                                       : uint64_t(static_cast<const uint32_t*>(values)[c]) & ((1ull << bits) - 1);
        // Bit b of a channel goes to byte (Shift + b) / 8, bit (Shift + b) % 8, so a texel is
        // little-endian. A 10-bit G at shift 10 fills bits 2 to 7 of byte 1 and bits 0 to 3 of
        // byte 2.
        for (uint32_t b = 0; b < bits; ++b)
            if (value >> b & 1)
                texel[(layout.Shift[c] + b) / 8] |= uint8_t(1u << ((layout.Shift[c] + b) % 8));
    }
    return texel;
}
} // namespace

// Records one vkCmdCopyBufferToImage per mip that has a non-empty area. It returns false when
// AllocateUpload fails, leaving the copies for earlier mips already recorded.
bool FD3D12CommandList::ClearImageWithTexel(FD3D12Resource* resource, const VkImageSubresourceRange& range, const std::vector<uint8_t>& texel,
    UINT numRects, const D3D12_RECT* rects)
{
    // Up to 64 KiB of rows filled with the texel, copied over each rectangle (the whole mip
    // without any) of each mip, layer and slice.
    const uint32_t texelBytes = uint32_t(texel.size());
    // VK_REMAINING_* counts are resolved against the resource's own layer and mip counts.
    const uint32_t layerCount = range.layerCount == VK_REMAINING_ARRAY_LAYERS ? resource->GetArrayLayers() - range.baseArrayLayer : range.layerCount;
    const uint32_t levelCount = range.levelCount == VK_REMAINING_MIP_LEVELS ? resource->GetMipLevels() - range.baseMipLevel : range.levelCount;
    std::vector<VkRect2D> areas;
    std::vector<VkBufferImageCopy> regions;
    for (uint32_t mip = range.baseMipLevel; mip < range.baseMipLevel + levelCount; ++mip)
    {
        const VkExtent3D extent = resource->GetMipExtent(mip);
        areas.clear();
        if (!numRects)
            areas.push_back(VkRect2D{{0, 0}, {extent.width, extent.height}});
        for (UINT i = 0; i < numRects; ++i)
        {
            // Each rectangle is clamped to this mip's extent in this mip's coordinates. int64
            // avoids overflow from LONG bounds. Right and bottom are held at least at left and
            // top, so inverted rectangles become empty and are dropped.
            const int64_t left = std::clamp<int64_t>(rects[i].left, 0, extent.width);
            const int64_t top = std::clamp<int64_t>(rects[i].top, 0, extent.height);
            const int64_t right = std::clamp<int64_t>(rects[i].right, left, extent.width);
            const int64_t bottom = std::clamp<int64_t>(rects[i].bottom, top, extent.height);
            if (right > left && bottom > top)
                areas.push_back(VkRect2D{{int32_t(left), int32_t(top)}, {uint32_t(right - left), uint32_t(bottom - top)}});
        }
        // A mip where every rectangle is empty gets no upload and no copy.
        if (areas.empty())
            continue;
        uint32_t widest = 0, tallest = 0;
        for (const VkRect2D& area : areas)
        {
            widest = std::max(widest, area.extent.width);
            tallest = std::max(tallest, area.extent.height);
        }
        const uint64_t rowBytes = uint64_t(widest) * texelBytes;
        // For a widest area of 256 four-byte texels, rowBytes is 1024 and rows is 64 when tallest
        // is at least 64. A row above 64 KiB still gets one row, and rows never exceeds the
        // tallest area.
        const uint32_t rows = uint32_t(std::clamp<uint64_t>(65536 / std::max<uint64_t>(rowBytes, 1), 1, tallest));
        FD3D12CommandAllocator::FUpload upload;
        // texelBytes * 4 is a multiple of both the texel size and 4, which copies from a buffer to
        // an image need for bufferOffset.
        if (!Allocator->AllocateUpload(rowBytes * rows, texelBytes * 4, upload))
            return false;
        // Every texel of the band holds the clear value, so any row read from its start gives the
        // same data.
        for (uint64_t offset = 0; offset < rowBytes * rows; offset += texelBytes)
            std::memcpy(upload.Data + offset, texel.data(), texelBytes);
        regions.clear();
        // Each region reads the same band at upload.Offset. bufferRowLength of widest lets
        // narrower areas skip the unused end of each buffer row.
        for (const VkRect2D& area : areas)
            for (uint32_t layer = range.baseArrayLayer; layer < range.baseArrayLayer + layerCount; ++layer)
                for (uint32_t z = 0; z < extent.depth; ++z)
                    for (uint32_t y = 0; y < area.extent.height; y += rows)
                    {
                        VkBufferImageCopy region{};
                        region.bufferOffset = upload.Offset;
                        region.bufferRowLength = widest;
                        region.imageSubresource = VkImageSubresourceLayers{VK_IMAGE_ASPECT_COLOR_BIT, mip, layer, 1};
                        region.imageOffset = VkOffset3D{area.offset.x, area.offset.y + int32_t(y), int32_t(z)};
                        // The last band is shorter: height 100 with 64 rows gives bands of 64 and
                        // 36.
                        region.imageExtent = VkExtent3D{area.extent.width, std::min(rows, area.extent.height - y), 1};
                        regions.push_back(region);
                    }
        vkCmdCopyBufferToImage(CommandBuffer, upload.Buffer, resource->Image, VK_IMAGE_LAYOUT_GENERAL, uint32_t(regions.size()), regions.data());
    }
    return true;
}

bool FD3D12CommandList::ClearBufferWithElement(FD3D12Resource* resource, VkDeviceSize offset, VkDeviceSize range, const std::vector<uint8_t>& element)
{
    // One repeated 32-bit word fills directly.
    const size_t size = element.size();
    // One- and two-byte elements always tile a 32-bit word; sizes that are multiples of 4 tile one
    // only if every later byte repeats the first four.
    bool repeatsWord = size == 1 || size == 2 || size % 4 == 0;
    for (size_t i = 4; repeatsWord && i < size; ++i)
        repeatsWord = element[i] == element[i % 4];
    // vkCmdFillBuffer takes an offset and a size that are multiples of 4.
    if (repeatsWord && offset % 4 == 0 && range % 4 == 0)
    {
        uint8_t word[4];
        for (size_t i = 0; i < 4; ++i)
            word[i] = element[i % size];
        uint32_t value;
        std::memcpy(&value, word, 4);
        vkCmdFillBuffer(CommandBuffer, resource->Buffer, offset, range, value);
        return true;
    }
    // Otherwise up to 64 KiB of elements, copied over the range.
    const VkDeviceSize chunk = std::min<VkDeviceSize>(range, 65536 - 65536 % size);
    FD3D12CommandAllocator::FUpload upload;
    if (!Allocator->AllocateUpload(chunk, 16, upload))
        return false;
    for (VkDeviceSize at = 0; at < chunk; at += size)
        std::memcpy(upload.Data + at, element.data(), size);
    std::vector<VkBufferCopy> regions;
    // Every region copies the same upload bytes; the last one is cut to what remains of the range.
    for (VkDeviceSize done = 0; done < range; done += chunk)
        regions.push_back(VkBufferCopy{upload.Offset, offset + done, std::min(chunk, range - done)});
    vkCmdCopyBuffer(CommandBuffer, upload.Buffer, resource->Buffer, uint32_t(regions.size()), regions.data());
    return true;
}

void FD3D12CommandList::ClearUnorderedAccessView(D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle, const void* values, bool isFloat, UINT numRects,
    const D3D12_RECT* rects)
{
    // Names the API entry point in Refuse messages.
    const char* const kCall = isFloat ? "ClearUnorderedAccessViewFloat" : "ClearUnorderedAccessViewUint";
    const char* const kOutOfUpload = "no upload memory is left for the clear values";
    const FD3D12Descriptor* record = ToDescriptor(cpuHandle);
    if (!IsRecording())
        return Refuse(kCall, kNotRecording);
    if (!record || !values || !record->bUnorderedAccess || (numRects && !rects))
        return Refuse(kCall, "the CPU handle is no unordered-access view, or the values or rectangles are missing");
    // A null view or a view without a resource has nothing to clear, and this is not reported as
    // an error.
    if (record->bNull || !record->Resource)
        return;
    // Transfer commands cannot be recorded inside a render pass instance.
    EndRenderPass();
    FD3D12Resource* resource = record->Resource;
    // A view with an UNKNOWN format uses the resource's format.
    const DXGI_FORMAT viewFormat = record->Format != DXGI_FORMAT_UNKNOWN ? record->Format : resource->GetDesc().Format;
    const VkFormat viewVkFormat = GetFormatInfo(viewFormat).Format;
    FTexelLayout layout;
    // When known is false, layout keeps its defaults, so its Kind reads as Uint.
    const bool known = GetTexelLayout(viewVkFormat, layout);

    if (record->Kind == ED3D12DescriptorKind::ImageView)
    {
        const VkImageSubresourceRange& range = record->Subresources;
        // A single mip is ordered by itself, otherwise every mip is. The layer end is UINT64_MAX
        // when the view covers the remaining layers.
        OrderTransferWrite(resource, range.levelCount == 1 ? range.baseMipLevel : kAllMips, range.baseArrayLayer,
            range.layerCount == VK_REMAINING_ARRAY_LAYERS ? UINT64_MAX : uint64_t(range.baseArrayLayer) + range.layerCount);
        const bool integer = layout.Kind == EChannelKind::Uint || layout.Kind == EChannelKind::Sint;
        const bool sameFormat = viewVkFormat == resource->ImageFormat;
        // Rectangles need the copy too: vkCmdClearColorImage clears whole subresources.
        if (known && layout.Bytes == GetFormatInfo(resource->GetDesc().Format).BlockBytes &&
            (numRects || !(isFloat && !integer && sameFormat)))
        {
            if (!ClearImageWithTexel(resource, range, PackTexel(layout, values, isFloat), numRects, rects))
                Refuse(kCall, kOutOfUpload);
            return;
        }
        // A FLOAT clear in the image's own format: Vulkan converts as Direct3D 12 does.
        VkClearColorValue color{};
        // The four 32-bit values fill the union, and Vulkan reads them as float, int or uint
        // according to the image's format; a UINT clear of a format without a layout also lands
        // here.
        std::memcpy(&color, values, sizeof(color));
        vkCmdClearColorImage(CommandBuffer, resource->Image, VK_IMAGE_LAYOUT_GENERAL, &color, 1, &range);
        return;
    }

    // A buffer view with zero range has nothing to clear.
    if (!record->Range)
        return;
    OrderTransferWrite(resource, 0, record->Offset, record->Offset + record->Range);
    std::vector<uint8_t> element;
    if (record->Kind == ED3D12DescriptorKind::StorageBuffer)
    {
        // Raw and structured views take the first value, as 32 bits.
        element.resize(4);
        // A FLOAT clear therefore writes the bit pattern of its first float.
        std::memcpy(element.data(), values, 4);
    }
    else if (known)
        element = PackTexel(layout, values, isFloat);
    if (element.empty())
        Refuse(kCall, "the view's format has no packed form for a buffer clear");
    else if (!ClearBufferWithElement(resource, record->Offset, record->Range, element))
        Refuse(kCall, kOutOfUpload);
}

void FD3D12CommandList::ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE gpuHandle, D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle,
    ID3D12Resource* resource, const UINT values[4], UINT numRects, const D3D12_RECT* rects)
{
    // The view, its resource and its format all come from the descriptor behind the CPU handle.
    ClearUnorderedAccessView(cpuHandle, values, false, numRects, rects);
}

void FD3D12CommandList::ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE gpuHandle, D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle,
    ID3D12Resource* resource, const FLOAT values[4], UINT numRects, const D3D12_RECT* rects)
{
    // The floats are converted per channel by PackTexel, or passed unchanged to
    // vkCmdClearColorImage.
    ClearUnorderedAccessView(cpuHandle, values, true, numRects, rects);
}
