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
constexpr uint32_t kOpTypeArray = 28;
constexpr uint32_t kOpTypeRuntimeArray = 29;
constexpr uint32_t kOpFunction = 54;
constexpr uint32_t kOpFunctionCall = 57;
constexpr uint32_t kOpImageTexelPointer = 60;
constexpr uint32_t kOpLoad = 61;
constexpr uint32_t kOpStore = 62;
constexpr uint32_t kOpCopyMemory = 63;
constexpr uint32_t kOpCompositeConstruct = 80;
constexpr uint32_t kOpImageRead = 98;
constexpr uint32_t kOpImageWrite = 99;
constexpr uint32_t kOpSelect = 169;
constexpr uint32_t kOpPhi = 245;
constexpr uint32_t kOpReturnValue = 254;
constexpr uint32_t kOpImageSparseRead = 320;
constexpr uint32_t kOpCopyLogical = 400;
constexpr uint32_t kStorageUniformConstant = 0;
constexpr uint32_t kCapabilityStorageImageExtendedFormats = 49;
constexpr uint32_t kCapabilityReadWithoutFormat = 55;
constexpr uint32_t kCapabilityWriteWithoutFormat = 56;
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
    case kOpCopyObject:
    case kOpTypeArray:
    case kOpLoad:
    case kOpImageWrite:
    case kOpFunctionCall: return 4;
    case kOpTypeRuntimeArray:
    case kOpStore:
    case kOpCopyMemory: return 3;
    case kOpImageRead:
    case kOpImageSparseRead: return 5;
    case kOpImageTexelPointer:
    case kOpSelect: return 6;
    case kOpReturnValue: return 2;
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

namespace
{
// Storage images of Unknown format (Sampled = 2) reached through UniformConstant variables,
// directly or as arrays, and every id derived from such a variable (pointers into it, images
// loaded from it, copies), with what the module does with them.
struct FStorageImageUses
{
    std::map<uint32_t, uint32_t> UnknownImages;          // image type -> its sampled type
    std::map<uint32_t, uint32_t> Pointers;               // UniformConstant pointer type -> pointee
    std::map<uint32_t, std::pair<uint32_t, std::size_t>> Arrays; // array type -> element, word
    std::map<uint32_t, char> Elements;                   // 32-bit scalar type -> 'f', 'i', 'u'
    std::map<uint32_t, uint32_t> Owner;                  // derived id -> variable
    std::map<uint32_t, uint32_t> ImageOf;                // variable -> its image type
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> Bindings; // variable -> set, binding
    std::set<uint32_t> Read, Written, Blocked;           // variables
};

FStorageImageUses FindStorageImageUses(const std::vector<uint32_t>& spirv, const std::vector<FInstruction>& instructions)
{
    using namespace SpirvDetail;
    FStorageImageUses uses;
    std::map<uint32_t, uint32_t> sets, bindings;
    for (const FInstruction& i : instructions)
    {
        const uint32_t* w = &spirv[i.Word];
        switch (i.Opcode)
        {
        case kOpTypeFloat:
            if (w[2] == 32)
                uses.Elements[w[1]] = 'f';
            break;
        case kOpTypeInt:
            if (w[2] == 32)
                uses.Elements[w[1]] = w[3] ? 'i' : 'u';
            break;
        case kOpTypeImage:
            if (w[7] == 2 && w[8] == 0)
                uses.UnknownImages[w[1]] = w[2];
            break;
        case kOpTypeArray:
        case kOpTypeRuntimeArray: uses.Arrays[w[1]] = {w[2], i.Word}; break;
        case kOpTypePointer:
            if (w[2] == kStorageUniformConstant)
                uses.Pointers[w[1]] = w[3];
            break;
        case kOpDecorate:
            if (i.Count >= 4 && w[2] == kDecorationDescriptorSet)
                sets[w[1]] = w[3];
            else if (i.Count >= 4 && w[2] == kDecorationBinding)
                bindings[w[1]] = w[3];
            break;
        case kOpVariable:
        {
            auto pointer = uses.Pointers.find(w[1]);
            if (w[3] != kStorageUniformConstant || pointer == uses.Pointers.end())
                break;
            uint32_t pointee = pointer->second;
            auto array = uses.Arrays.find(pointee);
            if (array != uses.Arrays.end())
                pointee = array->second.first;
            if (uses.UnknownImages.count(pointee))
            {
                uses.Owner[w[2]] = w[2];
                uses.ImageOf[w[2]] = pointee;
            }
            break;
        }
        case kOpAccessChain:
        case kOpInBoundsAccessChain:
        case kOpPtrAccessChain:
        case kOpCopyObject:
        case kOpLoad:
        {
            auto owner = uses.Owner.find(w[3]);
            if (owner != uses.Owner.end())
                uses.Owner[w[2]] = owner->second;
            break;
        }
        default: break;
        }
    }
    for (auto& variable : uses.ImageOf)
        if (sets.count(variable.first) && bindings.count(variable.first))
            uses.Bindings[variable.first] = {sets[variable.first], bindings[variable.first]};

    // What is done with them. An image or pointer handed on (to a function, a phi, a store...)
    // would need its new type there too: such variables keep theirs.
    auto note = [&](std::set<uint32_t>& into, uint32_t id) {
        auto owner = uses.Owner.find(id);
        if (owner != uses.Owner.end())
            into.insert(owner->second);
    };
    for (const FInstruction& i : instructions)
    {
        const uint32_t* w = &spirv[i.Word];
        switch (i.Opcode)
        {
        case kOpImageRead:
        case kOpImageSparseRead: note(uses.Read, w[3]); break;
        case kOpImageWrite: note(uses.Written, w[1]); break;
        case kOpImageTexelPointer: // atomics read and write
            note(uses.Read, w[3]);
            note(uses.Written, w[3]);
            break;
        case kOpFunctionCall:
            for (uint32_t word = 4; word < i.Count; ++word)
                note(uses.Blocked, w[word]);
            break;
        case kOpPhi:
            for (uint32_t word = 3; word < i.Count; word += 2)
                note(uses.Blocked, w[word]);
            break;
        case kOpSelect:
            note(uses.Blocked, w[4]);
            note(uses.Blocked, w[5]);
            break;
        case kOpStore:
        case kOpCopyMemory:
            note(uses.Blocked, w[1]);
            note(uses.Blocked, w[2]);
            break;
        case kOpReturnValue: note(uses.Blocked, w[1]); break;
        case kOpCompositeConstruct:
        case kOpCopyLogical:
            for (uint32_t word = 3; word < i.Count; ++word)
                note(uses.Blocked, w[word]);
            break;
        default: break;
        }
    }
    return uses;
}
} // namespace

uint32_t R32FormatOf(char element) { return element == 'f' ? kSpirvFormatR32f : element == 'i' ? kSpirvFormatR32i : kSpirvFormatR32ui; }

bool IsExtendedStorageFormat(uint32_t format)
{
    // Rg32f to R8Snorm, Rg32i to R8i, Rgb10a2ui to R8ui.
    return (format >= 6 && format <= 20) || (format >= 25 && format <= 29) || (format >= 34 && format <= 39);
}

bool FindUnformattedStorageImages(
    const std::vector<uint32_t>& spirv, bool readWithoutFormat, bool writeWithoutFormat, std::vector<FSpirvStorageImage>& images)
{
    images.clear();
    std::vector<FInstruction> instructions;
    if (!Split(spirv, instructions))
        return false;
    const FStorageImageUses uses = FindStorageImageUses(spirv, instructions);
    for (const auto& variable : uses.ImageOf)
    {
        const uint32_t id = variable.first;
        const bool needed = (uses.Read.count(id) && !readWithoutFormat) || (uses.Written.count(id) && !writeWithoutFormat);
        if (!needed)
            continue;
        auto element = uses.Elements.find(uses.UnknownImages.at(variable.second));
        auto binding = uses.Bindings.find(id);
        if (uses.Blocked.count(id) || element == uses.Elements.end() || binding == uses.Bindings.end())
            return false;
        images.push_back(FSpirvStorageImage{id, binding->second.first, binding->second.second, element->second});
    }
    return true;
}

bool DeclareStorageFormats(std::vector<uint32_t>& spirv, const std::vector<FSpirvStorageImage>& images, const uint32_t* formats,
    bool readWithoutFormat, bool writeWithoutFormat)
{
    std::vector<FInstruction> instructions;
    if (!Split(spirv, instructions))
        return false;
    const FStorageImageUses uses = FindStorageImageUses(spirv, instructions);
    std::map<std::vector<uint32_t>, uint32_t> imageTypes; // operands -> image type
    std::size_t declarationsEnd = spirv.size();           // the first function
    for (const FInstruction& i : instructions)
    {
        if (i.Opcode == kOpTypeImage)
            imageTypes.emplace(std::vector<uint32_t>(spirv.begin() + i.Word + 2, spirv.begin() + i.Word + i.Count), spirv[i.Word + 1]);
        if (i.Opcode == kOpFunction && declarationsEnd == spirv.size())
            declarationsEnd = i.Word;
    }

    // Each image takes a type of its declared format (the module's own where it has one: two
    // equal types are not allowed), its variable a pointer to it (or to an array of it).
    uint32_t bound = spirv[3];
    std::vector<uint32_t> declarations;
    std::map<uint32_t, uint32_t> variableTypes;   // variable -> its new pointer type
    std::map<uint32_t, uint32_t> newImages;       // variable -> its new image type
    std::map<uint32_t, uint32_t> elementPointers; // new image type -> pointer to it
    std::map<std::size_t, uint32_t> variableWords; // word of a moved variable -> its new type
    std::set<uint32_t> arrays;                     // variables that are arrays of images
    for (std::size_t k = 0; k < images.size(); ++k)
    {
        const uint32_t variable = images[k].Variable;
        auto image = uses.ImageOf.find(variable);
        if (image == uses.ImageOf.end() || uses.Blocked.count(variable) || variableTypes.count(variable))
            return false;
        std::vector<uint32_t> operands;
        for (const FInstruction& i : instructions)
            if (i.Opcode == kOpTypeImage && spirv[i.Word + 1] == image->second)
                operands.assign(spirv.begin() + i.Word + 2, spirv.begin() + i.Word + i.Count);
        operands[6] = formats[k];
        auto found = imageTypes.find(operands);
        uint32_t newImage = found != imageTypes.end() ? found->second : 0;
        if (!newImage)
        {
            newImage = bound++;
            imageTypes.emplace(operands, newImage);
            declarations.push_back(uint32_t(operands.size() + 2) << 16 | kOpTypeImage);
            declarations.push_back(newImage);
            declarations.insert(declarations.end(), operands.begin(), operands.end());
        }
        newImages[variable] = newImage;
        if (!elementPointers.count(newImage))
        {
            elementPointers[newImage] = bound;
            declarations.insert(declarations.end(), {4u << 16 | kOpTypePointer, bound++, kStorageUniformConstant, newImage});
        }
        for (const FInstruction& i : instructions)
            if (i.Opcode == kOpVariable && spirv[i.Word + 2] == variable && !variableTypes.count(variable))
            {
                auto pointer = uses.Pointers.find(spirv[i.Word + 1]);
                if (pointer == uses.Pointers.end())
                    return false;
                const uint32_t pointee = pointer->second;
                auto array = uses.Arrays.find(pointee);
                uint32_t newPointee = newImage;
                if (array != uses.Arrays.end())
                {
                    // The array again, of the new image type (arrays may repeat).
                    const std::size_t word = array->second.second;
                    const uint32_t count = spirv[word] >> 16;
                    newPointee = bound++;
                    arrays.insert(variable);
                    declarations.push_back(spirv[word]);
                    declarations.insert(declarations.end(), {newPointee, newImage});
                    declarations.insert(declarations.end(), spirv.begin() + word + 3, spirv.begin() + word + count);
                }
                variableTypes[variable] = bound;
                variableWords[i.Word] = bound;
                declarations.insert(declarations.end(), {4u << 16 | kOpTypePointer, bound++, kStorageUniformConstant, newPointee});
            }
        if (!variableTypes.count(variable))
            return false;
    }

    // Pointers into the variables and images loaded from them take the new types.
    std::map<std::size_t, uint32_t> resultTypes; // word of an instruction -> its new result type
    std::map<uint32_t, uint32_t> newTypeOf(variableTypes.begin(), variableTypes.end());
    for (const FInstruction& i : instructions)
    {
        const uint32_t* w = &spirv[i.Word];
        if (i.Opcode != kOpAccessChain && i.Opcode != kOpInBoundsAccessChain && i.Opcode != kOpPtrAccessChain && i.Opcode != kOpCopyObject &&
            i.Opcode != kOpLoad)
            continue;
        auto base = newTypeOf.find(w[3]);
        if (base == newTypeOf.end())
            continue;
        // Every id reached from a variable taking a new type has one (ids defined before
        // their use, as the analysis saw them); anything else is a malformed module.
        auto owner = uses.Owner.find(w[3]);
        if (owner == uses.Owner.end() || !newImages.count(owner->second))
            return false;
        const uint32_t variable = owner->second;
        const uint32_t newImage = newImages.at(variable);
        uint32_t type = base->second;
        if (i.Opcode == kOpLoad)
        {
            // An image, never a whole array (the HLSL front end loads none; it would need the
            // array's new type).
            if (base->second != elementPointers.at(newImage) && (base->second != variableTypes.at(variable) || arrays.count(variable)))
                return false;
            type = newImage;
        }
        else if (i.Opcode != kOpCopyObject)
        {
            auto pointer = uses.Pointers.find(w[1]);
            type = pointer != uses.Pointers.end() && pointer->second == uses.ImageOf.at(variable) ? elementPointers.at(newImage)
                                                                                                  : variableTypes.at(variable);
        }
        newTypeOf[w[2]] = type;
        resultTypes[i.Word] = type;
    }
    // A format beyond the basic storage set needs its capability, declared once.
    bool extended = false;
    for (std::size_t k = 0; k < images.size(); ++k)
        extended |= IsExtendedStorageFormat(formats[k]);
    for (const FInstruction& i : instructions)
        if (i.Opcode == kOpCapability && spirv[i.Word + 1] == kCapabilityStorageImageExtendedFormats)
            extended = false;
    std::vector<uint32_t> result(spirv.begin(), spirv.begin() + 5);
    result[3] = bound;
    result.reserve(spirv.size() + declarations.size() + 2);
    for (const FInstruction& i : instructions)
    {
        const uint32_t* w = &spirv[i.Word];
        if (extended && i.Opcode != kOpCapability)
        {
            // Capabilities open the module: the new one closes them.
            result.insert(result.end(), {2u << 16 | kOpCapability, kCapabilityStorageImageExtendedFormats});
            extended = false;
        }
        if (i.Opcode == kOpCapability && ((w[1] == kCapabilityReadWithoutFormat && !readWithoutFormat) ||
                                             (w[1] == kCapabilityWriteWithoutFormat && !writeWithoutFormat)))
            continue;
        if (variableWords.count(i.Word))
            continue;
        if (i.Word == declarationsEnd)
        {
            // New types, then the variables that take them, close the declarations.
            result.insert(result.end(), declarations.begin(), declarations.end());
            for (const auto& moved : variableWords)
            {
                result.insert(result.end(), spirv.begin() + moved.first, spirv.begin() + moved.first + (spirv[moved.first] >> 16));
                result[result.size() - (spirv[moved.first] >> 16) + 1] = moved.second;
            }
        }
        const std::size_t start = result.size();
        result.insert(result.end(), w, w + i.Count);
        auto type = resultTypes.find(i.Word);
        if (type != resultTypes.end())
            result[start + 1] = type->second;
    }
    if (declarationsEnd == spirv.size() && !variableWords.empty())
        return false;
    spirv = std::move(result);
    return true;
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
