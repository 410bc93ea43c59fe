// Scene objects as scripts reach them: lookup by name, the casts between gizmos and their
// kinds, lights, cameras, gizmos and meshes changed through their setters (ranges, tracks
// dropped or kept), the scene's animation range, and the four per-frame functions.

#include "ASTestSupport.h"

#include "Core/MathRoutines.h"
#include "Core/MathVector.h"
#include "Core/NameKey.h"
#include "RHI/RHIBaseShader.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneLight.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMaterialTweakables.h"
#include "SceneManager/SceneMesh.h"

using namespace AngelScript;

namespace
{
// Builds a small scene before every test and drives script code against it, checking the results
// both in script globals and in the C++ objects. SetUp hangs Lamp, Eye, Wall and Parent under
// Root, with Child and Grandchild below Parent, and gives Wall the material Stone, which carries
// the tweakables Gain, Tint and Flag. The scene runs from 0 to 10 seconds at 30 frames per second.
// Each test loads script text with Load, calls its functions through the context, reads the
// results with Global, and compares reference counts to see what the script still holds. TearDown
// lets go of the contexts before the scene objects.
class FScriptSceneTest : public FScriptTest
{
protected:
    void SetUp() override
    {
        FScriptTest::SetUp();
        Scene = MakeComPointer<FScene>();
        Root = MakeComPointer<FSceneGizmo>(Scene.Get(), std::string("Root"), FSRT_Gizmo);
        Scene->SetRoot(Root);
        Lamp.Attach(new FSceneLight(Scene.Get(), "Lamp"));
        Eye.Attach(new FSceneCamera(Scene.Get(), "Eye"));
        Material = MakeComPointer<FSceneMaterial>("Stone", "", false);
        const float gain = 1.0f;
        // The last size argument matches the data given: 4 bytes for the single Gain float, 16 for
        // the four Tint floats, and 4 for the Flag boolean stored as a uint32_t. The mesh tests
        // read these back with the same byte sizes.
        Material->Tweakables->AddValue(ComputeNameKey("Gain"), FRHIVT_Float, 1, 1, 4, &gain, nullptr);
        const float tint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
        Material->Tweakables->AddValue(ComputeNameKey("Tint"), FRHIVT_Float, 4, 1, 16, tint, nullptr);
        const uint32_t flag = 0;
        // Flag starts at 0, so a script that sets it to true is seen as 1 in the mesh's overrides.
        Material->Tweakables->AddValue(ComputeNameKey("Flag"), FRHIVT_Bool, 1, 1, 4, &flag, nullptr);
        Wall.Attach(new FSceneMesh(Scene.Get(), "Wall", Material, nullptr, VectorSet(-1, -1, -1, 0), VectorSet(1, 1, 1, 0)));
        Parent = MakeComPointer<FSceneGizmo>(Scene.Get(), std::string("Parent"), FSRT_Gizmo);
        Child = MakeComPointer<FSceneGizmo>(Scene.Get(), std::string("Child"), FSRT_Gizmo);
        Grandchild = MakeComPointer<FSceneGizmo>(Scene.Get(), std::string("Grandchild"), FSRT_Gizmo);
        // Grandchild sits under Child and Child under Parent; the visibility test needs this
        // three-level chain to show a hide reaching the whole subtree.
        Child->AddChild(Scene.Get(), Grandchild);
        Parent->AddChild(Scene.Get(), Child);
        // The casts give the initializer list one element type. Each pointer is then wrapped in a
        // fresh FComPointer for AddChild, while the fixture keeps its own typed pointer to the
        // same object.
        for (FSceneGizmo* node : {static_cast<FSceneGizmo*>(Lamp.Get()), static_cast<FSceneGizmo*>(Eye.Get()),
                                  static_cast<FSceneGizmo*>(Wall.Get()), Parent.Get()})
            Root->AddChild(Scene.Get(), FComPointer<FSceneGizmo>(node));
        // These are the defaults. With them a track key at frame 300 lies at 10 seconds, and time
        // 5 is frame 150. The range test overwrites them case by case.
        Scene->StartTime = 0.0f;
        Scene->EndTime = 10.0f;
        Scene->FramesPerSecond = 30.0f;
    }
    void TearDown() override
    {
        // Contexts go first so that the script globals of their modules let go of their handles
        // while the fixture still holds the scene objects; the reference-count checks in the tests
        // rely on the same order.
        Contexts.clear();
        DropScene();
        FScriptTest::TearDown();
    }
    // Lets go of the scene and of every object of it the test holds.
    void DropScene()
    {
        Lamp.Reset();
        Eye.Reset();
        Wall.Reset();
        Material.Reset();
        Parent.Reset();
        Child.Reset();
        Grandchild.Reset();
        Root.Reset();
        Scene.Reset();
    }

    // Runs "void Run(FScene @Scene, float Time)" of the script, after its global declarations.
    FASContext* RunScene(const std::string& path, const std::string& body, float time = 0.0f, const std::string& globals = "")
    {
        // The script becomes the global declarations followed by a Run function wrapping the body.
        // For example, globals "bool x;\n" and body "x = true;" give "bool x;\nvoid Run(FScene
        // @Scene, float Time)\n{\nx = true;\n}\n".
        FASContext* context = Load(path, globals + "void Run(FScene @Scene, float Time)\n{\n" + body + "\n}\n");
        EXPECT_TRUE(context);
        if (context)
        {
            // The float is passed as a double because variadic arguments promote float anyway.
            // FASAT_End closes the list, and the declaration is written without parameter names.
            EXPECT_EQ(context->Call("void Run(FScene @, float)", FASAT_Object, Scene.Get(), FASAT_Float, double(time), FASAT_End),
                      asEXECUTION_FINISHED);
        }
        // A null context is returned as it is after the failed expectation, so callers that read
        // globals first check it with ASSERT_TRUE.
        return context;
    }
    // Evaluates the scene's tracks at a time.
    void UpdateScene(float time) { Scene->Update(time, true, {}); }

    FComPointer<FScene> Scene;
    FComPointer<FSceneGizmo> Root, Parent, Child, Grandchild;
    FComPointer<FSceneLight> Lamp;
    FComPointer<FSceneCamera> Eye;
    FComPointer<FSceneMesh> Wall;
    FComPointer<FSceneMaterial> Material;
};
} // namespace

// Objects are found by their exact name; a gizmo handle converts to the class it is, and to
// null for another; every handle the script held is released again.
TEST_F(FScriptSceneTest, ObjectsAreFoundByNameAndCastToTheirClass)
{
    // The counts are taken before the script runs, so the checks at the end prove that every
    // handle the script took was released again.
    const int32_t lampCount = Lamp->GetRefCount(), wallCount = Wall->GetRefCount(), eyeCount = Eye->GetRefCount();
    FASContext* context = Load("Scripts/Lookup.as",
                               "int lampType; int eyeType; int wallType; int rootType; bool lampIsLight; bool lampIsCamera; bool lampIsMesh;\n"
                               "bool eyeIsCamera; bool missing; bool wrongCase; bool sameWall; bool sameLamp;\n"
                               "void PerFrameUpdate(FScene @Scene, float Time) {\n"
                               "  FSceneGizmo@ g = Scene.GetObjectByName('Lamp');\n"
                               "  lampType = g.GetType(); rootType = Scene.GetObjectByName('Root').GetType();\n"
                               "  FSceneLight@ l = g; lampIsLight = l !is null;\n"
                               "  FSceneCamera@ c = g; lampIsCamera = c !is null;\n"
                               "  FSceneMesh@ m = g; lampIsMesh = m !is null;\n"
                               "  @c = Scene.GetObjectByName('Eye'); eyeIsCamera = c !is null; eyeType = Scene.GetObjectByName('Eye').GetType();\n"
                               "  FSceneMesh@ wall = Scene.GetObjectByName('Wall'); wallType = Scene.GetObjectByName('Wall').GetType();\n"
                               "  FSceneGizmo@ back = wall; FSceneMesh@ again = back; sameWall = again is wall;\n"
                               "  FSceneGizmo@ lampBack = l; sameLamp = lampBack is g;\n"
                               "  missing = Scene.GetObjectByName('Nothing') is null;\n"
                               "  wrongCase = Scene.GetObjectByName('lamp') is null && Scene.GetObjectByName('') is null;\n"
                               "}\n");
    ASSERT_TRUE(context);
    // No postprocessing, AO or fog objects are passed, so of the per-frame functions only
    // PerFrameUpdate, the one this script defines, runs.
    context->CallPerFrameUpdates(Scene.Get(), nullptr, nullptr, nullptr, 0.0f);
    EXPECT_EQ(*Global<int32_t>(context, "lampType"), FSRT_Light);
    EXPECT_EQ(*Global<int32_t>(context, "eyeType"), FSRT_Camera);
    EXPECT_EQ(*Global<int32_t>(context, "wallType"), FSRT_Mesh);
    EXPECT_EQ(*Global<int32_t>(context, "rootType"), FSRT_Gizmo);
    // Assigning a gizmo handle to a handle of a derived class yields the object when it is of that
    // class and null otherwise; the lamp is a light only.
    EXPECT_TRUE(*Global<bool>(context, "lampIsLight"));
    EXPECT_FALSE(*Global<bool>(context, "lampIsCamera"));
    EXPECT_FALSE(*Global<bool>(context, "lampIsMesh"));
    EXPECT_TRUE(*Global<bool>(context, "eyeIsCamera"));
    // Casting down, up and down again returns the same object, and `is` compares identity.
    EXPECT_TRUE(*Global<bool>(context, "sameWall"));
    EXPECT_TRUE(*Global<bool>(context, "sameLamp"));
    EXPECT_TRUE(*Global<bool>(context, "missing"));
    // Lookup is case sensitive: 'lamp' does not find 'Lamp', and an empty name finds nothing.
    EXPECT_TRUE(*Global<bool>(context, "wrongCase"));
    // Only booleans and ints were kept in globals, so after the call all references return to
    // their earlier values.
    EXPECT_EQ(Lamp->GetRefCount(), lampCount);
    EXPECT_EQ(Wall->GetRefCount(), wallCount);
    EXPECT_EQ(Eye->GetRefCount(), eyeCount);
}

// (end - start) x frames per second, rounded up to a whole frame.
// Names made by the script (short ones held inside the string, long ones on the heap) key like
// the object's own name.
TEST_F(FScriptSceneTest, NamesBuiltByTheScriptFindTheirObjects)
{
    // This name is longer than a short-string buffer, so the name the script builds for it lives
    // on the heap.
    FComPointer<FSceneGizmo> longNamed =
        MakeComPointer<FSceneGizmo>(Scene.Get(), std::string("AVeryLongObjectNameBeyondTheInlineBuffer"), FSRT_Gizmo);
    Root->AddChild(Scene.Get(), longNamed);
    // The names are built at run time by concatenation, 'La' + 'mp' giving 'Lamp', rather than
    // taken from literals.
    FASContext* context = RunScene("Scripts/Names.as",
                                   "string name = 'La'; name += 'mp';\n"
                                   "shortFound = Scene.GetObjectByName(name) !is null;\n"
                                   "string longName = 'AVeryLongObjectName'; longName += 'BeyondTheInlineBuffer';\n"
                                   "longFound = Scene.GetObjectByName(longName) !is null;\n"
                                   "longName += 'X'; longMissing = Scene.GetObjectByName(longName) is null;",
                                   0.0f, "bool shortFound; bool longFound; bool longMissing;\n");
    ASSERT_TRUE(context);
    EXPECT_TRUE(*Global<bool>(context, "shortFound"));
    EXPECT_TRUE(*Global<bool>(context, "longFound"));
    EXPECT_TRUE(*Global<bool>(context, "longMissing"));
}

// Worked cases: 60 s x 30 fps = 1800 frames; 1 s x 29.97 fps = 29.97, rounded up to 30; 1.5 s x 24
// fps = 36; an empty range gives 0; an end before the start gives 0 as well; 0.01 s x 30 fps =
// 0.3, rounded up to 1.
TEST_F(FScriptSceneTest, TheAnimationRangeIsReadInWholeFrames)
{
    FASContext* context = Load("Scripts/Range.as",
                               "uint frames; float start; float end; float fps;\n"
                               "void Run(FScene @Scene, float Time) { frames = Scene.GetAnimationFrames(); start = Scene.GetStartTime();\n"
                               "  end = Scene.GetEndTime(); fps = Scene.GetFPS(); }\n");
    ASSERT_TRUE(context);
    const struct
    {
        float Start, End, FPS;
        uint32_t Frames;
    } cases[] = {{0, 60, 30, 1800}, {0, 1, 29.97f, 30}, {1, 2.5f, 24, 36}, {0.5f, 0.5f, 30, 0}, {2, 1, 30, 0}, {0, 0.01f, 30, 1}};
    for (const auto& c : cases)
    {
        // Failures are labelled with the case's frame rate.
        SCOPED_TRACE(c.FPS);
        Scene->StartTime = c.Start;
        Scene->EndTime = c.End;
        Scene->FramesPerSecond = c.FPS;
        // The same context runs every case, so each call overwrites the globals the last one left.
        ASSERT_EQ(context->Call("void Run(FScene @, float)", FASAT_Object, Scene.Get(), FASAT_Float, 0.0, FASAT_End), asEXECUTION_FINISHED);
        EXPECT_EQ(*Global<uint32_t>(context, "frames"), c.Frames);
        // Start, end and fps come back exactly as stored, even for the inverted range.
        EXPECT_EQ(*Global<float>(context, "start"), c.Start);
        EXPECT_EQ(*Global<float>(context, "end"), c.End);
        EXPECT_EQ(*Global<float>(context, "fps"), c.FPS);
    }
}

TEST_F(FScriptSceneTest, LightFloatSettersKeepTheirRanges)
{
    using L = FSceneLight;
    // Each entry pairs the setter name used in the script with the member it writes and the lowest
    // and highest value that member is expected to keep.
    const std::vector<FFloatAccessor<L>> accessors = {
        {"ShadowHiLo", &L::ShadowHiLo, 0, 100},
        {"ShadowSoftness", &L::ShadowSoftness, 0, 100},
        {"Intensity", &L::Intensity, 0, 1000000},
        {"AttenuationExp", &L::AttenuationExp, 0, 1000000},
        {"AttenuationFar", &L::AttenuationFar, 0, 1000000},
        {"SourceRadius", &L::SourceRadius, 0, 1000000},
        {"SourceLength", &L::SourceLength, 0, 1000000},
        {"ScatteringCoef", &L::ScatteringCoef, 0, 1},
        {"ExtinctionCoef", &L::ExtinctionCoef, 0, 0.1f},
        {"SkyExtinctionCoef", &L::SkyExtinctionCoef, 0, 1},
        {"MieG", &L::MieG, 0, 0.9999f},
        {"HeightScale", &L::HeightScale, -1000000, 1000000},
        {"GroundLevel", &L::GroundLevel, -1000000, 1000000},
        {"VolumetricNoiseFrequency", &L::VolumetricNoiseFrequency, -100, 100},
        {"VolumetricNoiseLacunarity", &L::VolumetricNoiseLacunarity, -100, 100},
        {"VolumetricNoiseGain", &L::VolumetricNoiseGain, -100, 100},
        {"VolumetricNoiseOutputScale", &L::VolumetricNoiseOutputScale, -10, 10},
        {"VolumetricNoiseOutputBias", &L::VolumetricNoiseOutputBias, -10, 10},
    };
    FASContext* context = Load("Scripts/LightFloats.as", FloatAccessorScript("FSceneLight", accessors));
    ASSERT_TRUE(context);
    // The script's global "got" is where the value read back through the getter is found.
    ExpectFloatRanges(context, "FSceneLight", *Lamp, accessors, Global<float>(context, "got"));
}

TEST_F(FScriptSceneTest, CameraFloatSettersKeepTheirRanges)
{
    using C = FSceneCamera;
    // The FOV upper bound of 180 is the one the track test sees when a script sets 270.
    const std::vector<FFloatAccessor<C>> accessors = {
        {"FOV", &C::FOV, 1, 180},
        {"NearPlane", &C::NearPlane, 0.1f, 1000},
        {"FocusDistance", &C::FocusDistance, 0.1f, 1000},
        {"FocalRegion", &C::FocalRegion, 0.1f, 1000000},
    };
    FASContext* context = Load("Scripts/CameraFloats.as", FloatAccessorScript("FSceneCamera", accessors));
    ASSERT_TRUE(context);
    ExpectFloatRanges(context, "FSceneCamera", *Eye, accessors, Global<float>(context, "got"));
}

// The cone angles, the far planes and the sample count are bounded by their neighbours' current
// values or unsigned ranges, so the order of the calls matters.
TEST_F(FScriptSceneTest, DependentLightAndCameraSettersUseTheCurrentValues)
{
    // Traced: outer 45 caps inner 60 at 45; inner 0.5 is raised to 1; inner 30 lifts outer 20 to
    // 30; outer 200 is cut to 180; samples 0 becomes 4 and 1000 becomes 128; with near 10, far 5
    // becomes 10; far 1e9 is cut to 1000000; with far 500, shadows far 800 becomes 500; shadows
    // far 0.5 becomes 1.
    FASContext* context = Load("Scripts/Dependent.as",
                               "float inner1; float inner2; float outer1; float outer2; uint samples1; uint samples2;\n"
                               "float far1; float far2; float shadows1; float shadows2;\n"
                               "void Run(FScene @Scene, float Time) {\n"
                               "  FSceneLight@ l = Scene.GetObjectByName('Lamp');\n"
                               "  l.SetOuterAngleDeg(45); l.SetInnerAngleDeg(60); inner1 = l.GetInnerAngleDeg();\n"
                               "  l.SetInnerAngleDeg(0.5); inner2 = l.GetInnerAngleDeg();\n"
                               "  l.SetInnerAngleDeg(30); l.SetOuterAngleDeg(20); outer1 = l.GetOuterAngleDeg();\n"
                               "  l.SetOuterAngleDeg(200); outer2 = l.GetOuterAngleDeg();\n"
                               "  l.SetVolumeSamplesCount(0); samples1 = l.GetVolumeSamplesCount();\n"
                               "  l.SetVolumeSamplesCount(1000); samples2 = l.GetVolumeSamplesCount();\n"
                               "  FSceneCamera@ c = Scene.GetObjectByName('Eye');\n"
                               "  c.SetNearPlane(10); c.SetFarPlane(5); far1 = c.GetFarPlane(); c.SetFarPlane(1e9); far2 = c.GetFarPlane();\n"
                               "  c.SetNearPlane(1); c.SetFarPlane(500); c.SetShadowsFarPlane(800); shadows1 = c.GetShadowsFarPlane();\n"
                               "  c.SetShadowsFarPlane(0.5); shadows2 = c.GetShadowsFarPlane();\n"
                               "}\n");
    ASSERT_TRUE(context);
    ASSERT_EQ(context->Call("void Run(FScene @, float)", FASAT_Object, Scene.Get(), FASAT_Float, 0.0, FASAT_End), asEXECUTION_FINISHED);
    EXPECT_EQ(*Global<float>(context, "inner1"), 45.0f);
    EXPECT_EQ(*Global<float>(context, "inner2"), 1.0f);
    EXPECT_EQ(*Global<float>(context, "outer1"), 30.0f);
    EXPECT_EQ(*Global<float>(context, "outer2"), 180.0f);
    EXPECT_EQ(*Global<uint32_t>(context, "samples1"), 4u);
    EXPECT_EQ(*Global<uint32_t>(context, "samples2"), 128u);
    EXPECT_EQ(*Global<float>(context, "far1"), 10.0f);
    EXPECT_EQ(*Global<float>(context, "far2"), 1000000.0f);
    EXPECT_EQ(*Global<float>(context, "shadows1"), 500.0f);
    EXPECT_EQ(*Global<float>(context, "shadows2"), 1.0f);
    // The C++ members hold the values of the script's last calls, so the setters write through to
    // the scene objects.
    EXPECT_EQ(Lamp->InnerAngleDeg, 30.0f);
    EXPECT_EQ(Lamp->OuterAngleDeg, 180.0f);
    EXPECT_EQ(Eye->ShadowsFarPlane, 1.0f);
}

// Setters of animated values drop the value's track, so the script's value stays at later
// updates; the colour keeps its track and comes back at the next update.
TEST_F(FScriptSceneTest, AnimatedValuesSetByAScriptStayExceptTheColour)
{
    // The keys are frames at 30 fps: time 5 is frame 150, halfway from 0 to 300, so intensity is
    // 10 + (40 - 10) x 0.5 = 25 and FOV is 30 + (90 - 30) x 0.5 = 60.
    Lamp->IntensityTrack = std::make_unique<FSceneScalarAnimationTrack>();
    Lamp->IntensityTrack->AddKey(0, 10.0f);
    Lamp->IntensityTrack->AddKey(300, 40.0f);
    // The colour track holds green at both keys, so any update returns the colour to (0, 1, 0, 0).
    Lamp->ColorTrack = std::make_unique<FSceneVectorAnimationTrack>();
    Lamp->ColorTrack->AddKey(0, VectorSet(0.0f, 1.0f, 0.0f, 0.0f));
    Lamp->ColorTrack->AddKey(300, VectorSet(0.0f, 1.0f, 0.0f, 0.0f));
    Eye->FOVTrack = std::make_unique<FSceneScalarAnimationTrack>();
    Eye->FOVTrack->AddKey(0, 30.0f);
    Eye->FOVTrack->AddKey(300, 90.0f);
    UpdateScene(5.0f);
    EXPECT_EQ(Lamp->Intensity, 25.0f);
    EXPECT_EQ(Eye->FOV, 60.0f);

    // SetFOV(270) is held to the camera's upper bound of 180.
    RunScene("Scripts/Tracks.as", "FSceneLight@ l = Scene.GetObjectByName('Lamp'); l.SetIntensity(3); l.SetColor(FVector4DFloat(1, 0, 0, 0));\n"
                                  "FSceneCamera@ c = Scene.GetObjectByName('Eye'); c.SetFOV(270);");
    EXPECT_EQ(Lamp->Intensity, 3.0f);
    EXPECT_EQ(Lamp->Color.x, 1.0f);
    EXPECT_EQ(Eye->FOV, 180.0f);
    // At time 7 the intensity and FOV keep the script's values because their tracks are gone,
    // while the colour track still exists and puts green back over the script's red.
    UpdateScene(7.0f);
    EXPECT_FALSE(Lamp->IntensityTrack);
    EXPECT_EQ(Lamp->Intensity, 3.0f);
    EXPECT_EQ(Eye->FOV, 180.0f);
    EXPECT_EQ(Lamp->Color.x, 0.0f);
    EXPECT_EQ(Lamp->Color.y, 1.0f);
}

// The light's type is set by the scene model's own setter, which gives each type its defaults.
TEST_F(FScriptSceneTest, SettingTheLightTypeAppliesTheTypesDefaults)
{
    const std::string script = "int type; float inner; float outer; float exponent;\n"
                               "void Run(FSceneLight @l, float v) { l.SetLightType(FRendererLightType(int(v)));\n"
                               "  type = l.GetLightType(); inner = l.GetInnerAngleDeg(); outer = l.GetOuterAngleDeg();\n"
                               "  exponent = l.GetAttenuationExp(); }\n";
    FASContext* context = Load("Scripts/LightType.as", script);
    ASSERT_TRUE(context);
    // The enum travels through the float argument as a double, and the script turns it back with
    // int(v).
    const auto run = [&](FRendererLightType type) {
        return context->Call("void Run(FSceneLight @, float)", FASAT_Object, Lamp.Get(), FASAT_Float, double(type), FASAT_End);
    };
    // A spot light keeps its angles when set to a spot light again.
    Lamp->LightType = FRLT_Spot;
    Lamp->InnerAngleDeg = 12.0f;
    Lamp->OuterAngleDeg = 70.0f;
    ASSERT_EQ(run(FRLT_Spot), asEXECUTION_FINISHED);
    EXPECT_EQ(*Global<float>(context, "inner"), 12.0f);
    EXPECT_EQ(*Global<float>(context, "outer"), 70.0f);
    // A point light has no cone until its update limits the angles.
    ASSERT_EQ(run(FRLT_Point), asEXECUTION_FINISHED);
    EXPECT_EQ(*Global<int32_t>(context, "type"), FRLT_Point);
    EXPECT_EQ(*Global<float>(context, "inner"), 0.0f);
    EXPECT_EQ(*Global<float>(context, "outer"), 0.0f);
    // The update lifts the point light's zero angles to 1 and 2 degrees.
    UpdateScene(1.0f);
    EXPECT_EQ(Lamp->InnerAngleDeg, 1.0f);
    EXPECT_EQ(Lamp->OuterAngleDeg, 2.0f);
    // A directional light loses its animated distance.
    Lamp->AttenuationExp = 7.0f;
    Lamp->AttenuationFarTrack = std::make_unique<FSceneScalarAnimationTrack>();
    Lamp->AttenuationFarTrack->AddKey(0, 50.0f);
    ASSERT_EQ(run(FRLT_Directional), asEXECUTION_FINISHED);
    EXPECT_EQ(*Global<int32_t>(context, "type"), FRLT_Directional);
    // The type's defaults replace the exponent of 7 with 2.
    EXPECT_EQ(*Global<float>(context, "exponent"), 2.0f);
    EXPECT_FALSE(Lamp->AttenuationFarTrack);
}

// Switches and vectors of the light are stored as given.
TEST_F(FScriptSceneTest, LightSwitchesAndVectorsAreStoredAsGiven)
{
    // The last line reads VolumetricNoise back through the getter and sets its negation, turning
    // it from true to false; the colour values outside 0..1 show that no clamping is applied.
    RunScene("Scripts/LightSwitches.as",
             "FSceneLight@ l = Scene.GetObjectByName('Lamp');\n"
             "l.SetCastsShadows(true); l.SetDebugMarked(true); l.SetVolumetricLight(true); l.SetHeightFog(true); l.SetVolumetricNoise(true);\n"
             "l.SetVolumetricNoiseVelocity(FVector3DFloat(-1, 2, 300)); l.SetColor(FVector4DFloat(2, -1, 0.5, 9));\n"
             "l.SetVolumetricNoise(!l.GetVolumetricNoise());");
    EXPECT_EQ(Lamp->CastsShadows, 1);
    EXPECT_EQ(Lamp->DebugMarked, 1);
    EXPECT_EQ(Lamp->VolumetricLight, 1);
    EXPECT_EQ(Lamp->HeightFog, 1);
    EXPECT_EQ(Lamp->VolumetricNoise, 0);
    EXPECT_EQ(Lamp->VolumetricNoiseVelocity.x, -1.0f);
    EXPECT_EQ(Lamp->VolumetricNoiseVelocity.z, 300.0f);
    EXPECT_EQ(Lamp->Color.x, 2.0f);
    EXPECT_EQ(Lamp->Color.y, -1.0f);
    EXPECT_EQ(Lamp->Color.w, 9.0f);
}

// Visibility follows the subtree when asked; a local transform set by a script replaces the
// gizmo's track and stays at later updates.
TEST_F(FScriptSceneTest, GizmosHideTheirSubtreeAndKeepATransformSetByAScript)
{
    // The second argument carries the change down the subtree, so Child and Grandchild are hidden
    // too.
    RunScene("Scripts/Hide.as", "Scene.GetObjectByName('Parent').SetVisible(false, true);");
    EXPECT_EQ(Parent->Visible, 0);
    EXPECT_EQ(Child->Visible, 0);
    EXPECT_EQ(Grandchild->Visible, 0);
    // Without the subtree flag only Parent is shown again, and Child stays hidden.
    RunScene("Scripts/Show.as", "Scene.GetObjectByName('Parent').SetVisible(true, false);");
    EXPECT_EQ(Parent->Visible, 1);
    EXPECT_EQ(Child->Visible, 0);

    // The rows are stored row-major with the translation in the last row, so this single key moves
    // Parent 5 along x.
    Parent->TransformationTrack = std::make_unique<FSceneTransformationAnimationTrack>();
    FGenericMatrixXMV4x4 moved = MatrixIdentity();
    moved.Rows[3] = VectorSet(5.0f, 0.0f, 0.0f, 1.0f);
    Parent->TransformationTrack->AddKey(0, moved);
    // The update puts the track's transform into the local transform, which is why "before" reads
    // 5 at index 12.
    UpdateScene(1.0f);
    FASContext* context = RunScene("Scripts/Transform.as",
                                   "FSceneGizmo@ g = Scene.GetObjectByName('Parent');\n"
                                   "before = g.GetLocalTransform();\n"
                                   "FMatrix4X4Float m; m.Identity(); m.wx = 1; m.wy = 2; m.wz = 3; m.xx = 2;\n"
                                   "g.SetLocalTransform(m); after = g.GetLocalTransform();",
                                   1.0f, "FMatrix4X4Float before; FMatrix4X4Float after;\n");
    ASSERT_TRUE(context);
    const float expectedBefore[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
    const float expectedAfter[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(Global<FMatrix4X4Float>(context, "before")->M[i], expectedBefore[i]) << i;
        EXPECT_EQ(Global<FMatrix4X4Float>(context, "after")->M[i], expectedAfter[i]) << i;
    }
    // Setting the local transform dropped the gizmo's track.
    EXPECT_FALSE(Parent->TransformationTrack);
    // At a later update the local transform stays as set. The world transform equals it because
    // Root above Parent contributes nothing here.
    UpdateScene(3.0f);
    float local[16], world[16];
    for (int row = 0; row < 4; ++row)
    {
        VectorStore(local + 4 * row, Parent->LocalTransform.Rows[row]);
        VectorStore(world + 4 * row, Parent->WorldTransform.Rows[row]);
    }
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(local[i], expectedAfter[i]) << i;
        EXPECT_EQ(world[i], expectedAfter[i]) << i;
    }
}

// A mesh leads to its material's flags and to its own overrides: empty at first, a parameter
// that only the material holds becomes an override when set, a name held nowhere changes
// nothing.
TEST_F(FScriptSceneTest, MeshesReachTheirMaterialAndTheirOwnParameterOverrides)
{
    Material->IsTwoSided = 1;
    Material->IsSolid = 0;
    // The count is taken before the script runs, so the final check proves the handle from
    // GetMaterial was released.
    const int32_t materialCount = Material->GetRefCount();
    FASContext* context = RunScene(
        "Scripts/Mesh.as",
        "FSceneMesh@ m = Scene.GetObjectByName('Wall');\n"
        "FSceneMaterial@ mat = m.GetMaterial(); twoSided = mat.GetIsTwoSided(); solid = mat.GetIsSolid();\n"
        "FSceneMaterialTweakables@ t = m.GetTweakablesList();\n"
        "hadGain = t.HasNumericParameter('Gain', FRHIVT_Unknown, 0);\n"
        "setGain = t.SetFloatProperty('Gain', 2.5);\n"
        "gainAsFloat = t.HasNumericParameter('Gain', FRHIVT_Float, 1); gainAsAny = t.HasNumericParameter('Gain', FRHIVT_Unknown, 0);\n"
        "gainAsFour = t.HasNumericParameter('Gain', FRHIVT_Float, 4); gainAsInt = t.HasNumericParameter('Gain', FRHIVT_Int32, 1);\n"
        "gainLowByte = t.HasNumericParameter('Gain', FRHIVT_Float, 0x101);\n"
        "setTint = t.SetVector4Property('Tint', FVector4DFloat(1, 2, 3, 4));\n"
        "setFlag = t.SetBoolProperty('Flag', true);\n"
        "setMissing = t.SetFloatProperty('Missing', 1) || t.SetVector3Property('Missing', FVector3DFloat(1, 2, 3));\n"
        "setShort = t.SetFloatProperty('Tint', 9);\n"
        "m.SetCastsShadows(true); shadows = m.GetCastsShadows();",
        0.0f,
        "bool twoSided; bool solid; bool hadGain; bool setGain; bool gainAsFloat; bool gainAsAny; bool gainAsFour; bool gainAsInt;\n"
        "bool gainLowByte; bool setTint; bool setFlag; bool setMissing; bool setShort; bool shadows;\n");
    ASSERT_TRUE(context);
    EXPECT_TRUE(*Global<bool>(context, "twoSided"));
    EXPECT_FALSE(*Global<bool>(context, "solid"));
    EXPECT_FALSE(*Global<bool>(context, "hadGain"));
    EXPECT_TRUE(*Global<bool>(context, "setGain"));
    EXPECT_TRUE(*Global<bool>(context, "gainAsFloat"));
    EXPECT_TRUE(*Global<bool>(context, "gainAsAny"));
    EXPECT_FALSE(*Global<bool>(context, "gainAsFour"));
    EXPECT_FALSE(*Global<bool>(context, "gainAsInt"));
    EXPECT_TRUE(*Global<bool>(context, "gainLowByte"));
    EXPECT_TRUE(*Global<bool>(context, "setTint"));
    EXPECT_TRUE(*Global<bool>(context, "setFlag"));
    EXPECT_FALSE(*Global<bool>(context, "setMissing"));
    EXPECT_TRUE(*Global<bool>(context, "setShort"));
    EXPECT_TRUE(*Global<bool>(context, "shadows"));
    EXPECT_EQ(Wall->CastsShadows, 1);
    EXPECT_EQ(Material->GetRefCount(), materialCount);

    // What the renderer will bind: the overrides over the material, the material unchanged.
    const FSceneMaterialTweakables& overrides = *Wall->GetTweakables();
    // Flag starts at 7 so that a read which wrote nothing could not pass as 1.
    float gain = 0.0f, tint[4] = {}, materialGain = 0.0f;
    uint32_t flag = 7;
    ASSERT_TRUE(overrides.GetValue(ComputeNameKey("Gain"), &gain, 4));
    ASSERT_TRUE(overrides.GetValue(ComputeNameKey("Tint"), tint, 16));
    ASSERT_TRUE(overrides.GetValue(ComputeNameKey("Flag"), &flag, 4));
    ASSERT_TRUE(Material->Tweakables->GetValue(ComputeNameKey("Gain"), &materialGain, 4));
    EXPECT_EQ(gain, 2.5f);
    // The material's own Gain keeps its value of 1; only the mesh's override holds 2.5.
    EXPECT_EQ(materialGain, 1.0f);
    EXPECT_EQ(flag, 1u);
    // A float set into a four-component value writes its first component only.
    EXPECT_EQ(tint[0], 9.0f);
    EXPECT_EQ(tint[1], 2.0f);
    EXPECT_EQ(tint[2], 3.0f);
    EXPECT_EQ(tint[3], 4.0f);
    // The failed sets left no entry for Missing among the overrides.
    EXPECT_FALSE(overrides.Tweakables->FindValue(ComputeNameKey("Missing")));
}

// The scene player's frame: the four functions in order with their objects and the time; a
// function the script lacks, or an object the caller has not, is skipped.
TEST_F(FScriptSceneTest, TheFourPerFrameFunctionsRunInOrder)
{
    // Each function appends its letter and adds the time, so one call at 1.5 gives "SPAF" and a
    // sum of 4 x 1.5 = 6.
    FASContext* context = Load("Scripts/Frame.as",
                               "string order; float sum;\n"
                               "void PerFrameUpdate(FScene @Scene, float Time) { order += 'S'; sum += Time; Scene.GetObjectByName('Lamp');\n"
                               "  FSceneLight@ l = Scene.GetObjectByName('Lamp'); l.SetIntensity(Time); }\n"
                               "void PerFrameUpdatePP(FPostprocessingSettings @PP, float Time) { order += 'P'; sum += Time; PP.SetGlobalGain(Time); }\n"
                               "void PerFrameUpdateAO(FAOSettings @AO, float Time) { order += 'A'; sum += Time; AO.SetIntensity(0.5); }\n"
                               "void PerFrameUpdateFog(FFogSettings @Fog, float Time) { order += 'F'; sum += Time; Fog.SetDensity(0.25); }\n");
    ASSERT_TRUE(context);
    FPostprocessingSettings pp;
    FAOSettings ao;
    FFogSettings fog;
    context->CallPerFrameUpdates(Scene.Get(), &pp, &ao, &fog, 1.5f);
    EXPECT_EQ(*Global<std::string>(context, "order"), "SPAF");
    EXPECT_EQ(*Global<float>(context, "sum"), 6.0f);
    EXPECT_EQ(Lamp->Intensity, 1.5f);
    EXPECT_EQ(pp.GlobalGain, 1.5f);
    EXPECT_EQ(ao.Intensity, 0.5f);
    EXPECT_EQ(fog.Density, 0.25f);
    // Without postprocessing and fog objects only PerFrameUpdate and PerFrameUpdateAO run, and the
    // letters append to what the globals kept from the first call.
    context->CallPerFrameUpdates(Scene.Get(), nullptr, &ao, nullptr, 2.0f);
    EXPECT_EQ(*Global<std::string>(context, "order"), "SPAFSA");

    // This script defines only the fog function, so of the four functions just that one runs,
    // exactly once.
    FASContext* partial = Load("Scripts/Partial.as", "int calls; void PerFrameUpdateFog(FFogSettings @Fog, float Time) { ++calls; }\n");
    ASSERT_TRUE(partial);
    partial->CallPerFrameUpdates(Scene.Get(), &pp, &ao, &fog, 0.0f);
    EXPECT_EQ(*Global<int32_t>(partial, "calls"), 1);
}

// A script that keeps a mesh's overrides reaches them in a later call, after the mesh, its
// material and its scene are gone: the handle keeps the overrides and the material values they
// fall back to alive, and the mesh that let go of them is told nothing. When the module's last
// context goes, the script lets go of them too.
TEST_F(FScriptSceneTest, OverridesKeptByAScriptOutliveTheirMeshAndScene)
{
    FASContext* context = Load("Scripts/KeepOverrides.as",
                               "FSceneMaterialTweakables@ kept; bool setGain; bool hasGain; bool setMissing;\n"
                               "void PerFrameUpdate(FScene @Scene, float Time) {\n"
                               "  FSceneMesh@ wall = Scene.GetObjectByName('Wall'); @kept = wall.GetTweakablesList(); }\n"
                               "void Use() { setGain = kept.SetFloatProperty('Gain', 3);\n"
                               "  hasGain = kept.HasNumericParameter('Gain', FRHIVT_Float, 1);\n"
                               "  setMissing = kept.SetFloatProperty('Missing', 1); }\n");
    ASSERT_TRUE(context);
    // The handle is stored in the global kept while the scene still exists.
    context->CallPerFrameUpdates(Scene.Get(), nullptr, nullptr, nullptr, 0.0f);
    // The fixture lets go of the scene and all its objects; from here on only the script's handle
    // holds the overrides.
    DropScene();
    ASSERT_EQ(context->Call("void Use()", FASAT_End), asEXECUTION_FINISHED);
    EXPECT_TRUE(*Global<bool>(context, "setGain"));
    EXPECT_TRUE(*Global<bool>(context, "hasGain"));
    EXPECT_FALSE(*Global<bool>(context, "setMissing"));
    // This pointer adds its own reference next to the script global's, which is why the count is 2
    // now and drops to 1 once the contexts are cleared.
    FComPointer<FSceneMaterialTweakables> kept(*Global<FSceneMaterialTweakables*>(context, "kept"));
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->Owner);
    float gain = 0.0f, materialGain = 0.0f;
    ASSERT_TRUE(kept->GetValue(ComputeNameKey("Gain"), &gain, 4));
    EXPECT_EQ(gain, 3.0f);
    // The parent holds the material values the overrides fall back to, still alive and still at 1.
    ASSERT_TRUE(kept->Tweakables->Parent);
    ASSERT_TRUE(kept->Tweakables->Parent->GetValue(ComputeNameKey("Gain"), &materialGain, 4));
    EXPECT_EQ(materialGain, 1.0f);
    EXPECT_EQ(kept->GetRefCount(), 2);
    Contexts.clear();
    EXPECT_EQ(kept->GetRefCount(), 1);
}

// A module's global variables belong to the contexts that run it: a second context sees what
// the first kept, also after the first is gone; when the last one goes, the globals start
// again and let go of the scene's objects (those that script objects holding only each other
// keep as well), and the next context of the cached module starts from them afresh.
TEST_F(FScriptSceneTest, AModulesGlobalsStartAgainWhenItsLastContextGoes)
{
    // The two FRing objects point at each other, and the second holds Eye, so only that cycle
    // keeps the camera referenced.
    const std::string text = "class FRing { FRing@ Next; FSceneGizmo@ Held; }\n"
                             "FSceneGizmo@ kept; FRing@ ring; int runs;\n"
                             "void PerFrameUpdate(FScene @Scene, float Time) {\n"
                             "  ++runs;\n"
                             "  if (kept !is null) return;\n"
                             "  @kept = Scene.GetObjectByName('Lamp');\n"
                             "  @ring = FRing(); @ring.Next = FRing(); @ring.Next.Next = ring;\n"
                             "  @ring.Next.Held = Scene.GetObjectByName('Eye');\n"
                             "}\n";
    const int32_t lampCount = Lamp->GetRefCount(), eyeCount = Eye->GetRefCount();
    FASContext* first = Load("Scripts/Globals.as", text);
    ASSERT_TRUE(first);
    first->CallPerFrameUpdates(Scene.Get(), nullptr, nullptr, nullptr, 0.0f);
    // kept adds one reference to Lamp and the ring adds one to Eye.
    EXPECT_EQ(Lamp->GetRefCount(), lampCount + 1);
    EXPECT_EQ(Eye->GetRefCount(), eyeCount + 1);

    // The same path and text give back the cached module, so both contexts share its globals.
    FASContext* second = Load("Scripts/Globals.as", text);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetModule(), first->GetModule());
    Contexts.erase(Contexts.begin());
    // runs reaches 2 because the second context continues from the first one's globals, and kept
    // is already set, so the function returns early without taking another reference.
    second->CallPerFrameUpdates(Scene.Get(), nullptr, nullptr, nullptr, 0.0f);
    EXPECT_EQ(*Global<int32_t>(second, "runs"), 2);
    EXPECT_EQ(Lamp->GetRefCount(), lampCount + 1);

    // The module is held across the clear so the third context can be compared with it.
    const FComPointer<FASModule> module = second->GetModule();
    Contexts.clear();
    // Releasing the module's last context resets its globals and frees the FRing cycle, so both
    // references return.
    EXPECT_EQ(Lamp->GetRefCount(), lampCount);
    EXPECT_EQ(Eye->GetRefCount(), eyeCount);
    EXPECT_EQ(Manager->GetCachedModuleCount(), 1u);
    FASContext* third = Load("Scripts/Globals.as", text);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->GetModule(), module);
    // The cached module starts again from fresh globals: runs is 0 and kept is null.
    EXPECT_EQ(*Global<int32_t>(third, "runs"), 0);
    EXPECT_FALSE(*Global<FSceneGizmo*>(third, "kept"));
}
