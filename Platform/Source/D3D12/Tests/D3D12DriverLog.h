#pragma once

// What the layer hands the Vulkan driver, seen by wrapping the layer's calls into Vulkan
// (-Wl,--wrap, D3D12DriverLog.cmake): the storage-image formats the shader modules of the
// pipeline bound at each dispatch and draw declare, and at each draw whether the attachment
// formats of the pipeline bound are those of the render pass.

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace SpirvImageFormat
{
constexpr uint32_t Unknown = 0, Rgba32f = 1, Rgba16f = 2, R32f = 3, Rgba8 = 4, Rg16f = 7, R32ui = 33;
}

// The storage images of a module: variables of UniformConstant pointers to (arrays of) images
// with Sampled = 2, as (set, binding, declared format), sorted. Read plainly, word by word.
inline std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> ReadStorageImages(const uint32_t* words, size_t count)
{
    std::map<uint32_t, uint32_t> formats, pointees, elements, sets, bindings;
    std::vector<std::pair<uint32_t, uint32_t>> variables; // id, pointer type
    for (size_t word = 5; word < count;)
    {
        const uint32_t length = words[word] >> 16, opcode = words[word] & 0xFFFF;
        if (!length || word + length > count)
            break;
        const uint32_t* w = words + word;
        if (opcode == 25 && length >= 9 && w[7] == 2)
            formats[w[1]] = w[8];
        else if ((opcode == 28 || opcode == 29) && length >= 3)
            elements[w[1]] = w[2];
        else if (opcode == 32 && length >= 4 && w[2] == 0)
            pointees[w[1]] = w[3];
        else if (opcode == 59 && length >= 4 && w[3] == 0)
            variables.emplace_back(w[2], w[1]);
        else if (opcode == 71 && length >= 4 && w[2] == 34)
            sets[w[1]] = w[3];
        else if (opcode == 71 && length >= 4 && w[2] == 33)
            bindings[w[1]] = w[3];
        word += length;
    }
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> images;
    for (const auto& variable : variables)
    {
        uint32_t type = pointees.count(variable.second) ? pointees[variable.second] : 0;
        if (elements.count(type))
            type = elements[type];
        if (formats.count(type))
            images.emplace_back(sets[variable.first], bindings[variable.first], formats[type]);
    }
    std::sort(images.begin(), images.end());
    return images;
}

struct FDriverLog
{
    // Per dispatch or draw, the formats the modules of the pipeline bound declare for their
    // storage images (and texel buffers), in the order of their sets and bindings.
    std::vector<std::vector<uint32_t>> StorageFormats;
    // Per draw, the depth format the pipeline bound declares.
    std::vector<VkFormat> DepthFormats;
    // Draws whose pipeline declares a depth, stencil or colour format where the pass has no
    // attachment, or none where it has one.
    std::vector<std::string> Mismatches;
};

// The log since the last ClearDriverLog (single-threaded recording).
FDriverLog& GetDriverLog();
void ClearDriverLog();
