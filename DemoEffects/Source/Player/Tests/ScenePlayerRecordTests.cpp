// The scene-player effect and its host without a device: the effect's record (its bytes,
// save -> load -> save, refusals), the tweakables' bindings across a load, the fog and
// ambient-occlusion clamps, the scene time, bound transforms, the fixed aspect and letterbox,
// the compute description, and the host over the scene manager (readiness, cameras, a shared
// scene, no scene renderer).

#include "ASManager/ASContext.h"
#include "ASManager/ASManager.h"
#include "ASManager/ASModule.h"
#include "Core/MathRoutines.h"
#include "Core/Tests/LogCapture.h"
#include "Player/DemoPlayerEffectPlayScene.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Player/SceneRenderingEffect.h"
#include "Renderer/SceneRendererInterface.h"
#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMaterialTweakables.h"
#include "SceneManager/SceneMesh.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"
#include "SceneManager/Tests/SceneTestApplication.h"
#include "SceneManager/Tests/SceneTestNode.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneEffects/SceneSoftNoise.h"
#include "Threading/Task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

namespace
{
using FPlayScene = FDemoPlayerEffectPlayScene;

std::vector<uint8_t> SaveRecord(const FDemoPlayerEffect& effect)
{
    return WriteToBytes([&](FArchiveWrite& archive) { effect.Save(archive); });
}

bool LoadRecord(FDemoPlayerEffect& effect, const std::vector<uint8_t>& bytes)
{
    return effect.Load(*MakeReader(bytes));
}

const char* const Description = R"(<Effect>
  <Parameter Name="IN_Speed" UIName="Speed" Type="Float" VMin="0" VMax="10" Default="2.5"/>
  <Parameter Name="IN_Tint" UIName="Tint" Type="Color4" Default="0.5,0.25,1,1"/>
  <Parameter Name="IN_Offset" UIName="Offset" Type="Float4" Default="1,2,3,4"/>
  <Parameter Name="IN_Steps" UIName="Steps" Type="Int" Default="3"/>
  <PerFrameCompute Name="Shaders/Ripples.efo.dx11" ParamName="IN_Ripples" UAVFormat="1" UAVSizeX="128" UAVSizeY="64" PingPong="true"/>
  <PerFrameCompute Name="Shaders/Noise.efo.dx11" DispatchX="16" DispatchY="4"/>
</Effect>)";

// An effect with every part of its record in use: paths, background, time mapping, sky box,
// bindings, settings, tweakables with their bound parameters (one of them keyed) and passes.
std::unique_ptr<FPlayScene> MakeFullEffect()
{
    auto effect = std::make_unique<FPlayScene>(30, 400);
    effect->ScenePath = "Scenes/Orbits.zv";
    effect->ScriptPath = "Scripts/Orbits.as";
    effect->ComputeDescriptionPath = "Shaders/Ripples.xml";
    effect->CameraName = "Observer";
    effect->BackgroundColor[1] = 0.5f;
    effect->BackgroundImagePath = "Images/Sky.png";
    effect->BackgroundRect[2] = 0.75f;
    effect->SSREnabled = 1;
    effect->TimeScale = 2.0f;
    effect->TimeOffset = -1.5f;
    effect->SkyBoxPath = "System/DefaultEnv.dds";
    effect->SkyBoxFlag = 1;
    effect->FogSettings.Density = 0.25f;
    effect->AOSettings.Intensity = 0.125f;
    effect->SSRSettings.IntegerParam = 32;
    effect->ImportComputeDescriptionText(Description, std::strlen(Description));
    effect->RebuildTweakableParameters(true);
    const float range[2] = {0, 10};
    effect->AddScalarPropertyBinding(ComputeNameKey("Key"), ComputeNameKey("Intensity"), "KeyIntensity", range, 1,
        [](float* value) { value[0] = 3.0f; });
    effect->AddColorPropertyBinding(ComputeNameKey("Fill"), ComputeNameKey("Color"), "FillColor", range, 1,
        [](float* value) { value[0] = value[1] = value[2] = value[3] = 0.5f; });
    effect->TransformBindings[ComputeNameKey("Moon")] = {0xEFF01, 0xEFF02, 0xEFF03};
    effect->TransformBindings[ComputeNameKey("Sun")] = {0xEFF04, 0xEFF05, 0xEFF06};
    FDemoPlayerEffectParam* speed = effect->FindParameter(FPlayScene::FirstParameterId);
    const float one = 1.0f, nine = 9.0f;
    speed->SetKey(30.0f, &one);
    speed->SetKey(90.0f, &nine);
    return effect;
}

// A task that holds a scheduler worker until released: scene loads queued behind it wait.
class FHoldingTask : public FTask
{
public:
    explicit FHoldingTask(std::atomic<bool>& release) : Release(release) {}
    void Execute() override
    {
        Started = true;
        while (!Release.load(std::memory_order_acquire))
            std::this_thread::yield();
    }
    std::atomic<bool>& Release;
    std::atomic<bool> Started{false};
};

// Holds the two workers that serve the lowest queue, where scene loads run.
class FLoadGate
{
public:
    explicit FLoadGate(FScheduler& scheduler) : Tasks{FHoldingTask(Release), FHoldingTask(Release)}
    {
        for (FHoldingTask& task : Tasks)
            scheduler.Schedule(&task);
        for (FHoldingTask& task : Tasks)
            while (!task.Started)
                std::this_thread::yield();
    }
    ~FLoadGate() { Open(); }
    void Open()
    {
        Release = true;
        for (FHoldingTask& task : Tasks)
            task.WaitUntilDone();
    }

private:
    std::atomic<bool> Release{false};
    FHoldingTask Tasks[2];
};

bool WaitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A scene with a root, two cameras and, optionally, a custom object (type 1001) that only a
// custom loader can read.
void WriteCameraScene(const FSceneTestApplication& app, const char* path, bool withCustomObject = false)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(scene.Get(), std::string("Root"), FSRT_Gizmo);
    scene->SetRoot(root);
    for (const char* name : {"Wide", "Close"})
    {
        FComPointer<FSceneGizmo> camera;
        camera.Attach(new FSceneCamera(scene.Get(), name));
        root->AddChild(scene.Get(), camera);
    }
    if (withCustomObject)
    {
        FComPointer<FSceneGizmo> node;
        node.Attach(new FTestNode(scene.Get(), "Node", 5));
        root->AddChild(scene.Get(), node);
    }
    scene->FramesPerSecond = 30.0f;
    scene->Update(0.0f, true, FSceneGizmoTransformHook());
    app.WriteScene(path, *scene);
}

// A scene with a root, a camera and the mesh "Wall", whose material "Stone" holds the float
// "Gain".
void WriteMeshScene(const FSceneTestApplication& app, const char* path)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(scene.Get(), std::string("Root"), FSRT_Gizmo);
    scene->SetRoot(root);
    FComPointer<FSceneGizmo> camera;
    camera.Attach(new FSceneCamera(scene.Get(), "View"));
    root->AddChild(scene.Get(), camera);
    FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("Stone", "", false);
    const float gain = 1.0f;
    material->Tweakables->AddValue(ComputeNameKey("Gain"), FRHIVT_Float, 1, 1, 4, &gain, nullptr);
    scene->AddMaterial(material);
    FComPointer<FSceneGizmo> wall;
    wall.Attach(new FSceneMesh(scene.Get(), "Wall", material, nullptr, VectorSet(-1, -1, -1, 0), VectorSet(1, 1, 1, 0)));
    root->AddChild(scene.Get(), wall);
    scene->FramesPerSecond = 30.0f;
    scene->Update(0.0f, true, FSceneGizmoTransformHook());
    app.WriteScene(path, *scene);
}

// A scene renderer that draws nothing and keeps the fog and ambient occlusion it is given.
class FSettingsRecordingRenderer : public FSceneRendererInterface
{
public:
    bool Init(uint32_t, uint32_t, int32_t, int32_t, FVectorXMV) override { return true; }
    bool IsRayTraced() const override { return false; }
    void SetFogSettings(const FFogSettings& settings) override { Fog = settings; }
    void SetAOSettings(const FAOSettings& settings) override { AO = settings; }
    FFogSettings Fog;
    FAOSettings AO;
};

// The script manager of one test, made before its effects and gone after them.
struct FScriptManagerScope
{
    FScriptManagerScope() { FASManager::CreateInstance(); }
    ~FScriptManagerScope() { FASManager::DestroyInstance(); }
};

// The address of a global variable of the module, or null.
template <typename T>
T* ModuleGlobal(const FComPointer<FASModule>& module, const char* name)
{
    AngelScript::asIScriptModule* handle = module ? module->GetHandle() : nullptr;
    const int index = handle ? handle->GetGlobalVarIndexByName(name) : -1;
    return index < 0 ? nullptr : static_cast<T*>(handle->GetAddressOfGlobalVar(AngelScript::asUINT(index)));
}

class FScenePlayerRecordTest : public ::testing::Test
{
protected:
    FLogCapture Log;
};
}

TEST_F(FScenePlayerRecordTest, TheRecordFollowsThePostprocessingPartInItsOrder)
{
    FPlayScene effect(0, 100);
    effect.ScenePath = "Scenes/A.zv";
    std::vector<uint8_t> base = WriteToBytes([&](FArchiveWrite& archive) { effect.FDemoPlayerEffectWithPP::Save(archive); });
    FByteTable expected;
    expected.Append(base);
    expected.U32(11).Raw("Scenes/A.zv", 12); // scene path with its NUL
    expected.U32(0).U32(0).U32(0);           // script, ray-tracing core and compute description paths
    expected.U32(7).Raw("camera1", 8);       // camera name
    expected.U8(1).F32(0).F32(0).F32(0).F32(0); // background on, its colour
    expected.U32(0);                             // background image path
    expected.F32(0).F32(0).F32(1).F32(1);        // background rectangle: left, top, right, bottom
    expected.U8(0).F32(1).F32(0);                // SSR, time scale, time offset
    expected.U32(0).U8(0);                       // sky-box path and flag
    expected.U32(0x0F800000u);                   // next parameter id
    expected.U32(0).U32(0);                      // transform and property bindings
    // Fog (version 1 and the defaults), ambient occlusion (version 1 and its defaults), SSR.
    expected.U32(1).F32(0.01f).F32(0.6f).F32(0.6f).F32(0.7f).F32(0).F32(0).F32(0.2f).F32(0).F32(0).F32(0).U8(0).F32(4).F32(1000);
    expected.F32(0.6f).F32(0.7f).F32(0.5f).F32(0).F32(0).F32(-1).F32(0).F32(0).F32(0.1f);
    expected.U32(1).F32(10).F32(1).F32(2).F32(0.6f);
    expected.F32(0.5f).F32(2).F32(8).U32(64).F32(32);
    expected.U8(0).U32(0); // no tweakables, no passes
    EXPECT_EQ(SaveRecord(effect), expected.Bytes);
}

TEST_F(FScenePlayerRecordTest, SaveLoadSaveIsByteIdenticalAndKeepsEveryPart)
{
    std::unique_ptr<FPlayScene> effect = MakeFullEffect();
    const std::vector<uint8_t> saved = SaveRecord(*effect);
    FPlayScene loaded(0, 100);
    ASSERT_TRUE(LoadRecord(loaded, saved));
    EXPECT_EQ(SaveRecord(loaded), saved);

    EXPECT_EQ(loaded.ScenePath, "Scenes/Orbits.zv");
    EXPECT_EQ(loaded.CameraName, "Observer");
    EXPECT_EQ(loaded.TimeScale, 2.0f);
    EXPECT_EQ(loaded.TimeOffset, -1.5f);
    EXPECT_EQ(loaded.FogSettings.Density, 0.25f);
    EXPECT_EQ(loaded.AOSettings.Intensity, 0.125f);
    EXPECT_EQ(loaded.SSRSettings.IntegerParam, 32);
    ASSERT_EQ(loaded.ComputePasses.size(), 2u);
    EXPECT_EQ(loaded.ComputePasses[0].ShaderPath, "Shaders/Ripples.efo.dx11");
    EXPECT_EQ(loaded.ComputePasses[0].ResultKey, ComputeNameKey("IN_Ripples"));
    EXPECT_EQ(loaded.ComputePasses[0].PingPong, 1);
    EXPECT_EQ(loaded.ComputePasses[1].GroupSizeX, 16u);
    EXPECT_EQ(loaded.TransformBindings.size(), 2u);
    EXPECT_EQ(loaded.PropertyBindings.size(), 2u);
    ASSERT_TRUE(loaded.Tweakables);
}

// The bindings of tweakables to parameters are not part of the record. After a load the
// parameters made for them are bound again, keys included, rather than left unbound beside
// fresh copies; a tweakable without one gets a new parameter from the stored next id on.
TEST_F(FScenePlayerRecordTest, TweakableBindingsSurviveSaveAndLoad)
{
    std::unique_ptr<FPlayScene> effect = MakeFullEffect();
    ASSERT_EQ(effect->TweakableBindings.size(), 3u); // Float, Color4 and Float4; not Int
    // One more Float tweakable that has no parameter yet.
    const float half = 0.5f;
    const FTweakableParameterInfo info("IN_Extra", "Extra", FTUT_Float, 0.0f, 1.0f);
    effect->Tweakables->AddValue(ComputeNameKey("IN_Extra"), FRHIVT_Float, 1, 1, 4, &half, &info);
    const uint32_t storedNextId = effect->NextParameterId;
    const size_t parameterCount = effect->Parameters.size();

    FPlayScene loaded(0, 100);
    ASSERT_TRUE(LoadRecord(loaded, SaveRecord(*effect)));
    ASSERT_EQ(loaded.TweakableBindings.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(loaded.TweakableBindings[i].ParameterId, effect->TweakableBindings[i].ParameterId);
        EXPECT_EQ(loaded.TweakableBindings[i].Key, effect->TweakableBindings[i].Key);
    }
    EXPECT_EQ(loaded.TweakableBindings[3].Key, ComputeNameKey("IN_Extra"));
    EXPECT_EQ(loaded.TweakableBindings[3].ParameterId, storedNextId);
    EXPECT_EQ(loaded.NextParameterId, storedNextId + 1);
    EXPECT_EQ(loaded.Parameters.size(), parameterCount + 1);

    // The keyed speed still drives its tweakable: 1 at frame 30, 9 at frame 90, 5 halfway.
    loaded.EvaluateParameters(2.0f);
    loaded.ApplyTweakableParameters();
    float speed = 0.0f;
    ASSERT_TRUE(loaded.Tweakables->GetValue(ComputeNameKey("IN_Speed"), &speed, 4));
    EXPECT_NEAR(speed, 5.0f, 0.5f);
    EXPECT_GT(speed, 1.0f);
}

// A record whose next parameter id is the id of a property binding's parameter (a record is
// outside input): the parameter a tweakable gets when it loads takes the next free id instead
// of replacing that one, and the record then reads back as it is written.
TEST_F(FScenePlayerRecordTest, ANewTweakableParameterTakesTheNextIdThatIsFree)
{
    FPlayScene effect(0, 100);
    const char* const description = R"(<Effect><Parameter Name="IN_Speed" UIName="Speed" Type="Float" VMin="0" VMax="10"/></Effect>)";
    effect.ImportComputeDescriptionText(description, std::strlen(description));
    const float range[2] = {0, 10};
    effect.AddScalarPropertyBinding(ComputeNameKey("Key"), ComputeNameKey("Intensity"), "KeyIntensity", range, 1,
        [](float* value) { value[0] = 3.0f; });
    const uint32_t bound = FPlayScene::FirstParameterId;
    ASSERT_EQ(effect.PropertyBindings.begin()->second, bound);
    effect.NextParameterId = bound;

    FPlayScene loaded(0, 100);
    ASSERT_TRUE(LoadRecord(loaded, SaveRecord(effect)));
    const FDemoPlayerEffectParam* kept = loaded.FindParameter(bound);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Name, "KeyIntensity");
    ASSERT_EQ(loaded.TweakableBindings.size(), 1u);
    EXPECT_EQ(loaded.TweakableBindings[0].ParameterId, bound + 1);
    ASSERT_TRUE(loaded.FindParameter(bound + 1));
    EXPECT_EQ(loaded.FindParameter(bound + 1)->Name, "Speed");
    EXPECT_EQ(loaded.NextParameterId, bound + 2);
    const std::vector<uint8_t> saved = SaveRecord(loaded);
    FPlayScene again(0, 100);
    ASSERT_TRUE(LoadRecord(again, saved));
    EXPECT_EQ(SaveRecord(again), saved);
}

// Records whose next parameter id lies below the first run-time id, or at the top of the id
// range (records are outside input): the saved parameter of a tweakable is bound to it again,
// a new one takes a run-time id (after the top one, the first again), and the record that a
// load leaves reads back as it is written.
TEST_F(FScenePlayerRecordTest, ParametersKeepRunTimeIdsWhateverTheStoredNextId)
{
    for (const uint32_t stored : {0x0D800004u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(stored);
        FPlayScene effect(0, 100);
        const char* const description = R"(<Effect><Parameter Name="IN_Speed" UIName="Speed" Type="Float" VMin="0" VMax="10"/></Effect>)";
        effect.ImportComputeDescriptionText(description, std::strlen(description));
        effect.RebuildTweakableParameters(true);
        const float half = 0.5f;
        const FTweakableParameterInfo extra("IN_Extra", "Extra", FTUT_Float, 0.0f, 1.0f);
        effect.Tweakables->AddValue(ComputeNameKey("IN_Extra"), FRHIVT_Float, 1, 1, 4, &half, &extra);
        effect.NextParameterId = stored;

        FPlayScene loaded(0, 100);
        ASSERT_TRUE(LoadRecord(loaded, SaveRecord(effect)));
        ASSERT_EQ(loaded.TweakableBindings.size(), 2u);
        EXPECT_EQ(loaded.TweakableBindings[0].ParameterId, FPlayScene::FirstParameterId);
        const uint32_t made = loaded.TweakableBindings[1].ParameterId;
        EXPECT_EQ(made, stored < FPlayScene::FirstParameterId ? FPlayScene::FirstParameterId + 1 : stored);
        const std::vector<uint8_t> saved = SaveRecord(loaded);
        FPlayScene again(0, 100);
        ASSERT_TRUE(LoadRecord(again, saved));
        ASSERT_EQ(again.TweakableBindings.size(), 2u);
        EXPECT_EQ(again.TweakableBindings[1].ParameterId, made);
        EXPECT_EQ(SaveRecord(again), saved);
    }
}

// A tweakable whose name, as a record stores it, holds a NUL (the parameter made for it is named
// by what comes before): the parameter is bound to it again after a load rather than made anew,
// so the record reads back as it is written.
TEST_F(FScenePlayerRecordTest, ATweakableNameWithANulInsideFindsItsParameterAfterALoad)
{
    FPlayScene effect(0, 100);
    effect.Tweakables = MakeComPointer<FMaterialTweakables>(false);
    const float tint[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    const FTweakableParameterInfo info("IN_Tint", std::string("Tint\0", 5), FTUT_Color4, 0.0f, 1.0f);
    effect.Tweakables->AddValue(ComputeNameKey("IN_Tint"), FRHIVT_Float, 4, 1, 16, tint, &info);
    effect.RebuildTweakableParameters(true);
    ASSERT_EQ(effect.TweakableBindings.size(), 1u);
    const uint32_t id = effect.TweakableBindings[0].ParameterId;
    ASSERT_TRUE(effect.FindParameter(id));
    EXPECT_EQ(effect.FindParameter(id)->Name, "Tint");

    const std::vector<uint8_t> saved = SaveRecord(effect);
    FPlayScene loaded(0, 100);
    ASSERT_TRUE(LoadRecord(loaded, saved));
    ASSERT_EQ(loaded.TweakableBindings.size(), 1u);
    EXPECT_EQ(loaded.TweakableBindings[0].ParameterId, id);
    EXPECT_EQ(loaded.NextParameterId, effect.NextParameterId);
    EXPECT_EQ(SaveRecord(loaded), saved);
}

TEST_F(FScenePlayerRecordTest, RebuildingDropsBindingsWhoseParameterOrTweakableIsGone)
{
    std::unique_ptr<FPlayScene> effect = MakeFullEffect();
    const uint32_t tintId = effect->TweakableBindings[1].ParameterId;
    effect->RemoveParameter(effect->TweakableBindings[0].ParameterId);
    effect->Tweakables->RemoveParameter(ComputeNameKey("IN_Tint"));
    effect->RebuildTweakableParameters(true);
    // Speed lost its parameter: a new one is made for it; Tint lost its tweakable: its binding
    // and parameter go.
    EXPECT_FALSE(effect->FindParameter(tintId));
    ASSERT_EQ(effect->TweakableBindings.size(), 2u);
    EXPECT_EQ(effect->TweakableBindings[0].Key, ComputeNameKey("IN_Offset"));
    EXPECT_EQ(effect->TweakableBindings[1].Key, ComputeNameKey("IN_Speed"));
}

TEST_F(FScenePlayerRecordTest, TheFirstOfDuplicateBindingKeysWins)
{
    FPlayScene effect(0, 100);
    const uint64_t low = 0x1111111111111111ull, high = 0x2222222222222222ull;
    effect.TransformBindings[low] = {1, 2, 3};
    effect.TransformBindings[high] = {4, 5, 6};
    std::vector<uint8_t> bytes = SaveRecord(effect);
    // The second record's key written as the first's.
    const auto at = std::search(bytes.begin(), bytes.end(), reinterpret_cast<const uint8_t*>(&high),
        reinterpret_cast<const uint8_t*>(&high) + 8);
    ASSERT_NE(at, bytes.end());
    std::memcpy(&*at, &low, 8);
    FPlayScene loaded(0, 100);
    ASSERT_TRUE(LoadRecord(loaded, bytes));
    ASSERT_EQ(loaded.TransformBindings.size(), 1u);
    EXPECT_EQ(loaded.TransformBindings[low].PositionId, 1u);
    EXPECT_EQ(loaded.TransformBindings[low].ScaleId, 3u);
}

TEST_F(FScenePlayerRecordTest, RecordsCutShortOrWithAZeroGroupSizeAreRefused)
{
    std::unique_ptr<FPlayScene> effect = MakeFullEffect();
    const std::vector<uint8_t> saved = SaveRecord(*effect);
    for (size_t length = 0; length < saved.size(); length += 7)
    {
        FPlayScene loaded(0, 100);
        EXPECT_FALSE(LoadRecord(loaded, std::vector<uint8_t>(saved.begin(), saved.begin() + ptrdiff_t(length)))) << length;
    }
    // The last pass's group size x sits 8 + 4 + 4 + 1 bytes before the end of the record.
    std::vector<uint8_t> zeroGroups = saved;
    std::memset(zeroGroups.data() + zeroGroups.size() - 17, 0, 4);
    FPlayScene loaded(0, 100);
    EXPECT_FALSE(LoadRecord(loaded, zeroGroups));
}

TEST_F(FScenePlayerRecordTest, FogAndAmbientOcclusionParametersAreClampedIntoTheRecords)
{
    struct FCase
    {
        uint32_t Id;
        float Value;
        float Expected;
        float FFogSettings::*Fog;
        float FAOSettings::*AO;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const FCase cases[] = {
        {0xEFF01, 0.0f, 0.001f, &FFogSettings::Density, nullptr},
        {0xEFF01, nan, 0.001f, &FFogSettings::Density, nullptr},
        {0xEFF01, 0.5f, 0.5f, &FFogSettings::Density, nullptr},
        {0xEFF02, 2.0f, 1.0f, &FFogSettings::MaxOpacity, nullptr},
        {0xEFF04, -5e6f, -1e6f, &FFogSettings::Height, nullptr},
        {0xEFF08, 500.0f, 128.0f, &FFogSettings::SkylightForce, nullptr},
        {0xEFF0A, 1.0f, 2.0f, &FFogSettings::DirectionalInscatteringExponent, nullptr},
        {0xEFF12, 0.0f, 0.001f, nullptr, &FAOSettings::Distance},
        {0xEFF13, 0.0f, 0.1f, nullptr, &FAOSettings::Coverage},
        {0xEFF14, 20.0f, 16.0f, nullptr, &FAOSettings::Exponent},
    };
    for (const FCase& c : cases)
    {
        FPlayScene effect(0, 100);
        effect.FindParameter(c.Id)->Value[0] = c.Value;
        effect.ApplyFogAndAOParameters();
        const float got = c.Fog ? effect.FogSettings.*c.Fog : effect.AOSettings.*c.AO;
        EXPECT_EQ(got, c.Expected) << std::hex << c.Id << " " << c.Value;
    }
    // Colours and vectors are copied whole, unclamped.
    FPlayScene effect(0, 100);
    const float colour[4] = {2.0f, -1.0f, 0.5f, 0.25f};
    std::memcpy(effect.FindParameter(0xEFF0C)->Value, colour, sizeof(colour));
    effect.ApplyFogAndAOParameters();
    EXPECT_EQ(effect.FogSettings.DirectionalInscatteringColor.x, 2.0f);
    EXPECT_EQ(effect.FogSettings.DirectionalInscatteringColor.y, -1.0f);
    EXPECT_EQ(effect.FogSettings.DirectionalInscatteringColor.w, 0.25f);
}

TEST_F(FScenePlayerRecordTest, SceneTimeFollowsTheEffectStartScaleAndOffset)
{
    FPlayScene effect(60, 300);
    effect.TimeScale = 2.0f;
    effect.TimeOffset = 5.0f;
    EXPECT_NEAR(effect.ComputeSceneTime(3.0f), (3.0 - 60.0 / 30.0) * 2.0 + 5.0, 1e-5);
}

TEST_F(FScenePlayerRecordTest, BoundTransformsRotateAboutXThenYThenZAndScaleTheColumns)
{
    struct FCase
    {
        float Position[3], Rotation[3], Scale[3];
    };
    for (const FCase& c : {FCase{{1, 2, 3}, {0, 90, 0}, {1, 1, 1}}, FCase{{0, 0, 0}, {90, 0, 0}, {2, 3, 4}},
             FCase{{-1, 0.5f, 7}, {30, -45, 60}, {1, 2, 0.5f}}})
    {
        const FGenericMatrixXMV4x4 m = FPlayScene::MakeTransform(c.Position, c.Rotation, c.Scale);
        // Rx(a) Ry(b) Rz(c) in double precision, column j times scale j.
        const double a = c.Rotation[0] * M_PI / 180, b = c.Rotation[1] * M_PI / 180, g = c.Rotation[2] * M_PI / 180;
        const double rx[3][3] = {{1, 0, 0}, {0, std::cos(a), std::sin(a)}, {0, -std::sin(a), std::cos(a)}};
        const double ry[3][3] = {{std::cos(b), 0, -std::sin(b)}, {0, 1, 0}, {std::sin(b), 0, std::cos(b)}};
        const double rz[3][3] = {{std::cos(g), std::sin(g), 0}, {-std::sin(g), std::cos(g), 0}, {0, 0, 1}};
        double xy[3][3] = {}, xyz[3][3] = {};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < 3; ++j)
                    xy[r][k] += rx[r][j] * ry[j][k];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < 3; ++j)
                    xyz[r][k] += xy[r][j] * rz[j][k];
        for (int r = 0; r < 4; ++r)
        {
            float row[4];
            _mm_storeu_ps(row, m.Rows[r]);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(row[k], r < 3 ? xyz[r][k] * c.Scale[k] : c.Position[k], 1e-5) << r << k;
            EXPECT_EQ(row[3], r < 3 ? 0.0f : 1.0f);
        }
    }
    // The case worked out by hand: rows (0, 0, -1), (0, 1, 0), (1, 0, 0), (1, 2, 3).
    const float p[3] = {1, 2, 3}, r[3] = {0, 90, 0}, s[3] = {1, 1, 1};
    float row[4];
    _mm_storeu_ps(row, FPlayScene::MakeTransform(p, r, s).Rows[0]);
    EXPECT_NEAR(row[2], -1.0f, 1e-6);
}

// A ratio with a zero term is no ratio: the render size's aspect stands (it divided by zero).
TEST_F(FScenePlayerRecordTest, TheFixedAspectWordFallsBackToTheRenderSizeWithAZeroTerm)
{
    struct FCase
    {
        bool Fixed;
        uint32_t Word;
        double Expected;
    };
    for (const FCase& c : {FCase{true, 0x0910, 16.0 / 9.0}, FCase{true, 0x0304, 4.0 / 3.0}, FCase{false, 0x0910, 1280.0 / 1024.0},
             FCase{true, 0x0900, 1280.0 / 1024.0}, FCase{true, 0x0010, 1280.0 / 1024.0}, FCase{true, 0, 1280.0 / 1024.0}})
    {
        const float aspect = FSceneRenderingEffect::ComputeAspect(c.Fixed, c.Word, 1280, 1024);
        EXPECT_NEAR(aspect, c.Expected, 1e-6) << std::hex << c.Word;
        EXPECT_TRUE(std::isfinite(aspect));
    }
}

TEST_F(FScenePlayerRecordTest, AFixedAspectIsLetterboxedOrPillarboxed)
{
    struct FCase
    {
        uint32_t Word, Width, Height;
        bool Active;
        float Rect[4];
    };
    const FCase cases[] = {
        {0x0910, 1280, 720, false, {}},
        {0x0910, 1280, 1024, true, {0, 1280, 152, 872}},
        {0x0304, 1280, 720, true, {160, 1120, 0, 720}},
        {0x0910, 64, 64, true, {0, 64, 14, 50}},
    };
    for (const FCase& c : cases)
    {
        const float aspect = FSceneRenderingEffect::ComputeAspect(true, c.Word, c.Width, c.Height);
        const FSceneLetterbox box = FSceneRenderingEffect::ComputeLetterbox(true, aspect, c.Width, c.Height);
        EXPECT_EQ(box.Active, c.Active) << c.Width << "x" << c.Height;
        if (c.Active)
        {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(box.Rect[i], c.Rect[i]) << i;
        }
    }
    EXPECT_FALSE(FSceneRenderingEffect::ComputeLetterbox(false, 16.0f / 9.0f, 1280, 1024).Active);
}

TEST_F(FScenePlayerRecordTest, TheComputeDescriptionMakesPassesAndTweakables)
{
    struct FCase
    {
        const char* PingPong;
        uint8_t Expected;
    };
    for (const FCase& c : {FCase{"true", 1}, FCase{"True", 1}, FCase{"TRUE", 0}, FCase{"false", 0}, FCase{"yes", 0}})
    {
        FPlayScene effect(0, 100);
        const std::string text = std::string("<Effect><PerFrameCompute Name=\"Shaders/A.efo.dx11\" PingPong=\"") + c.PingPong + "\"/></Effect>";
        effect.ImportComputeDescriptionText(text.c_str(), text.size());
        ASSERT_EQ(effect.ComputePasses.size(), 1u);
        EXPECT_EQ(effect.ComputePasses[0].PingPong, c.Expected) << c.PingPong;
    }
    FPlayScene effect(0, 100);
    const std::string text = R"(<Effect><PerFrameCompute Name="Shaders/A.efo.dx11"/><Other/>
      <Parameter Name="IN_Clip" Type="TextureVideo"/><PerFrameCompute Name="Shaders/B.efo.dx11" DispatchX="0"/></Effect>)";
    effect.ImportComputeDescriptionText(text.c_str(), text.size());
    // Defaults: format 0, the output's size, 8 x 8 groups, "IN_CSResult"; a zero group size is
    // left out; a video texture makes no tweakables.
    ASSERT_EQ(effect.ComputePasses.size(), 1u);
    const FPerFrameComputePass& pass = effect.ComputePasses[0];
    EXPECT_EQ(pass.FormatCode, 0u);
    EXPECT_EQ(pass.Width, -1);
    EXPECT_EQ(pass.Height, -1);
    EXPECT_EQ(pass.GroupSizeX, 8u);
    EXPECT_EQ(pass.GroupSizeY, 8u);
    EXPECT_EQ(pass.ResultKey, ComputeNameKey("IN_CSResult"));
    EXPECT_FALSE(effect.Tweakables);
    // Rebuilding without keep reads the description path again: a missing file leaves nothing.
    effect.ComputeDescriptionPath = "Shaders/Missing.xml";
    effect.RebuildTweakableParameters(false);
    EXPECT_TRUE(effect.ComputePasses.empty());
}

// The host over the scene manager, no device and no renderer.
class FScenePlayerHostTest : public ::testing::Test
{
protected:
    FLogCapture Log;
    FSceneTestApplication App{"sceneplayer-host"};
};

TEST_F(FScenePlayerHostTest, TheEffectIsReadyOnlyAfterItsSceneHasLoaded)
{
    WriteCameraScene(App, "Scenes/Cameras.zv");
    FPlayScene effect(0, 100);
    effect.ScenePath = "Scenes/Cameras.zv";
    FComPointer<FSceneRendererInterface> none;
    {
        FLoadGate gate(*App.GetScheduler());
        effect.Prepare(none);
        ASSERT_TRUE(effect.GetHost());
        EXPECT_FALSE(effect.IsReady());
        EXPECT_TRUE(effect.GetCameraNames().empty());
        gate.Open();
        EXPECT_TRUE(WaitFor([&] { return effect.IsReady(); }));
    }
    EXPECT_NE(effect.GetHost()->GetScene()->GetLoadedCounter(), 0);
    // The cameras by name, in name-key order; the default name "camera1" names none, so the
    // first of them is chosen.
    const std::vector<std::string>& names = effect.GetCameraNames();
    ASSERT_EQ(names.size(), 2u);
    const bool wideFirst = ComputeNameKey("Wide") < ComputeNameKey("Close");
    EXPECT_EQ(names[0], wideFirst ? "Wide" : "Close");
    EXPECT_EQ(effect.GetHost()->GetCameraName(), names[0]);
    effect.ReleaseResources();
    EXPECT_FALSE(effect.GetHost());
}

// The first host is destroyed while the scene it started still loads; the loader the scene
// calls must not be that host's.
TEST_F(FScenePlayerHostTest, ASceneSharedByTwoHostsLoadsAfterTheFirstHostIsGone)
{
    WriteCameraScene(App, "Scenes/Shared.zv", true);
    FComPointer<FSceneRendererInterface> none;
    auto first = std::make_unique<FSceneRenderingEffect>("Scenes/Shared.zv", "Wide", true, false);
    auto second = std::make_unique<FSceneRenderingEffect>("Scenes/Shared.zv", "Close", true, false);
    {
        FLoadGate gate(*App.GetScheduler());
        first->Init(none);
        second->Init(none);
        ASSERT_EQ(first->GetScene().Get(), second->GetScene().Get());
        first.reset();
        gate.Open();
        EXPECT_TRUE(WaitFor([&] { return second->IsReady(); }));
    }
    // The custom object is one no procedural type is made for: the loader answers null and the
    // scene refuses the record, whoever started the load.
    const FComPointer<FScene>& scene = second->GetScene();
    ASSERT_TRUE(scene->GetLoader());
    std::vector<uint8_t> nothing;
    EXPECT_FALSE((*scene->GetLoader())(scene, *MakeReader(nothing), 1001, "Late", false));
    EXPECT_FALSE((*scene->GetCreator())(scene, nullptr, 1001));
    EXPECT_EQ(FTestNode::Alive.load(), 0);
}

TEST_F(FScenePlayerHostTest, WithoutASceneRendererTheHostAndTheEffectSkipDrawingWithALogLine)
{
    WriteCameraScene(App, "Scenes/Cameras.zv");
    FPlayScene effect(0, 100);
    effect.ScenePath = "Scenes/Cameras.zv";
    FComPointer<FSceneRendererInterface> none;
    effect.Prepare(none);
    ASSERT_TRUE(WaitFor([&] { return effect.IsReady(); }));
    EXPECT_FALSE(effect.GetHost()->GetSceneRenderer());
    effect.OnResize(none);
    FComPointer<FPooledRendertarget> a, b, c;
    effect.Render(1.0f / 30.0f, 1.0f, a, b, c, false);
    effect.Render(1.0f / 30.0f, 1.1f, a, b, c, false);
    size_t lines = 0;
    for (const FLogCapture::FEntry& entry : FLogCapture::Entries())
        lines += entry.Message.find("draws nothing") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 1u); // once, not every frame
    EXPECT_TRUE(FLogCapture::Fatals().empty());
    EXPECT_EQ(effect.FrameCounter, 2u);
    effect.ReleaseResources();
}

// Procedural objects in a scene file are made by the host's loader while the scene loads.
TEST_F(FScenePlayerHostTest, TheHostsLoaderMakesTheProceduralObjectsOfASceneFile)
{
    {
        FComPointer<FScene> scene = MakeComPointer<FScene>();
        FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(scene.Get(), std::string("Root"), FSRT_Gizmo);
        scene->SetRoot(root);
        FComPointer<FSceneGizmo> cloud;
        cloud.Attach(new FSceneSoftNoise(scene.Get(), "Cloud"));
        root->AddChild(scene.Get(), cloud);
        scene->FramesPerSecond = 30.0f;
        App.WriteScene("Scenes/Cloudy.zv", *scene);
    }
    FSceneRenderingEffect host("Scenes/Cloudy.zv", "", true, false);
    FComPointer<FSceneRendererInterface> none;
    host.Init(none);
    ASSERT_TRUE(WaitFor([&] { return host.IsReady(); }));
    const FComPointer<FSceneResource>& cloud = host.GetScene()->FindObject(ComputeNameKey("Cloud"));
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->Type, uint32_t(FSRT_AerosolVolume));
    EXPECT_TRUE(FLogCapture::Fatals().empty());
}

// A scene script that keeps what its functions are handed and uses it in later frames: the
// fog and ambient-occlusion records of its first frame (locals of the host's frame), the
// post-processing record (the host's own) and a mesh's overrides, used in the next frame and
// again, after that host and its scene are gone, by a second effect that runs the cached module
// on another scene. All it reaches is alive: the records it keeps are the script host's copies,
// so its late writes change no frame. Once both effects are gone, the module's globals start
// again.
struct FKeptHandleCase
{
    const char* Name;
    // What the script does with what it kept.
    const char* Use;
    bool SetsOverrides;
};

class FScenePlayerKeptHandleTest : public FScenePlayerHostTest, public ::testing::WithParamInterface<FKeptHandleCase>
{
};

TEST_P(FScenePlayerKeptHandleTest, WhatAScriptKeepsOutlivesItsFrameHostAndScene)
{
    const FKeptHandleCase& kept = GetParam();
    WriteMeshScene(App, "Scenes/First.zv");
    WriteMeshScene(App, "Scenes/Second.zv");
    const std::string script = std::string("Scripts/Keep") + kept.Name + ".as";
    App.Write(script, std::string("FFogSettings@ fog; FAOSettings@ ao; FPostprocessingSettings@ pp;\n"
                                  "FSceneMaterialTweakables@ overrides; int uses; bool setKept;\n"
                                  "void PerFrameUpdate(FScene @Scene, float Time)\n"
                                  "{\n"
                                  "    if (fog is null)\n"
                                  "    {\n"
                                  "        FSceneMesh@ wall = Scene.GetObjectByName('Wall');\n"
                                  "        @overrides = wall.GetTweakablesList();\n"
                                  "        return;\n"
                                  "    }\n"
                                  "    ++uses;\n") +
                          kept.Use +
                          "\n}\n"
                          "void PerFrameUpdatePP(FPostprocessingSettings @PP, float Time) { if (pp is null) @pp = PP; }\n"
                          "void PerFrameUpdateAO(FAOSettings @AO, float Time) { if (ao is null) @ao = AO; }\n"
                          "void PerFrameUpdateFog(FFogSettings @Fog, float Time) { if (fog is null) @fog = Fog; }\n");
    FScriptManagerScope manager;
    FComPointer<FSceneRendererInterface> renderer = MakeComPointer<FSettingsRecordingRenderer>();
    const FSettingsRecordingRenderer& recorded = static_cast<const FSettingsRecordingRenderer&>(*renderer);
    FComPointer<FPooledRendertarget> none;
    auto play = [&](const char* scene) {
        auto effect = std::make_unique<FPlayScene>(0, 300);
        effect->ScenePath = scene;
        effect->CameraName = "View";
        effect->ScriptPath = script;
        effect->Prepare(renderer);
        EXPECT_TRUE(WaitFor([&] { return effect->IsReady(); }));
        EXPECT_TRUE(effect->ScriptContext);
        return effect;
    };
    // What the renderer and the host are given is the effect's own, whatever the script wrote
    // through what it kept.
    auto expectFrameUnchanged = [&](const FPlayScene& effect) {
        EXPECT_EQ(recorded.Fog.Density, effect.FogSettings.Density);
        EXPECT_EQ(recorded.AO.Intensity, effect.AOSettings.Intensity);
        EXPECT_EQ(effect.GetHost()->PostprocessingSettings.GlobalGain, effect.PostprocessingSettings.GlobalGain);
    };

    std::unique_ptr<FPlayScene> first = play("Scenes/First.zv");
    ASSERT_TRUE(first->ScriptModule);
    const FComPointer<FASModule> module = first->ScriptModule;
    ASSERT_NE(first->FogSettings.Density, 0.5f);
    ASSERT_NE(first->AOSettings.Intensity, 0.5f);
    ASSERT_NE(first->PostprocessingSettings.GlobalGain, 3.0f);
    first->Render(1.0f / 30.0f, 1.0f, none, none, none, false);
    first->Render(1.0f / 30.0f, 1.1f, none, none, none, false);
    EXPECT_EQ(*ModuleGlobal<int32_t>(module, "uses"), 1);
    EXPECT_EQ(*ModuleGlobal<bool>(module, "setKept"), kept.SetsOverrides);
    expectFrameUnchanged(*first);
    // What the script keeps is the script host's copy, never a record of the caller (whose
    // frame locals the next frame would refill in the same place, hiding a late write).
    FASManager::FScriptRecords& copies = (*FASManager::GetInstance())->GetScriptRecords();
    EXPECT_EQ(*ModuleGlobal<FFogSettings*>(module, "fog"), &copies.Fog);
    EXPECT_EQ(*ModuleGlobal<FAOSettings*>(module, "ao"), &copies.AO);
    EXPECT_EQ(*ModuleGlobal<FPostprocessingSettings*>(module, "pp"), &copies.Postprocessing);
    first->ReleaseResources();

    std::unique_ptr<FPlayScene> second = play("Scenes/Second.zv");
    EXPECT_EQ(second->ScriptModule, module);
    *ModuleGlobal<bool>(module, "setKept") = false;
    second->Render(1.0f / 30.0f, 1.2f, none, none, none, false);
    EXPECT_EQ(*ModuleGlobal<int32_t>(module, "uses"), 2);
    EXPECT_EQ(*ModuleGlobal<bool>(module, "setKept"), kept.SetsOverrides);
    expectFrameUnchanged(*second);
    second->ReleaseResources();

    first.reset();
    second.reset();
    EXPECT_EQ(*ModuleGlobal<int32_t>(module, "uses"), 0);
    EXPECT_FALSE(*ModuleGlobal<FSceneMaterialTweakables*>(module, "overrides"));
    EXPECT_FALSE(*ModuleGlobal<FFogSettings*>(module, "fog"));
    EXPECT_TRUE(FLogCapture::Fatals().empty());
}

INSTANTIATE_TEST_SUITE_P(Kept, FScenePlayerKeptHandleTest,
    ::testing::Values(FKeptHandleCase{"FrameRecords", "fog.SetDensity(0.5); ao.SetIntensity(0.5);", false},
        FKeptHandleCase{"HostRecord", "pp.SetGlobalGain(3);", false},
        FKeptHandleCase{"Overrides", "setKept = overrides.SetFloatProperty('Gain', 3);", true}),
    [](const ::testing::TestParamInfo<FKeptHandleCase>& info) { return std::string(info.param.Name); });

