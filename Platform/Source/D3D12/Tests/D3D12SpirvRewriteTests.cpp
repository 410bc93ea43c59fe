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
