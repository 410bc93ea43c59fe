#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Edits of shader SPIR-V the layer makes to fit its pipeline layouts. Bytecode comes from
// effect files: a module with an instruction that leaves it or is shorter than its form is
// never edited.

// True when every instruction's word count fits in what remains of the module and is at
// least what its opcode needs where the edits read it.
bool IsWellFormedSpirv(const std::vector<uint32_t>& spirv);

// Moves the uniform block decorated with (set, binding) into push-constant storage: the
// variable, every pointer derived from it and their pointer types, and drops its set and
// binding decorations. False (spirv unchanged) when the block is not found.
bool MoveUniformBlockToPushConstants(std::vector<uint32_t>& spirv, uint32_t set, uint32_t binding);

// Fragment outputs at locations without a live bit (no colour attachment there) become
// private variables, so nothing is written where the pass has no attachment: their location
// decorations go, and so do their places in the entry-point interfaces. False (spirv
// unchanged) for a malformed module.
bool DropColorOutputs(std::vector<uint32_t>& spirv, uint32_t liveLocations);

// Dual-source blending: the fragment outputs at location 1 (SV_Target1) become the second
// source of location 0 (index 1). False (spirv unchanged) when there is none.
bool MakeDualSourceOutputs(std::vector<uint32_t>& spirv);

// Storage images (and texel buffers) of Unknown format: a device that cannot read them without
// a format (or write them) needs the format of the view bound declared in the module.
struct FSpirvStorageImage
{
    uint32_t Variable = 0;
    uint32_t Set = 0;
    uint32_t Binding = 0;
    char Element = 'f'; // the 32-bit sampled type: 'f' float, 'i' int, 'u' uint
};
constexpr uint32_t kSpirvFormatR32f = 3;
constexpr uint32_t kSpirvFormatR32i = 24;
constexpr uint32_t kSpirvFormatR32ui = 33;
uint32_t R32FormatOf(char element);
// Whether a SPIR-V image format needs the StorageImageExtendedFormats capability: all but
// Rgba32f/i/ui, Rgba16f/i/ui, Rgba8, Rgba8Snorm, Rgba8i/ui and R32f/i/ui (and Unknown).
bool IsExtendedStorageFormat(uint32_t format);

// The storage-image variables of Unknown format that need a declared format on the device:
// those read (atomics too) where it cannot read without a format, those written where it
// cannot write without one. Images only written stay Unknown where writes need no format.
// False for a malformed module, or when such an image cannot take a format: its element is
// not 32-bit, it has no set or binding, or the image is handed on (to a function, a store, a
// phi) where its type would have to change too.
bool FindUnformattedStorageImages(
    const std::vector<uint32_t>& spirv, bool readWithoutFormat, bool writeWithoutFormat, std::vector<FSpirvStorageImage>& images);

// Declares formats[i] (a SPIR-V image format matching the element type) for images[i]: each
// variable takes an image type of that format (the module's own where it has one, as SPIR-V
// allows no two equal types), so images sharing a type may take different formats. The
// without-format capabilities the device lacks go; StorageImageExtendedFormats comes where a
// format needs it and the module lacks it. False (spirv unchanged) for a malformed
// module or an image FindUnformattedStorageImages would not list.
bool DeclareStorageFormats(std::vector<uint32_t>& spirv, const std::vector<FSpirvStorageImage>& images, const uint32_t* formats,
    bool readWithoutFormat, bool writeWithoutFormat);

// Sets the descriptor set of every variable decorated (fromSet, binding) through remap:
// remap(fromSet, binding) returns the new set. A malformed module is left unchanged.
template <typename TRemap>
void RemapDescriptorSets(std::vector<uint32_t>& spirv, TRemap&& remap);

namespace SpirvDetail
{
constexpr uint32_t kOpDecorate = 71;
constexpr uint32_t kDecorationBinding = 33;
constexpr uint32_t kDecorationDescriptorSet = 34;
}

template <typename TRemap>
void RemapDescriptorSets(std::vector<uint32_t>& spirv, TRemap&& remap)
{
    using namespace SpirvDetail;
    std::vector<std::pair<uint32_t, std::size_t>> setWords;  // id, word index of the set
    std::vector<std::pair<uint32_t, uint32_t>> bindings; // id, binding
    if (!IsWellFormedSpirv(spirv))
        return;
    for (std::size_t word = 5; word < spirv.size();)
    {
        const uint32_t count = spirv[word] >> 16;
        if (count == 0 || word + count > spirv.size())
            return;
        if ((spirv[word] & 0xFFFF) == kOpDecorate && count >= 4)
        {
            if (spirv[word + 2] == kDecorationDescriptorSet)
                setWords.emplace_back(spirv[word + 1], word + 3);
            else if (spirv[word + 2] == kDecorationBinding)
                bindings.emplace_back(spirv[word + 1], spirv[word + 3]);
        }
        word += count;
    }
    for (auto& set : setWords)
        for (auto& binding : bindings)
            if (binding.first == set.first)
            {
                spirv[set.second] = remap(spirv[set.second], binding.second);
                break;
            }
}
