#include "D3D12/D3D12SpirvRewrite.h"

#include <map>
#include <set>

namespace
{
constexpr uint32_t kOpCapability = 17;
constexpr uint32_t kOpTypeInt = 21;
constexpr uint32_t kOpTypeFloat = 22;
constexpr uint32_t kOpTypeImage = 25;
constexpr uint32_t kOpTypePointer = 32;
constexpr uint32_t kOpVariable = 59;
constexpr uint32_t kOpAccessChain = 65;
constexpr uint32_t kOpInBoundsAccessChain = 66;
constexpr uint32_t kOpPtrAccessChain = 67;
constexpr uint32_t kOpCopyObject = 83;
constexpr uint32_t kOpEntryPoint = 15;
constexpr uint32_t kStorageInput = 1;
constexpr uint32_t kStorageUniform = 2;
constexpr uint32_t kStorageOutput = 3;
constexpr uint32_t kStoragePrivate = 6;
constexpr uint32_t kStoragePushConstant = 9;
constexpr uint32_t kDecorationLocation = 30;
constexpr uint32_t kDecorationComponent = 31;
constexpr uint32_t kDecorationIndex = 32;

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
    case kOpCapability: return 2;
    case kOpTypeFloat: return 3;
    case kOpTypeInt: return 4;
    case kOpTypeImage: return 9;
    case kOpEntryPoint: return 4;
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

// Moves the variables from storage class `from` to `to`: the pointer types of the variables
// and of every pointer derived from them get twins of the new class, which those take. The
// variables' decorations of the kinds given go, and so do their places in the entry points'
// interfaces where the new class has none there (before SPIR-V 1.4, only inputs and outputs).
// False (spirv unchanged) when a variable or one of those pointer types is not of `from`.
bool MoveVariables(std::vector<uint32_t>& spirv, const std::vector<FInstruction>& instructions, const std::set<uint32_t>& variables,
    uint32_t from, uint32_t to, const std::set<uint32_t>& decorations)
{
    using namespace SpirvDetail;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> pointerTypes; // id -> storage class, pointee
    std::set<uint32_t> derived(variables.begin(), variables.end());
    std::set<uint32_t> typesToMove;
    std::size_t found = 0;
    for (const FInstruction& i : instructions)
    {
        if (i.Opcode == kOpTypePointer && i.Count == 4)
            pointerTypes[spirv[i.Word + 1]] = {spirv[i.Word + 2], spirv[i.Word + 3]};
        else if (i.Opcode == kOpVariable && variables.count(spirv[i.Word + 2]))
        {
            if (spirv[i.Word + 3] != from)
                return false;
            typesToMove.insert(spirv[i.Word + 1]);
            ++found;
        }
        else if ((i.Opcode == kOpAccessChain || i.Opcode == kOpInBoundsAccessChain || i.Opcode == kOpPtrAccessChain ||
                     i.Opcode == kOpCopyObject) &&
            derived.count(spirv[i.Word + 3]))
        {
            derived.insert(spirv[i.Word + 2]);
            typesToMove.insert(spirv[i.Word + 1]);
        }
    }
    if (found != variables.size())
        return false;
    // New pointer types, one per pointer type in use.
    uint32_t bound = spirv[3];
    std::map<uint32_t, uint32_t> replacement;
    for (uint32_t type : typesToMove)
    {
        auto pointer = pointerTypes.find(type);
        if (pointer == pointerTypes.end() || pointer->second.first != from)
            return false;
        replacement[type] = bound++;
    }
    const bool leaveInterface = spirv[1] < 0x00010400 && to != kStorageInput && to != kStorageOutput;

    std::vector<uint32_t> result(spirv.begin(), spirv.begin() + 5);
    result[3] = bound;
    result.reserve(spirv.size() + replacement.size() * 4);
    for (const FInstruction& i : instructions)
    {
        const uint32_t* words = &spirv[i.Word];
        if (i.Opcode == kOpDecorate && variables.count(words[1]) && decorations.count(words[2]))
            continue;
        const std::size_t start = result.size();
        if (i.Opcode == kOpEntryPoint && leaveInterface)
        {
            // The name, a nul-terminated string, precedes the interface's ids.
            uint32_t word = 3;
            while (word < i.Count && (words[word] >> 24) != 0)
                ++word;
            result.insert(result.end(), words, words + std::min(word + 1, i.Count));
            for (++word; word < i.Count; ++word)
                if (!variables.count(words[word]))
                    result.push_back(words[word]);
            result[start] = uint32_t(result.size() - start) << 16 | kOpEntryPoint;
            continue;
        }
        result.insert(result.end(), words, words + i.Count);
        if (i.Opcode == kOpTypePointer && i.Count == 4 && replacement.count(words[1]))
        {
            // The new type follows the one it mirrors, so its pointee is already declared.
            result.insert(result.end(), {(4u << 16) | kOpTypePointer, replacement[words[1]], to, words[3]});
        }
        else if (i.Opcode == kOpVariable && variables.count(words[2]))
        {
            result[start + 1] = replacement[words[1]];
            result[start + 3] = to;
        }
        else if ((i.Opcode == kOpAccessChain || i.Opcode == kOpInBoundsAccessChain || i.Opcode == kOpPtrAccessChain ||
                     i.Opcode == kOpCopyObject) &&
            derived.count(words[2]))
            result[start + 1] = replacement[words[1]];
    }
    spirv.swap(result);
    return true;
}

// Output variables (fragment colour outputs, in the modules the edits see) by location.
std::map<uint32_t, std::set<uint32_t>> OutputsByLocation(const std::vector<uint32_t>& spirv, const std::vector<FInstruction>& instructions)
{
    std::set<uint32_t> outputs;
    for (const FInstruction& i : instructions)
        if (i.Opcode == kOpVariable && spirv[i.Word + 3] == kStorageOutput)
            outputs.insert(spirv[i.Word + 2]);
    std::map<uint32_t, std::set<uint32_t>> byLocation;
    for (const FInstruction& i : instructions)
        if (i.Opcode == SpirvDetail::kOpDecorate && i.Count >= 4 && spirv[i.Word + 2] == kDecorationLocation &&
            outputs.count(spirv[i.Word + 1]))
            byLocation[spirv[i.Word + 3]].insert(spirv[i.Word + 1]);
    return byLocation;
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

    return MoveVariables(spirv, instructions, {variable}, kStorageUniform, kStoragePushConstant,
        {kDecorationDescriptorSet, kDecorationBinding});
}

void ResolveUnknownStorageFormats(std::vector<uint32_t>& spirv, bool readWithoutFormat, bool writeWithoutFormat)
{
    constexpr uint32_t kCapabilityReadWithoutFormat = 55;
    constexpr uint32_t kCapabilityWriteWithoutFormat = 56;
    constexpr uint32_t kImageFormatUnknown = 0;
    constexpr uint32_t kImageFormatR32f = 3;
    constexpr uint32_t kImageFormatR32i = 24;
    constexpr uint32_t kImageFormatR32ui = 33;
    std::vector<FInstruction> instructions;
    if (!Split(spirv, instructions))
        return;
    bool needsRead = false, needsWrite = false;
    std::map<uint32_t, uint32_t> scalarFormats; // scalar type id -> its R32 format
    for (const FInstruction& i : instructions)
    {
        const uint32_t* words = &spirv[i.Word];
        if (i.Opcode == kOpCapability)
        {
            needsRead = needsRead || words[1] == kCapabilityReadWithoutFormat;
            needsWrite = needsWrite || words[1] == kCapabilityWriteWithoutFormat;
        }
        else if (i.Opcode == kOpTypeFloat && words[2] == 32)
            scalarFormats[words[1]] = kImageFormatR32f;
        else if (i.Opcode == kOpTypeInt && words[2] == 32)
            scalarFormats[words[1]] = words[3] ? kImageFormatR32i : kImageFormatR32ui;
    }
    if ((!needsRead || readWithoutFormat) && (!needsWrite || writeWithoutFormat))
        return;

    // Sampled = 2: a storage image. A type that would then equal another one (SPIR-V forbids
    // two identical types) or has no R32 format (other widths) leaves the module unchanged.
    std::map<std::size_t, uint32_t> newFormats; // word of the type -> format
    std::set<std::vector<uint32_t>> images;
    for (const FInstruction& i : instructions)
        if (i.Opcode == kOpTypeImage)
        {
            std::vector<uint32_t> operands(spirv.begin() + i.Word + 2, spirv.begin() + i.Word + i.Count);
            if (operands[5] == 2 && operands[6] == kImageFormatUnknown)
            {
                auto format = scalarFormats.find(operands[0]);
                if (format == scalarFormats.end())
                    return;
                operands[6] = newFormats[i.Word] = format->second;
            }
            if (!images.insert(operands).second)
                return;
        }

    std::vector<uint32_t> result(spirv.begin(), spirv.begin() + 5);
    result.reserve(spirv.size());
    for (const FInstruction& i : instructions)
    {
        const uint32_t* words = &spirv[i.Word];
        if (i.Opcode == kOpCapability && (words[1] == kCapabilityReadWithoutFormat || words[1] == kCapabilityWriteWithoutFormat))
            continue;
        const std::size_t start = result.size();
        result.insert(result.end(), words, words + i.Count);
        auto format = newFormats.find(i.Word);
        if (format != newFormats.end())
            result[start + 8] = format->second;
    }
    spirv = std::move(result);
}

bool DropColorOutputs(std::vector<uint32_t>& spirv, uint32_t liveLocations)
{
    std::vector<FInstruction> instructions;
    if (!Split(spirv, instructions))
        return false;
    std::set<uint32_t> dead;
    for (const auto& location : OutputsByLocation(spirv, instructions))
        if (location.first >= 32 || !(liveLocations >> location.first & 1))
            dead.insert(location.second.begin(), location.second.end());
    if (dead.empty())
        return true;
    return MoveVariables(spirv, instructions, dead, kStorageOutput, kStoragePrivate,
        {kDecorationLocation, kDecorationComponent, kDecorationIndex});
}

bool MakeDualSourceOutputs(std::vector<uint32_t>& spirv)
{
    std::vector<FInstruction> instructions;
    if (!Split(spirv, instructions))
        return false;
    const std::map<uint32_t, std::set<uint32_t>> byLocation = OutputsByLocation(spirv, instructions);
    auto second = byLocation.find(1);
    if (second == byLocation.end())
        return false;
    std::vector<uint32_t> result(spirv.begin(), spirv.begin() + 5);
    result.reserve(spirv.size() + second->second.size() * 4);
    for (const FInstruction& i : instructions)
    {
        const uint32_t* words = &spirv[i.Word];
        result.insert(result.end(), words, words + i.Count);
        if (i.Opcode == SpirvDetail::kOpDecorate && i.Count >= 4 && words[2] == kDecorationLocation && words[3] == 1 &&
            second->second.count(words[1]))
        {
            result[result.size() - i.Count + 3] = 0;
            result.insert(result.end(), {(4u << 16) | SpirvDetail::kOpDecorate, words[1], kDecorationIndex, 1});
        }
    }
    spirv.swap(result);
    return true;
}
