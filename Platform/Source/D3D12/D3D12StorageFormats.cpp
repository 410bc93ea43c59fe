/*
 * Lets shaders use storage images that declare no format on devices that cannot read or write such
 * images, by writing the bound view's format into the SPIR-V. At pipeline creation
 * PrepareStorageFormats finds those images and ties each one to a pipeline binding as a slot. It
 * keeps the untouched module and declares each slot with the R32 format of its element type. At
 * draw time GetStorageFormatKey packs the SPIR-V format of each slot's bound view into a 64-bit
 * key, six bits per slot in slot order. DeclareStorageFormatsOfKey then rewrites the kept module
 * for that key. GetSpirvStorageFormat's table lookup supplies every format number.
 */
#include "D3D12/D3D12StorageFormats.h"

#include "D3D12/D3D12CommandList.h"
#include "D3D12/D3D12Format.h"
#include "D3D12/D3D12PipelineState.h"

namespace
{
// One row of kStorageFormats, linking a Vulkan format to its SPIR-V image format number and its
// element type.
struct FStorageFormat
{
    VkFormat Format;
    uint32_t Spirv;
    // 'f', 'i' or 'u'; GetStorageFormatKey compares it with the shader image's own element type.
    char Element;
};

// SPIR-V's image formats (the numbers of its ImageFormat enumeration) by Vulkan format.
constexpr FStorageFormat kStorageFormats[] = {
    {VK_FORMAT_R32G32B32A32_SFLOAT, 1, 'f'}, {VK_FORMAT_R16G16B16A16_SFLOAT, 2, 'f'}, {VK_FORMAT_R32_SFLOAT, 3, 'f'},
    {VK_FORMAT_R8G8B8A8_UNORM, 4, 'f'}, {VK_FORMAT_R8G8B8A8_SNORM, 5, 'f'}, {VK_FORMAT_R32G32_SFLOAT, 6, 'f'},
    {VK_FORMAT_R16G16_SFLOAT, 7, 'f'}, {VK_FORMAT_B10G11R11_UFLOAT_PACK32, 8, 'f'}, {VK_FORMAT_R16_SFLOAT, 9, 'f'},
    {VK_FORMAT_R16G16B16A16_UNORM, 10, 'f'}, {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 11, 'f'}, {VK_FORMAT_R16G16_UNORM, 12, 'f'},
    {VK_FORMAT_R8G8_UNORM, 13, 'f'}, {VK_FORMAT_R16_UNORM, 14, 'f'}, {VK_FORMAT_R8_UNORM, 15, 'f'},
    {VK_FORMAT_R16G16B16A16_SNORM, 16, 'f'}, {VK_FORMAT_R16G16_SNORM, 17, 'f'}, {VK_FORMAT_R8G8_SNORM, 18, 'f'},
    {VK_FORMAT_R16_SNORM, 19, 'f'}, {VK_FORMAT_R8_SNORM, 20, 'f'}, {VK_FORMAT_R32G32B32A32_SINT, 21, 'i'},
    {VK_FORMAT_R16G16B16A16_SINT, 22, 'i'}, {VK_FORMAT_R8G8B8A8_SINT, 23, 'i'}, {VK_FORMAT_R32_SINT, 24, 'i'},
    {VK_FORMAT_R32G32_SINT, 25, 'i'}, {VK_FORMAT_R16G16_SINT, 26, 'i'}, {VK_FORMAT_R8G8_SINT, 27, 'i'}, {VK_FORMAT_R16_SINT, 28, 'i'},
    {VK_FORMAT_R8_SINT, 29, 'i'}, {VK_FORMAT_R32G32B32A32_UINT, 30, 'u'}, {VK_FORMAT_R16G16B16A16_UINT, 31, 'u'},
    {VK_FORMAT_R8G8B8A8_UINT, 32, 'u'}, {VK_FORMAT_R32_UINT, 33, 'u'}, {VK_FORMAT_A2B10G10R10_UINT_PACK32, 34, 'u'},
    {VK_FORMAT_R32G32_UINT, 35, 'u'}, {VK_FORMAT_R16G16_UINT, 36, 'u'}, {VK_FORMAT_R8G8_UINT, 37, 'u'}, {VK_FORMAT_R16_UINT, 38, 'u'},
    {VK_FORMAT_R8_UINT, 39, 'u'}};

// Extracts one six-bit slot from a key; every SPIR-V format number in the table is below 64.
constexpr uint64_t kSlotMask = 63;
} // namespace

uint32_t GetSpirvStorageFormat(DXGI_FORMAT format, char& element)
{
    const FD3D12FormatInfo& info = GetFormatInfo(format);
    // Typeless formats have no single element type, so they get 0 before the table is searched.
    if (info.bTypeless)
        return 0;
    // A linear search, so the first matching row wins; element is written only on a match and
    // keeps the caller's value when 0 is returned.
    for (const FStorageFormat& entry : kStorageFormats)
        if (entry.Format == info.Format)
        {
            element = entry.Element;
            return entry.Spirv;
        }
    return 0;
}

const char* PrepareStorageFormats(FD3D12Device* device, const std::vector<FShaderBinding>& bindings, uint32_t stage,
    std::vector<uint32_t>& spirv, std::vector<uint32_t>& source, std::vector<FStorageFormatSlot>& slots)
{
    // When the device can both read and write without a format, nothing needs declaring and the
    // module is left as it is.
    const bool read = device->bStorageReadWithoutFormat, write = device->bStorageWriteWithoutFormat;
    if (read && write)
        return nullptr;
    std::vector<FSpirvStorageImage> images;
    if (!FindUnformattedStorageImages(spirv, read, write, images))
        return "a storage image without a format cannot be given one (a 64-bit element, or the image handed to a function), and the "
               "device cannot read such images";
    // Slots of earlier stages may already be in the vector; first marks where this stage's slots
    // begin.
    const size_t first = slots.size();
    for (const FSpirvStorageImage& image : images)
    {
        FStorageFormatSlot slot;
        slot.Stage = stage;
        slot.Image = image;
        slot.Binding = UINT32_MAX;
        // The loop does not stop at a match, so when several bindings share the set and binding
        // number, the last storage-image or texel-buffer binding is the one kept.
        for (uint32_t i = 0; i < bindings.size(); ++i)
            if (bindings[i].Set == image.Set && bindings[i].Binding == image.Binding &&
                (bindings[i].Type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE || bindings[i].Type == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER))
                slot.Binding = i;
        if (slot.Binding == UINT32_MAX)
            return "a storage image without a format has no binding of the pipeline";
        slots.push_back(slot);
    }
    // Checked after appending, so the count covers every stage added so far; ten slots of six bits
    // fill 60 of the key's 64 bits.
    if (slots.size() > kMaxStorageFormatSlots)
        return "the pipeline has more than 10 storage images without a format, which this device needs declared";
    // The undeclared module is kept only when this stage added slots, because
    // DeclareStorageFormatsOfKey later rewrites that copy for each key.
    if (slots.size() > first)
        source = spirv;
    std::vector<uint32_t> formats;
    // One format per image in the same order, since exactly one slot was pushed for each entry of
    // images.
    for (size_t i = first; i < slots.size(); ++i)
        formats.push_back(R32FormatOf(slots[i].Image.Element));
    if (!DeclareStorageFormats(spirv, images, formats.data(), read, write))
        return "the formats of its storage images could not be declared";
    return nullptr;
}

// Each slot k takes bits 6k to 6k+5. For example, formats 24 and 33 in slots 0 and 1 give 24 | 33
// << 6 = 2136.
uint64_t GetDefaultStorageFormatKey(const std::vector<FStorageFormatSlot>& slots)
{
    uint64_t key = 0;
    for (size_t k = 0; k < slots.size(); ++k)
        key |= uint64_t(R32FormatOf(slots[k].Image.Element)) << (6 * k);
    return key;
}

// Walks every descriptor bound to each slot and settles on one format per slot. A slot bound
// through anything but a descriptor table keeps its default R32 format. Any conflict returns a
// reason, and refusal then names the descriptor being checked.
const char* GetStorageFormatKey(const FD3D12PipelineState& state, const FD3D12RootState& root, uint64_t& key, FStorageFormatRefusal& refusal)
{
    key = 0;
    for (size_t k = 0; k < state.StorageSlots.size(); ++k)
    {
        const FStorageFormatSlot& slot = state.StorageSlots[k];
        const FShaderBinding& binding = state.Bindings[slot.Binding];
        uint32_t format = 0;
        // Only table bindings carry views here; other root sources leave table null, so the slot
        // falls back to its default format.
        const FD3D12Descriptor* table = binding.Source == ERootSource::Table ? root.Tables[binding.Parameter] : nullptr;
        // A table past its heap's end is refused when the bindings are pushed.
        if (table && uint64_t(binding.TableOffset) + binding.Count <= uint64_t(root.TableEnds[binding.Parameter] - table))
            for (uint32_t element = 0; element < binding.Count; ++element)
            {
                const FD3D12Descriptor& record = table[binding.TableOffset + element];
                // Null records and records that are not storage views are skipped, so they leave
                // format unchanged.
                if ((record.Kind != ED3D12DescriptorKind::ImageView && record.Kind != ED3D12DescriptorKind::TexelBuffer) || record.bNull)
                    continue;
                // Filled before the checks so that any reason returned below points at this
                // descriptor.
                refusal = FStorageFormatRefusal{record.Format, binding.Parameter, binding.TableOffset + element};
                char kind = 0;
                const uint32_t spirv = GetSpirvStorageFormat(record.Format, kind);
                if (!spirv)
                    return "a storage image read without a declared format is bound to a view of a format SPIR-V cannot declare, and "
                           "this device reads storage images only through a declared format";
                if (kind != slot.Image.Element)
                    return "a storage view's format has another element type (float, int, uint) than the shader's image";
                // format is 0 until the first view is seen. All later views in an array must yield
                // the same SPIR-V number, because one declaration covers the whole array.
                if (format && spirv != format)
                    return "an array of storage images without a format is bound to views of different formats, which this device "
                           "cannot read through one declared format";
                format = spirv;
            }
        // Null and missing views read zero through any format.
        key |= uint64_t(format ? format : R32FormatOf(slot.Image.Element)) << (6 * k);
    }
    return nullptr;
}

// For example, a reason with format 2, descriptor 5 and parameter 1 reads "... (view format 2,
// descriptor 5 of the table of root parameter 1)".
std::string DescribeStorageFormatRefusal(const char* reason, const FStorageFormatRefusal& refusal)
{
    return std::string(reason) + " (view format " + std::to_string(refusal.Format) + ", descriptor " + std::to_string(refusal.Descriptor) +
        " of the table of root parameter " + std::to_string(refusal.Parameter) + ")";
}

// k counts over all slots, not only this stage's slots, so a stage's bits are read at the same
// positions GetStorageFormatKey wrote them, even when another stage's slots sit between them.
bool DeclareStorageFormatsOfKey(const FD3D12Device* device, const std::vector<FStorageFormatSlot>& slots, uint32_t stage, uint64_t key,
    std::vector<uint32_t>& spirv)
{
    std::vector<FSpirvStorageImage> images;
    std::vector<uint32_t> formats;
    for (size_t k = 0; k < slots.size(); ++k)
        if (slots[k].Stage == stage)
        {
            images.push_back(slots[k].Image);
            formats.push_back(uint32_t(key >> (6 * k) & kSlotMask));
        }
    return DeclareStorageFormats(spirv, images, formats.data(), device->bStorageReadWithoutFormat, device->bStorageWriteWithoutFormat);
}

// Needs storage-image support with optimal tiling first. A device that reads without a format then
// needs that read feature on this very format. A device that cannot needs a SPIR-V format it can
// declare. A device that reads without a format, with a format lacking the feature, gets false.
bool CanLoadTypedStorage(FD3D12Device* device, DXGI_FORMAT format)
{
    const VkFormat vkFormat = GetFormatInfo(format).Format;
    VkFormatProperties3 properties3{VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3};
    VkFormatProperties2 properties{VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2, &properties3};
    vkGetPhysicalDeviceFormatProperties2(device->PhysicalDevice, vkFormat, &properties);
    if (!(properties3.optimalTilingFeatures & VK_FORMAT_FEATURE_2_STORAGE_IMAGE_BIT))
        return false;
    if (device->bStorageReadWithoutFormat && (properties3.optimalTilingFeatures & VK_FORMAT_FEATURE_2_STORAGE_READ_WITHOUT_FORMAT_BIT))
        return true;
    char element = 0;
    return !device->bStorageReadWithoutFormat && GetSpirvStorageFormat(format, element) != 0;
}
