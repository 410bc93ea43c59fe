// The material effects of the data archive: each compiles into the three techniques the
// scene renderers draw with and their skinned twins, declares the configuration its kind needs, and its parameter
// description names only values its main-view program reads.

#include "EffectSystem/Effect.h"
#include "EffectSystem/EffectManager.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHILinkedProgram.h"
#include "RHI/Tests/RHITestSupport.h"
#include "SceneManager/SceneMaterial.h"

#include <cstring>

namespace
{
struct FMaterialEffectCase
{
    const char* Name;
    uint8_t Solid;
    uint32_t VertexRequest;
    bool AlphaTested;
    std::vector<const char*> Parameters; // of the ".xml" description
};

const std::vector<const char*> GUnlit = {"IN_TextureSlot0", "IN_SolidEmission", "IN_SolidEmissionSaturation", "IN_SolidEmissionPower",
    "IN_SolidEmissionMultiplier"};
const std::vector<const char*> GUnlitBlend = {"IN_TextureSlot0", "IN_SolidEmission", "IN_SolidEmissionSaturation",
    "IN_SolidEmissionPower", "IN_SolidEmissionMultiplier", "IN_OpacityFromAlbedoAlpha"};
const std::vector<const char*> GDefault = {"IN_TextureSlot0", "IN_TextureSlot1", "IN_AlbedoTint", "IN_SolidEmission", "IN_MRFactors"};
const std::vector<const char*> GDefaultBlend = {"IN_TextureSlot0", "IN_TextureSlot1", "IN_AlbedoTint", "IN_SolidEmission",
    "IN_MRFactors", "IN_OpacityFromAlbedoAlpha"};
const std::vector<const char*> GMRO = {"IN_TextureSlot0", "IN_TextureSlot1", "IN_TextureSlot2", "IN_AlbedoTint", "IN_SolidEmission",
    "IN_MRFactors"};
const std::vector<const char*> GMROBlend = {"IN_TextureSlot0", "IN_TextureSlot1", "IN_TextureSlot2", "IN_AlbedoTint",
    "IN_SolidEmission", "IN_MRFactors", "IN_OpacityFromAlbedoAlpha"};

// Normal and first texture coordinates for every material; the lit ones with a normal map add
// the tangent frame.
const std::vector<FMaterialEffectCase> GCases = {
    {"FXUnlit", 1, 0x21, false, GUnlit},
    {"FXUnlitBlend", 0, 0x21, false, GUnlitBlend},
    {"FXUnlitBlendAdd", 0, 0x21, false, GUnlitBlend},
    {"FXUnlitATest", 1, 0x21, true, GUnlit},
    {"FXDefault", 1, 0x27, false, GDefault},
    {"FXDefaultBlend", 0, 0x27, false, GDefaultBlend},
    {"FXDefaultATest", 1, 0x27, true, GDefault},
    {"FXDefaultFullyRough", 1, 0x27, false, GDefault},
    {"FXDefaultFullyRoughBlend", 0, 0x27, false, GDefaultBlend},
    {"FXDefaultFullyRoughATest", 1, 0x27, true, GDefault},
    {"FXDefaultMRO", 1, 0x27, false, GMRO},
    {"FXDefaultMROBlend", 0, 0x27, false, GMROBlend},
    {"FXDefaultMROATest", 1, 0x27, true, GMRO},
    {"FXDefaultPlain", 1, 0x21, false, {"IN_AlbedoTint", "IN_SolidEmission", "IN_MRFactors"}},
    {"FXPBRDebug", 1, 0x21, false, {"IN_AlbedoColor", "IN_SolidEmission", "IN_MRSFactors"}},
};

class FMaterialEffectsTest : public FRHIDeviceTest
{
protected:
    void SetUp() override
    {
        FRHIDeviceTest::SetUp();
        // The data archive is mounted from the executable, and effect sources are read from it.
        Archive = MakeComPointer<FFileSystemManager>();
        ASSERT_TRUE(Archive->Mount("Data.exe"));
        FEffectSources sources;
        sources.Device = Device.Get();
        FFileSystemManager* archive = Archive.Get();
        // The lambda keeps a raw pointer, which stays valid while the fixture holds Archive.
        sources.ReadFile = [archive](const char* name, std::vector<uint8_t>& data) { return archive->ReadWholeFile(name, data); };
        Effects = MakeComPointer<FEffectManager>();
        Effects->SetSources(sources);
    }
    void TearDown() override
    {
        // The effect manager is shut down and released before the base class's teardown runs.
        Effects->Shutdown();
        Effects = nullptr;
        FRHIDeviceTest::TearDown();
    }

    std::string ReadText(const std::string& name)
    {
        std::vector<uint8_t> bytes;
        // A missing file fails the expectation and yields an empty text.
        EXPECT_TRUE(Archive->ReadWholeFile(name.c_str(), bytes)) << name;
        return std::string(bytes.begin(), bytes.end());
    }

    FComPointer<FFileSystemManager> Archive;
    FComPointer<FEffectManager> Effects;
};

bool ProgramReads(FRHILinkedProgram* program, const char* name)
{
    FRHILinkedProgramParameter parameter;
    program->FindParameter(parameter, ComputeNameKey(name));
    // A parameter counts as read when any index FindParameter filled in is other than -1.
    for (int32_t index : parameter.Index)
        if (index != -1)
            return true;
    return false;
}
} // namespace

TEST_F(FMaterialEffectsTest, EveryMaterialEffectHasItsTechniquesConfigurationAndParameters)
{
    for (const FMaterialEffectCase& entry : GCases)
    {
        SCOPED_TRACE(entry.Name);
        const std::string path = std::string("Shaders/") + entry.Name + ".efo";
        // Every case builds its material through the same effect manager, so the effects are
        // compiled from the mounted archive.
        FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>(entry.Name, path, false, Effects.Get());
        ASSERT_TRUE(material->Effect);
        // A name other than the requested path would mean the material loaded another effect in
        // place of this one.
        EXPECT_EQ(material->Effect->GetName(), path); // not the fallback
        EXPECT_EQ(material->HasMainViewTechnique, 1);
        EXPECT_EQ(material->IsSolid, entry.Solid);
        EXPECT_EQ(material->VertexRequest, entry.VertexRequest);
        for (const char* plain : {"MainViewRendering", "DepthOnlyRendering", "DepthOnlyRenderingDualParaboloid"})
            for (const std::string& technique : {std::string(plain), std::string(plain) + "Skinned"})
            {
                FEffectTechnique* found = material->Effect->FindTechnique(ComputeNameKey(technique.c_str()));
                ASSERT_NE(found, nullptr) << technique;
                ASSERT_EQ(found->GetPasses().size(), 1u) << technique;
                EXPECT_TRUE(found->GetPasses()[0]->IsValid()) << technique;
                FRHILinkedProgram* program = found->GetPasses()[0]->GetProgram();
                // Depth passes shade nothing, except that alpha-tested ones cut their holes.
                const bool hasPixelShader = program->GetShader(FRHILinkedProgram::Fragment) != nullptr;
                // Main-view passes always have a pixel shader. Depth passes have one only for
                // alpha-tested effects.
                EXPECT_EQ(hasPixelShader, strcmp(plain, "MainViewRendering") == 0 || entry.AlphaTested) << technique;
                // Only the skinned twin reads the skin cache.
                EXPECT_EQ(ProgramReads(program, "IN_SkinMatrixData"), technique != plain) << technique;
            }
        // The lit effects' main view also has twins for frames without shadowed lights and with one;
        // the plain one's, twins of their own for such frames without fog or occlusion.
        std::vector<const char*> twins;
        // Comparing the first nine characters matches every "FXDefault" effect, "FXDefaultPlain"
        // included, but not the unlit or debug effects. That gives four twins, and
        // "FXDefaultPlain" gets four more on top.
        if (strncmp(entry.Name, "FXDefault", 9) == 0)
            twins = {"MainViewRenderingUnshadowed", "MainViewRenderingUnshadowedSkinned", "MainViewRenderingOneShadow",
                "MainViewRenderingOneShadowSkinned"};
        if (strcmp(entry.Name, "FXDefaultPlain") == 0)
            twins.insert(twins.end(), {"MainViewRenderingUnshadowedClear", "MainViewRenderingUnshadowedClearSkinned",
                                          "MainViewRenderingOneShadowClear", "MainViewRenderingOneShadowClearSkinned"});
        for (const char* technique : twins)
        {
            FEffectTechnique* found = material->Effect->FindTechnique(ComputeNameKey(technique));
            ASSERT_NE(found, nullptr) << technique;
            ASSERT_EQ(found->GetPasses().size(), 1u) << technique;
            EXPECT_TRUE(found->GetPasses()[0]->IsValid()) << technique;
            FRHILinkedProgram* program = found->GetPasses()[0]->GetProgram();
            EXPECT_NE(program->GetShader(FRHILinkedProgram::Fragment), nullptr) << technique;
            // In these twins, reading the skin cache must follow the "Skinned" in the name.
            EXPECT_EQ(ProgramReads(program, "IN_SkinMatrixData"), strstr(technique, "Skinned") != nullptr) << technique;
        }

        const std::string description = ReadText(std::string("Shaders/") + entry.Name + ".xml");
        material->ReadParameterDescription(description.data(), description.size(), Device.Get());
        // The description must declare exactly the listed parameters, no more and no fewer.
        EXPECT_EQ(material->Tweakables->GetParameterInfoCount(), entry.Parameters.size());
        FRHILinkedProgram* program =
            material->Effect->FindTechnique(ComputeNameKey("MainViewRendering"))->GetPasses()[0]->GetProgram();
        for (const char* parameter : entry.Parameters)
        {
            // A parameter counts as present either as a value or as a texture.
            EXPECT_TRUE(material->Tweakables->HasParameter(ComputeNameKey(parameter)) ||
                        material->Tweakables->GetTextureType(ComputeNameKey(parameter)) != 0)
                << parameter;
            // Every declared parameter must also be used by the main-view program, so no
            // description entry goes unread.
            EXPECT_TRUE(ProgramReads(program, parameter)) << parameter;
        }
    }
}

TEST_F(FMaterialEffectsTest, DescriptionDefaultsAreTheNeutralMaterial)
{
    FComPointer<FSceneMaterial> lit = MakeComPointer<FSceneMaterial>("Lit", "Shaders/FXDefaultMRO.efo", false, Effects.Get());
    const std::string text = ReadText("Shaders/FXDefaultMRO.xml");
    lit->ReadParameterDescription(text.data(), text.size(), Device.Get());
    float values[4] = {};
    ASSERT_TRUE(lit->Tweakables->GetValue(ComputeNameKey("IN_MRFactors"), values));
    // The neutral MRO material defaults to factors (1, 0, 1, 0) and a white tint.
    EXPECT_EQ(std::vector<float>(values, values + 4), (std::vector<float>{1, 0, 1, 0}));
    ASSERT_TRUE(lit->Tweakables->GetValue(ComputeNameKey("IN_AlbedoTint"), values));
    EXPECT_EQ(std::vector<float>(values, values + 4), (std::vector<float>{1, 1, 1, 1}));
    const std::pair<const char*, const char*> textures[] = {{"IN_TextureSlot0", "System/DefaultAlbedo.dds"},
        {"IN_TextureSlot1", "System/DefaultNormalmap.dds"}, {"IN_TextureSlot2", "System/DefaultMRO.dds"}};
    for (const auto& [name, file] : textures)
    {
        FComPointer<FRHITexture> texture = lit->Tweakables->GetTexture(ComputeNameKey(name));
        ASSERT_TRUE(texture) << name;
        EXPECT_EQ(ComputePathKey(texture->GetFileName()), ComputePathKey(file)) << name;
        // Only the albedo default is sRGB; the normal map and MRO defaults are linear.
        EXPECT_EQ(texture->SRGB, strcmp(name, "IN_TextureSlot0") == 0 ? 1 : 0) << name;
    }
    std::vector<uint8_t> mro;
    // The default MRO texture must be a file of the archive.
    EXPECT_TRUE(Archive->ReadWholeFile("System/DefaultMRO.dds", mro));

    FComPointer<FSceneMaterial> unlit = MakeComPointer<FSceneMaterial>("Unlit", "Shaders/FXUnlit.efo", false, Effects.Get());
    const std::string unlitText = ReadText("Shaders/FXUnlit.xml");
    unlit->ReadParameterDescription(unlitText.data(), unlitText.size(), Device.Get());
    // The unlit emission's saturation, power and multiplier each default to 1, leaving the
    // emission colour unchanged.
    for (const char* name : {"IN_SolidEmissionSaturation", "IN_SolidEmissionPower", "IN_SolidEmissionMultiplier"})
    {
        float value = 0.0f;
        ASSERT_TRUE(unlit->Tweakables->GetValue(ComputeNameKey(name), &value)) << name;
        EXPECT_EQ(value, 1.0f) << name;
    }
}
