/*
 * Finds texture samples in a SPIR-V module that a min or max reduction could replace, and rewrites
 * them as four gathers whose texels are reduced per channel. FModule::Read walks the module once,
 * recording types, constants, decorations, loads and combined sampler-images. It then collects
 * each qualifying OpImageSampleExplicitLod as an FSite, in word order. FindGatherSites reports the
 * sites' sampler and image slots and the sampler slots of combined images used any other way.
 * RewriteSitesAsGathers reads the module again and pairs its reductions with the sites by index,
 * which holds while the module is unchanged between the two calls.
 */
#include "D3D12/D3D12MinMaxGather.h"

#include "D3D12/D3D12SpirvRewrite.h"

#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <tuple>

namespace
{
// SPIR-V opcodes, enumerants, image operand bits and GLSL.std.450 instruction numbers that the
// reader matches and the rewriter emits.
constexpr uint32_t kOpExtInstImport = 11;
constexpr uint32_t kOpExtInst = 12;
constexpr uint32_t kOpCapability = 17;
constexpr uint32_t kOpTypeBool = 20;
constexpr uint32_t kOpTypeInt = 21;
constexpr uint32_t kOpTypeFloat = 22;
constexpr uint32_t kOpTypeVector = 23;
constexpr uint32_t kOpTypeImage = 25;
constexpr uint32_t kOpTypeSampledImage = 27;
constexpr uint32_t kOpConstant = 43;
constexpr uint32_t kOpConstantComposite = 44;
constexpr uint32_t kOpConstantNull = 46;
constexpr uint32_t kOpFunction = 54;
constexpr uint32_t kOpVariable = 59;
constexpr uint32_t kOpLoad = 61;
constexpr uint32_t kOpAccessChain = 65;
constexpr uint32_t kOpInBoundsAccessChain = 66;
constexpr uint32_t kOpMemberDecorate = 72;
constexpr uint32_t kOpDecorationGroup = 73;
constexpr uint32_t kOpGroupDecorate = 74;
constexpr uint32_t kOpGroupMemberDecorate = 75;
constexpr uint32_t kOpVectorShuffle = 79;
constexpr uint32_t kOpCompositeConstruct = 80;
constexpr uint32_t kOpCompositeExtract = 81;
constexpr uint32_t kOpSampledImage = 86;
constexpr uint32_t kOpImageSampleExplicitLod = 88;
constexpr uint32_t kOpImageGather = 96;
constexpr uint32_t kOpImageQuerySizeLod = 103;
constexpr uint32_t kOpConvertSToF = 111;
constexpr uint32_t kOpFAdd = 129;
constexpr uint32_t kOpFSub = 131;
constexpr uint32_t kOpFMul = 133;
constexpr uint32_t kOpFDiv = 136;
constexpr uint32_t kOpSelect = 169;
constexpr uint32_t kOpFOrdEqual = 180;
constexpr uint32_t kOpDecorateId = 332;
constexpr uint32_t kOpDecorateString = 5632;
constexpr uint32_t kOpMemberDecorateString = 5633;
constexpr uint32_t kCapabilityImageQuery = 50;
constexpr uint32_t kDecorationNoContraction = 42;
constexpr uint32_t kStorageUniformConstant = 0;
constexpr uint32_t kDim2D = 1;
constexpr uint32_t kImageOperandLod = 0x2;
constexpr uint32_t kImageOperandConstOffset = 0x8;
constexpr uint32_t kGlslFloor = 8;
constexpr uint32_t kGlslFMin = 37;
constexpr uint32_t kGlslFMax = 40;

// The fewest words an instruction of each opcode needs before Read and ReadSite can index its
// operands without running past it. Read rejects a module that has any shorter instruction, and
// opcodes not listed need only their first word.
uint32_t MinimumWords(uint32_t opcode)
{
    switch (opcode)
    {
    case kOpExtInstImport: return 3;
    case kOpCapability: return 2;
    case kOpTypeBool: return 2;
    case kOpTypeFloat: return 3;
    case kOpConstantComposite:
    case kOpConstantNull: return 3;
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

// A combined sampler-image from OpSampledImage: its result type and the ids of its image and
// sampler operands, which SlotOf traces back to descriptor slots.
struct FSampledImage
{
    uint32_t Type = 0;
    uint32_t Image = 0;   // the loaded image
    uint32_t Sampler = 0; // the loaded sampler
};

// A sample that qualifies for rewriting. Word locates it so the rewrite can replace it in place,
// and the other fields hold what the replacement code needs.
struct FSite
{
    std::size_t Word = 0; // the OpImageSampleExplicitLod
    FGatherSite Slots;
    uint32_t Component = 0; // float type of the result's channels
    uint32_t Image = 0;     // the loaded image
    bool bArrayed = false;
    int32_t Offset[2] = {0, 0}; // the constant offset, in texels
};

// What the finder and the rewriter read of a module.
class FModule
{
public:
    // Holds the module by reference, so the vector must outlive the FModule and stay unchanged
    // while it is in use.
    explicit FModule(const std::vector<uint32_t>& spirv) : Spirv(spirv) {}

    // Returns false for malformed input or for any instruction shorter than MinimumWords.
    // Otherwise it fills the tables in one pass from word 5, just past the header. It then pairs
    // set and binding decorations into Slots, and finds sites in a second pass, once every table
    // they consult is complete.
    bool Read()
    {
        if (!IsWellFormedSpirv(Spirv))
            return false;
        std::map<uint32_t, uint32_t> sets, bindings;
        // Each instruction's word count sits in the upper half of its first word.
        for (std::size_t word = 5; word < Spirv.size(); word += Spirv[word] >> 16)
        {
            const uint32_t* w = &Spirv[word];
            const uint32_t count = w[0] >> 16, opcode = w[0] & 0xFFFF;
            if (count < MinimumWords(opcode))
                return false;
            // AnnotationsEnd ends just after the last decoration before the first function, which
            // is where the rewrite puts its own decorations.
            if (!FirstFunction && (opcode == SpirvDetail::kOpDecorate || opcode == kOpMemberDecorate || opcode == kOpDecorationGroup ||
                                      opcode == kOpGroupDecorate || opcode == kOpGroupMemberDecorate || opcode == kOpDecorateId ||
                                      opcode == kOpDecorateString || opcode == kOpMemberDecorateString))
                AnnotationsEnd = word + count;
            switch (opcode)
            {
            case kOpCapability: Capabilities.insert(w[1]); break;
            case kOpTypeBool:
                if (!Bool)
                    Bool = w[1];
                break;
            // Constituents of composite constants are kept for reading a sample's offset, and null
            // constants stand for a zero offset.
            case kOpConstantComposite: Composites[w[2]] = std::vector<uint32_t>(w + 3, w + count); break;
            case kOpConstantNull: Nulls.insert(w[2]); break;
            case SpirvDetail::kOpDecorate:
                if (count >= 4 && w[2] == SpirvDetail::kDecorationDescriptorSet)
                    sets[w[1]] = w[3];
                else if (count >= 4 && w[2] == SpirvDetail::kDecorationBinding)
                    bindings[w[1]] = w[3];
                break;
            case kOpExtInstImport:
                // The import name must fill at least 13 bytes of operand words. Comparing 13 bytes
                // includes the terminating null, so only the exact name matches. Its id is needed
                // to call floor, min and max.
                if ((count - 2) * 4 >= 13 && std::memcmp(&w[2], "GLSL.std.450", 13) == 0)
                    Glsl = w[1];
                break;
            case kOpTypeFloat:
                if (w[2] == 32)
                    Floats.insert(w[1]);
                break;
            case kOpTypeInt:
                // Int is the first 32-bit integer type, of either signedness, and is reused for
                // the rewrite's integer constants. Ints keeps all of them so offset constants can
                // be checked.
                if (w[2] == 32 && !Int)
                    Int = w[1];
                if (w[2] == 32)
                    Ints.insert(w[1]);
                break;
            case kOpTypeVector: Vectors[w[1]] = {w[2], w[3]}; break;
            case kOpTypeImage: Images[w[1]] = std::vector<uint32_t>(w + 2, w + 9); break;
            case kOpTypeSampledImage: SampledImageTypes[w[1]] = w[2]; break;
            case kOpConstant:
                // Only single-word values are recorded, so 64-bit constants never match a lookup.
                // When a (type, value) pair appears twice, the last id is kept.
                if (count == 4)
                {
                    Constants[{w[1], w[3]}] = w[2];
                    Values[w[2]] = {w[1], w[3]};
                }
                break;
            case kOpVariable:
                // Only UniformConstant variables can be sampler or image slots.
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
        // A variable gets a slot only when both its set and its binding are decorated.
        for (uint32_t variable : Variables)
            if (sets.count(variable) && bindings.count(variable))
                Slots[variable] = FDescriptorSlot{sets[variable], bindings[variable]};
        for (std::size_t word = 5; word < Spirv.size(); word += Spirv[word] >> 16)
            if ((Spirv[word] & 0xFFFF) == kOpImageSampleExplicitLod)
                ReadSite(word);
        return true;
    }

    // Tables filled by Read. An id of 0 means the module declares no such item.
    const std::vector<uint32_t>& Spirv;
    uint32_t Glsl = 0, Int = 0, Bool = 0;
    std::size_t FirstFunction = 0;
    std::size_t AnnotationsEnd = 0; // the word after the last decoration
    std::set<uint32_t> Floats, Ints, Variables, Capabilities, Nulls;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> Values;   // constant id -> type, value
    std::map<uint32_t, std::vector<uint32_t>> Composites;       // constant id -> constituents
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
        // With direct set, the loaded pointer itself must be a slotted variable, as a site
        // requires. Otherwise up to 16 access chains are followed back to their base, so an
        // element of a sampler array reports the array's slot.
        for (int depth = 0; !direct && Chains.count(pointer) && depth < 16; ++depth)
            pointer = Chains.at(pointer);
        auto slot = Slots.find(pointer);
        return slot == Slots.end() ? kAnySlot : slot->second;
    }

private:
    // Records the sample at word as a site only when every check passes, and returns quietly at
    // the first check that fails. The operands are w[1] result type, w[2] result id, w[3] combined
    // image, w[4] coordinate, w[5] operand mask, w[6] level, and w[7] offset when present. The
    // mask must be Lod alone or Lod with ConstOffset, with no further words.
    void ReadSite(std::size_t word)
    {
        const uint32_t* w = &Spirv[word];
        const uint32_t count = w[0] >> 16;
        if (!Glsl || count < 7 || (w[5] != kImageOperandLod && w[5] != (kImageOperandLod | kImageOperandConstOffset)) ||
            count != (w[5] == kImageOperandLod ? 7u : 8u))
            return;
        // Level 0 exactly: a float constant of value +0 or -0.
        bool zero = false;
        // Checks every 32-bit float type for a constant with the bits of +0 or -0 whose id is the
        // level's. A level computed at run time never matches.
        for (uint32_t type : Floats)
            for (uint32_t value : {0u, 0x80000000u})
            {
                auto constant = Constants.find({type, value});
                zero = zero || (constant != Constants.end() && constant->second == w[6]);
            }
        auto vector = Vectors.find(w[1]);
        auto sampled = SampledImages.find(w[3]);
        // The result must be a 4-component vector of a 32-bit float type.
        if (!zero || vector == Vectors.end() || vector->second.second != 4 || !Floats.count(vector->second.first) ||
            sampled == SampledImages.end())
            return;
        auto imageType = SampledImageTypes.find(sampled->second.Type);
        if (imageType == SampledImageTypes.end() || !Images.count(imageType->second))
            return;
        const std::vector<uint32_t>& image = Images.at(imageType->second);
        // The image must have a 32-bit float sampled type, be 2D, not be declared a depth image
        // (depth 1), be single-sampled and be sampled. Arrayed images are accepted.
        if (!Floats.count(image[0]) || image[1] != kDim2D || image[2] == 1 || image[4] != 0 || image[5] != 1)
            return;
        // Both the sampler and the image must load straight from a variable that has a slot. When
        // either comes through an access chain, the sample is not recorded.
        const FDescriptorSlot samplerSlot = SlotOf(sampled->second.Sampler, true);
        const FDescriptorSlot imageSlot = SlotOf(sampled->second.Image, true);
        if (samplerSlot == kAnySlot || imageSlot == kAnySlot)
            return;
        FSite site{word, FGatherSite{samplerSlot, imageSlot}, vector->second.first, sampled->second.Image, image[3] != 0};
        // The rewrite moves the offset into the coordinate: its texels must be known.
        if (count == 8 && !Nulls.count(w[7]))
        {
            // A null offset leaves Offset at zero. Otherwise the first two constituents must each
            // be a 32-bit integer constant, read as signed, so bits 0xFFFFFFFF give -1.
            auto offset = Composites.find(w[7]);
            if (offset == Composites.end() || offset->second.size() < 2)
                return;
            for (int axis = 0; axis < 2; ++axis)
            {
                auto value = Values.find(offset->second[axis]);
                if (value == Values.end() || !Ints.count(value->second.first))
                    return;
                site.Offset[axis] = int32_t(value->second.second);
            }
        }
        Sites.push_back(site);
    }
};
} // namespace

// Sites come back in word order, which is the order RewriteSitesAsGathers pairs with its
// reductions. A module that Read rejects gives no sites and a single kAnySlot among OtherSamplers.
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
    // Only function bodies are scanned, and a module with no function gives a start at its end, so
    // nothing is found. OpSampledImage and the sites' own instructions are skipped, so their
    // combined images do not count as other uses.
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
    // For other uses, access chains are followed to the sampler's base variable. Each set and
    // binding is listed once, in order of the combined image's id.
    for (uint32_t id : otherUses)
    {
        const FDescriptorSlot slot = module.SlotOf(module.SampledImages.at(id).Sampler, false);
        if (others.emplace(slot.Set, slot.Binding).second)
            result.OtherSamplers.push_back(slot);
    }
    return result;
}

// Returns false, leaving spirv untouched, when the module cannot be read or rewritten. Returns
// true, also leaving it untouched, when no site asks for a reduction. Reductions beyond the sites,
// and sites beyond the reductions, are ignored.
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
    // Per rewritten site at most 100 ids (the footprint's place and weights, 4 gathers and their
    // reduction) and 7 declarations (its float type's constants and vectors, its offsets); 16
    // declarations more.
    const uint64_t needed = uint64_t(module.Sites.size()) * 107 + 16;
    // The header's id bound plus the worst case of new ids must stay within the limit checked.
    // Decorations must also end before the first function, so the new decorations and declarations
    // each have a place.
    if (uint64_t(spirv[3]) + needed > 0x3FFFFF || !module.FirstFunction || !module.AnnotationsEnd ||
        module.AnnotationsEnd > module.FirstFunction)
        return false;
    // New ids are taken from bound, one increment each, and the final value is written back into
    // the header.
    uint32_t bound = spirv[3];

    std::vector<uint32_t> declarations;
    // A missing int or bool type is declared first in declarations, ahead of the constants and
    // vectors built on it. An added int type is a signed 32-bit integer.
    uint32_t intType = module.Int;
    if (!intType)
    {
        intType = bound++;
        declarations.insert(declarations.end(), {(4u << 16) | kOpTypeInt, intType, 32, 1});
    }
    uint32_t boolType = module.Bool;
    if (!boolType)
    {
        boolType = bound++;
        declarations.insert(declarations.end(), {(2u << 16) | kOpTypeBool, boolType});
    }
    // Vector types and constants by (opcode, operands): the module's own where it has one, as
    // SPIR-V allows no two equal vector types.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> declared;
    for (const auto& vector : module.Vectors)
        declared.emplace(std::make_tuple(kOpTypeVector, vector.second.first, vector.second.second), vector.first);
    for (const auto& constant : module.Constants)
        declared.emplace(std::make_tuple(kOpConstant, constant.first.first, constant.first.second), constant.second);
    // Returns the id of an existing equal declaration, or else appends a new four-word one.
    // OpTypeVector lists its result id first and OpConstant lists its result type first, which is
    // why there are two layouts.
    auto declare = [&](uint32_t opcode, uint32_t type, uint32_t operand) {
        auto found = declared.find({opcode, type, operand});
        if (found != declared.end())
            return found->second;
        const uint32_t id = bound++;
        if (opcode == kOpTypeVector)
            declarations.insert(declarations.end(), {(4u << 16) | opcode, id, type, operand});
        else
            declarations.insert(declarations.end(), {(4u << 16) | opcode, type, id, operand});
        return declared[{opcode, type, operand}] = id;
    };
    auto vectorOf = [&](uint32_t type, uint32_t count) { return declare(kOpTypeVector, type, count); };
    auto constant = [&](uint32_t type, uint32_t value) { return declare(kOpConstant, type, value); };
    // Float constants are keyed by their bit pattern, so 0.0f and -0.0f are separate declarations.
    auto floatConstant = [&](uint32_t type, float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        return constant(type, bits);
    };
    // The gathers' channel numbers: 32-bit integer constants 0 to 3.
    uint32_t channels[4];
    for (uint32_t c = 0; c < 4; ++c)
        channels[c] = constant(intType, c);
    // The condition type for OpSelect between 4-component vectors: one bool per component.
    const uint32_t bool4 = vectorOf(boolType, 4);

    std::map<std::size_t, std::pair<const FSite*, EGatherReduction>> rewrites;
    // Rewrites are keyed by word, so the copy loop can find each one as it walks the module.
    for (std::size_t i = 0; i < module.Sites.size() && i < reductions.size(); ++i)
        if (reductions[i] != EGatherReduction::None)
            rewrites[module.Sites[i].Word] = {&module.Sites[i], reductions[i]};

    // Everything the sites use is declared before the first function.
    for (const auto& rewrite : rewrites)
    {
        // Every constant and vector type the emitted code needs is declared here. The later
        // floatConstant and vectorOf calls inside functions then find existing ids, because a new
        // one made there would join declarations after it had already been copied out.
        const FSite& site = *rewrite.second.first;
        for (float value : {0.0f, 0.5f, 1.0f, float(site.Offset[0]), float(site.Offset[1])})
            floatConstant(site.Component, value);
        vectorOf(intType, site.bArrayed ? 3 : 2);
        vectorOf(site.Component, site.bArrayed ? 3 : 2);
    }

    std::vector<uint32_t> result(spirv.begin(), spirv.begin() + 5);
    result.reserve(spirv.size() + declarations.size() + rewrites.size() * 480);
    // ImageQuery is required by OpImageQuerySizeLod. When the module lacks it, it is added right
    // after the header, ahead of the module's own capabilities.
    if (!module.Capabilities.count(kCapabilityImageQuery))
        result.insert(result.end(), {(2u << 16) | kOpCapability, kCapabilityImageQuery});
    std::vector<uint32_t> decorations;
    std::size_t decorationsAt = 0;
    // Copies each instruction unchanged except the sites. Along the way it notes where decorations
    // end and inserts the new declarations just before the first function.
    for (std::size_t word = 5; word < spirv.size(); word += spirv[word] >> 16)
    {
        const uint32_t* w = &spirv[word];
        if (word == module.AnnotationsEnd)
            decorationsAt = result.size();
        if (word == module.FirstFunction)
            result.insert(result.end(), declarations.begin(), declarations.end());
        auto rewrite = rewrites.find(word);
        if (rewrite == rewrites.end())
        {
            result.insert(result.end(), w, w + (w[0] >> 16));
            continue;
        }
        // The replacement reuses the sample's result id, w[2], for its final vector, so later uses
        // need no change.
        const FSite& site = *rewrite->second.first;
        const uint32_t vectorType = w[1], sampledImage = w[3], coordinate = w[4];
        const uint32_t component = site.Component;
        auto emit = [&](std::initializer_list<uint32_t> words) { result.insert(result.end(), words); };
        // Unfused, as the sampler computes it: a fused u w - 0.5 keeps a fraction where the
        // sampler's rounded product lands on a texel's centre.
        auto exact = [&](uint32_t id) {
            decorations.insert(decorations.end(), {(3u << 16) | SpirvDetail::kOpDecorate, id, kDecorationNoContraction});
        };
        const uint32_t half = floatConstant(component, 0.5f), one = floatConstant(component, 1.0f), zero = floatConstant(component, 0.0f);

        // The bilinear footprint per axis as the sampler places it: texel coordinate
        // x = u w + offset - 0.5 in single precision, unfused, texels floor(x) and floor(x) + 1 at
        // weights 1 - f and f, f = x - floor(x). A weight of exactly 0 leaves its texels out.
        const uint32_t size = bound++;
        // The level-0 size of the loaded image, with the layer count as a third component when the
        // image is arrayed. Its x and y give each axis's w.
        emit({(5u << 16) | kOpImageQuerySizeLod, vectorOf(intType, site.bArrayed ? 3 : 2), size, site.Image, channels[0]});
        uint32_t centre[2], dropNear[2], dropFar[2];
        for (uint32_t axis = 0; axis < 2; ++axis)
        {
            // Example with width 4, u 0.3 and no offset: scaled is 1.2, x is 0.7, texel is 0,
            // fraction is 0.7 and centre is (0+1)/4 = 0.25. That lies between the texel centres
            // 0.125 and 0.375, so the gather reads texels 0 and 1.
            const uint32_t extent = bound++, length = bound++, u = bound++, scaled = bound++;
            emit({(5u << 16) | kOpCompositeExtract, intType, extent, size, axis});
            emit({(4u << 16) | kOpConvertSToF, component, length, extent});
            emit({(5u << 16) | kOpCompositeExtract, component, u, coordinate, axis});
            emit({(5u << 16) | kOpFMul, component, scaled, u, length});
            exact(scaled);
            uint32_t shifted = scaled;
            // The offset is folded into the coordinate, so the gathers take none. With offset 1,
            // the example above gives x 1.7, texel 1 and centre 0.5, which reads texels 1 and 2.
            if (site.Offset[axis])
            {
                shifted = bound++;
                emit({(5u << 16) | kOpFAdd, component, shifted, scaled, floatConstant(component, float(site.Offset[axis]))});
                exact(shifted);
            }
            const uint32_t x = bound++, texel = bound++, fraction = bound++, next = bound++;
            emit({(5u << 16) | kOpFSub, component, x, shifted, half});
            exact(x);
            emit({(6u << 16) | kOpExtInst, component, texel, module.Glsl, kGlslFloor, x});
            emit({(5u << 16) | kOpFSub, component, fraction, x, texel});
            exact(fraction);
            // The gather reads at the middle of the footprint, so that its texels are these
            // whatever rounding the sampler's own arithmetic takes near a texel's centre.
            emit({(5u << 16) | kOpFAdd, component, next, texel, one});
            centre[axis] = bound++;
            emit({(5u << 16) | kOpFDiv, component, centre[axis], next, length});
            // Rounding can give a fraction of exactly 1 for x just below an integer: for x =
            // -1e-10, floor is -1 and x + 1 rounds to 1. That makes the near texel's weight 1 - f
            // zero, and a fraction of 0 makes the far texel's weight zero. Each flag is repeated
            // across four components for OpSelect.
            const uint32_t nearZero = bound++, farZero = bound++;
            emit({(5u << 16) | kOpFOrdEqual, boolType, nearZero, fraction, one});
            emit({(5u << 16) | kOpFOrdEqual, boolType, farZero, fraction, zero});
            dropNear[axis] = bound++;
            dropFar[axis] = bound++;
            emit({(7u << 16) | kOpCompositeConstruct, bool4, dropNear[axis], nearZero, nearZero, nearZero, nearZero});
            emit({(7u << 16) | kOpCompositeConstruct, bool4, dropFar[axis], farZero, farZero, farZero, farZero});
        }
        const uint32_t at = bound++;
        // An arrayed coordinate's third component, the layer, passes through unchanged.
        if (site.bArrayed)
        {
            const uint32_t layer = bound++;
            emit({(5u << 16) | kOpCompositeExtract, component, layer, coordinate, 2});
            emit({(6u << 16) | kOpCompositeConstruct, vectorOf(component, 3), at, centre[0], centre[1], layer});
        }
        else
            emit({(5u << 16) | kOpCompositeConstruct, vectorOf(component, 2), at, centre[0], centre[1]});

        // A gather's texels are (i0, j1), (i1, j1), (i1, j0), (i0, j0): a texel of weight 0 takes
        // the value of its neighbour across the zero-weight axis, which the reduction counts anyway.
        auto shuffle = [&](uint32_t vector, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
            const uint32_t id = bound++;
            emit({(9u << 16) | kOpVectorShuffle, vectorType, id, vector, vector, a, b, c, d});
            return id;
        };
        auto select = [&](uint32_t condition, uint32_t chosen, uint32_t otherwise) {
            const uint32_t id = bound++;
            emit({(6u << 16) | kOpSelect, vectorType, id, condition, chosen, otherwise});
            return id;
        };
        // Any reduction other than Minimum takes the maximum.
        const uint32_t operation = rewrite->second.second == EGatherReduction::Minimum ? kGlslFMin : kGlslFMax;
        uint32_t reduced[4];
        // One gather per channel, because a gather returns a single channel of four texels.
        for (uint32_t c = 0; c < 4; ++c)
        {
            uint32_t texels = bound++;
            emit({(6u << 16) | kOpImageGather, vectorType, texels, sampledImage, at, channels[c]});
            // Each select overwrites zero-weight texels with their neighbours across that axis.
            // dropFar[0] copies i0 over i1, dropNear[0] i1 over i0, dropFar[1] j0 over j1, and
            // dropNear[1] j1 over j0. With both fractions 0, the first and third leave all four
            // components equal to (i0, j0).
            texels = select(dropFar[0], shuffle(texels, 0, 0, 3, 3), texels);
            texels = select(dropNear[0], shuffle(texels, 1, 1, 2, 2), texels);
            texels = select(dropFar[1], shuffle(texels, 3, 2, 2, 3), texels);
            texels = select(dropNear[1], shuffle(texels, 0, 1, 1, 0), texels);
            uint32_t values[4];
            for (uint32_t t = 0; t < 4; ++t)
            {
                values[t] = bound++;
                emit({(5u << 16) | kOpCompositeExtract, component, values[t], texels, t});
            }
            const uint32_t first = bound++, second = bound++;
            reduced[c] = bound++;
            // The four texels reduce pairwise, giving one value for the channel.
            emit({(7u << 16) | kOpExtInst, component, first, module.Glsl, operation, values[0], values[1]});
            emit({(7u << 16) | kOpExtInst, component, second, module.Glsl, operation, values[2], values[3]});
            emit({(7u << 16) | kOpExtInst, component, reduced[c], module.Glsl, operation, first, second});
        }
        // The result is built under the sample's own result type and id.
        emit({(7u << 16) | kOpCompositeConstruct, vectorType, w[2], reduced[0], reduced[1], reduced[2], reduced[3]});
    }
    // Their decorations follow the module's own.
    result.insert(result.begin() + decorationsAt, decorations.begin(), decorations.end());
    // Writes the new id bound into the header before the rewritten module replaces the input.
    result[3] = bound;
    spirv.swap(result);
    return true;
}
