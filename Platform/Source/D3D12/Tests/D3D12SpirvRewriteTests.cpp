// Edits of shader SPIR-V. Bytecode comes from effect files (outside data): a malformed
// module is left as it is, never read past its end.

#include "D3D12/D3D12SpirvRewrite.h"

#include <gtest/gtest.h>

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

TEST(D3D12SpirvRewrite, UnknownStorageFormatsBecomeR32WhereTheDeviceCannotReadWithoutOne)
{
    constexpr uint32_t kCapability = 17, kTypeInt = 21, kTypeFloat = 22, kTypeImage = 25;
    constexpr uint32_t kShader = 1, kReadWithoutFormat = 55, kWriteWithoutFormat = 56;
    constexpr uint32_t kDim2D = 1, kDim3D = 2, kR32f = 3, kR32i = 24, kR32ui = 33, kRgba8 = 4;
    // Storage images (Sampled = 2) %10 of float, %11 of uint, %12 of int, %13 of 64-bit float;
    // %14 samples (Sampled = 1) and %15 is a declared Rgba8 storage image.
    auto module = [&](std::vector<uint32_t> formats, bool withDouble, bool withTwin) {
        std::vector<uint32_t> spirv = {0x07230203, 0x00010300, 0, 20, 0,
            Op(2, kCapability), kShader,
            Op(2, kCapability), kReadWithoutFormat,
            Op(2, kCapability), kWriteWithoutFormat,
            Op(3, kTypeFloat), 2, 32,
            Op(4, kTypeInt), 3, 32, 0,
            Op(4, kTypeInt), 4, 32, 1,
            Op(3, kTypeFloat), 5, 64,
            Op(9, kTypeImage), 10, 2, kDim2D, 0, 0, 0, 2, formats[0],
            Op(9, kTypeImage), 11, 3, kDim2D, 0, 0, 0, 2, formats[1],
            Op(9, kTypeImage), 12, 4, kDim3D, 0, 0, 0, 2, formats[2],
            Op(9, kTypeImage), 14, 2, kDim2D, 0, 0, 0, 1, 0,
            Op(9, kTypeImage), 15, 2, kDim2D, 0, 0, 0, 2, kRgba8};
        if (withDouble)
            spirv.insert(spirv.end(), {Op(9, kTypeImage), 13, 5, kDim2D, 0, 0, 0, 2, 0});
        if (withTwin) // declared R32f, as %10 would become
            spirv.insert(spirv.end(), {Op(9, kTypeImage), 16, 2, kDim2D, 0, 0, 0, 2, kR32f});
        return spirv;
    };
    const std::vector<uint32_t> unknown = module({0, 0, 0}, false, false);

    // A device that reads and writes without a format runs the module as it is; so does one
    // that only writes so, as long as the module reads nothing without a format.
    std::vector<uint32_t> spirv = unknown;
    ResolveUnknownStorageFormats(spirv, true, true);
    EXPECT_EQ(spirv, unknown);
    std::vector<uint32_t> writeOnly = unknown;
    writeOnly.erase(writeOnly.begin() + 7, writeOnly.begin() + 9); // the read capability
    spirv = writeOnly;
    ResolveUnknownStorageFormats(spirv, false, true);
    EXPECT_EQ(spirv, writeOnly);

    // Without reads: R32 of each element type, and both capabilities go.
    spirv = unknown;
    ResolveUnknownStorageFormats(spirv, false, true);
    std::vector<uint32_t> expected = module({kR32f, kR32ui, kR32i}, false, false);
    expected.erase(expected.begin() + 7, expected.begin() + 11);
    EXPECT_EQ(spirv, expected);

    // A 64-bit element has no R32 format, and a type equal to another once resolved is not
    // allowed: both leave the module unchanged.
    for (const bool withDouble : {true, false})
    {
        const std::vector<uint32_t> original = module({0, 0, 0}, withDouble, !withDouble);
        spirv = original;
        ResolveUnknownStorageFormats(spirv, false, false);
        EXPECT_EQ(spirv, original) << (withDouble ? "64-bit element" : "twin type");
    }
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
