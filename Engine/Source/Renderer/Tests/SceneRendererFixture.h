#pragma once

#include "SceneRendererTestSupport.h"

#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

// The vertical field of view of the tests' cameras, and the size of the frame most of them
// read back.
constexpr float FOV = 60.0f;
constexpr uint32_t FrameWidth = 128, FrameHeight = 96;

// A scene renderer made by the front end over the built archive, with what a test submits.
class FSceneRendererTest : public ::testing::Test
{
protected:
    FSceneRendererTest() { AO.Intensity = 0.0f; }

    // False (with the failure recorded) when the device, the archive or the renderer is missing.
    bool Start(uint32_t width, uint32_t height, int32_t samples, bool workers = false, FVectorXMV up = VectorSet(0.0f, 1.0f, 0.0f, 0.0f))
    {
        App = std::make_unique<FSceneRendererTestApplication>(workers);
        EXPECT_TRUE(App->Mounted);
        EXPECT_TRUE(App->DeviceReady);
        if (!App->Mounted || !App->DeviceReady)
            return false;
        FrontEnd = App->StartRenderer();
        Device = App->GetDevice();
        Width = width;
        Height = height;
        Renderer = FrontEnd->CreateSceneRenderer(width, height, samples, 0, up);
        EXPECT_TRUE(Renderer);
        Scene = static_cast<FSceneRenderer*>(Renderer.Get());
        return Scene != nullptr;
    }

    void TearDown() override
    {
        Meshes.clear();
        Materials.clear();
        Scene = nullptr;
        Renderer.Reset();
        App.reset();
    }

    FSceneMaterial* Material(float r, float g, float b, float a = 1.0f, const char* effect = "Shaders/FXUnlit.efo")
    {
        Materials.push_back(MakeUnlitMaterial(Device, App->GetEffectManager(), r, g, b, a, effect));
        return Materials.back().Get();
    }
    // Material(r, g, b, a) of the shipped half-resolution form of the blended unlit effect.
    FSceneMaterial* HalfResolutionMaterial(float r, float g, float b, float a)
    {
        FSceneMaterial* material = Material(r, g, b, a, "Shaders/FXUnlitBlendHalfResolution.efo");
        EXPECT_TRUE(material->Effect && material->Effect->FindTechnique(ComputeNameKey("MainViewRendering")));
        EXPECT_EQ(material->NeedsHalfResolution, 1) << "the effect asks for half resolution";
        EXPECT_FALSE(material->IsSolid);
        return material;
    }
    // A material of the lit effect with a 1 x 1 texture of the given texel in each slot named.
    FSceneMaterial* LitMaterial(const char* effect, std::initializer_list<std::pair<const char*, uint32_t>> slots)
    {
        FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("Lit", effect, false, App->GetEffectManager());
        for (auto [slot, texel] : slots)
            material->Tweakables->AddTexture(ComputeNameKey(slot), MakeTexelTexture(Device, texel), nullptr);
        Materials.push_back(material);
        return material.Get();
    }
    // The lit default material, white, with a flat normal map ((128, 128, 255): the flat normal).
    FSceneMaterial* LitWhite()
    {
        return LitMaterial("Shaders/FXDefault.efo", {{"IN_TextureSlot0", 0xFFFFFFFFu}, {"IN_TextureSlot1", 0xFFFF8080u}});
    }
    // The lit material without textures, at its defaults: white, metalness 0, roughness 1.
    FSceneMaterial* PlainWhite()
    {
        Materials.push_back(MakeComPointer<FSceneMaterial>("Plain wall", "Shaders/FXDefaultPlain.efo", false, App->GetEffectManager()));
        return Materials.back().Get();
    }
    FSceneMaterial* LitWall(bool plain) { return plain ? PlainWhite() : LitWhite(); }
    FSceneMeshData* Square(float halfSize, int bone = -1)
    {
        Meshes.push_back(MakeSquareMesh(Device, halfSize, bone));
        return Meshes.back().Get();
    }

    // Camera, no fog, ambient occlusion off, an empty submission list and the given sky choice.
    void BeginFrame(const FRendererCamera& camera, bool skyBox = false, const FComPointer<FRHITexture>& sky = nullptr)
    {
        Renderer->SetCamera(camera);
        Renderer->SetFogSettings(Fog);
        Renderer->SetAOSettings(AO);
        Renderer->ClearSubmissions();
        Renderer->SetSkyBox(sky, skyBox);
    }

    // The light of the wall scenes (wall at x = 20, occluder at x = 14): a spot or point light at
    // (8, 3, 4) shining along +x (a spot's local +y is -x), or a directional light along
    // (12, -6, -8), from (8, 3, 4) through the occluder's centre. White, intensity 1.
    FRendererLight& AddWallLight(FRendererLightType type, bool castsShadows)
    {
        FRendererLight& light = Renderer->AddLight();
        light.Type = type;
        light.Intensity = 1.0f;
        light.CastsShadows = castsShadows ? 1 : 0;
        light.AttenuationExp = 1.0f;
        light.Transform = MatrixIdentity();
        if (type == FRLT_Directional)
        {
            const FVectorXMV back = Vector3Normalize(VectorSet(-12, 6, 8, 0));
            light.Transform.Rows[1] = back;
            light.Transform.Rows[0] = Vector3Normalize(Vector3Cross(VectorSet(0, 0, 1, 0), back));
            light.Transform.Rows[2] = Vector3Cross(light.Transform.Rows[0], back);
        }
        else
        {
            light.Transform.Rows[0] = VectorSet(0, 1, 0, 0);
            light.Transform.Rows[1] = VectorSet(-1, 0, 0, 0);
            light.Transform.Rows[2] = VectorSet(0, 0, 1, 0);
            light.Transform.Rows[3] = VectorSet(8, 3, 4, 1);
            light.Range = 40.0f;
            light.OuterAngleDeg = 120.0f;
            light.InnerAngleDeg = 100.0f;
        }
        light.InverseTransform = MatrixInverse(light.Transform);
        light.UpdateBounds(light.Range);
        return light;
    }

    std::vector<std::array<float, 4>> ReadOutput() { return ReadHalfTexels(Device, Renderer->GetOutputTexture()); }
    const std::array<float, 4>& At(const std::vector<std::array<float, 4>>& texels, uint32_t x, uint32_t y) const
    {
        return texels[size_t(y) * Width + x];
    }

    std::unique_ptr<FSceneRendererTestApplication> App;
    FRenderer* FrontEnd = nullptr;
    FRHIDevice* Device = nullptr;
    FComPointer<FSceneRendererInterface> Renderer;
    FSceneRenderer* Scene = nullptr;
    uint32_t Width = 0, Height = 0;
    FFogSettings Fog;
    FAOSettings AO;
    FTestFrame Frame;
    std::vector<FComPointer<FSceneMaterial>> Materials;
    std::vector<FComPointer<FSceneMeshData>> Meshes;
};

inline std::array<float, 4> Rgba(float r, float g, float b, float a)
{
    return {r, g, b, a};
}
