#include "D3D12/D3D12MinMaxGather.h"

#include "D3D12/D3D12SpirvRewrite.h"

#include <cstring>
#include <map>
#include <set>

namespace
{
constexpr uint32_t kOpExtInstImport = 11;
constexpr uint32_t kOpExtInst = 12;
constexpr uint32_t kOpTypeInt = 21;
constexpr uint32_t kOpTypeFloat = 22;
constexpr uint32_t kOpTypeVector = 23;
constexpr uint32_t kOpTypeImage = 25;
constexpr uint32_t kOpTypeSampledImage = 27;
constexpr uint32_t kOpConstant = 43;
constexpr uint32_t kOpFunction = 54;
constexpr uint32_t kOpVariable = 59;
constexpr uint32_t kOpLoad = 61;
constexpr uint32_t kOpAccessChain = 65;
constexpr uint32_t kOpInBoundsAccessChain = 66;
constexpr uint32_t kOpCompositeConstruct = 80;
constexpr uint32_t kOpCompositeExtract = 81;
constexpr uint32_t kOpSampledImage = 86;
constexpr uint32_t kOpImageSampleExplicitLod = 88;
constexpr uint32_t kOpImageGather = 96;
constexpr uint32_t kStorageUniformConstant = 0;
constexpr uint32_t kDim2D = 1;
constexpr uint32_t kImageOperandLod = 0x2;
constexpr uint32_t kImageOperandConstOffset = 0x8;
constexpr uint32_t kGlslFMin = 37;
constexpr uint32_t kGlslFMax = 40;

uint32_t MinimumWords(uint32_t opcode)
{
    switch (opcode)
    {
    case kOpExtInstImport: return 3;
    case kOpTypeFloat: return 3;
    case kOpTypeInt:
    case kOpTypeVector:
    case kOpConstant:
    case kOpVariable:
    case kOpLoad:
    case kOpAccessChain:
    case kOpInBoundsAccessChain: return 4;
    case kOpTypeSampledImage: return 3;
    case kOpTypeImage: return 9;
    case kOpSampledImage: return 5;
    case kOpImageSampleExplicitLod: return 5;
    case SpirvDetail::kOpDecorate: return 3;
    default: return 1;
    }
}

struct FSampledImage
{
    uint32_t Type = 0;
    uint32_t Image = 0;   // the loaded image
    uint32_t Sampler = 0; // the loaded sampler
};

struct FSite
{
    std::size_t Word = 0; // the OpImageSampleExplicitLod
    FGatherSite Slots;
    uint32_t Component = 0; // float type of the result's channels
};

// What the finder and the rewriter read of a module.
class FModule
{
public:
    explicit FModule(const std::vector<uint32_t>& spirv) : Spirv(spirv) {}

    bool Read()
    {
        if (!IsWellFormedSpirv(Spirv))
            return false;
        std::map<uint32_t, uint32_t> sets, bindings;
        for (std::size_t word = 5; word < Spirv.size(); word += Spirv[word] >> 16)
        {
            const uint32_t* w = &Spirv[word];
            const uint32_t count = w[0] >> 16, opcode = w[0] & 0xFFFF;
            if (count < MinimumWords(opcode))
                return false;
            switch (opcode)
            {
            case SpirvDetail::kOpDecorate:
                if (count >= 4 && w[2] == SpirvDetail::kDecorationDescriptorSet)
                    sets[w[1]] = w[3];
                else if (count >= 4 && w[2] == SpirvDetail::kDecorationBinding)
                    bindings[w[1]] = w[3];
                break;
            case kOpExtInstImport:
                if ((count - 2) * 4 >= 13 && std::memcmp(&w[2], "GLSL.std.450", 13) == 0)
                    Glsl = w[1];
                break;
            case kOpTypeFloat:
                if (w[2] == 32)
                    Floats.insert(w[1]);
                break;
            case kOpTypeInt:
                if (w[2] == 32 && !Int)
                    Int = w[1];
                break;
            case kOpTypeVector: Vectors[w[1]] = {w[2], w[3]}; break;
            case kOpTypeImage: Images[w[1]] = std::vector<uint32_t>(w + 2, w + 9); break;
            case kOpTypeSampledImage: SampledImageTypes[w[1]] = w[2]; break;
            case kOpConstant:
                if (count == 4)
                    Constants[{w[1], w[3]}] = w[2];
                break;
            case kOpVariable:
                if (w[3] == kStorageUniformConstant)
                    Variables.insert(w[2]);
                break;
            case kOpLoad: Loads[w[2]] = w[3]; break;
            case kOpAccessChain:
            case kOpInBoundsAccessChain: Chains[w[2]] = w[3]; break;
            case kOpSampledImage: SampledImages[w[2]] = FSampledImage{w[1], w[3], w[4]}; break;
            case kOpFunction:
                if (!FirstFunction)
                    FirstFunction = word;
                break;
            default: break;
            }
        }
        for (uint32_t variable : Variables)
            if (sets.count(variable) && bindings.count(variable))
                Slots[variable] = FDescriptorSlot{sets[variable], bindings[variable]};
        for (std::size_t word = 5; word < Spirv.size(); word += Spirv[word] >> 16)
            if ((Spirv[word] & 0xFFFF) == kOpImageSampleExplicitLod)
                ReadSite(word);
        return true;
    }

    const std::vector<uint32_t>& Spirv;
    uint32_t Glsl = 0, Int = 0;
    std::size_t FirstFunction = 0;
    std::set<uint32_t> Floats, Variables;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> Vectors; // id -> component type, count
    std::map<uint32_t, std::vector<uint32_t>> Images;          // id -> sampled type, dim, depth, arrayed, ms, sampled, format
    std::map<uint32_t, uint32_t> SampledImageTypes, Loads, Chains;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> Constants; // (type, value) -> id
    std::map<uint32_t, FDescriptorSlot> Slots;
    std::map<uint32_t, FSampledImage> SampledImages;
    std::vector<FSite> Sites;

    // The slot a loaded value comes from, through access chains (kAnySlot where it cannot tell).
    FDescriptorSlot SlotOf(uint32_t loaded, bool direct) const
    {
        auto load = Loads.find(loaded);
        if (load == Loads.end())
            return kAnySlot;
        uint32_t pointer = load->second;
        for (int depth = 0; !direct && Chains.count(pointer) && depth < 16; ++depth)
            pointer = Chains.at(pointer);
        auto slot = Slots.find(pointer);
        return slot == Slots.end() ? kAnySlot : slot->second;
    }

private:
    void ReadSite(std::size_t word)
    {
        const uint32_t* w = &Spirv[word];
        const uint32_t count = w[0] >> 16;
        if (!Glsl || count < 7 || (w[5] != kImageOperandLod && w[5] != (kImageOperandLod | kImageOperandConstOffset)) ||
            count != (w[5] == kImageOperandLod ? 7u : 8u))
            return;
        // Level 0 exactly: a float constant of value +0 or -0.
        bool zero = false;
        for (uint32_t type : Floats)
            for (uint32_t value : {0u, 0x80000000u})
            {
                auto constant = Constants.find({type, value});
                zero = zero || (constant != Constants.end() && constant->second == w[6]);
            }
        auto vector = Vectors.find(w[1]);
        auto sampled = SampledImages.find(w[3]);
        if (!zero || vector == Vectors.end() || vector->second.second != 4 || !Floats.count(vector->second.first) ||
            sampled == SampledImages.end())
            return;
        auto imageType = SampledImageTypes.find(sampled->second.Type);
        if (imageType == SampledImageTypes.end() || !Images.count(imageType->second))
            return;
        const std::vector<uint32_t>& image = Images.at(imageType->second);
        if (!Floats.count(image[0]) || image[1] != kDim2D || image[2] == 1 || image[4] != 0 || image[5] != 1)
            return;
        const FDescriptorSlot samplerSlot = SlotOf(sampled->second.Sampler, true);
        const FDescriptorSlot imageSlot = SlotOf(sampled->second.Image, true);
        if (samplerSlot == kAnySlot || imageSlot == kAnySlot)
            return;
        Sites.push_back(FSite{word, FGatherSite{samplerSlot, imageSlot}, vector->second.first});
    }
};
} // namespace

FGatherSites FindGatherSites(const std::vector<uint32_t>& spirv)
{
    FGatherSites result;
    FModule module(spirv);
    if (!module.Read())
    {
        result.OtherSamplers.push_back(kAnySlot);
        return result;
    }
    std::set<std::size_t> siteWords;
    for (const FSite& site : module.Sites)
    {
        result.Sites.push_back(site.Slots);
        siteWords.insert(site.Word);
    }
    // A combined sampler and image read by anything but a site: that use keeps the sample.
    // Operands are not told from literals, so a literal of the same value counts as a use (the
    // sample is then said to fall back to the nearest texel); declarations hold none.
    std::set<uint32_t> otherUses;
    for (std::size_t word = module.FirstFunction ? module.FirstFunction : spirv.size(); word < spirv.size(); word += spirv[word] >> 16)
    {
        const uint32_t count = spirv[word] >> 16, opcode = spirv[word] & 0xFFFF;
        if (opcode == kOpSampledImage || siteWords.count(word))
            continue;
        for (uint32_t operand = 1; operand < count; ++operand)
            if (module.SampledImages.count(spirv[word + operand]))
                otherUses.insert(spirv[word + operand]);
    }
    std::set<std::pair<uint32_t, uint32_t>> others;
    for (uint32_t id : otherUses)
    {
        const FDescriptorSlot slot = module.SlotOf(module.SampledImages.at(id).Sampler, false);
        if (others.emplace(slot.Set, slot.Binding).second)
            result.OtherSamplers.push_back(slot);
    }
    return result;
}

bool RewriteSitesAsGathers(std::vector<uint32_t>& spirv, const std::vector<EGatherReduction>& reductions)
{
    FModule module(spirv);
    if (!module.Read())
        return false;
    bool any = false;
    for (std::size_t i = 0; i < module.Sites.size() && i < reductions.size(); ++i)
        any = any || reductions[i] != EGatherReduction::None;
    if (!any)
        return true;
    // Per rewritten site: 4 gathers, 16 extracts, 12 min/max; and up to 5 declarations.
    const uint64_t needed = uint64_t(module.Sites.size()) * 32 + 5;
    if (uint64_t(spirv[3]) + needed > 0x3FFFFF || !module.FirstFunction)
        return false;
    uint32_t bound = spirv[3];

    // The gathers' channel numbers: 32-bit integer constants 0 to 3.
    std::vector<uint32_t> declarations;
    uint32_t intType = module.Int;
    if (!intType)
    {
        intType = bound++;
        declarations.insert(declarations.end(), {(4u << 16) | kOpTypeInt, intType, 32, 1});
    }
    uint32_t channels[4];
    for (uint32_t c = 0; c < 4; ++c)
    {
        auto constant = module.Constants.find({intType, c});
        if (constant != module.Constants.end())
            channels[c] = constant->second;
        else
        {
            channels[c] = bound++;
            declarations.insert(declarations.end(), {(4u << 16) | kOpConstant, intType, channels[c], c});
        }
    }

    std::map<std::size_t, std::pair<const FSite*, EGatherReduction>> rewrites;
    for (std::size_t i = 0; i < module.Sites.size() && i < reductions.size(); ++i)
        if (reductions[i] != EGatherReduction::None)
            rewrites[module.Sites[i].Word] = {&module.Sites[i], reductions[i]};

    std::vector<uint32_t> result(spirv.begin(), spirv.begin() + 5);
    result.reserve(spirv.size() + declarations.size() + rewrites.size() * 160);
    for (std::size_t word = 5; word < spirv.size(); word += spirv[word] >> 16)
    {
        const uint32_t* w = &spirv[word];
        if (word == module.FirstFunction)
            result.insert(result.end(), declarations.begin(), declarations.end());
        auto rewrite = rewrites.find(word);
        if (rewrite == rewrites.end())
        {
            result.insert(result.end(), w, w + (w[0] >> 16));
            continue;
        }
        const uint32_t vectorType = w[1], sampledImage = w[3], coordinate = w[4];
        const uint32_t component = rewrite->second.first->Component;
        const bool offset = w[5] & kImageOperandConstOffset;
        uint32_t gathers[4];
        for (uint32_t c = 0; c < 4; ++c)
        {
            gathers[c] = bound++;
            result.insert(result.end(), {((offset ? 8u : 6u) << 16) | kOpImageGather, vectorType, gathers[c], sampledImage, coordinate,
                                            channels[c]});
            if (offset)
                result.insert(result.end(), {kImageOperandConstOffset, w[7]});
        }
        const uint32_t operation = rewrite->second.second == EGatherReduction::Minimum ? kGlslFMin : kGlslFMax;
        uint32_t reduced[4];
        for (uint32_t c = 0; c < 4; ++c)
        {
            uint32_t texels[4];
            for (uint32_t t = 0; t < 4; ++t)
            {
                texels[t] = bound++;
                result.insert(result.end(), {(5u << 16) | kOpCompositeExtract, component, texels[t], gathers[c], t});
            }
            const uint32_t first = bound++, second = bound++;
            reduced[c] = bound++;
            result.insert(result.end(), {(7u << 16) | kOpExtInst, component, first, module.Glsl, operation, texels[0], texels[1]});
            result.insert(result.end(), {(7u << 16) | kOpExtInst, component, second, module.Glsl, operation, texels[2], texels[3]});
            result.insert(result.end(), {(7u << 16) | kOpExtInst, component, reduced[c], module.Glsl, operation, first, second});
        }
        result.insert(result.end(), {(7u << 16) | kOpCompositeConstruct, vectorType, w[2], reduced[0], reduced[1], reduced[2], reduced[3]});
    }
    result[3] = bound;
    spirv.swap(result);
    return true;
}
