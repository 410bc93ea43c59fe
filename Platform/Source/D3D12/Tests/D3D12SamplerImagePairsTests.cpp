// Which sampler a shader combines with which image, and which of its samples may become
// gathers, read from the SPIR-V our D3DCompile makes.

#include "D3D12/D3D12MinMaxGather.h"
#include "D3D12/D3D12SamplerImagePairs.h"
#include "ShaderCompiler/D3DCompiler.h"
#include "ShaderCompiler/ShaderContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
// Compiled SPIR-V and resource table of one shader; Slot turns an HLSL resource name into the set
// and binding that the pair and site lists use.
struct FCompiled
{
    std::vector<uint32_t> Spirv;
    std::vector<FShaderResourceInfo> Resources;

    // Searches linearly; an unknown name records a non-fatal failure and returns kAnySlot, so the
    // test runs on.
    FDescriptorSlot Slot(const std::string& name) const
    {
        for (const FShaderResourceInfo& resource : Resources)
            if (resource.Name == name)
                return FDescriptorSlot{resource.VulkanSet, resource.VulkanBinding};
        ADD_FAILURE() << "no resource " << name;
        return kAnySlot;
    }
};

// Compiles entry point "main" with no defines, include handler or flags; if compilation or
// container parsing fails, Spirv stays empty, which each test checks before using it. Both blobs
// are released on every path.
FCompiled Compile(const char* source, const char* target)
{
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    FCompiled compiled;
    const HRESULT result = D3DCompile(source, strlen(source), "MEMORYFILE", nullptr, nullptr, "main", target, 0, 0, &code, &errors);
    EXPECT_EQ(result, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    FShaderContainer container;
    if (code && ParseShaderContainer(code->GetBufferPointer(), code->GetBufferSize(), container))
    {
        compiled.Spirv = container.Spirv;
        compiled.Resources = container.Resources;
    }
    if (code)
        code->Release();
    if (errors)
        errors->Release();
    return compiled;
}

// True when any entry matches both slots at once; the list's order does not matter.
bool Has(const std::vector<FSamplerImageSlots>& pairs, const FDescriptorSlot& sampler, const FDescriptorSlot& image)
{
    return std::any_of(pairs.begin(), pairs.end(), [&](const FSamplerImageSlots& p) { return p.Sampler == sampler && p.Image == image; });
}
} // namespace

TEST(D3D12SamplerImagePairs, SamplersPairWithTheImagesTheyReadThroughCallsAndArrays)
{
    const char* source = R"(
Texture2D<float4> Direct : register(t0);
Texture2D<float4> First : register(t1);
Texture2D<float4> Second : register(t2);
Texture2D<float4> Layers[2] : register(t3);
Texture2D<float4> Unread : register(t5);
SamplerState DirectSampler : register(s0);
SamplerState FirstSampler : register(s1);
SamplerState SecondSampler : register(s2);
SamplerState LayerSampler : register(s3);
cbuffer Choice : register(b0) { uint Index; };
RWStructuredBuffer<float4> Output : register(u0);
float4 Read(Texture2D<float4> image, SamplerState state) { return image.SampleLevel(state, float2(0.5, 0.5), 0); }
[numthreads(1, 1, 1)]
void main()
{
    Output[0] = Direct.SampleLevel(DirectSampler, float2(0.5, 0.5), 0) + Read(First, FirstSampler) + Read(Second, SecondSampler) +
        Layers[Index].SampleLevel(LayerSampler, float2(0.5, 0.5), 0) + Unread.Load(int3(0, 0, 0));
}
)";
    const FCompiled shader = Compile(source, "cs_5_0");
    ASSERT_FALSE(shader.Spirv.empty());
    const std::vector<FSamplerImageSlots> pairs = FindSamplerImageSlots(shader.Spirv);
    for (const FSamplerImageSlots& pair : pairs)
    {
        // Every pair must name traced slots; kAnySlot in either place fails here.
        EXPECT_FALSE(pair.Sampler == kAnySlot) << "untraced sampler";
        EXPECT_FALSE(pair.Image == kAnySlot) << "untraced image";
    }
    EXPECT_TRUE(Has(pairs, shader.Slot("DirectSampler"), shader.Slot("Direct")));
    EXPECT_TRUE(Has(pairs, shader.Slot("FirstSampler"), shader.Slot("First")));
    EXPECT_TRUE(Has(pairs, shader.Slot("SecondSampler"), shader.Slot("Second")));
    // Layers is read through an index from the constant buffer, so the pair must still name the
    // array's single slot.
    EXPECT_TRUE(Has(pairs, shader.Slot("LayerSampler"), shader.Slot("Layers")));
    // Nothing is paired that the shader never combines.
    for (const char* image : {"First", "Second", "Layers", "Unread"})
        EXPECT_FALSE(Has(pairs, shader.Slot("DirectSampler"), shader.Slot(image))) << image;
    // Each loop checks one sampler against images it is never combined with, Unread included,
    // which is only loaded and never sampled.
    for (const char* image : {"Direct", "Layers", "Unread"})
        EXPECT_FALSE(Has(pairs, shader.Slot("FirstSampler"), shader.Slot(image))) << image;

    // A module cut short is read as pairing everything with everything.
    std::vector<uint32_t> cut = shader.Spirv;
    // Dropping three words and rewriting the new last word leaves an instruction that runs past
    // the end; the result must be a single pair of kAnySlot with kAnySlot rather than a partial
    // list.
    cut.resize(cut.size() - 3);
    cut.back() = 0xFFFF0000u | 61; // an OpLoad claiming 65535 words
    const std::vector<FSamplerImageSlots> all = FindSamplerImageSlots(cut);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].Sampler == kAnySlot && all[0].Image == kAnySlot);
}

TEST(D3D12MinMaxGather, OnlySamplesOfLevelZeroOfA2DImageAreSites)
{
    const char* source = R"(
Texture2D<float4> Flat : register(t0);
Texture2DArray<float4> Layered : register(t1);
Texture2D<float4> Pair[2] : register(t2);
SamplerState State : register(s0);
SamplerState Other : register(s1);
RWStructuredBuffer<float4> Output : register(u0);
[numthreads(1, 1, 1)]
void main()
{
    const float2 uv = float2(0.25, 0.75);
    Output[0] = Flat.SampleLevel(State, uv, 0) + Flat.SampleLevel(State, uv, 0, int2(1, 0));
    Output[1] = Flat.SampleLevel(Other, uv, 1) + Layered.SampleLevel(Other, float3(uv, 0), 0) + Pair[1].SampleLevel(Other, uv, 0) +
        Flat.SampleLevel(Other, uv, Output[2].x);
}
)";
    const FCompiled shader = Compile(source, "cs_5_0");
    ASSERT_FALSE(shader.Spirv.empty());
    const FGatherSites found = FindGatherSites(shader.Spirv);
    // The two samples of level 0 of Flat through State, with and without an offset, and the
    // one of the array texture through Other.
    ASSERT_EQ(found.Sites.size(), 3u);
    // Sites are expected in the order the samples appear in main: both through State first, then
    // the one from Layered.
    EXPECT_TRUE(found.Sites[0].Sampler == shader.Slot("State") && found.Sites[0].Image == shader.Slot("Flat"));
    EXPECT_TRUE(found.Sites[1].Sampler == shader.Slot("State") && found.Sites[1].Image == shader.Slot("Flat"));
    EXPECT_TRUE(found.Sites[2].Sampler == shader.Slot("Other") && found.Sites[2].Image == shader.Slot("Layered"));
    // Other is combined in samples that stay samples too (levels 1 and one read from a buffer,
    // an array of textures); State is not.
    EXPECT_TRUE(std::any_of(found.OtherSamplers.begin(), found.OtherSamplers.end(),
        [&](const FDescriptorSlot& slot) { return slot == shader.Slot("Other"); }));
    // OtherSamplers must hold neither State, all of whose samples are sites, nor kAnySlot.
    EXPECT_FALSE(std::any_of(found.OtherSamplers.begin(), found.OtherSamplers.end(),
        [&](const FDescriptorSlot& slot) { return slot == shader.Slot("State") || slot == kAnySlot; }));

    // The rewrite replaces the chosen sites by gathers (opcode 96) and keeps the others.
    auto count = [](const std::vector<uint32_t>& spirv, uint32_t opcode) {
        // Walks instructions from word 5, past the header; each word count sits in the high 16
        // bits and the opcode in the low 16, and a zero count ends the walk so it cannot stay in
        // place.
        size_t n = 0;
        for (size_t word = 5; word < spirv.size() && (spirv[word] >> 16); word += spirv[word] >> 16)
            n += (spirv[word] & 0xFFFF) == opcode;
        return n;
    };
    std::vector<uint32_t> rewritten = shader.Spirv;
    // Reductions are indexed by site: site 0 None, site 1 Maximum, and site 2, having no entry,
    // None.
    ASSERT_TRUE(RewriteSitesAsGathers(rewritten, {EGatherReduction::None, EGatherReduction::Maximum}));
    // Site 1 only (missing entries are None).
    EXPECT_EQ(count(rewritten, 96), 4u);
    // Exactly one OpImageSampleExplicitLod (88) disappears, the one at site 1; the other sites and
    // the samples that are not sites keep theirs.
    EXPECT_EQ(count(rewritten, 88), count(shader.Spirv, 88) - 1);
    // A module cut short is left as it is.
    std::vector<uint32_t> cut = shader.Spirv;
    // As in the pair test, the last word becomes an OpLoad claiming 65535 words; the rewrite must
    // fail and leave every word as in the copy taken before.
    cut.back() = 0xFFFF0000u | 61;
    const std::vector<uint32_t> before = cut;
    EXPECT_FALSE(RewriteSitesAsGathers(cut, {EGatherReduction::Minimum, EGatherReduction::Minimum}));
    EXPECT_EQ(cut, before);
}
