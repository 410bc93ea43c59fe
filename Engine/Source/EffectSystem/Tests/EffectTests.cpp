/*
 * Loads effects through an effect manager on a real device and checks what they hold and how they
 * draw. The fixture compiles the system copy effect once and puts its text in an in-memory file
 * table under "Shaders/SYSCopy.efo.dx11", and most tests store patched copies of that text under
 * new names so one effect file yields many variants. Each test requests an effect by name, finds
 * techniques, passes and parameters through ComputeNameKey, and brackets any use of a pass's
 * program between BeginUse and EndUse. Drawing tests read the target back and compare pixels or
 * raw words with values worked out in the test.
 */
#include "EffectTestSupport.h"
#include "Core/Tests/TestDirectory.h"
#include "EffectCompiler/Base64.h"
#include "RHI/Tests/RHITestShaders.h"

#include "RHI/RHILinkedProgram.h"
#include "RHI/RHIRenderstate.h"
#include "RHI/RHITextureSampler.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

// Fixture that adds a fresh effect manager fed from the in-memory table to the device test; every
// test starts from an empty cache and the compiled copy effect.
class FEffectTest : public FRHIDeviceTest
{
protected:
    void SetUp() override
    {
        FRHIDeviceTest::SetUp();
        Manager = MakeComPointer<FEffectManager>();
        Manager->SetSources(Files.Sources(Device.Get()));
        // The manager's sources were set above, yet this entry is still found, because the read
        // callback holds the same shared map that Files.Files points to; tests add files the same
        // way after setup.
        Copy = CompileSystemCopyEffect();
        (*Files.Files)["Shaders/SYSCopy.efo.dx11"] = Copy;
    }
    void TearDown() override
    {
        // Shutdown empties the cache while the device still exists, so the effects' samplers and
        // programs are released before the device test's own teardown.
        Manager->Shutdown();
        Manager = nullptr;
        FRHIDeviceTest::TearDown();
    }

    // Files holds the test's file texts and records every name the manager reads.
    FEffectFiles Files;
    FComPointer<FEffectManager> Manager;
    std::string Copy;
};

TEST_F(FEffectTest, ToolMadeEffectLoadsAndDrawsAPassByName)
{
    FComPointer<FEffect> effect;
    // The manager reads this request as "Shaders/SYSCopy.efo.dx11", the entry the fixture filled.
    Manager->GetEffect(effect, "Shaders/SYSCopy.efo", false);
    ASSERT_TRUE(effect);
    EXPECT_TRUE(effect->IsLoaded());
    // The copy effect declares exactly three parameters, and the loop below requires them in
    // ascending key order.
    ASSERT_EQ(effect->GetParameters().size(), 3u);
    for (size_t i = 1; i < effect->GetParameters().size(); ++i)
        EXPECT_LT(effect->GetParameters()[i - 1]->Key, effect->GetParameters()[i]->Key);
    FEffectParameter* intensity = effect->FindParameter(ComputeNameKey("Intensity"));
    ASSERT_TRUE(intensity);
    EXPECT_EQ(intensity->Type, 9u);
    ASSERT_TRUE(intensity->DefaultValue);
    float one = 0;
    memcpy(&one, intensity->DefaultValue, 4);
    EXPECT_EQ(one, 1.0f);
    FEffectParameter* sampler = effect->FindParameter(ComputeNameKey("SourceSampler"));
    ASSERT_TRUE(sampler);
    ASSERT_TRUE(sampler->Sampler);
    // The copy file sets DALAddressU to 2 (the attribute the sampler test patches), so the sampler
    // must hold that mode after the device's conversion.
    EXPECT_EQ(sampler->Sampler->GetDesc().AddressU, D3D12_TEXTURE_ADDRESS_MODE(FRHIDevice::AddressModeToD3D12(2)));
    EXPECT_FALSE(effect->FindParameter(ComputeNameKey("Missing")));

    EXPECT_FALSE(effect->FindTechnique(ComputeNameKey("Other")));
    FEffectTechnique* technique = effect->FindTechnique(ComputeNameKey("Copy"));
    ASSERT_TRUE(technique);
    FEffectPass* pass = technique->FindPass(ComputeNameKey("Main"));
    ASSERT_TRUE(pass);
    EXPECT_TRUE(pass->IsValid());
    // Each variant index gives the pass state with one rasterizer setting changed; these four
    // checks pin which setting belongs to which index.
    EXPECT_EQ(pass->GetVariant(1)->Rasterizer.FrontCounterClockwise, TRUE);
    EXPECT_EQ(pass->GetVariant(2)->Rasterizer.CullMode, D3D12_CULL_MODE_NONE);
    EXPECT_EQ(pass->GetVariant(3)->Rasterizer.MultisampleEnable, TRUE);
    EXPECT_EQ(pass->GetVariant(0)->Rasterizer.MultisampleEnable, FALSE);

    // The source is cleared through its unordered-access view, and the barrier orders that clear
    // before the draw samples it.
    FComPointer<FRHITexture2D> source = MakeTarget(4, 4, true);
    const float colour[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    Primary->ClearUAVFloat(source.Get(), colour);
    Primary->UAVBarrier();
    FComPointer<FRHITexture2D> target = MakeTarget(4, 4);
    FComPointer<FRHIFramebuffer> framebuffer = Device->CreateFramebuffer("Effect");
    framebuffer->SetColorAttachment(0, target.Get());
    ASSERT_TRUE(framebuffer->Finalize());

    // The draw below depends on this BeginUse: the program it returns already carries the effect's
    // defaults, sampler and an unfilled texture slot.
    pass->BeginUse(true);
    FRHILinkedProgram* program = pass->GetProgram();
    // Prepared: the default value, the effect's sampler and an empty texture slot.
    FRHIBaseShaderCB* fragment = program->GetBindingState(FRHILinkedProgram::Fragment);
    float value = 0;
    memcpy(&value, fragment->ConstantBuffers[0].Data, 4);
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(fragment->Samplers[0].Get(), sampler->Sampler.Get());
    EXPECT_FALSE(fragment->Resources[0]);
    // Reloading every effect (a null key) while this pass is between BeginUse and EndUse must end
    // in a fatal report; FScopedFatalThrow turns that report into an FFatalError for EXPECT_THROW,
    // and the draw below still uses the same program.
    EXPECT_THROW(
        {
            FScopedFatalThrow fatal;
            Manager->ReloadEffects(nullptr);
        },
        FFatalError);

    // The texture and the new Intensity go through the linked program by name key, replacing the
    // empty slot and the default of 1.
    program->SetResource(ComputeNameKey("SourceTexture"), source.Get());
    program->SetFloat(ComputeNameKey("Intensity"), 0.5f);
    Primary->BindFramebuffer(framebuffer.Get());
    // The pass reads no vertex input; an unread element and buffer are bound anyway because
    // the Direct3D 12 layer rejects draws without any vertex input.
    const float unused[9] = {};
    FComPointer<FRHIVertexBuffer> vertices = Device->CreateVertexBuffer(sizeof(unused), false, false, false, false, false, 12,
        unused);
    FComPointer<FRHIVertexDeclaration> declaration = Device->CreateVertexDeclaration();
    declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    FRHIVertexBuffer* buffers[1] = {vertices.Get()};
    // Variant 0 is drawn with a three-vertex triangle list; nine floats give three vertices at the
    // 12-byte stride.
    Primary->Draw(FRHIPT_TriangleList, pass->GetVariant(0), program, declaration.Get(), buffers, 1, 3, 0);
    Primary->UnbindFramebuffer();
    pass->EndUse();
    // After EndUse the effect's use count is back to zero, so nothing keeps it marked as in use.
    EXPECT_EQ(effect->GetUseCount(), 0);
    const std::vector<uint8_t> pixels = ReadTexture(target.Get());
    // Each channel of the cleared colour (1, 0.5, 0.25, 1) is scaled by Intensity 0.5 to (0.5,
    // 0.25, 0.125, 0.5), which rounds to bytes 128, 64, 32 and 128 in red, green, blue, alpha
    // order within the packed word.
    const uint32_t expected = (uint32_t(std::lround(0.5 * 255)) << 24) | (uint32_t(std::lround(0.125 * 255)) << 16) |
        (uint32_t(std::lround(0.25 * 255)) << 8) | uint32_t(std::lround(0.5 * 255));
    for (uint32_t i = 0; i < 16; ++i)
        ASSERT_EQ(PixelAt(pixels, i), expected) << i;
}

TEST_F(FEffectTest, RenderStatesAndParametersFollowTheFile)
{
    // With IndependentBlend set, BlendEnable applies to all eight targets and BlendEnable2
    // overrides target 2 alone; ColorBlendSrc, WriteMask3 and BlendFactor are checked below.
    std::string text = Patch(Copy, "<BlendState BlendEnable=\"0\" WriteMask=\"15\"/>",
        "<BlendState IndependentBlend=\"1\" BlendEnable=\"1\" BlendEnable2=\"0\" ColorBlendSrc=\"2\" WriteMask3=\"7\" "
        "BlendFactor=\"0.5, 0.25, 1, 1\"/>");
    // StencilReadMask and StencilRefValue are written in hexadecimal while StencilWriteMask is
    // decimal, which lets the test see that only the hexadecimal form is read.
    text = Patch(text, "StencilReadMask=\"0xFF\" StencilWriteMask=\"0xFF\"",
        "StencilReadMask=\"0x0F\" StencilWriteMask=\"15\" StencilRefValue=\"0x3\"");
    text = Patch(text, "<RasterizerState FillMode=\"1\" CullMode=\"0\" DepthClipEnable=\"1\"/>",
        "<RasterizerState FillMode=\"0\" CullMode=\"2\" ScisorEnable=\"1\" DepthBias=\"4\" DepthBiasClamp=\"0.5\"/>");
    text = Patch(text, "DALMinFilter=\"1\"", "DALMinFilter=\"0\"");
    (*Files.Files)["Shaders/States.efo.dx11"] = text;
    FComPointer<FEffect> effect;
    Manager->GetEffect(effect, "Shaders/States.efo", false);
    ASSERT_TRUE(effect->FindTechnique(ComputeNameKey("Copy")));
    FEffectPass* pass = effect->FindTechnique(ComputeNameKey("Copy"))->FindPass(ComputeNameKey("Main"));
    ASSERT_TRUE(pass);
    const FRHIRenderstate* state = pass->GetReadState();
    // Target 2 is the only one left unblended, as BlendEnable2 asked.
    for (uint32_t target = 0; target < 8; ++target)
        EXPECT_EQ(state->Blend.RenderTarget[target].BlendEnable, target == 2 ? FALSE : TRUE) << target;
    EXPECT_EQ(state->Blend.RenderTarget[3].RenderTargetWriteMask, 7);
    EXPECT_EQ(state->Blend.RenderTarget[0].RenderTargetWriteMask, 15);
    EXPECT_EQ(state->Blend.RenderTarget[0].SrcBlend, D3D12_BLEND(FRHIDevice::BlendFuncToD3D12(2)));
    EXPECT_EQ(state->BlendFactor[1], 0.25f);
    EXPECT_EQ(state->DepthStencil.StencilReadMask, 0x0F);
    EXPECT_EQ(state->DepthStencil.StencilWriteMask, 0xFF); // not hexadecimal: the default stays
    EXPECT_EQ(state->StencilRef, 3);
    EXPECT_EQ(state->Rasterizer.FillMode, D3D12_FILL_MODE_WIREFRAME);
    EXPECT_EQ(state->Rasterizer.CullMode, D3D12_CULL_MODE_BACK);
    EXPECT_EQ(state->ScissorEnable, 1);
    EXPECT_EQ(state->Rasterizer.DepthBias, 4);
    EXPECT_EQ(state->Rasterizer.DepthBiasClamp, 0.5f);
    // Variants carry the file's state but never the scissor switch.
    EXPECT_EQ(pass->GetVariant(0)->Rasterizer.FillMode, D3D12_FILL_MODE_WIREFRAME);
    EXPECT_EQ(pass->GetVariant(0)->ScissorEnable, 0);
    EXPECT_EQ(pass->GetVariant(2)->Rasterizer.CullMode, D3D12_CULL_MODE_NONE);
    // A filter of 0 is stored as 1 (linear).
    const FEffectParameter* sampler = effect->FindParameter(ComputeNameKey("SourceSampler"));
    ASSERT_TRUE(sampler && sampler->Sampler);
    EXPECT_EQ(sampler->Sampler->GetDesc().Filter, D3D12_FILTER_MIN_MAG_MIP_LINEAR);
}

TEST_F(FEffectTest, SamplerParametersApplyEveryAttribute)
{
    struct FCase
    {
        const char* Attributes;
        D3D12_TEXTURE_ADDRESS_MODE Address;
        float Border[4];
        uint32_t Anisotropy;
        bool AutoAnisotropy;
        D3D12_COMPARISON_FUNC Comparison;
        float Bias, MinLOD, MaxLOD;
    };
    // Each case pairs the sampler attributes written into the file with the descriptor fields they
    // must produce.
    const FCase cases[] = {
        // Absent attributes keep the defaults (the sampler's own white border); wrap stays wrap.
        {"DALAddressU=\"0\" DALAddressV=\"0\" DALAddressW=\"0\"", D3D12_TEXTURE_ADDRESS_MODE_WRAP, {1, 1, 1, 1}, 1, false,
            D3D12_COMPARISON_FUNC(FRHIDevice::CompareFuncToD3D12(1)), 0.0f, -1024.0f, 1024.0f},
        {"DALAddressU=\"3\" DALAddressV=\"3\" DALAddressW=\"3\" BorderColor=\"0.25 0.5 0.75 1\" SetMAXAnisotrophy=\"8\" "
         "AutoAniso=\"1\" DALComparision=\"4\" DALLODBias=\"0.5\" DALLODMin=\"1\" DALLODMax=\"3\"",
            D3D12_TEXTURE_ADDRESS_MODE_BORDER, {0.25f, 0.5f, 0.75f, 1.0f}, 8, true,
            D3D12_COMPARISON_FUNC(FRHIDevice::CompareFuncToD3D12(4)), 0.5f, 1.0f, 3.0f},
        // The last mode converts once, not twice; an empty border colour is left alone.
        {"DALAddressU=\"4\" DALAddressV=\"4\" DALAddressW=\"4\" BorderColor=\"\"", D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE,
            {1, 1, 1, 1}, 1, false, D3D12_COMPARISON_FUNC(FRHIDevice::CompareFuncToD3D12(1)), 0.0f, -1024.0f, 1024.0f},
    };
    int index = 0;
    for (const FCase& c : cases)
    {
        // The three address attributes of the copy effect are replaced by the case's attribute
        // list, so a case that omits an attribute leaves it at the parser's default.
        const std::string text =
            Patch(Copy, "DALAddressU=\"2\" DALAddressV=\"2\" DALAddressW=\"2\"", c.Attributes);
        // Each case needs its own file name, because the manager caches effects by name and would
        // otherwise return the first case's effect.
        const std::string name = "Shaders/Sampler" + std::to_string(index++);
        (*Files.Files)[name + ".efo.dx11"] = text;
        FComPointer<FEffect> effect;
        Manager->GetEffect(effect, (name + ".efo").c_str(), false);
        ASSERT_TRUE(effect) << c.Attributes;
        const FEffectParameter* sampler = effect->FindParameter(ComputeNameKey("SourceSampler"));
        ASSERT_TRUE(sampler && sampler->Sampler) << c.Attributes;
        const D3D12_SAMPLER_DESC& desc = sampler->Sampler->GetDesc();
        EXPECT_EQ(desc.AddressU, c.Address) << c.Attributes;
        EXPECT_EQ(desc.AddressW, c.Address) << c.Attributes;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(desc.BorderColor[i], c.Border[i]) << c.Attributes;
        EXPECT_EQ(desc.MaxAnisotropy, c.Anisotropy) << c.Attributes;
        EXPECT_EQ(sampler->Sampler->GetAutoAnisotropy(), c.AutoAnisotropy) << c.Attributes;
        EXPECT_EQ(desc.ComparisonFunc, c.Comparison) << c.Attributes;
        EXPECT_FLOAT_EQ(desc.MipLODBias, c.Bias) << c.Attributes;
        EXPECT_FLOAT_EQ(desc.MinLOD, c.MinLOD) << c.Attributes;
        EXPECT_FLOAT_EQ(desc.MaxLOD, c.MaxLOD) << c.Attributes;
        // The state resolves to a descriptor the binding can use.
        EXPECT_NE(sampler->Sampler->UpdateDescriptor(), 0u) << c.Attributes;
    }
}

TEST_F(FEffectTest, ReloadRereadsPassesInPlace)
{
    FComPointer<FEffect> effect;
    Manager->GetEffect(effect, "Shaders/SYSCopy.efo", false);
    FEffectTechnique* technique = effect->FindTechnique(ComputeNameKey("Copy"));
    ASSERT_TRUE(technique);
    FEffectPass* pass = technique->FindPass(ComputeNameKey("Main"));
    ASSERT_TRUE(pass);
    FComPointer<FRHILinkedProgram> before = pass->GetProgram(); // kept so its address is not reused
    (*Files.Files)["Shaders/SYSCopy.efo.dx11"] =
        Patch(Copy, "<RasterizerState FillMode=\"1\" CullMode=\"0\"", "<RasterizerState FillMode=\"1\" CullMode=\"1\"");
    // The reload is limited to this effect's key, so only this file is read again.
    const uint64_t key = effect->GetKey();
    Manager->ReloadEffects(&key);
    // Reload keeps the same pass object at the same address and swaps in a new program, so
    // pointers held by callers stay valid.
    EXPECT_EQ(technique->FindPass(ComputeNameKey("Main")), pass);
    EXPECT_NE(pass->GetProgram(), before.Get());
    EXPECT_TRUE(pass->IsValid());
    // The patched CullMode now reaches the pass's state without requesting the effect again.
    EXPECT_EQ(pass->GetReadState()->Rasterizer.CullMode, D3D12_CULL_MODE_FRONT);
    // The test only requires that reloading a key no cached effect has returns without trouble.
    const uint64_t unknown = 12345;
    Manager->ReloadEffects(&unknown);
}

TEST_F(FEffectTest, DuplicatedTechniquesAndPassesAreFatal)
{
    // The substring runs from the first "<Technique" through the end of "</Technique>", which is
    // 12 characters long; inserting it before "</Effect>" gives two techniques both named Copy.
    const std::string technique = Copy.substr(Copy.find("<Technique"), Copy.find("</Technique>") + 12 - Copy.find("<Technique"));
    (*Files.Files)["Shaders/TwoTechniques.efo.dx11"] = Patch(Copy, "</Effect>", technique + "</Effect>");
    // The same cut for the first pass, with "</Pass>" being 7 characters, gives a technique
    // holding two passes named Main.
    const std::string pass = Copy.substr(Copy.find("<Pass"), Copy.find("</Pass>") + 7 - Copy.find("<Pass"));
    (*Files.Files)["Shaders/TwoPasses.efo.dx11"] = Patch(Copy, "</Technique>", pass + "</Technique>");
    // Loaded directly: the fatal report ends a load half-way, which the manager never sees
    // in a real process.
    FScopedFatalThrow fatal;
    // The effects are made straight from these sources rather than through the manager, so the
    // exception leaves only the half-built effect for the test to handle.
    const FEffectSources sources = Files.Sources(Device.Get());
    FComPointer<FEffect> twoTechniques = MakeComPointer<FEffect>("Shaders/TwoTechniques.efo", false, 1, sources);
    try
    {
        twoTechniques->Load();
        ADD_FAILURE() << "no fatal report";
    }
    catch (const FFatalError& error)
    {
        // The report names the effect file and the duplicated technique in brackets; the pass
        // report below adds the pass name.
        EXPECT_NE(std::string(error.what()).find("Duplicated technique: [Shaders/TwoTechniques.efo][Copy] !"), std::string::npos)
            << error.what();
    }
    // The half-loaded effect is unloaded before the second effect is made.
    twoTechniques->Unload();
    FComPointer<FEffect> twoPasses = MakeComPointer<FEffect>("Shaders/TwoPasses.efo", false, 2, sources);
    try
    {
        twoPasses->Load();
        ADD_FAILURE() << "no fatal report";
    }
    catch (const FFatalError& error)
    {
        EXPECT_NE(std::string(error.what()).find("Duplicated pass: [Shaders/TwoPasses.efo][Copy][Main] !"), std::string::npos)
            << error.what();
    }
}

TEST_F(FEffectTest, EffectsWithPassesAgeOutOnceNobodyHoldsThem)
{
    double now = 0;
    // The manager's idle timing reads this clock, so the test moves time simply by assigning now.
    Manager->SetClock([&now] { return now; });
    // Each step calls Update many times, so the outcome does not depend on how much of the cache a
    // single call examines.
    auto purge = [&] {
        for (int i = 0; i < 32; ++i)
            Manager->Update();
    };
    FComPointer<FRHILinkedProgram> program;
    {
        // Whoever uses a pass holds its effect: across purges far past the idle limit the
        // effect stays and its pass stays usable.
        FComPointer<FEffect> effect;
        Manager->GetEffect(effect, "Shaders/SYSCopy.efo", false);
        FEffectPass* pass = effect->FindTechnique(ComputeNameKey("Copy"))->FindPass(ComputeNameKey("Main"));
        ASSERT_TRUE(pass);
        EXPECT_EQ(pass->GetEffect(), effect.Get());
        EXPECT_EQ(effect->GetRefCount(), 2); // the cache and this holder; passes add nothing
        pass->BeginUse(true);
        purge();
        now = 100;
        purge();
        purge();
        EXPECT_EQ(Manager->GetCachedEffectCount(), 1u);
        EXPECT_TRUE(pass->IsValid());
        pass->GetProgram()->SetFloat(ComputeNameKey("Intensity"), 0.25f);
        pass->EndUse();
        EXPECT_EQ(effect->GetUseCount(), 0);
        // The program is kept past the effect's release so its reference count can show later
        // whether anything else still holds it.
        program = pass->GetProgram();
    }
    // The holder above has gone, so this step is the first to see the effect idle, at time 100; at
    // 105.5 it must already be evicted.
    purge(); // first seen idle at 100
    now = 105.5;
    purge();
    EXPECT_EQ(Manager->GetCachedEffectCount(), 0u);
    // The effect went with its techniques and passes: the program is held here only.
    EXPECT_EQ(program->GetRefCount(), 1);

    // Requested again, the effect is read anew.
    FComPointer<FEffect> again;
    Manager->GetEffect(again, "Shaders/SYSCopy.efo", false);
    FEffectTechnique* technique = again->FindTechnique(ComputeNameKey("Copy"));
    ASSERT_TRUE(technique && technique->FindPass(ComputeNameKey("Main")));
    EXPECT_NE(technique->FindPass(ComputeNameKey("Main"))->GetProgram(), program.Get());
    // Two reads of the file: the first load and the load after eviction; an effect kept alive in
    // the cache would leave one.
    EXPECT_EQ(std::count(Files.Reads->begin(), Files.Reads->end(), "Shaders/SYSCopy.efo.dx11"), 2);
}

namespace
{
// A pass that samples SourceTexture with SourceSampler over texture coordinates running from
// -0.5 to 1.5 across the target, so that both filtering and addressing show in the pixels.
const char* GSamplingSource = R"(
Texture2D SourceTexture : register(t0);
SamplerState SourceSampler : register(s0);
struct FVertexOutput { float4 Position : SV_Position; float2 UV : TEXCOORD0; };
FVertexOutput VSMain(uint vertexId : SV_VertexID)
{
    FVertexOutput output;
    output.UV = float2((vertexId << 1) & 2, vertexId & 2);
    output.Position = float4(output.UV * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
    return output;
}
float4 PSMain(FVertexOutput input) : SV_Target
{
    return SourceTexture.Sample(SourceSampler, input.UV * 2.0 - 0.5);
}
)";

// The parameter names match the shader's SourceTexture and SourceSampler registers; filters are
// written as "1" and addresses as "0" so that each case's Patch has an exact text to replace.
const char* GSamplingDescription = R"(<Effect Source="Sampling.hlsl">
  <Parameter Name="SourceTexture" Type="Texture2D"/>
  <Parameter Name="SourceSampler" Type="Sampler" DALMinFilter="1" DALMagFilter="1" DALMipFilter="1"
             DALAddressU="0" DALAddressV="0" DALAddressW="0"/>
  <Technique Name="Sample">
    <Pass Name="Main">
      <VertexShader Entry="VSMain" Profile="vs_5_0"/>
      <PixelShader Entry="PSMain" Profile="ps_5_0"/>
      <DepthStencilState DepthEnable="0" DepthWriteEnable="0"/>
    </Pass>
  </Technique>
</Effect>
)";

std::string CompileSamplingEffect()
{
    // The description names Sampling.hlsl as its source, so both files go into one folder; each
    // ofstream is a temporary, flushed and closed at the end of its statement, before the compiler
    // opens the files.
    const FTestDirectory directory("sampling");
    const std::filesystem::path folder = directory.Path();
    std::ofstream(folder / "Sampling.hlsl") << GSamplingSource;
    std::ofstream(folder / "Sampling.effect") << GSamplingDescription;
    std::vector<uint8_t> output;
    std::string error;
    EXPECT_TRUE(CompileShaderDescription(folder / "Sampling.effect", output, error)) << error;
    return std::string(output.begin(), output.end());
}

// Red channel that a sampler reads from a 2 x 1 texture of red values 0 and 240 at texture
// coordinate u, as Direct3D defines point and linear filtering and wrap and clamp addressing.
double ReferenceRed(double u, bool linear, bool wrap)
{
    // Red values of the two texels, matching the texture data the test uploads.
    const double texels[2] = {0.0, 240.0};
    auto fetch = [&](long i) {
        // The modulo is shifted by 2 because % keeps a negative sign in C++: i = -1 gives (-1 + 2)
        // % 2 = 1, the right-hand texel.
        if (wrap)
            i = ((i % 2) + 2) % 2;
        else
            i = std::clamp(i, 0L, 1L);
        return texels[i];
    };
    // x is the coordinate in texels, the texture being 2 wide.
    const double x = u * 2.0;
    if (!linear)
    {
        // Clamping to 1.999 keeps floor at 1 or below, so x past the right edge still picks the
        // last texel instead of an index of 2.
        const double wrapped = wrap ? x - 2.0 * std::floor(x / 2.0) : std::clamp(x, 0.0, 1.999);
        return texels[long(std::floor(wrapped))];
    }
    // Texel centres lie at 0.5 and 1.5, so the left neighbour is floor(x - 0.5) and the weight is
    // the distance past its centre. For pixel 0 of the 16, u = -0.4375 and x = -0.875: left = -2,
    // weight = 0.625, giving 150 with wrap and 0 with clamp.
    const double left = std::floor(x - 0.5);
    const double weight = x - 0.5 - left;
    return fetch(long(left)) * (1.0 - weight) + fetch(long(left) + 1) * weight;
}
} // namespace

TEST_F(FEffectTest, SamplerParametersFilterAndAddressAsTheFileSays)
{
    const std::string compiled = CompileSamplingEffect();
    // Two RGBA texels, opaque, with red 0 and 240 and the other channels 0.
    const uint8_t texels[8] = {0, 0, 0, 255, 240, 0, 0, 255};
    FComPointer<FRHITexture2D> source = Device->CreateTexture2D(2, 1, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, false, false,
        false, false, false, 0, false, texels, sizeof(texels));
    ASSERT_TRUE(source && source->GetResource());
    constexpr uint32_t width = 16;
    FComPointer<FRHITexture2D> target = MakeTarget(width, 1);
    FComPointer<FRHIFramebuffer> framebuffer = Device->CreateFramebuffer("Sampling");
    framebuffer->SetColorAttachment(0, target.Get());
    ASSERT_TRUE(framebuffer->Finalize());
    const float unused[9] = {};
    FComPointer<FRHIVertexBuffer> vertices = Device->CreateVertexBuffer(sizeof(unused), false, false, false, false, false, 12,
        unused);
    FComPointer<FRHIVertexDeclaration> declaration = Device->CreateVertexDeclaration();
    declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    FRHIVertexBuffer* buffers[1] = {vertices.Get()};

    struct FCase
    {
        const char* Name;
        uint32_t Filter;
        uint32_t Address;
    };
    const FCase cases[] = {
        {"PointClamp", FRHITF_Point, FRHIAM_Clamp},
        {"PointWrap", FRHITF_Point, FRHIAM_Wrap},
        {"LinearClamp", FRHITF_Linear, FRHIAM_Clamp},
        {"LinearWrap", FRHITF_Linear, FRHIAM_Wrap},
    };
    std::vector<std::vector<uint8_t>> rows;
    for (const FCase& c : cases)
    {
        std::string text = compiled;
        // The filter and address attributes are rewritten in the compiled text itself, so the
        // compiler must keep them exactly as the description wrote them; Patch fails the case
        // otherwise.
        for (const char* attribute : {"DALMinFilter", "DALMagFilter", "DALMipFilter"})
            text = Patch(text, std::string(attribute) + "=\"1\"", std::string(attribute) + "=\"" + std::to_string(c.Filter) + "\"");
        for (const char* attribute : {"DALAddressU", "DALAddressV", "DALAddressW"})
            text = Patch(text, std::string(attribute) + "=\"0\"", std::string(attribute) + "=\"" + std::to_string(c.Address) + "\"");
        const std::string name = std::string("Shaders/") + c.Name;
        (*Files.Files)[name + ".efo.dx11"] = text;
        FComPointer<FEffect> effect;
        Manager->GetEffect(effect, (name + ".efo").c_str(), false);
        FEffectTechnique* technique = effect->FindTechnique(ComputeNameKey("Sample"));
        ASSERT_TRUE(technique) << c.Name;
        FEffectPass* pass = technique->FindPass(ComputeNameKey("Main"));
        ASSERT_TRUE(pass) << c.Name;

        pass->BeginUse(true);
        pass->GetProgram()->SetResource(ComputeNameKey("SourceTexture"), source.Get());
        Primary->BindFramebuffer(framebuffer.Get());
        // Variant 2 is drawn because it turns culling off, so the full-screen triangle draws
        // whatever its winding.
        Primary->Draw(FRHIPT_TriangleList, pass->GetVariant(2), pass->GetProgram(), declaration.Get(), buffers, 1, 3, 0);
        Primary->UnbindFramebuffer();
        pass->EndUse();
        const std::vector<uint8_t> pixels = ReadTexture(target.Get());
        ASSERT_EQ(pixels.size(), width * 4u) << c.Name;
        for (uint32_t x = 0; x < width; ++x)
        {
            // The pixel centre's screen coordinate, mapped as the pixel shader maps its UV, from
            // -0.5 to 1.5 across the row.
            const double u = (x + 0.5) / width * 2.0 - 0.5;
            const double expected = ReferenceRed(u, c.Filter == FRHITF_Linear, c.Address == FRHIAM_Wrap);
            EXPECT_NEAR(pixels[x * 4], expected, 2.0) << c.Name << " pixel " << x;
            // Both texels have alpha 255, so any filter mix of them keeps 255.
            EXPECT_EQ(pixels[x * 4 + 3], 255) << c.Name << " pixel " << x;
        }
        rows.push_back(pixels);
    }
    // Each sampler setting gives its own picture.
    for (size_t a = 0; a < rows.size(); ++a)
        for (size_t b = a + 1; b < rows.size(); ++b)
            EXPECT_NE(rows[a], rows[b]) << cases[a].Name << " " << cases[b].Name;
}

namespace
{
// Returns, pixel by pixel, the bits of constants whose reflected type is none of the value
// types (a row-major float3x3, a structure) or another than the file's, and a
// min-precision float.
const char* GDefaultsPixelShader = R"(
struct FPair { float A; float B; };
cbuffer Values : register(b0)
{
    row_major float3x3 M;
    float AfterM;
    FPair Pair;
    float Scale;
    min16float Half;
};
uint4 main(float4 position : SV_Position) : SV_Target
{
    const uint x = uint(position.x);
    if (x == 0) return uint4(asuint(M[0]), 0);
    if (x == 1) return uint4(asuint(M[1]), 0);
    if (x == 2) return uint4(asuint(M[2]), asuint(AfterM));
    return uint4(asuint(Pair.A), asuint(Pair.B), asuint(Scale), asuint(float(Half)));
}
)";

// Builds a shader element from compiled bytecode in Base64 with its byte count, so the test can
// write an effect file by hand without a source file.
std::string ShaderElement(const char* element, const std::vector<uint8_t>& bytes)
{
    return "<" + std::string(element) + " BytecodeSize=\"" + std::to_string(bytes.size()) + "\" RAWValue=\"" +
        Base64Encode(bytes.data(), bytes.size()) + "\"/>";
}

// Builds a value parameter whose default is the raw bytes given, tagged with the type number
// passed in and the byte count.
std::string ValueParameter(const char* name, uint32_t type, const void* value, size_t size)
{
    return "<Parameter Name=\"" + std::string(name) + "\" DALType=\"" + std::to_string(type) + "\" DALData=\"" +
        std::to_string(size) + "\" RAWValue=\"" + Base64Encode(static_cast<const uint8_t*>(value), size) + "\"/>";
}
} // namespace

TEST_F(FEffectTest, DefaultsReachEveryConstantWhateverItsType)
{
    const float matrix[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const float afterM = 50;
    const float pair[2] = {0.25f, -8};
    const int32_t scale = 0x40400000; // an integer default for a float: its bits are 3.0f
    const float half = 0.75f;
    // The file written here has no Source attribute; the pass is given prebuilt bytecode, and each
    // default's declared type or size differs from what the shader's constant buffer reflects.
    const std::string text = "<Effect>" + ValueParameter("M", FRHIVT_Matrix4x4, matrix, sizeof(matrix)) +
        ValueParameter("AfterM", FRHIVT_Float, &afterM, 4) + ValueParameter("Pair", FRHIVT_Float, pair, sizeof(pair)) +
        ValueParameter("Scale", FRHIVT_Int32, &scale, 4) + ValueParameter("Half", FRHIVT_Float, &half, 4) +
        "<Technique Name=\"T\"><Pass Name=\"P\">" + ShaderElement("VertexShader", CompileShaderBytes(GPositionVertexShader, "vs_5_0")) +
        ShaderElement("PixelShader", CompileShaderBytes(GDefaultsPixelShader, "ps_5_0")) +
        "<DepthStencilState DepthEnable=\"0\"/></Pass></Technique></Effect>";
    (*Files.Files)["Shaders/Defaults.efo.dx11"] = text;
    FComPointer<FEffect> effect;
    Manager->GetEffect(effect, "Shaders/Defaults.efo", false);
    ASSERT_TRUE(effect->FindTechnique(ComputeNameKey("T")));
    FEffectPass* pass = effect->FindTechnique(ComputeNameKey("T"))->FindPass(ComputeNameKey("P"));
    ASSERT_TRUE(pass && pass->IsValid());

    pass->BeginUse(true);
    // Four pixels of four 32-bit words each, one row of the shader's output per x as
    // GDefaultsPixelShader lays out.
    const std::vector<uint32_t> words = DrawWordRow(Device.Get(), pass->GetProgram(), pass->GetVariant(2), 4);
    pass->EndUse();
    ASSERT_EQ(words.size(), 16u);
    // The 4×4 default fills the float3x3 row by row and stops at its end, before AfterM.
    const uint32_t expected[16] = {
        FloatBits(1), FloatBits(2), FloatBits(3), 0,
        FloatBits(5), FloatBits(6), FloatBits(7), 0,
        FloatBits(9), FloatBits(10), FloatBits(11), FloatBits(50),
        FloatBits(0.25f), FloatBits(-8), 0x40400000u, FloatBits(0.75f),
    };
    // Words 3 and 7 stay 0 because each matrix row fills only three floats of its register; word
    // 11 is AfterM packed into the third register's last slot; the integer default reaches Scale
    // with its bits unchanged, and 0.75 survives the min-precision round trip exactly.
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(words[i], expected[i]) << "word " << i;
}
