// A scene script driving a rendered frame, as the scene player runs it: the script's four
// per-frame functions, the scene's update, the camera's view, the scene renderer and the
// post-processing chain, read back. The script slides the camera and drains the colour from
// the post-processing, which the pixels show; it also lifts the light and turns it red, which
// shows in the light record the scene renderer is handed and in the lit wall. A script that
// only recolours and brightens the light gives a wall whose linear radiance scales by exactly
// the ratio of the light's colour times intensity, the wall's shading being linear in it.

#include "ASTestScripts.h"
#include "ASManager/ASContext.h"
#include "ASManager/ASManager.h"
#include "ASManager/ASModule.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/Tests/SceneRendererFixture.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneLight.h"
#include "SceneManager/SceneMesh.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace
{
// From Time 1 on the light "Lamp" keeps its place but turns red at twice its intensity (the
// doubling acts once per frame; the test runs one frame after Time 1). Ambient occlusion and
// fog stay off.
const char* const RedderLampScript = "void PerFrameUpdate(FScene @Scene, float Time)\n"
                                     "{\n"
                                     "    if (Time < 1)\n"
                                     "        return;\n"
                                     "    FSceneLight@ lamp = Scene.GetObjectByName('Lamp');\n"
                                     "    lamp.SetColor(FVector4DFloat(1, 0, 0, 0));\n"
                                     "    lamp.SetIntensity(lamp.GetIntensity() * 2);\n"
                                     "}\n"
                                     "void PerFrameUpdateAO(FAOSettings @AO, float Time) { AO.SetIntensity(0); }\n"
                                     "void PerFrameUpdateFog(FFogSettings @Fog, float Time) { Fog.SetMaxOpacity(0); }\n";

class FScriptFrameTest : public FSceneRendererTest
{
protected:
    static constexpr float MarkerDistance = 10.0f;
    static constexpr float WallDistance = 20.0f;
    static constexpr float CameraFOV = 60.0f; // the scene camera's; the view's is half of it

    void TearDown() override
    {
        Context.Reset();
        Module.Reset();
        FASManager::DestroyInstance();
        if (FFileSystemManager* files = FApplication::CurrentFileSystem())
            files->Delete(ScriptPath.c_str());
        Marker.Reset();
        Wall.Reset();
        Lamp.Reset();
        Eye.Reset();
        Root.Reset();
        World.Reset();
        FSceneRendererTest::TearDown();
    }

    // A white, fully rough surface with a flat normal map, lit by the scene's lights.
    FComPointer<FSceneMaterial> LitMaterial()
    {
        FComPointer<FSceneMaterial> material =
            MakeComPointer<FSceneMaterial>("Lit", "Shaders/FXDefaultFullyRough.efo", false, App->GetEffectManager());
        const float tint[4] = {1, 1, 1, 1}, emission[4] = {0, 0, 0, 0}, factors[4] = {0, 0, 0, 1};
        material->Tweakables->AddValue(ComputeNameKey("IN_AlbedoTint"), FRHIVT_Float, 4, 1, 16, tint, nullptr);
        material->Tweakables->AddValue(ComputeNameKey("IN_SolidEmission"), FRHIVT_Float, 4, 1, 16, emission, nullptr);
        material->Tweakables->AddValue(ComputeNameKey("IN_MRFactors"), FRHIVT_Float, 4, 1, 16, factors, nullptr);
        const uint32_t white = 0xFFFFFFFFu, flat = 0xFFFF8080u;
        for (const auto& [slot, texel] : {std::pair{"IN_TextureSlot0", &white}, std::pair{"IN_TextureSlot1", &flat}})
        {
            FComPointer<FRHITexture> texture(
                Device->CreateTexture2D(1, 1, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, false, false, false, false, false, 0, false, texel, 4)
                    .Get());
            material->Tweakables->AddTexture(ComputeNameKey(slot), texture, nullptr);
        }
        return material;
    }

    FComPointer<FSceneMesh> AddMesh(const char* name, FSceneMeshData* data, const FComPointer<FSceneMaterial>& material, float x)
    {
        FComPointer<FSceneMesh> mesh;
        mesh.Attach(new FSceneMesh(World.Get(), name, material, FComPointer<FSceneMeshData>(data), data->BoundsMin, data->BoundsMax));
        mesh->SetLocalTransform(Translation(x, 0.0f, 0.0f));
        Root->AddChild(World.Get(), FComPointer<FSceneGizmo>(mesh.Get()));
        return mesh;
    }

    // Camera "Eye" at the origin looking along +x (+z to the right, +y up); a green unlit marker
    // square in front of it, a white lit wall behind the marker, and a white point light "Lamp"
    // between them.
    void BuildScene()
    {
        World = MakeComPointer<FScene>();
        Root = MakeComPointer<FSceneGizmo>(World.Get(), std::string("Root"), FSRT_Gizmo);
        World->SetRoot(Root);
        World->EndTime = 10.0f;
        World->FramesPerSecond = 30.0f;
        Eye.Attach(new FSceneCamera(World.Get(), "Eye"));
        Eye->FOV = CameraFOV;
        Eye->NearPlane = 0.5f;
        Eye->FarPlane = 200.0f;
        Eye->ShadowsFarPlane = 200.0f;
        Root->AddChild(World.Get(), FComPointer<FSceneGizmo>(Eye.Get()));
        Lamp.Attach(new FSceneLight(World.Get(), "Lamp"));
        Lamp->SetLocalTransform(Translation(15.0f, 0.0f, 0.0f));
        Lamp->Color = FVector4DFloat(1, 1, 1, 0);
        Lamp->Intensity = 50.0f;
        Lamp->AttenuationFar = 40.0f;
        Root->AddChild(World.Get(), FComPointer<FSceneGizmo>(Lamp.Get()));
        Materials.push_back(MakeUnlitMaterial(Device, App->GetEffectManager(), 0.0f, 1.0f, 0.0f));
        Marker = AddMesh("Marker", Square(1.0f), Materials.back(), MarkerDistance);
        Wall = AddMesh("Wall", Square(20.0f), LitMaterial(), WallDistance);
    }

    bool LoadScript(const char* text)
    {
        ScriptPath = "fws-scripting-frame-" + std::to_string(::getpid()) + ".as";
        FFileSystemManager* files = FApplication::CurrentFileSystem();
        FComPointer<FStreamBase> stream = files ? files->OpenWrite(ScriptPath.c_str()) : nullptr;
        if (!stream || stream->Write(text, int64_t(strlen(text))) != int64_t(strlen(text)))
            return false;
        stream.Reset();
        FASManager::CreateInstance();
        Module = (*FASManager::GetInstance())->GetModule(ScriptPath.c_str());
        Context = Module ? (*FASManager::GetInstance())->CreateContext(Module) : nullptr;
        return bool(Context);
    }

    struct FFrame
    {
        std::vector<std::array<float, 4>> Scene; // the scene renderer's output (linear)
        std::vector<uint8_t> Final;              // after post-processing (RGBA8)
        std::vector<FRendererLight> Lights;      // what the scene handed the renderer
        size_t VisibleLights = 0;
    };

    // One frame as the scene player makes it: the settings of the frame, the script, the
    // scene's update, the camera's view, the scene renderer and the post-processing.
    FFrame RenderFrame(float time)
    {
        FPostprocessingSettings pp = QuietSettings();
        FAOSettings ao;
        FFogSettings fog;
        Context->CallPerFrameUpdates(World.Get(), &pp, &ao, &fog, time);
        World->Update(time, true, {});
        FRendererCamera camera;
        Eye->SetupRendererCamera(MatrixIdentity(), camera);
        camera.Aspect = float(Width) / float(Height);
        Fog = fog;
        AO = ao;
        BeginFrame(camera);
        FGenericMatrixXMV4x4 root = MatrixIdentity();
        Renderer->CollectScene(World, root);
        Frame.Render(FrontEnd, Renderer.Get());

        FFrame frame;
        frame.Lights = Renderer->Lights;
        frame.VisibleLights = Scene->VisibleLights.size();
        frame.Scene = ReadOutput();
        FComPointer<FPooledRendertarget> target =
            FrontEnd->GetPooledRendertarget(int32_t(Width), int32_t(Height), 1, FRHIPF_R8G8B8A8UNorm, 0, FRHIPF_R8G8B8A8UNorm, 0, 0, 0, 0, 0, 0);
        FrontEnd->GetPostprocessingEngine()->ProcessScene(Renderer.Get(), pp, target->GetFramebuffer(), nullptr, false, false, false, 1.0f);
        frame.Final = ReadTextureThrough(Device, target->GetTexture());
        Renderer->ClearSubmissions();
        return frame;
    }

    static void ExpectLight(const FRendererLight& light, float x, float y, float z, std::array<float, 3> color, float intensity)
    {
        EXPECT_EQ(VectorGetX(light.Transform.Rows[3]), x);
        EXPECT_EQ(VectorGetY(light.Transform.Rows[3]), y);
        EXPECT_EQ(VectorGetZ(light.Transform.Rows[3]), z);
        EXPECT_EQ(light.Color.x, color[0]);
        EXPECT_EQ(light.Color.y, color[1]);
        EXPECT_EQ(light.Color.z, color[2]);
        EXPECT_EQ(light.Intensity, intensity);
    }

    const uint8_t* FinalAt(const FFrame& frame, uint32_t x, uint32_t y) const { return &frame.Final[(size_t(y) * Width + x) * 4]; }

    // Columns of the middle row where the marker's green shows in the scene output.
    std::vector<uint32_t> MarkerColumns(const FFrame& frame) const
    {
        std::vector<uint32_t> columns;
        for (uint32_t x = 0; x < Width; ++x)
        {
            const std::array<float, 4>& c = At(frame.Scene, x, Height / 2);
            if (c[1] > 0.9f && c[0] < 0.05f && c[2] < 0.05f)
                columns.push_back(x);
        }
        return columns;
    }

    static FPostprocessingSettings QuietSettings()
    {
        FPostprocessingSettings s;
        s.BloomIntensity = 0.0f;
        s.ChromaticFlares = 0.0f;
        s.ChromaticAberration = 0.0f;
        s.SharpenMask = 0.0f;
        return s;
    }

    std::string ScriptPath;
    FComPointer<FASModule> Module;
    FComPointer<FASContext> Context;
    FComPointer<FScene> World;
    FComPointer<FSceneGizmo> Root;
    FComPointer<FSceneCamera> Eye;
    FComPointer<FSceneLight> Lamp;
    FComPointer<FSceneMesh> Marker, Wall;
};
} // namespace

TEST_F(FScriptFrameTest, AScriptMovesTheCameraRecoloursTheLightAndDrainsThePostprocessing)
{
    ASSERT_TRUE(Start(96, 54, 1));
    BuildScene();
    ASSERT_TRUE(LoadScript(ASTestScripts::SceneFrame));

    // Before the script acts (time 0): the marker in the middle, the light where it was put,
    // the final image still green where the marker is.
    const FFrame before = RenderFrame(0.0f);
    const FTestProjection lens{CameraFOV * 0.5, double(Width) / double(Height), double(Width), double(Height)};
    const std::vector<uint32_t> centred = MarkerColumns(before);
    ASSERT_FALSE(centred.empty());
    EXPECT_NEAR(centred.front(), lens.PixelX(MarkerDistance, -1.0), 1.0);
    EXPECT_NEAR(centred.back() + 1, lens.PixelX(MarkerDistance, 1.0), 1.0);
    ASSERT_EQ(before.Lights.size(), 1u);
    EXPECT_EQ(before.VisibleLights, 1u);
    ExpectLight(before.Lights[0], 15, 0, 0, {1, 1, 1}, 50);
    const uint8_t* markerBefore = FinalAt(before, Width / 2, Height / 2);
    EXPECT_GT(int(markerBefore[1]), int(markerBefore[0]) + 100);

    // At time 2 the camera has slid 2 units to the right: the marker spans -3 to -1 of the
    // camera's right axis. The lamp is 2 units higher, red, at twice its intensity. Saturation
    // 0 greys the final image.
    const FFrame after = RenderFrame(2.0f);
    const std::vector<uint32_t> moved = MarkerColumns(after);
    ASSERT_FALSE(moved.empty());
    EXPECT_NEAR(moved.front(), lens.PixelX(MarkerDistance, -3.0), 1.0);
    EXPECT_NEAR(moved.back() + 1, lens.PixelX(MarkerDistance, -1.0), 1.0);
    ASSERT_EQ(after.Lights.size(), 1u);
    EXPECT_EQ(after.VisibleLights, 1u);
    ExpectLight(after.Lights[0], 15, 2, 0, {1, 0, 0}, 100);
    const uint32_t markerX = (moved.front() + moved.back()) / 2;
    const uint8_t* markerAfter = FinalAt(after, markerX, Height / 2);
    EXPECT_GT(int(markerAfter[1]), 20);
    EXPECT_NEAR(int(markerAfter[0]), int(markerAfter[1]), 2);
    EXPECT_NEAR(int(markerAfter[2]), int(markerAfter[1]), 2);

    // The wall was lit white and is lit red now: wherever the lamp reaches it, the scene
    // output has red and no green or blue.
    size_t litBefore = 0, litAfter = 0;
    for (uint32_t y = 0; y < Height; ++y)
        for (uint32_t x = 0; x < Width; ++x)
        {
            const std::array<float, 4>& b = At(before.Scene, x, y);
            if (b[0] > 1e-3f && b[0] == b[1] && b[1] == b[2])
                ++litBefore;
            const std::array<float, 4>& a = At(after.Scene, x, y);
            if (a[0] > 1e-3f && a[1] == 0.0f && a[2] == 0.0f)
                ++litAfter;
        }
    EXPECT_GT(litBefore, size_t(Width) * Height / 2);
    EXPECT_GT(litAfter, size_t(Width) * Height / 2);
}

TEST_F(FScriptFrameTest, AScriptThatBrightensAndReddensTheLightScalesTheLitWall)
{
    ASSERT_TRUE(Start(96, 54, 1));
    BuildScene();
    ASSERT_TRUE(LoadScript(RedderLampScript));

    // Time 0 is the frame without the script's change: the lamp white at intensity 50.
    // Time 2: red at 100 in the same place, so every lit wall texel's linear radiance is the
    // earlier one times (1, 0, 0) * 100 / ((1, 1, 1) * 50) = (2, 0, 0).
    const FFrame before = RenderFrame(0.0f);
    ASSERT_EQ(before.Lights.size(), 1u);
    ExpectLight(before.Lights[0], 15, 0, 0, {1, 1, 1}, 50);
    const FFrame after = RenderFrame(2.0f);
    ASSERT_EQ(after.Lights.size(), 1u);
    ExpectLight(after.Lights[0], 15, 0, 0, {1, 0, 0}, 100);
    const double expected[3] = {(1.0 * 100.0) / (1.0 * 50.0), 0.0, 0.0};

    size_t lit = 0, wrong = 0;
    double brightest = 0.0;
    for (uint32_t y = 0; y < Height; ++y)
        for (uint32_t x = 0; x < Width; ++x)
        {
            const std::array<float, 4>& b = At(before.Scene, x, y);
            const std::array<float, 4>& a = At(after.Scene, x, y);
            // The wall where the white lamp reaches it (the unlit green marker is not grey).
            if (!(b[0] > 1e-3f && b[0] == b[1] && b[1] == b[2]))
                continue;
            ++lit;
            brightest = std::max(brightest, double(b[0]));
            for (int c = 0; c < 3; ++c)
            {
                // The tolerance covers rounding the shader's float result into the half-float
                // target; a setter that did nothing is off by a factor of 2 (or by all of it).
                const double want = expected[c] * double(b[c]);
                if (std::abs(double(a[c]) - want) > 2e-3 * want + 1e-7 && ++wrong <= 5)
                    ADD_FAILURE() << "texel " << x << "," << y << " channel " << c << ": before " << b[c] << ", after " << a[c]
                                  << ", expected " << want;
            }
        }
    EXPECT_EQ(wrong, 0u);
    // The wall fills the frame but for the marker, and the lamp lights it visibly: a dark wall
    // would make the ratio meaningless.
    EXPECT_GT(lit, size_t(Width) * Height / 2);
    EXPECT_GT(brightest, 0.05);
}

