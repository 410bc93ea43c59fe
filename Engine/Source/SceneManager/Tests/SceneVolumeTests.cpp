/*
 * Checks that postprocessing and fog volumes join their scene's list for their own type in the
 * order they are built, leave it when destroyed, and drop the scene pointer once the scene goes
 * away. It also checks that their saved records land at the expected offsets, load back through
 * the scene's archive factory as the right type, and save again to the same bytes. Volumes are
 * built by MakeVolume, which takes a scene pointer that may be null.
 */
#include "SceneManager/SceneFogVolume.h"
#include "SceneManager/ScenePostprocessingVolume.h"
#include "SceneManager/Tests/SceneRecordTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Builds a volume of the given type for the given scene, with an empty name by default, and hands
// it back in an FComPointer through Attach.
template <typename TVolume>
FComPointer<TVolume> MakeVolume(FScene* scene, const std::string& name = std::string())
{
    FComPointer<TVolume> volume;
    volume.Attach(new TVolume(scene, name));
    return volume;
}
} // namespace

// The two kinds are built interleaved, so each list must collect only its own type while keeping
// construction order.
TEST(SceneVolumes, VolumesStandInTheirListInConstructionOrderUntilDestroyed)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FScenePostprocessingVolume> pp1 = MakeVolume<FScenePostprocessingVolume>(scene.Get());
    FComPointer<FSceneFogVolume> fog1 = MakeVolume<FSceneFogVolume>(scene.Get());
    FComPointer<FScenePostprocessingVolume> pp2 = MakeVolume<FScenePostprocessingVolume>(scene.Get());
    FComPointer<FSceneFogVolume> fog2 = MakeVolume<FSceneFogVolume>(scene.Get());
    FComPointer<FSceneFogVolume> fog3 = MakeVolume<FSceneFogVolume>(scene.Get());
    EXPECT_EQ(scene->PostprocessingVolumes, (std::vector<FScenePostprocessingVolume*>{pp1.Get(), pp2.Get()}));
    EXPECT_EQ(scene->FogVolumes, (std::vector<FSceneFogVolume*>{fog1.Get(), fog2.Get(), fog3.Get()}));
    EXPECT_EQ(pp1->Enabled, 1);
    EXPECT_STREQ(pp1->GetTypeName(), "PostprocessingVolume");
    EXPECT_STREQ(fog1->GetTypeName(), "FogVolume");

    fog2.Reset(); // the middle one of three
    // Removing the middle entry keeps the other two in their old order.
    EXPECT_EQ(scene->FogVolumes, (std::vector<FSceneFogVolume*>{fog1.Get(), fog3.Get()}));
    EXPECT_EQ(scene->PostprocessingVolumes, (std::vector<FScenePostprocessingVolume*>{pp1.Get(), pp2.Get()}));
    pp1.Reset();
    EXPECT_EQ(scene->PostprocessingVolumes, (std::vector<FScenePostprocessingVolume*>{pp2.Get()}));
    EXPECT_EQ(scene->FogVolumes.size(), 2u);

    // A volume that outlives its scene no longer points into it.
    scene.Reset();
    EXPECT_EQ(fog1->OwningScene, nullptr);
    // Releasing the volume after its scene is gone must not reach back into the freed scene.
    fog1.Reset();
}

TEST(SceneVolumes, PostprocessingVolumeRecordReadsBack)
{
    // A null scene keeps this source volume out of every list, so only the loaded copy is
    // registered later.
    FComPointer<FScenePostprocessingVolume> volume = MakeVolume<FScenePostprocessingVolume>(nullptr, "Look");
    volume->Enabled = 0;
    volume->PostprocessingSettings.ExposureCtrl = 3.5f;
    volume->PostprocessingSettings.ColorLUT = "Textures/Cold.dds";
    volume->AOSettings.Distance = 4.0f;
    volume->AOSettings.Intensity = 0.25f;
    const std::vector<uint8_t> bytes = SaveObject(*volume);
    // After the gizmo record: the enabled byte, the settings block (version 10 first) and
    // the ambient-occlusion block last (version 1 and four floats).
    const size_t settingsAt = 4 + GizmoRecordSize("Look");
    EXPECT_EQ(bytes[settingsAt], 0); // the enabled byte right after the child count
    // The settings block starts one byte later, with its version word.
    EXPECT_EQ(ValueAt<uint32_t>(bytes, settingsAt + 1), 10u);
    FByteTable ao;
    // The middle two floats, 1.0 and 2.0, are not set by the test, so they come from the defaults;
    // 4 + 4 × 4 gives the 20 trailing bytes.
    ao.U32(1).F32(4.0f).F32(1.0f).F32(2.0f).F32(0.25f);
    EXPECT_TRUE(std::equal(ao.Bytes.begin(), ao.Bytes.end(), bytes.end() - 20));

    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FArchiveRead> reader = MakeReader(bytes);
    FComPointer<FSceneGizmo> object = scene->CreateObjectFromArchive(*reader);
    ASSERT_TRUE(object);
    ASSERT_EQ(object->Type, uint32_t(FSRT_VolumePostprocessing));
    EXPECT_FALSE(object->IsDamaged());
    // The factory must consume the record exactly, leaving no bytes behind.
    EXPECT_EQ(reader->GetRemaining(), 0);
    auto* loaded = static_cast<FScenePostprocessingVolume*>(object.Get());
    EXPECT_EQ(loaded->Enabled, 0);
    EXPECT_EQ(loaded->PostprocessingSettings.ExposureCtrl, 3.5f);
    EXPECT_EQ(loaded->PostprocessingSettings.ColorLUT, "Textures/Cold.dds");
    EXPECT_EQ(loaded->AOSettings.Distance, 4.0f);
    EXPECT_EQ(loaded->AOSettings.Intensity, 0.25f);
    EXPECT_EQ(scene->PostprocessingVolumes, (std::vector<FScenePostprocessingVolume*>{loaded}));
    // Saving the loaded copy must reproduce the original bytes, so no field is lost or changed on
    // the way through.
    EXPECT_EQ(SaveObject(*loaded), bytes);
}

TEST(SceneVolumes, FogVolumeRecordReadsBack)
{
    FComPointer<FSceneFogVolume> volume = MakeVolume<FSceneFogVolume>(nullptr, "Mist");
    volume->FogSettings.Density = 0.125f;
    volume->FogSettings.MaxOpacity = 0.5f;
    const std::vector<uint8_t> bytes = SaveObject(*volume);
    // The fog record holds only the gizmo record, the enabled byte and the fog settings block,
    // with no ambient-occlusion block after it.
    ASSERT_EQ(bytes.size(), 4 + GizmoRecordSize("Mist") + 1 + FFogSettings::ArchiveSize);
    // The enabled byte is 1 because the test never clears it.
    EXPECT_EQ(bytes[4 + GizmoRecordSize("Mist")], 1);
    EXPECT_EQ(ValueAt<uint32_t>(bytes, 4 + GizmoRecordSize("Mist") + 1), 1u);
    // Density is the first float, just after the 4-byte version word.
    EXPECT_EQ(ValueAt<float>(bytes, 4 + GizmoRecordSize("Mist") + 5), 0.125f);

    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneGizmo> object = scene->CreateObjectFromArchive(*MakeReader(bytes));
    ASSERT_TRUE(object);
    ASSERT_EQ(object->Type, uint32_t(FSRT_VolumeFog));
    auto* loaded = static_cast<FSceneFogVolume*>(object.Get());
    EXPECT_EQ(loaded->FogSettings.Density, 0.125f);
    EXPECT_EQ(loaded->FogSettings.MaxOpacity, 0.5f);
    EXPECT_EQ(SaveObject(*loaded), bytes);
    // Only the loaded volume is registered, because the source was built without a scene.
    EXPECT_EQ(scene->FogVolumes.size(), 1u);
}
