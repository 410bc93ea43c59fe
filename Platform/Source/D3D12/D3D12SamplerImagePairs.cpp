/*
 * Works out which descriptor slots, as set and binding pairs, each sampler and image combined in a
 * SPIR-V module may come from. FTracer seeds origin sets on UniformConstant variables that carry
 * both decorations. It then repeats passes that push those sets along loads, copies, access
 * chains, stores, selects, phis, calls and returns until no set grows. Each OpSampledImage then
 * yields every sampler origin crossed with every image origin. Any step the tracing cannot
 * complete turns the answer into a single pair with kAnySlot on both sides.
 */
#include "D3D12/D3D12SamplerImagePairs.h"

#include "D3D12/D3D12SpirvRewrite.h"

#include <algorithm>
#include <map>
#include <set>

namespace
{
// These are SPIR-V opcode numbers; the operand positions read below follow each instruction's
// layout in the SPIR-V specification.
constexpr uint32_t kOpFunction = 54;
constexpr uint32_t kOpFunctionParameter = 55;
constexpr uint32_t kOpFunctionCall = 57;
constexpr uint32_t kOpVariable = 59;
constexpr uint32_t kOpLoad = 61;
constexpr uint32_t kOpStore = 62;
constexpr uint32_t kOpCopyMemory = 63;
constexpr uint32_t kOpAccessChain = 65;
constexpr uint32_t kOpInBoundsAccessChain = 66;
constexpr uint32_t kOpPtrAccessChain = 67;
constexpr uint32_t kOpCopyObject = 83;
constexpr uint32_t kOpSampledImage = 86;
constexpr uint32_t kOpImage = 100;
constexpr uint32_t kOpSelect = 169;
constexpr uint32_t kOpPhi = 245;
constexpr uint32_t kOpReturnValue = 254;
constexpr uint32_t kOpCopyLogical = 400;
constexpr uint32_t kStorageUniformConstant = 0;
// Stands for a value whose variable is unknown; Slot turns it into kAnySlot.
constexpr uint32_t kAnyOrigin = UINT32_MAX;
// Sets only grow, so the tracing ends; a module still changing after this many passes is
// treated as untraceable rather than walked on.
constexpr int kMaxPasses = 64;

using FOrigins = std::set<uint32_t>; // indices into the slot list, or kAnyOrigin

// The fewest words of the opcodes the tracing reads (0: not read).
uint32_t MinimumWords(uint32_t opcode)
{
    // For example, OpSelect needs six words (header, result type, result id, condition and two
    // objects) because Pass reads w[4] and w[5].
    switch (opcode)
    {
    case kOpReturnValue: return 2;
    case kOpFunctionParameter:
    case kOpStore:
    case kOpCopyMemory: return 3;
    case kOpFunctionCall:
    case kOpVariable:
    case kOpLoad:
    case kOpAccessChain:
    case kOpInBoundsAccessChain:
    case kOpPtrAccessChain:
    case kOpCopyObject:
    case kOpImage:
    case kOpCopyLogical: return 4;
    case kOpFunction:
    case kOpSampledImage: return 5;
    case kOpSelect: return 6;
    case SpirvDetail::kOpDecorate: return 3;
    default: return 0;
    }
}

class FTracer
{
public:
    explicit FTracer(const std::vector<uint32_t>& spirv) : Spirv(spirv) {}

    bool Run(std::vector<FSamplerImageSlots>& out)
    {
        if (!IsWellFormedSpirv(Spirv))
            return false;
        // Instructions start after the five-word header, with the word count in the high 16 bits
        // and the opcode in the low 16; checking every length here lets Seed and Pass index
        // operands without bounds checks.
        for (std::size_t word = 5; word < Spirv.size(); word += Spirv[word] >> 16)
            if ((Spirv[word] >> 16) < MinimumWords(Spirv[word] & 0xFFFF))
                return false;
        Seed();
        bool changed = true;
        for (int pass = 0; changed; ++pass)
        {
            if (pass == kMaxPasses)
                return false;
            changed = Pass();
        }
        // The set removes duplicates and orders the output by sampler index, then by image index.
        std::set<std::pair<uint32_t, uint32_t>> pairs;
        for (const auto& combination : Combinations)
        {
            FOrigins images = Origins[combination.first], samplers = Origins[combination.second];
            // A value traced to nothing came from an instruction the tracing does not follow.
            if (images.empty())
                images.insert(kAnyOrigin);
            if (samplers.empty())
                samplers.insert(kAnyOrigin);
            for (uint32_t image : images)
                for (uint32_t sampler : samplers)
                    pairs.emplace(sampler, image);
        }
        for (const auto& pair : pairs)
            out.push_back(FSamplerImageSlots{Slot(pair.first), Slot(pair.second)});
        return true;
    }

private:
    const std::vector<uint32_t>& Spirv;
    std::vector<FDescriptorSlot> Slots;
    std::map<uint32_t, FOrigins> Origins;                  // value or pointer id -> variables it may come from
    std::map<uint32_t, uint32_t> PointerRoots;             // access chain -> the variable it points into
    std::map<uint32_t, std::vector<uint32_t>> Parameters;  // function -> its parameters
    std::map<uint32_t, FOrigins> Returns;                  // function -> what it may return
    std::vector<std::pair<uint32_t, uint32_t>> Combinations; // OpSampledImage: image, sampler

    FDescriptorSlot Slot(uint32_t origin) const { return origin == kAnyOrigin ? kAnySlot : Slots[origin]; }

    // Resource variables (with a set and a binding) are where origins start.
    void Seed()
    {
        // The first walk collects decorations, parameter lists and combinations; the second walk
        // numbers variables only once every set and binding is known.
        std::map<uint32_t, uint32_t> sets, bindings;
        uint32_t function = 0;
        for (std::size_t word = 5; word < Spirv.size(); word += Spirv[word] >> 16)
        {
            const uint32_t* w = &Spirv[word];
            const uint32_t count = w[0] >> 16, opcode = w[0] & 0xFFFF;
            if (opcode == SpirvDetail::kOpDecorate && count >= 4 && w[2] == SpirvDetail::kDecorationDescriptorSet)
                sets[w[1]] = w[3];
            else if (opcode == SpirvDetail::kOpDecorate && count >= 4 && w[2] == SpirvDetail::kDecorationBinding)
                bindings[w[1]] = w[3];
            else if (opcode == kOpFunction)
                Parameters[function = w[2]];
            else if (opcode == kOpFunctionParameter)
                Parameters[function].push_back(w[2]);
            else if (opcode == kOpSampledImage)
                Combinations.emplace_back(w[3], w[4]);
        }
        for (std::size_t word = 5; word < Spirv.size(); word += Spirv[word] >> 16)
        {
            const uint32_t* w = &Spirv[word];
            // Only UniformConstant variables with both a set and a binding become slots, and each
            // one is seeded with its own index.
            if ((w[0] & 0xFFFF) != kOpVariable || w[3] != kStorageUniformConstant || !sets.count(w[2]) || !bindings.count(w[2]))
                continue;
            Origins[w[2]].insert(uint32_t(Slots.size()));
            Slots.push_back(FDescriptorSlot{sets[w[2]], bindings[w[2]]});
        }
    }

    // Returns whether into grew, which is what keeps the pass loop going; an unknown source, or
    // merging a set into itself, changes nothing.
    bool Merge(FOrigins& into, uint32_t from)
    {
        auto found = Origins.find(from);
        if (found == Origins.end() || &found->second == &into)
            return false;
        const std::size_t before = into.size();
        into.insert(found->second.begin(), found->second.end());
        return into.size() != before;
    }
    // Checks from first so that an unknown source does not create an empty entry for into.
    bool Merge(uint32_t into, uint32_t from) { return Origins.count(from) && Merge(Origins[into], from); }
    // Chains built on chains resolve to the variable, because each stored root is already the root
    // of its base.
    uint32_t Root(uint32_t pointer) const
    {
        auto found = PointerRoots.find(pointer);
        return found == PointerRoots.end() ? pointer : found->second;
    }

    bool Pass()
    {
        bool changed = false;
        uint32_t function = 0;
        for (std::size_t word = 5; word < Spirv.size(); word += Spirv[word] >> 16)
        {
            const uint32_t* w = &Spirv[word];
            const uint32_t count = w[0] >> 16;
            switch (w[0] & 0xFFFF)
            {
            case kOpFunction: function = w[2]; break;
            case kOpAccessChain:
            case kOpInBoundsAccessChain:
            case kOpPtrAccessChain:
                // A chain inherits its base's origins, and its root is recorded so that a store
                // through the chain reaches the whole variable.
                PointerRoots[w[2]] = Root(w[3]);
                changed |= Merge(w[2], w[3]);
                break;
            case kOpLoad:
            case kOpCopyObject:
            case kOpCopyLogical:
            case kOpImage:
            case kOpSampledImage: changed |= Merge(w[2], w[3]); break;
            // Stores and memory copies merge into the root variable, not into the chain, so the
            // analysis does not tell fields or elements apart.
            case kOpStore: changed |= Merge(Root(w[1]), w[2]); break;
            case kOpCopyMemory: changed |= Merge(Root(w[1]), w[2]); break;
            case kOpSelect:
                changed |= Merge(w[2], w[4]);
                changed |= Merge(w[2], w[5]);
                break;
            case kOpPhi:
                // OpPhi operands are value and parent-block pairs starting at word 3, so only
                // every second word, a value, is read.
                for (uint32_t operand = 3; operand < count; operand += 2)
                    changed |= Merge(w[2], w[operand]);
                break;
            // Returns are collected per function; a call picks them up in this pass or a later
            // one.
            case kOpReturnValue: changed |= Merge(Returns[function], w[1]); break;
            case kOpFunctionCall:
            {
                const std::vector<uint32_t>& parameters = Parameters[w[3]];
                // Arguments flow into parameters by position; surplus arguments or parameters are
                // ignored.
                for (uint32_t argument = 0; argument + 4 < count && argument < parameters.size(); ++argument)
                    changed |= Merge(parameters[argument], w[4 + argument]);
                const FOrigins& returned = Returns[w[3]];
                // Merged by hand because the source set lives in Returns, not in Origins.
                FOrigins& result = Origins[w[2]];
                const std::size_t before = result.size();
                result.insert(returned.begin(), returned.end());
                changed |= result.size() != before;
                break;
            }
            default: break;
            }
        }
        return changed;
    }
};
} // namespace

std::vector<FSamplerImageSlots> FindSamplerImageSlots(const std::vector<uint32_t>& spirv)
{
    std::vector<FSamplerImageSlots> pairs;
    // A failed trace returns one kAnySlot pair rather than an empty list, which would mean that no
    // combination exists.
    if (!FTracer(spirv).Run(pairs))
        return {FSamplerImageSlots{kAnySlot, kAnySlot}};
    return pairs;
}
