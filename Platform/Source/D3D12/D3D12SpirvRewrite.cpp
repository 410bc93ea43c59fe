#include "D3D12/D3D12SpirvRewrite.h"

#include <map>
#include <set>

namespace
{
constexpr uint32_t kOpTypePointer = 32;
constexpr uint32_t kOpVariable = 59;
constexpr uint32_t kOpAccessChain = 65;
constexpr uint32_t kOpInBoundsAccessChain = 66;
constexpr uint32_t kOpPtrAccessChain = 67;
constexpr uint32_t kOpCopyObject = 83;
constexpr uint32_t kStorageUniform = 2;
constexpr uint32_t kStoragePushConstant = 9;

struct FInstruction
{
    std::size_t Word;
    uint32_t Count;
    uint32_t Opcode;
};

// The shortest well-formed instruction of the opcodes the edits read (1 for the others).
uint32_t MinimumWords(uint32_t opcode)
{
    switch (opcode)
    {
    case SpirvDetail::kOpDecorate: return 3;
    case kOpTypePointer:
    case kOpVariable:
    case kOpAccessChain:
    case kOpInBoundsAccessChain:
    case kOpPtrAccessChain:
    case kOpCopyObject: return 4;
    default: return 1;
    }
}

// Every word count is checked against what remains and against its opcode's form before
// any pass reads an operand.
bool Split(const std::vector<uint32_t>& spirv, std::vector<FInstruction>& out)
{
    if (spirv.size() < 5)
        return false;
    for (std::size_t word = 5; word < spirv.size();)
    {
        const uint32_t count = spirv[word] >> 16;
        const uint32_t opcode = spirv[word] & 0xFFFF;
        if (count < MinimumWords(opcode) || count > spirv.size() - word)
            return false;
        out.push_back(FInstruction{word, count, opcode});
        word += count;
    }
    return true;
}
} // namespace

bool IsWellFormedSpirv(const std::vector<uint32_t>& spirv)
{
    std::vector<FInstruction> instructions;
    return Split(spirv, instructions);
}

bool MoveUniformBlockToPushConstants(std::vector<uint32_t>& spirv, uint32_t set, uint32_t binding)
{
    using namespace SpirvDetail;
    std::vector<FInstruction> instructions;
    if (!Split(spirv, instructions))
        return false;

    // The variable decorated with the set and binding.
    std::map<uint32_t, uint32_t> sets, bindings;
    for (const FInstruction& i : instructions)
        if (i.Opcode == kOpDecorate && i.Count >= 4)
        {
            if (spirv[i.Word + 2] == kDecorationDescriptorSet)
                sets[spirv[i.Word + 1]] = spirv[i.Word + 3];
            else if (spirv[i.Word + 2] == kDecorationBinding)
                bindings[spirv[i.Word + 1]] = spirv[i.Word + 3];
        }
    uint32_t variable = 0;
    for (auto& entry : sets)
        if (entry.second == set && bindings.count(entry.first) && bindings[entry.first] == binding)
            variable = entry.first;
    if (!variable)
        return false;

    // Pointer types by id, the variable's type, and every pointer derived from the variable.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> pointerTypes; // id -> storage class, pointee
    std::set<uint32_t> derived{variable};
    std::set<uint32_t> typesToMove;
    bool variableOk = false;
    for (const FInstruction& i : instructions)
    {
        if (i.Opcode == kOpTypePointer && i.Count == 4)
            pointerTypes[spirv[i.Word + 1]] = {spirv[i.Word + 2], spirv[i.Word + 3]};
        else if (i.Opcode == kOpVariable && i.Count >= 4 && spirv[i.Word + 2] == variable)
        {
            if (spirv[i.Word + 3] != kStorageUniform)
                return false;
            typesToMove.insert(spirv[i.Word + 1]);
            variableOk = true;
        }
        else if ((i.Opcode == kOpAccessChain || i.Opcode == kOpInBoundsAccessChain || i.Opcode == kOpPtrAccessChain ||
                     i.Opcode == kOpCopyObject) &&
            i.Count >= 4 && derived.count(spirv[i.Word + 3]))
        {
            derived.insert(spirv[i.Word + 2]);
            typesToMove.insert(spirv[i.Word + 1]);
        }
    }
    if (!variableOk)
        return false;
    // New push-constant pointer types, one per Uniform pointer type in use.
    uint32_t bound = spirv[3];
    std::map<uint32_t, uint32_t> replacement;
    for (uint32_t type : typesToMove)
    {
        auto found = pointerTypes.find(type);
        if (found == pointerTypes.end() || found->second.first != kStorageUniform)
            return false;
        replacement[type] = bound++;
    }

    std::vector<uint32_t> result(spirv.begin(), spirv.begin() + 5);
    result[3] = bound;
    result.reserve(spirv.size() + replacement.size() * 4);
    for (const FInstruction& i : instructions)
    {
        const uint32_t* words = &spirv[i.Word];
        if (i.Opcode == kOpDecorate && i.Count >= 4 && words[1] == variable &&
            (words[2] == kDecorationDescriptorSet || words[2] == kDecorationBinding))
            continue;
        const std::size_t start = result.size();
        result.insert(result.end(), words, words + i.Count);
        if (i.Opcode == kOpTypePointer && i.Count == 4 && replacement.count(words[1]))
        {
            // The new type follows the one it mirrors, so its pointee is already declared.
            result.insert(result.end(), {(4u << 16) | kOpTypePointer, replacement[words[1]], kStoragePushConstant, words[3]});
        }
        else if (i.Opcode == kOpVariable && i.Count >= 4 && words[2] == variable)
        {
            result[start + 1] = replacement[words[1]];
            result[start + 3] = kStoragePushConstant;
        }
        else if ((i.Opcode == kOpAccessChain || i.Opcode == kOpInBoundsAccessChain || i.Opcode == kOpPtrAccessChain ||
                     i.Opcode == kOpCopyObject) &&
            i.Count >= 4 && derived.count(words[2]))
            result[start + 1] = replacement[words[1]];
    }
    spirv.swap(result);
    return true;
}
