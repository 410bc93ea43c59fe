// Edits of shader SPIR-V. Bytecode comes from effect files (outside data): a malformed
// module is left as it is, never read past its end.

#include "D3D12DriverLog.h"
#include "D3D12ExtendedStorageFormats.h"
#include "D3D12TestDevice.h"

#include "D3D12/D3D12SpirvRewrite.h"
#include "ShaderCompiler/ShaderContainer.h"

#include <gtest/gtest.h>
#include <set>
#include <spirv-tools/libspirv.hpp>

namespace
{
constexpr uint32_t Op(uint32_t words, uint32_t opcode) { return words << 16 | opcode; }
constexpr uint32_t kDecorate = 71, kTypePointer = 32, kVariable = 59, kAccessChain = 65;
constexpr uint32_t kDescriptorSet = 34, kBinding = 33, kUniform = 2, kPushConstant = 9;

// A uniform block %5 (set 1, binding 2) of pointer type %4 to %3, read through %7 of type %6.
std::vector<uint32_t> BlockModule()
{
    return {0x07230203, 0x00010000, 0, 10, 0,
        Op(4, kDecorate), 5, kDescriptorSet, 1,
        Op(4, kDecorate), 5, kBinding, 2,
        Op(4, kTypePointer), 4, kUniform, 3,
        Op(4, kTypePointer), 6, kUniform, 8,
        Op(4, kVariable), 4, 5, kUniform,
        Op(5, kAccessChain), 6, 7, 5, 9};
}
} // namespace

TEST(D3D12SpirvRewrite, UniformBlockMovesToPushConstantsAndSetsAreRemapped)
{
    std::vector<uint32_t> remapped = BlockModule();
    RemapDescriptorSets(remapped, [](uint32_t set, uint32_t binding) { return set == 1 && binding == 2 ? 3u : set; });
    EXPECT_EQ(remapped[8], 3u);

    std::vector<uint32_t> spirv = BlockModule();
    ASSERT_TRUE(MoveUniformBlockToPushConstants(spirv, 1, 2));
    // The decorations go; each pointer type gains a push-constant twin (ids 10 and 11 from the
    // bound), which the variable and the access chain take.
    const std::vector<uint32_t> expected = {0x07230203, 0x00010000, 0, 12, 0,
        Op(4, kTypePointer), 4, kUniform, 3,
        Op(4, kTypePointer), 10, kPushConstant, 3,
        Op(4, kTypePointer), 6, kUniform, 8,
        Op(4, kTypePointer), 11, kPushConstant, 8,
        Op(4, kVariable), 10, 5, kPushConstant,
        Op(5, kAccessChain), 11, 7, 5, 9};
    EXPECT_EQ(spirv, expected);
}

TEST(D3D12SpirvRewrite, ShortInstructionsLeaveTheModuleUnchanged)
{
    // Found by fuzzing: an OpVariable shorter than 4 words at the end of a module that holds
    // the block; each module lives in an allocation of its own size for ASan to watch.
    struct FCase
    {
        const char* Name;
        std::vector<uint32_t> Tail;
    };
    const FCase cases[] = {
        {"variable of 1 word", {Op(1, kVariable)}},
        {"variable of 2 words", {Op(2, kVariable), 4}},
        {"variable of 3 words naming the block", {Op(3, kVariable), 4, 5}},
        {"access chain of 3 words", {Op(3, kAccessChain), 6, 7}},
        {"pointer type of 3 words", {Op(3, kTypePointer), 12, kUniform}},
        {"decoration of 2 words", {Op(2, kDecorate), 5}},
        {"count of 0", {0}},
        {"count past the end", {Op(9, kVariable), 4, 5}},
    };
    for (const FCase& test : cases)
    {
        std::vector<uint32_t> words = BlockModule();
        words.insert(words.end(), test.Tail.begin(), test.Tail.end());
        std::vector<uint32_t> spirv(words.begin(), words.end());
        spirv.shrink_to_fit();
        EXPECT_FALSE(MoveUniformBlockToPushConstants(spirv, 1, 2)) << test.Name;
        EXPECT_EQ(spirv, words) << test.Name;
        RemapDescriptorSets(spirv, [](uint32_t set, uint32_t) { return set + 1; });
        EXPECT_EQ(spirv, words) << test.Name << ": set remapping leaves a malformed module as well";
    }
}

TEST(D3D12SpirvRewrite, StorageImagesReadWithoutAFormatTakeTheFormatsGivenEachOnATypeOfItsOwn)
{
    // Images of one type bound to views of different formats, one whose declared type would
    // equal an annotated image's, an array of texel buffers, and an image only written.
    const char* source = R"(
[[vk::image_format("r32f")]] RWTexture2D<float> Declared : register(u0);
RWTexture2D<float> Read : register(u1);
RWTexture2D<float> Written : register(u2);
RWBuffer<uint> Counts[2] : register(u3);
RWTexture2D<float4> First : register(u5);
RWTexture2D<float4> Second : register(u6);
[numthreads(1, 1, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    Declared[id.xy] = Read[id.xy] + Declared[id.xy];
    Written[id.xy] = 1.0;
    Counts[id.x & 1][0] = Counts[1][1];
    First[id.xy] = Second[id.xy] + First[id.xy];
}
)";
    TCom<ID3DBlob> code, errors;
    ASSERT_EQ(D3DCompile(source, std::strlen(source), "MEMORYFILE", nullptr, nullptr, "main", "cs_5_0", 0, 0, code.Put(), errors.Put()),
        S_OK)
        << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    FShaderContainer container;
    ASSERT_TRUE(ParseShaderContainer(code->GetBufferPointer(), code->GetBufferSize(), container));
    std::map<std::string, std::pair<uint32_t, uint32_t>> bindings; // name -> set, binding
    for (const FShaderResourceInfo& resource : container.Resources)
        bindings[resource.Name] = {resource.VulkanSet, resource.VulkanBinding};
    auto place = [&](const char* name) { return std::make_tuple(bindings.at(name).first, bindings.at(name).second); };

    // A device that reads and writes without a format needs nothing declared; one that only
    // writes so needs the images read; one that does neither, every image.
    std::vector<FSpirvStorageImage> images;
    ASSERT_TRUE(FindUnformattedStorageImages(container.Spirv, true, true, images));
    EXPECT_TRUE(images.empty());
    ASSERT_TRUE(FindUnformattedStorageImages(container.Spirv, false, false, images));
    EXPECT_EQ(images.size(), 5u);
    ASSERT_TRUE(FindUnformattedStorageImages(container.Spirv, false, true, images));
    std::map<std::tuple<uint32_t, uint32_t>, char> listed;
    for (const FSpirvStorageImage& image : images)
        listed[{image.Set, image.Binding}] = image.Element;
    const std::map<std::tuple<uint32_t, uint32_t>, char> reads = {
        {place("Read"), 'f'}, {place("Counts"), 'u'}, {place("First"), 'f'}, {place("Second"), 'f'}};
    EXPECT_EQ(listed, reads);

    // SPIR-V 1.0 numbers: R32f 3, Rgba16f 2, Rgba32f 1, R32ui 33, Unknown 0.
    std::map<std::tuple<uint32_t, uint32_t>, uint32_t> wanted = {
        {place("Read"), 3}, {place("Counts"), 33}, {place("First"), 2}, {place("Second"), 1}};
    std::vector<uint32_t> formats;
    for (const FSpirvStorageImage& image : images)
        formats.push_back(wanted.at({image.Set, image.Binding}));
    std::vector<uint32_t> spirv = container.Spirv;
    ASSERT_TRUE(DeclareStorageFormats(spirv, images, formats.data(), false, true));
    std::map<std::tuple<uint32_t, uint32_t>, uint32_t> declared;
    for (const auto& image : ReadStorageImages(spirv.data(), spirv.size()))
        declared[{std::get<0>(image), std::get<1>(image)}] = std::get<2>(image);
    wanted[place("Declared")] = 3;
    wanted[place("Written")] = 0;
    EXPECT_EQ(declared, wanted);

    // The validator sees a module whose images are read through their formats alone: without
    // the read capability, the original is refused and the edited one accepted.
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* message) { messages += message; });
    EXPECT_TRUE(tools.Validate(spirv)) << messages;
    std::vector<uint32_t> withoutCapability;
    ASSERT_TRUE(DeclareStorageFormats(withoutCapability = container.Spirv, {}, nullptr, false, true));
    EXPECT_FALSE(tools.Validate(withoutCapability)) << "the validator checks reads without a format";
}

TEST(D3D12SpirvRewrite, EveryStorageFormatDeclaredIsValidWithItsCapabilityOnce)
{
    // Every SPIR-V storage format of each element type, declared for images read without a
    // format: the validator takes each module, and StorageImageExtendedFormats is there once
    // where one of them needs it (the formats of ExtendedStorageFormats), else not at all; a
    // module that declares it already keeps its one.
    const char* source = R"(
RWTexture2D<float4> Floats : register(u0);
RWTexture2D<float4> MoreFloats : register(u1);
RWTexture2D<int4> Ints : register(u2);
RWBuffer<uint4> Uints : register(u3);
[numthreads(1, 1, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    Floats[id.xy] = Floats[id.xy] + MoreFloats[id.xy] + float4(Ints[id.xy]) + float4(Uints[id.x]);
}
)";
    const char* declaring = R"(
[[vk::image_format("rg16f")]] RWTexture2D<float2> Declared : register(u0);
RWTexture2D<float4> Floats : register(u1);
[numthreads(1, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) { Floats[id.xy] = Floats[id.xy] + Declared[id.xy].xyxy; }
)";
    auto compile = [](const char* text, std::vector<uint32_t>& spirv) {
        TCom<ID3DBlob> code, errors;
        ASSERT_EQ(D3DCompile(text, std::strlen(text), "MEMORYFILE", nullptr, nullptr, "main", "cs_5_0", 0, 0, code.Put(), errors.Put()),
            S_OK)
            << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        FShaderContainer container;
        ASSERT_TRUE(ParseShaderContainer(code->GetBufferPointer(), code->GetBufferSize(), container));
        spirv = container.Spirv;
    };
    auto capabilities = [](const std::vector<uint32_t>& spirv) {
        int count = 0;
        for (size_t word = 5; word < spirv.size() && (spirv[word] >> 16); word += spirv[word] >> 16)
            count += (spirv[word] & 0xFFFF) == 17 && spirv[word + 1] == 49;
        return count;
    };
    std::set<uint32_t> extended;
    for (const ExtendedStorageFormats::FCase& test : ExtendedStorageFormats::Cases())
        extended.insert(test.Spirv);
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* message) { messages += message; });

    std::vector<uint32_t> original;
    ASSERT_NO_FATAL_FAILURE(compile(source, original));
    std::vector<FSpirvStorageImage> images;
    ASSERT_TRUE(FindUnformattedStorageImages(original, false, true, images));
    ASSERT_EQ(images.size(), 4u);
    // SPIR-V's numbers: float formats 1-20, int 21-29, uint 30-39.
    for (uint32_t format = 1; format <= 39; ++format)
    {
        const char element = format <= 20 ? 'f' : format <= 29 ? 'i' : 'u';
        std::vector<uint32_t> formats;
        for (const FSpirvStorageImage& image : images)
            formats.push_back(image.Element == element ? format : R32FormatOf(image.Element));
        std::vector<uint32_t> spirv = original;
        ASSERT_TRUE(DeclareStorageFormats(spirv, images, formats.data(), false, true)) << "format " << format;
        messages.clear();
        EXPECT_TRUE(tools.Validate(spirv)) << "format " << format << ": " << messages;
        EXPECT_EQ(capabilities(spirv), extended.count(format) ? 1 : 0) << "format " << format;
    }

    ASSERT_NO_FATAL_FAILURE(compile(declaring, original));
    ASSERT_EQ(capabilities(original), 1);
    ASSERT_TRUE(FindUnformattedStorageImages(original, false, true, images));
    ASSERT_EQ(images.size(), 1u);
    const uint32_t rg16f = 7;
    std::vector<uint32_t> spirv = original;
    ASSERT_TRUE(DeclareStorageFormats(spirv, images, &rg16f, false, true));
    messages.clear();
    EXPECT_TRUE(tools.Validate(spirv)) << messages;
    EXPECT_EQ(capabilities(spirv), 1);
}

TEST(D3D12SpirvRewrite, StorageImagesHandedOnOrOfOtherWidthsAreNotListed)
{
    constexpr uint32_t kTypeFloat = 22, kTypeImage = 25, kLoad = 61, kImageRead = 98, kFunctionCall = 57;
    constexpr uint32_t kUniformConstant = 0;
    // %4 of pointer type %3 to image %2 of element %1 (set 0, binding 1), loaded and read.
    auto module = [&](uint32_t width, bool handedOn) {
        std::vector<uint32_t> spirv = {0x07230203, 0x00010000, 0, 20, 0,
            Op(4, kDecorate), 4, kDescriptorSet, 0,
            Op(4, kDecorate), 4, kBinding, 1,
            Op(3, kTypeFloat), 1, width,
            Op(9, kTypeImage), 2, 1, 1, 0, 0, 0, 2, 0,
            Op(4, kTypePointer), 3, kUniformConstant, 2,
            Op(4, kVariable), 3, 4, kUniformConstant,
            Op(4, kLoad), 2, 5, 4,
            Op(5, kImageRead), 7, 6, 5, 8};
        if (handedOn)
            spirv.insert(spirv.end(), {Op(5, kFunctionCall), 9, 10, 11, 4});
        return spirv;
    };
    std::vector<FSpirvStorageImage> images;
    ASSERT_TRUE(FindUnformattedStorageImages(module(32, false), false, true, images));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].Variable, 4u);
    EXPECT_EQ(images[0].Binding, 1u);
    EXPECT_FALSE(FindUnformattedStorageImages(module(32, true), false, true, images)) << "passed to a function";
    EXPECT_FALSE(FindUnformattedStorageImages(module(64, false), false, true, images)) << "a 64-bit element";
    // Declared, the variable moves behind the new types; without a function there is no place
    // for it, and the module stays as it is.
    std::vector<uint32_t> spirv = module(32, false);
    ASSERT_TRUE(FindUnformattedStorageImages(spirv, false, true, images));
    const uint32_t format = 3;
    EXPECT_FALSE(DeclareStorageFormats(spirv, images, &format, false, true));
    EXPECT_EQ(spirv, module(32, false));
}

TEST(D3D12SpirvRewrite, ColourOutputsWithoutTargetBecomePrivateAndSecondSourcesMoveToIndexOne)
{
    constexpr uint32_t kEntryPoint = 15, kFragment = 4, kInput = 1, kOutput = 3, kPrivate = 6;
    constexpr uint32_t kLocation = 30, kIndex = 32;
    // Entry point %1 "main" with interface %5 (input), %6 and %7 (outputs at locations 0 and
    // 1, both of pointer type %4 to %3); %9 points into %7 through %8.
    const uint32_t main = 'm' | 'a' << 8 | 'i' << 16 | 'n' << 24;
    const std::vector<uint32_t> original = {0x07230203, 0x00010300, 0, 20, 0,
        Op(8, kEntryPoint), kFragment, 1, main, 0, 5, 6, 7,
        Op(4, kDecorate), 5, kLocation, 1,
        Op(4, kDecorate), 6, kLocation, 0,
        Op(4, kDecorate), 7, kLocation, 1,
        Op(4, kTypePointer), 4, kOutput, 3,
        Op(4, kTypePointer), 8, kOutput, 2,
        Op(4, kTypePointer), 10, kInput, 3,
        Op(4, kVariable), 10, 5, kInput,
        Op(4, kVariable), 4, 6, kOutput,
        Op(4, kVariable), 4, 7, kOutput,
        Op(5, kAccessChain), 8, 9, 7, 11};

    // Only target 0 bound: %7 leaves the interface and its location, and takes private twins
    // (%20, %21) of its pointer types; %6 and the input keep theirs.
    std::vector<uint32_t> spirv = original;
    ASSERT_TRUE(DropColorOutputs(spirv, 1u));
    const std::vector<uint32_t> dropped = {0x07230203, 0x00010300, 0, 22, 0,
        Op(7, kEntryPoint), kFragment, 1, main, 0, 5, 6,
        Op(4, kDecorate), 5, kLocation, 1,
        Op(4, kDecorate), 6, kLocation, 0,
        Op(4, kTypePointer), 4, kOutput, 3,
        Op(4, kTypePointer), 20, kPrivate, 3,
        Op(4, kTypePointer), 8, kOutput, 2,
        Op(4, kTypePointer), 21, kPrivate, 2,
        Op(4, kTypePointer), 10, kInput, 3,
        Op(4, kVariable), 10, 5, kInput,
        Op(4, kVariable), 4, 6, kOutput,
        Op(4, kVariable), 20, 7, kPrivate,
        Op(5, kAccessChain), 21, 9, 7, 11};
    EXPECT_EQ(spirv, dropped);
    // Both targets bound: nothing changes.
    spirv = original;
    ASSERT_TRUE(DropColorOutputs(spirv, 3u));
    EXPECT_EQ(spirv, original);

    // Dual-source blending: the output at location 1 becomes location 0, index 1; the input at
    // location 1 stays.
    spirv = original;
    ASSERT_TRUE(MakeDualSourceOutputs(spirv));
    std::vector<uint32_t> dual = original;
    dual[24] = 0;
    dual.insert(dual.begin() + 25, {Op(4, kDecorate), 7, kIndex, 1});
    EXPECT_EQ(spirv, dual);
}
