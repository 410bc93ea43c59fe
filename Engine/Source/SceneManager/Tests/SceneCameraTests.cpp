/*
 * Exercises the scene camera through helpers that build cameras and volumes and round-trip
 * records. A saved camera record is compared byte for byte against a hand-built tail, then read
 * back through a scene's CreateObjectFromArchive. Other tests pin the limits that Update and
 * SetParameter apply to the planes, shadow distance, lens and focus values. They also check the
 * render view that SetupRendererCamera fills, and how GetPostprocessingSettings and GetFogSettings
 * pick the first enabled volume in a scene. Each looped case that reads a record builds its own
 * FScene.
 */
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneFogVolume.h"
#include "SceneManager/ScenePostprocessingVolume.h"
#include "SceneManager/Tests/SceneRecordTestSupport.h"

#include "Core/MathRoutines.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Cameras built with a null scene stand alone; when given a scene they are tied to it through
// OwningScene, as the lifetime test checks.
FComPointer<FSceneCamera> MakeCamera(FScene* scene, const std::string& name)
{
    FComPointer<FSceneCamera> camera;
    // Attach hands the newly allocated camera to the pointer that the caller then holds.
    camera.Attach(new FSceneCamera(scene, name));
    return camera;
}

// EXPECT is used rather than ASSERT because gtest's fatal assertions only work in functions
// returning void; a failed read returns nullptr so callers can ASSERT_TRUE on it. Passing false
// for expectIntact makes a case require that IsDamaged reports the record as damaged.
FComPointer<FSceneCamera> ReadCamera(FScene& scene, const std::vector<uint8_t>& bytes, bool expectIntact = true)
{
    FComPointer<FArchiveRead> reader = MakeReader(bytes);
    FComPointer<FSceneGizmo> object = scene.CreateObjectFromArchive(*reader);
    EXPECT_TRUE(object);
    if (!object)
        return nullptr;
    EXPECT_EQ(object->Type, uint32_t(FSRT_Camera));
    EXPECT_EQ(!object->IsDamaged(), expectIntact);
    // The static downcast relies on the type word checked above being the camera type.
    return FComPointer<FSceneCamera>(static_cast<FSceneCamera*>(object.Get()));
}

template <typename TVolume>
FComPointer<TVolume> MakeVolume(FScene* scene, uint8_t enabled)
{
    FComPointer<TVolume> volume;
    // Volumes are made nameless; Enabled is a byte flag, 0 or 1 in these tests.
    volume.Attach(new TVolume(scene, ""));
    volume->Enabled = enabled;
    return volume;
}
} // namespace

TEST(SceneCamera, RecordHoldsTheFieldsAndReadsBackByteExactly)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    // The camera itself has no scene; only the copy read below is created in a scene, which
    // registers it under the key of its name.
    FComPointer<FSceneCamera> camera = MakeCamera(nullptr, "Cam");
    camera->YUp = 0;
    camera->FOV = 70.0f;
    camera->NearPlane = 0.5f;
    camera->FarPlane = 300.0f;
    camera->ShadowsFarPlane = 120.0f;
    camera->FocusDistance = 33.0f;
    camera->FocalRegion = 4.0f;
    camera->FocusDistanceTrack = std::make_unique<FSceneScalarAnimationTrack>();
    camera->FocusDistanceTrack->AddKey(0, 10.0f);
    camera->FocusDistanceTrack->AddKey(10, 20.0f);
    const std::vector<uint8_t> bytes = SaveObject(*camera);

    // After the gizmo record: FOV-track flag 0, focus track (flag 1, two keys), region flag 0,
    // y-up, then six floats.
    FByteTable tail;
    tail.U8(0).U8(1).U64(2).U32(0).F32(10.0f).U32(10).F32(20.0f).U8(0).U8(0);
    tail.F32(70.0f).F32(0.5f).F32(300.0f).F32(120.0f).F32(33.0f).F32(4.0f);
    // The record is a 4-byte type word, then the gizmo record sized by GizmoRecordSize for the
    // name, then the camera tail; only the tail's bytes are compared, counted back from the end of
    // the buffer.
    ASSERT_EQ(bytes.size(), 4 + GizmoRecordSize("Cam") + tail.Bytes.size());
    EXPECT_TRUE(std::equal(tail.Bytes.begin(), tail.Bytes.end(), bytes.end() - ptrdiff_t(tail.Bytes.size())));

    FComPointer<FSceneCamera> loaded = ReadCamera(*scene, bytes);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Name, "Cam");
    EXPECT_TRUE(scene->HasObject(ComputeNameKey("Cam")));
    // Saving the read copy must reproduce the input exactly, so reading leaves these in-range
    // values as they were.
    EXPECT_EQ(SaveObject(*loaded), bytes);
    EXPECT_STREQ(loaded->GetTypeName(), "Camera");
}

TEST(SceneCamera, UpdateKeepsTheShadowDistanceBetweenThePlanes)
{
    struct FCase
    {
        float Near, Far, ShadowsFar, Expected;
    };
    // The expected values show the shadow distance held within [near + 1, far]: 0.5 with near 1
    // becomes 2, 10.5 with near 10 becomes 11, and 5000 with far 1024 becomes 1024.
    const FCase cases[] = {
        {1.0f, 1024.0f, 5000.0f, 1024.0f},
        {1.0f, 1024.0f, 0.5f, 2.0f},
        {1.0f, 1024.0f, 500.0f, 500.0f},
        {10.0f, 100.0f, 10.5f, 11.0f},
        // The planes are limited first: near 0.1, far 1.1.
        {0.0f, 0.0f, 0.5f, 1.1f},
        {0.0f, 0.0f, 5.0f, 1.1f},
    };
    for (const FCase& c : cases)
    {
        // A record as stored reads back as stored; the scene's update limits it.
        FComPointer<FScene> scene = MakeComPointer<FScene>();
        FComPointer<FSceneCamera> camera = MakeCamera(nullptr, "");
        camera->NearPlane = c.Near;
        camera->FarPlane = c.Far;
        camera->ShadowsFarPlane = c.ShadowsFar;
        FComPointer<FSceneCamera> loaded = ReadCamera(*scene, SaveObject(*camera));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->ShadowsFarPlane, c.ShadowsFar);
        // The third argument is the time at which tracks are evaluated, as the track test shows;
        // with no tracks here only the limits act.
        loaded->Update(nullptr, 0.0f, 0.0f, FSceneGizmoTransformHook());
        EXPECT_NEAR(loaded->ShadowsFarPlane, c.Expected, 1e-6) << c.Near << " " << c.Far << " " << c.ShadowsFar;
    }
}

TEST(SceneCamera, ACameraSavedAfterAnUpdateReadsBackAsSaved)
{
    struct FCase
    {
        float FOV, Near, Far, ShadowsFar;
    };
    // Each leaves some limit to apply: the shadow distance below the planes, above the far
    // plane, planes that cross, a lens out of range.
    const FCase cases[] = {
        {45.0f, 0.0f, 0.0f, 0.5f},
        {45.0f, 1.0f, 1024.0f, 5000.0f},
        {45.0f, 5.0f, 2.0f, 3.0f},
        {400.0f, 0.01f, 50.0f, 0.0f},
        {60.0f, 1.0f, 1024.0f, 500.0f},
    };
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.FOV << " " << c.Near << " " << c.Far << " " << c.ShadowsFar);
        FComPointer<FScene> scene = MakeComPointer<FScene>();
        FComPointer<FSceneCamera> camera = MakeCamera(nullptr, "Cam");
        camera->FOV = c.FOV;
        camera->NearPlane = c.Near;
        camera->FarPlane = c.Far;
        camera->ShadowsFarPlane = c.ShadowsFar;
        // Updating first means the saved values already satisfy the limits; the second update
        // below shows that applying them again changes no byte.
        camera->Update(nullptr, 0.0f, 0.0f, FSceneGizmoTransformHook());
        const std::vector<uint8_t> saved = SaveObject(*camera);
        FComPointer<FSceneCamera> loaded = ReadCamera(*scene, saved);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(SaveObject(*loaded), saved);
        // Updating what was read changes nothing either.
        loaded->Update(nullptr, 0.0f, 0.0f, FSceneGizmoTransformHook());
        EXPECT_EQ(SaveObject(*loaded), saved);
        // Whatever limits applied, the final shadow distance ends within [near + 1, far].
        EXPECT_LE(loaded->ShadowsFarPlane, loaded->FarPlane);
        EXPECT_GE(loaded->ShadowsFarPlane, loaded->NearPlane + 1.0f);
    }
}

TEST(SceneCamera, ACameraThatOutlivesItsSceneNoLongerPointsIntoIt)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(scene.Get(), std::string("Root"), FSRT_Gizmo);
    scene->SetRoot(root);
    FComPointer<FSceneCamera> inTree = MakeCamera(scene.Get(), "Cam");
    // Only inTree is added under root; loose just names the scene, yet both lose their OwningScene
    // when the scene goes.
    root->AddChild(scene.Get(), FComPointer<FSceneGizmo>(inTree.Get()));
    FComPointer<FSceneCamera> loose = MakeCamera(scene.Get(), "");
    FComPointer<FSceneFogVolume> fog;
    fog.Attach(new FSceneFogVolume(scene.Get(), ""));
    fog->FogSettings.Density = 0.5f;
    FFogSettings settings;
    // While the scene is alive, the camera finds the fog volume even though that volume was never
    // added to the tree.
    inTree->GetFogSettings(settings);
    EXPECT_EQ(settings.Density, 0.5f);
    // A camera that goes first leaves nothing of itself behind in the scene.
    FComPointer<FSceneCamera> brief = MakeCamera(scene.Get(), "");
    brief.Reset();

    // The scene is released before the root that holds inTree as a child, while both cameras are
    // still alive.
    fog.Reset();
    scene.Reset();
    root.Reset();
    for (FSceneCamera* camera : {inTree.Get(), loose.Get()})
    {
        EXPECT_EQ(camera->OwningScene, nullptr);
        FPostprocessingSettings pp;
        FAOSettings ao;
        camera->GetPostprocessingSettings(pp, ao);
        camera->GetFogSettings(settings);
        // Without a scene, both getters fall back to default-constructed settings.
        EXPECT_EQ(settings.Density, FFogSettings().Density);
        EXPECT_EQ(pp.ExposureCtrl, FPostprocessingSettings().ExposureCtrl);
    }
}

TEST(SceneCamera, ParametersDropTheirTrackAndAreLimited)
{
    struct FCase
    {
        const char* Name;
        float Value;
        // Member pointers let one loop drive each parameter with its own value field and track.
        float FSceneCamera::*Field;
        std::unique_ptr<FSceneScalarAnimationTrack> FSceneCamera::*Track;
        float Expected;
    };
    // The limits shown here are FOV [1, 180], FocusDistance [0.1, 1000] and FocalRegion [0.1,
    // 1e6]; in-range values pass through unchanged.
    const FCase cases[] = {
        {"FOV", 0.2f, &FSceneCamera::FOV, &FSceneCamera::FOVTrack, 1.0f},
        {"FOV", 250.0f, &FSceneCamera::FOV, &FSceneCamera::FOVTrack, 180.0f},
        {"FOV", 90.0f, &FSceneCamera::FOV, &FSceneCamera::FOVTrack, 90.0f},
        {"FocusDistance", 0.01f, &FSceneCamera::FocusDistance, &FSceneCamera::FocusDistanceTrack, 0.1f},
        {"FocusDistance", 5000.0f, &FSceneCamera::FocusDistance, &FSceneCamera::FocusDistanceTrack, 1000.0f},
        {"FocalRegion", 0.0f, &FSceneCamera::FocalRegion, &FSceneCamera::FocalRegionTrack, 0.1f},
        {"FocalRegion", 2e6f, &FSceneCamera::FocalRegion, &FSceneCamera::FocalRegionTrack, 1e6f},
    };
    for (const FCase& c : cases)
    {
        FComPointer<FSceneCamera> camera = MakeCamera(nullptr, "");
        (camera.Get()->*c.Track) = std::make_unique<FSceneScalarAnimationTrack>();
        // The parameter is chosen by ComputeNameKey of its name, and its value is passed as a
        // pointer to a float.
        EXPECT_TRUE(camera->SetParameter(ComputeNameKey(c.Name), &c.Value)) << c.Name;
        EXPECT_EQ(camera.Get()->*c.Field, c.Expected) << c.Name << " " << c.Value;
        // Setting a parameter directly discards its animation track, so a later Update no longer
        // drives that field.
        EXPECT_FALSE(camera.Get()->*c.Track) << c.Name;
    }
    FComPointer<FSceneCamera> camera = MakeCamera(nullptr, "");
    camera->FOVTrack = std::make_unique<FSceneScalarAnimationTrack>();
    const float value = 3.0f;
    // NearPlane is not a settable parameter: SetParameter returns false and leaves the defaults
    // (FOV 45, near 1) and the FOV track untouched.
    EXPECT_FALSE(camera->SetParameter(ComputeNameKey("NearPlane"), &value));
    EXPECT_EQ(camera->FOV, 45.0f);
    EXPECT_EQ(camera->NearPlane, 1.0f);
    EXPECT_TRUE(camera->FOVTrack);
}

TEST(SceneCamera, UpdateEvaluatesTheTracksAndLimitsTheLens)
{
    FComPointer<FSceneCamera> camera = MakeCamera(nullptr, "");
    camera->NearPlane = 0.0f;
    camera->FarPlane = 0.0f;
    camera->FOVTrack = std::make_unique<FSceneScalarAnimationTrack>();
    // At time 5, halfway between the keys at 0 and 10, the FOV becomes 10 + (110 - 10) * 0.5 = 60,
    // as linear interpolation gives.
    camera->FOVTrack->AddKey(0, 10.0f);
    camera->FOVTrack->AddKey(10, 110.0f);
    camera->FocalRegionTrack = std::make_unique<FSceneScalarAnimationTrack>();
    // A single-key track yields that key's value at any time.
    camera->FocalRegionTrack->AddKey(0, 5.0f);
    camera->Update(nullptr, 0.0f, 5.0f, FSceneGizmoTransformHook());
    EXPECT_NEAR(camera->FOV, 60.0, 1e-4);
    EXPECT_EQ(camera->FocalRegion, 5.0f);
    // The zero planes are limited as in the shadow test: near to 0.1, and far to near + 1 = 1.1.
    EXPECT_NEAR(camera->NearPlane, 0.1, 1e-7);
    EXPECT_NEAR(camera->FarPlane, 1.1, 1e-6);
    // Editing the key in place shows the FOV limit also applies to track output: 500 at time 10
    // becomes 180.
    camera->FOVTrack->Keys[1].Value = 500.0f;
    camera->Update(nullptr, 0.0f, 10.0f, FSceneGizmoTransformHook());
    EXPECT_EQ(camera->FOV, 180.0f);
}

TEST(SceneCamera, FillsTheRenderView)
{
    struct FCase
    {
        float FOV, Near, Far, ShadowsFar, ExpectedShadowsFar;
        uint8_t YUp;
    };
    // The third case shows the view gets the same shadow limit: 4.5 with near 4 becomes 5.
    const FCase cases[] = {
        {60.0f, 1.0f, 1024.0f, 500.0f, 500.0f, 1},
        {90.0f, 2.0f, 100.0f, 5000.0f, 100.0f, 0},
        {30.0f, 4.0f, 100.0f, 4.5f, 5.0f, 1},
    };
    const FDMat world = DRotationTranslation(10, 20, 30, 1, -2, 3);
    const FDMat root = DMultiply(DScale(2, 2, 2), DRotationTranslation(0, 0, 45, 5, 0, 0));
    // The expected view transform is world composed with root by DMultiply, where root is the
    // matrix passed to SetupRendererCamera.
    const FDMat expected = DMultiply(world, root);
    FDVec boxMin, boxMax;
    // The world bounds are the unit local box taken through that transform.
    DTransformBox({-1, -1, -1, 0}, {1, 1, 1, 0}, expected, boxMin, boxMax);
    for (const FCase& c : cases)
    {
        FComPointer<FSceneCamera> camera = MakeCamera(nullptr, "");
        camera->FOV = c.FOV;
        camera->NearPlane = c.Near;
        camera->FarPlane = c.Far;
        camera->ShadowsFarPlane = c.ShadowsFar;
        camera->YUp = c.YUp;
        camera->WorldTransform = ToFloatMatrix(world);
        FRendererCamera view;
        camera->SetupRendererCamera(ToFloatMatrix(root), view);
        // The view's FOV is half the camera's, so 60 becomes 30.
        EXPECT_EQ(view.FOV, c.FOV / 2) << c.FOV;
        EXPECT_EQ(view.NearPlane, c.Near);
        EXPECT_EQ(view.FarPlane, c.Far);
        EXPECT_EQ(view.ShadowsFarPlane, c.ExpectedShadowsFar) << c.ShadowsFar;
        // YUp chooses both the handedness and the up axis: y when it is set, z otherwise.
        EXPECT_EQ(view.RightHanded, c.YUp);
        ExpectVectorNear(view.UpAxis, c.YUp ? FDVec{0, 1, 0, 0} : FDVec{0, 0, 1, 0}, 0, 4, "up axis");
        ExpectMatrixNear(view.Transform, expected, 1e-5, "transform");
        ExpectMatrixNear(MatrixMultiply(view.Transform, view.InverseTransform), DIdentity(), 1e-5, "inverse");
        ExpectVectorNear(view.LocalBoundsMin, {-1, -1, -1, 0}, 0, 4, "local min");
        ExpectVectorNear(view.LocalBoundsMax, {1, 1, 1, 0}, 0, 4, "local max");
        ExpectVectorNear(view.WorldBoundsMin, boxMin, 1e-5, 3, "world min");
        ExpectVectorNear(view.WorldBoundsMax, boxMax, 1e-5, 3, "world max");
    }
}

TEST(SceneCamera, TheFirstEnabledVolumeSuppliesTheSettings)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneCamera> camera = MakeCamera(scene.Get(), "Cam");
    FPostprocessingSettings pp;
    FAOSettings ao;
    FFogSettings fog;

    // No volumes: the records' defaults.
    camera->GetPostprocessingSettings(pp, ao);
    camera->GetFogSettings(fog);
    EXPECT_EQ(pp.ExposureCtrl, FPostprocessingSettings().ExposureCtrl);
    EXPECT_EQ(ao.Distance, FAOSettings().Distance);
    EXPECT_EQ(fog.Density, FFogSettings().Density);

    // A disabled volume ahead of the first enabled one is passed over.
    FComPointer<FScenePostprocessingVolume> off = MakeVolume<FScenePostprocessingVolume>(scene.Get(), 0);
    off->PostprocessingSettings.ExposureCtrl = 9.0f;
    // Of the two enabled volumes, the one created earlier wins; off comes before both but is
    // disabled.
    FComPointer<FScenePostprocessingVolume> first = MakeVolume<FScenePostprocessingVolume>(scene.Get(), 1);
    first->PostprocessingSettings.ExposureCtrl = 2.5f;
    first->PostprocessingSettings.ColorLUT = "Textures/Warm.dds";
    first->AOSettings.Distance = 7.0f;
    FComPointer<FScenePostprocessingVolume> second = MakeVolume<FScenePostprocessingVolume>(scene.Get(), 1);
    second->PostprocessingSettings.ExposureCtrl = 4.0f;
    // Fog volumes are searched apart from postprocessing ones, and a disabled one is passed over
    // in the same way.
    FComPointer<FSceneFogVolume> fogOff = MakeVolume<FSceneFogVolume>(scene.Get(), 0);
    fogOff->FogSettings.Density = 0.75f;
    FComPointer<FSceneFogVolume> fogOn = MakeVolume<FSceneFogVolume>(scene.Get(), 1);
    fogOn->FogSettings.Density = 0.25f;
    fogOn->FogSettings.Height = 12.0f;

    camera->GetPostprocessingSettings(pp, ao);
    camera->GetFogSettings(fog);
    EXPECT_EQ(pp.ExposureCtrl, 2.5f);
    EXPECT_EQ(pp.ColorLUT, "Textures/Warm.dds");
    EXPECT_EQ(ao.Distance, 7.0f);
    EXPECT_EQ(fog.Density, 0.25f);
    EXPECT_EQ(fog.Height, 12.0f);

    // Depth of field that follows the camera takes the camera's focus, limited.
    first->PostprocessingSettings.DOFDistanceFromCamera = 1;
    first->PostprocessingSettings.DOFFocalDistance = 1.0f;
    camera->FocusDistance = 300.0f;
    camera->FocalRegion = 0.5f;
    camera->GetPostprocessingSettings(pp, ao);
    EXPECT_EQ(pp.DOFFocalDistance, 300.0f);
    EXPECT_EQ(pp.DOFFocalRegion, 1.0f);
    // Once the flag is cleared, the volume's own focal distance is used again.
    first->PostprocessingSettings.DOFDistanceFromCamera = 0;
    camera->GetPostprocessingSettings(pp, ao);
    EXPECT_EQ(pp.DOFFocalDistance, 1.0f);
}
