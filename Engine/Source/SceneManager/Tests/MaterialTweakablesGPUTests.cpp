// Tweakables applied to real shaders: what the GPU reads back is what the sets hold.

#include "RHI/Tests/RHITestShaders.h"

#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include "RHI/RHIComputeShader.h"

#include <cstring>

namespace
{
// Copies the bits of each constant into a 32-byte buffer with two Store4 writes: words 0-3 hold
// Gain and Tint, and words 4-7 hold Count, Flag, Untouched and a literal 0. No set holds
// Untouched, so the test expects that word to read back zero.
const char* GConstantsToBuffer = R"(
cbuffer Params : register(b0)
{
    float Gain;
    float3 Tint;
    int Count;
    uint Flag;
    float Untouched;
};
RWByteAddressBuffer Output : register(u0);
[numthreads(1, 1, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
    Output.Store4(0, uint4(asuint(Gain), asuint(Tint)));
    Output.Store4(16, uint4(asuint(Count), Flag, asuint(Untouched), 0));
}
)";

// Returns Gain and the three Tint lanes as raw bits, so every pixel drawn gives the same four
// words.
const char* GConstantsToPixel = R"(
cbuffer Params : register(b0) { float Gain; float3 Tint; };
uint4 main() : SV_Target { return uint4(asuint(Gain), asuint(Tint.x), asuint(Tint.y), asuint(Tint.z)); }
)";

// A material's set (the parent) and a mesh's overrides (the child).
struct FSets
{
    // The parent holds a value under NotInTheShader, a name that neither shader declares, so
    // applying the set must pass over names the shader lacks. The child writes only Gain, so it
    // holds one entry of its own and reads its other values through the parent.
    FSets()
    {
        parent = MakeComPointer<FMaterialTweakables>(true);
        const float gain = 1.0f;
        const float tint[3] = {0.25f, 0.5f, 0.75f};
        const int32_t count = -3;
        const uint8_t flag = 5;
        const float absent = 99.0f;
        parent->AddValue(ComputeNameKey("Gain"), FRHIVT_Float, 1, 1, 4, &gain, nullptr);
        parent->AddValue(ComputeNameKey("Tint"), FRHIVT_Float, 3, 1, 12, tint, nullptr);
        parent->AddValue(ComputeNameKey("Count"), FRHIVT_Int32, 1, 1, 4, &count, nullptr);
        parent->AddValue(ComputeNameKey("Flag"), FRHIVT_Bool, 1, 1, 4, &flag, nullptr);
        parent->AddValue(ComputeNameKey("NotInTheShader"), FRHIVT_Float, 1, 1, 4, &absent, nullptr);
        // The child is built on the parent pointer, so any key it has not written is read from the
        // parent.
        child = MakeComPointer<FMaterialTweakables>(parent.Get(), true);
        const float override = 2.5f;
        child->SetValue(ComputeNameKey("Gain"), FRHIVT_Float, 1, 1, 4, &override);
    }
    FComPointer<FMaterialTweakables> parent, child;
};
} // namespace

TEST_F(FRHIDeviceTest, TweakablesReachAComputeShaderParentFirstThenOverrides)
{
    const std::vector<uint8_t> code = CompileShaderBytes(GConstantsToBuffer, "cs_5_0");
    FComPointer<FRHIComputeShader> shader = Device->CreateComputeShaderFromBytecode(code.data(), code.size());
    ASSERT_TRUE(shader);
    FComPointer<FRHIBaseShaderCB> state;
    shader->CreateBindingState(state);
    ASSERT_TRUE(state);
    FSets sets;
    const FComPointer<FRHIBaseShader> base(shader.Get());
    // The parent is applied first and the child second, so the child's 2.5 is the last write to
    // Gain in the shared binding state.
    sets.parent->ApplyToShader(base, state);
    sets.child->ApplyToShader(base, state);

    // 32 bytes, which is the size the two Store4 writes fill.
    FComPointer<FRHIBuffer> output = MakeComPointer<FRHIIndexBuffer>(Device.Get(), 32, false, false, true, false, 0, nullptr);
    shader->SetResource(ComputeNameKey("Output"), state.Get(), output.Get());
    Primary->Dispatch(shader.Get(), state.Get(), 1, 1, 1);
    const std::vector<uint8_t> bytes = ReadBufferThrough(Device.Get(), output->GetResource(), 32, output.Get());
    ASSERT_EQ(bytes.size(), 32u);
    uint32_t words[8] = {};
    memcpy(words, bytes.data(), 32);
    // Word 0 is the child's 2.5, not the parent's 1.0. Word 4 is the two's-complement bits of -3.
    // Word 5 is 1, even though Flag was stored as the byte 5. Word 6 is the unset Untouched and
    // word 7 is the shader's literal zero.
    const uint32_t expected[8] = {FloatBits(2.5f), FloatBits(0.25f), FloatBits(0.5f), FloatBits(0.75f), uint32_t(-3), 1, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(words[i], expected[i]) << "word " << i;
}

TEST_F(FRHIDeviceTest, TweakablesReachALinkedProgram)
{
    FComPointer<FRHILinkedProgram> program = MakeProgram(Device.Get(), GPositionVertexShader, GConstantsToPixel);
    ASSERT_TRUE(program->Link());
    FSets sets;
    sets.parent->ApplyToProgram(program.Get());
    sets.child->ApplyToProgram(program.Get());
    FComPointer<FRHIRenderstate> renderstate = Device->CreateRenderstate();
    renderstate->SetCullMode(FRHICM_None);
    // Draws a row of two pixels at four words each, which is 8 words, so word i is checked against
    // expected[i % 4].
    const std::vector<uint32_t> words = DrawWordRow(Device.Get(), program.Get(), renderstate.Get(), 2);
    ASSERT_EQ(words.size(), 8u);
    const uint32_t expected[4] = {FloatBits(2.5f), FloatBits(0.25f), FloatBits(0.5f), FloatBits(0.75f)};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(words[i], expected[i % 4]) << "word " << i;
}

TEST_F(FRHIDeviceTest, TextureAndSamplerEntriesSaveAndLoadThroughTheDevice)
{
    FComPointer<FMaterialTweakables> set = MakeComPointer<FMaterialTweakables>(true);
    // One texture is loaded from a file and one is a 4x4 multisampled texture with 4 samples. This
    // shows that only the file-backed texture comes back after loading.
    FComPointer<FRHITexture> file(Device->CreateTexture2DFromFile("Textures/Rock.dds", true, false, true, 1).Get());
    FComPointer<FRHITexture> multisampled(
        Device->CreateTexture2DMS(4, 4, 4, 0, FRHIPF_R8G8B8A8UNorm, true, false, false, false, 0).Get());
    FComPointer<FRHITextureSampler> sampler = Device->CreateTextureSampler();
    sampler->SetFilter(FRHITF_Point, FRHITF_Linear, FRHITF_Point);
    set->AddTexture(1, file, nullptr);
    set->AddTexture(2, multisampled, nullptr);
    set->AddSampler(3, sampler, nullptr);
    const std::vector<uint8_t> first = WriteToBytes([&](FArchiveWrite& a) { set->Save(a); });
    // The loader is given the device so that it can create the textures and samplers again from
    // the record.
    FComPointer<FMaterialTweakables> loaded = MakeComPointer<FMaterialTweakables>(*MakeReader(first), nullptr, true, Device.Get());
    EXPECT_FALSE(loaded->IsDamaged());
    EXPECT_EQ(loaded->GetTextureType(1), uint32_t(FRHIRT_Texture2D));
    EXPECT_EQ(loaded->GetTextureType(2), 1u); // a multisampled entry comes back without its texture
    EXPECT_EQ(loaded->GetSamplerType(3), uint32_t(FRHIRT_TextureSampler));
    // File names are compared through ComputePathKey rather than as plain strings.
    EXPECT_EQ(ComputePathKey(loaded->GetTexture(1)->GetFileName()), ComputePathKey("Textures/Rock.dds"));
    EXPECT_EQ(loaded->GetTexture(1)->SRGB, 1);
    EXPECT_EQ(loaded->GetSampler(3)->GetMagFilter(), uint32_t(FRHITF_Linear));
}

TEST_F(FRHIDeviceTest, MaterialDescriptionTexturesFallBackToTheTypesDefault)
{
    FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("M", "", false, nullptr);
    const std::string text = R"(<Effect>
  <Parameter Name="Env" Type="TextureCube"/>
  <Parameter Name="Albedo" Type="texture2dsrgb" Default="Textures/Rock.dds"/>
</Effect>)";
    // Env has no Default, so it gets the texture cube default, System/DefaultEnv.dds, and is not
    // sRGB. Albedo's lowercase type texture2dsrgb still gives a 2D texture with SRGB 1, loaded
    // from its own Default.
    material->ReadParameterDescription(text.data(), text.size(), Device.Get());
    FComPointer<FRHITexture> env = material->Tweakables->GetTexture(ComputeNameKey("Env"));
    ASSERT_TRUE(env);
    EXPECT_EQ(env->GetType(), FRHIRT_TextureCubemap);
    EXPECT_EQ(env->SRGB, 0);
    EXPECT_EQ(ComputePathKey(env->GetFileName()), ComputePathKey("System/DefaultEnv.dds"));
    FComPointer<FRHITexture> albedo = material->Tweakables->GetTexture(ComputeNameKey("Albedo"));
    ASSERT_TRUE(albedo);
    EXPECT_EQ(albedo->GetType(), FRHIRT_Texture2D);
    EXPECT_EQ(albedo->SRGB, 1);
    EXPECT_EQ(ComputePathKey(albedo->GetFileName()), ComputePathKey("Textures/Rock.dds"));
    // The UI type of the info comes from the parameter's declared Type.
    EXPECT_EQ(material->Tweakables->FindParameterInfo(ComputeNameKey("Env"))->UIType, FTUT_TextureCube);
}
