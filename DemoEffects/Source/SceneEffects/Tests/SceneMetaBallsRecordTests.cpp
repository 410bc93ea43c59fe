// The metaballs' record (byte layout, round trips, refusals), the editing that reaches it, and
// how the balls are brought into the volume's space: all without a device.

#include "SceneEffectRecordSupport.h"

#include "Core/MathRoutines.h"
#include "Core/MathVector.h"
#include "Renderer/RendererMeshInstance.h"
#include "RHI/RHIContext.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneEffects/SceneMetaBalls.h"
#include "SceneManager/Scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace
{
// Builds a blob whose fields match ExpectedRecord byte for byte. Ball 0 has no gizmo name and ball
// 1 is named "Hand". The grid is left untouched, and the first test expects it to save as 64.
FComPointer<FSceneMetaBalls> MakeBlob()
{
    FComPointer<FSceneMetaBalls> blob;
    blob.Attach(new FSceneMetaBalls(nullptr, "Blob"));
    blob->SetBallCount(2);
    blob->SetBallValue(0, FVector4DFloat(0.5f, -0.25f, 0.0f, 0.3f));
    blob->SetBallValue(1, FVector4DFloat(-1.0f, 2.0f, 3.0f, 0.75f));
    blob->SetBallGizmoName(1, "Hand");
    blob->SetAlbedoTint(FVector4DFloat(1.0f, 0.5f, 0.25f, 0.0f));
    blob->SetSolidEmission(FVector4DFloat(0.0f, 0.0f, 2.0f, 0.0f));
    blob->SetMRFactors(FVector4DFloat(0.5f, 1.0f, 1.0f, 0.0f));
    blob->SetUVDensity(FVector4DFloat(4.0f, 4.0f, 4.0f, 0.0f));
    return blob;
}

// Record layout: the gizmo part, three u32 grid sizes (all given the same value here), a u32 ball
// count, then each ball's vector followed by its name string. After the balls come two strings
// (the first is the albedo name passed in) and four vectors.
std::vector<uint8_t> ExpectedRecord(uint32_t grid, const std::string& albedo = "")
{
    FByteTable table;
    table.Append(GizmoPart("Blob", FSRT_MetaBalls)).U32(grid).U32(grid).U32(grid).U32(2);
    Vector4(table, 0.5f, -0.25f, 0.0f, 0.3f);
    String(table, "");
    Vector4(table, -1.0f, 2.0f, 3.0f, 0.75f);
    String(table, "Hand");
    String(table, albedo);
    String(table, "");
    Vector4(table, 1.0f, 0.5f, 0.25f, 0.0f);
    Vector4(table, 0.0f, 0.0f, 2.0f, 0.0f);
    Vector4(table, 0.5f, 1.0f, 1.0f, 0.0f);
    Vector4(table, 4.0f, 4.0f, 4.0f, 0.0f);
    return table.Bytes;
}

FGenericMatrixXMV4x4 Translation(float x, float y, float z)
{
    FGenericMatrixXMV4x4 m = MatrixIdentity();
    m.Rows[3] = VectorSet(x, y, z, 1.0f);
    return m;
}
} // namespace

TEST(SceneMetaBallsRecord, FieldsFollowTheGizmoPartAndReadBackToTheSameBytes)
{
    const std::vector<uint8_t> saved = SaveObject(*MakeBlob());
    // The size below adds up to 133 bytes after the gizmo part. That is 12 for the grid, 4 for the
    // count, 16+4 for ball 0 (empty name), 16+4+5 for ball 1 ("Hand" plus NUL), 8 for the two
    // empty strings, and 64 for the four vectors.
    EXPECT_EQ(saved, ExpectedRecord(64));
    // 12 + 4 + the balls (16 + string each) + two strings + 64.
    EXPECT_EQ(saved.size() - GizmoPart("Blob", FSRT_MetaBalls).size(), 12u + 4u + (16u + 4u) + (16u + 4u + 5u) + 8u + 64u);
    const FComPointer<FSceneGizmo> loaded = LoadObject(saved, FSRT_MetaBalls);
    ASSERT_TRUE(loaded);
    // This cast relies on the factory building an FSceneMetaBalls for FSRT_MetaBalls.
    const FSceneMetaBalls& blob = static_cast<const FSceneMetaBalls&>(*loaded);
    EXPECT_EQ(blob.GetBallCount(), 2u);
    EXPECT_EQ(blob.GetBallGizmoName(1), "Hand");
    // The node shows its volume's material as the record gave it (no textures without a device).
    const auto lanes = [](const FVector4DFloat& v) { return std::array<float, 4>{v.x, v.y, v.z, v.w}; };
    EXPECT_EQ(lanes(blob.GetAlbedoTint()), (std::array<float, 4>{1.0f, 0.5f, 0.25f, 0.0f}));
    EXPECT_EQ(lanes(blob.GetSolidEmission()), (std::array<float, 4>{0.0f, 0.0f, 2.0f, 0.0f}));
    EXPECT_EQ(lanes(blob.GetMRFactors()), (std::array<float, 4>{0.5f, 1.0f, 1.0f, 0.0f}));
    EXPECT_EQ(lanes(blob.GetUVDensity()), (std::array<float, 4>{4.0f, 4.0f, 4.0f, 0.0f}));
    EXPECT_FALSE(blob.GetAlbedoTexture());
    EXPECT_FALSE(blob.GetNormalmapTexture());
    // Saving the loaded node gives the same bytes again, so the read neither drops nor resets any
    // field.
    EXPECT_EQ(SaveObject(blob), saved);
}

TEST(SceneMetaBallsRecord, AGridEditIsKeptWhenSaved)
{
    FComPointer<FSceneMetaBalls> blob = MakeBlob();
    // ExpectedRecord writes one value for all three grid sizes, so the edit has to be 32 in every
    // dimension to match.
    blob->SetGridSize(32, 32, 32);
    EXPECT_EQ(SaveObject(*blob), ExpectedRecord(32));
}

TEST(SceneMetaBallsRecord, ShortOrUnacceptableRecordsAreRefused)
{
    // A non-empty albedo name is used so that some cuts fall inside a string's characters, not
    // only on field boundaries.
    const std::vector<uint8_t> whole = ExpectedRecord(64, "Textures/Rock.dds");
    // Patch offsets are measured from the end of the gizmo part. Width is at +0, depth at +8, the
    // ball count at +12, and ball 0's name length at +16+16, just after ball 0's 16-byte vector.
    const size_t gizmo = GizmoPart("Blob", FSRT_MetaBalls).size();
    for (size_t length = 0; length < whole.size(); ++length)
        EXPECT_FALSE(LoadObject(std::vector<uint8_t>(whole.begin(), whole.begin() + length), FSRT_MetaBalls)) << "cut at " << length;
    struct FCase
    {
        const char* What;
        size_t Offset;
        uint32_t Value;
    };
    // Ball 0's name is really empty, so a length of 0x7FFFFFFF asks for far more bytes than remain
    // in the record.
    for (const FCase& c : {FCase{"17 balls", gizmo + 12, 17}, FCase{"2^32 - 1 balls", gizmo + 12, 0xFFFFFFFFu},
             FCase{"grid width 0", gizmo, 0}, FCase{"grid depth above the largest", gizmo + 8, FSceneMetaBalls::MaxGridSize + 1},
             FCase{"a ball's name longer than the rest", gizmo + 16 + 16, 0x7FFFFFFFu}})
    {
        std::vector<uint8_t> bytes = whole;
        // This overwrites the four bytes in place, in the machine's byte order.
        memcpy(bytes.data() + c.Offset, &c.Value, 4);
        EXPECT_FALSE(LoadObject(bytes, FSRT_MetaBalls)) << c.What;
    }
    // 17 balls that the record really holds.
    FByteTable seventeen;
    seventeen.Append(GizmoPart("Blob", FSRT_MetaBalls)).U32(8).U32(8).U32(8).U32(17);
    for (int i = 0; i < 17; ++i)
        String(Vector4(seventeen, 0.0f, 0.0f, 0.0f, 1.0f), "");
    // Two empty strings are followed by 64 zero bytes standing for the four vectors. The record is
    // therefore complete, and its refusal comes from the count of 17 rather than from running out
    // of bytes.
    String(String(seventeen, ""), "").Zeros(64);
    EXPECT_FALSE(LoadObject(seventeen.Bytes, FSRT_MetaBalls));
    // The intact record loads, which shows that each refusal above comes from the patch or the cut
    // alone.
    EXPECT_TRUE(LoadObject(whole, FSRT_MetaBalls)) << "the intact record loads";
}

TEST(SceneMetaBalls, BallsComeIntoTheVolumesSpaceWithTheirRadiusAsTheLengthOfRRR)
{
    FComPointer<FSceneMetaBalls> blob;
    blob.Attach(new FSceneMetaBalls(nullptr, "Blob"));
    blob->SetBallCount(3);
    blob->SetBallValue(0, FVector4DFloat(0.0f, 0.0f, 0.0f, 1.0f));
    blob->SetBallValue(1, FVector4DFloat(0.0f, 0.0f, 0.0f, 0.0f));
    blob->SetBallValue(2, FVector4DFloat(3.0f, 1.0f, 0.0f, 0.5f));
    // The volume spans 2 units each way around (1, 1, 0): scale 2 and that translation.
    FGenericMatrixXMV4x4 world = MatrixIdentity();
    world.Rows[0] = VectorSet(2.0f, 0.0f, 0.0f, 0.0f);
    world.Rows[1] = VectorSet(0.0f, 2.0f, 0.0f, 0.0f);
    world.Rows[2] = VectorSet(0.0f, 0.0f, 2.0f, 0.0f);
    world.Rows[3] = VectorSet(1.0f, 1.0f, 0.0f, 1.0f);
    blob->SetLocalTransform(world);
    // Update runs before UpdateBalls so that the node's transforms reflect the local transform
    // just set.
    blob->Update(nullptr, 0.0f, 0.0f, FSceneGizmoTransformHook());
    FRendererMeshInstance record;
    blob->UpdateBalls(MatrixIdentity(), record);
    const double sqrt3 = std::sqrt(3.0);
    struct FExpected
    {
        double X, Y, Z, Radius;
    };
    // Each centre moves by subtracting (1, 1, 0) and halving: (0,0,0) becomes (-0.5,-0.5,0) and
    // (3,1,0) becomes (1,0,0). A radius r becomes the length of (r,r,r) halved: 1 gives sqrt(3)/2
    // and 0.5 gives sqrt(3)/4. A radius of 0 comes out as 0.0001.
    const FExpected expected[3] = {{-0.5, -0.5, 0.0, sqrt3 / 2.0}, {-0.5, -0.5, 0.0, 0.0001}, {1.0, 0.0, 0.0, sqrt3 / 4.0}};
    for (int i = 0; i < 3; ++i)
    {
        const FVector4DFloat& working = blob->GetWorkingBall(i);
        EXPECT_NEAR(working.x, expected[i].X, 1e-6) << i;
        EXPECT_NEAR(working.y, expected[i].Y, 1e-6) << i;
        EXPECT_NEAR(working.z, expected[i].Z, 1e-6) << i;
        EXPECT_NEAR(working.w, expected[i].Radius, 1e-6) << i;
        // The volume stores 1 / radius, and the tolerance scales with it. For ball 1 the stored
        // value is 10000, checked to within 10.
        EXPECT_NEAR(blob->GetMetaBalls()->GetBall(i).w, 1.0 / expected[i].Radius, 1e-3 / expected[i].Radius) << i;
    }

    // Under identities a unit ball becomes radius sqrt(3), 1 / radius 0.5774.
    FComPointer<FSceneMetaBalls> plain;
    plain.Attach(new FSceneMetaBalls(nullptr, "Plain"));
    // The plain node gets no transform or Update call, so its default ball is taken under the
    // default transforms.
    plain->UpdateBalls(MatrixIdentity(), record);
    EXPECT_NEAR(plain->GetWorkingBall(0).w, sqrt3, 1e-6);
    EXPECT_NEAR(plain->GetMetaBalls()->GetBall(0).w, 1.0 / sqrt3, 1e-6);
}

TEST(SceneMetaBalls, BallsFollowTheirGizmoUntilItIsRemoved)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>(nullptr, nullptr);
    FComPointer<FSceneGizmo> hand;
    hand.Attach(new FSceneGizmo(scene.Get(), "Hand"));
    hand->SetLocalTransform(Translation(0.5f, 0.0f, 0.0f));
    hand->Update(nullptr, 0.0f, 0.0f, FSceneGizmoTransformHook());
    FComPointer<FSceneMetaBalls> blob;
    blob.Attach(new FSceneMetaBalls(scene.Get(), "Blob"));
    blob->SetBallValue(0, FVector4DFloat(0.0f, 0.25f, 0.0f, 0.1f));
    blob->SetBallGizmoName(0, "Hand");
    // ResolveReferences looks up the ball's gizmo by name in the scene and attaches the hand node.
    blob->ResolveReferences(scene);
    EXPECT_EQ(blob->GetBallGizmo(0), hand.Get());
    FRendererMeshInstance record;
    blob->UpdateBalls(MatrixIdentity(), record);
    // The hand's translation of 0.5 moves the centre from (0, 0.25, 0) to (0.5, 0.25, 0).
    EXPECT_NEAR(blob->GetWorkingBall(0).x, 0.5f, 1e-6) << "the centre is in the gizmo's space";
    EXPECT_NEAR(blob->GetWorkingBall(0).y, 0.25f, 1e-6);

    // A move of less than 0.001 leaves the volume as it was; a larger one regenerates it.
    blob->GetMetaBalls()->UpdateGeometry(nullptr, {}, false);
    const FVector4DFloat before = blob->GetMetaBalls()->GetBall(0);
    // This moves the hand by 0.0009, which is under the threshold. The ball's x must therefore
    // stay exactly equal rather than just near.
    hand->SetLocalTransform(Translation(0.5009f, 0.0f, 0.0f));
    hand->Update(nullptr, 0.0f, 0.0f, FSceneGizmoTransformHook());
    blob->UpdateBalls(MatrixIdentity(), record);
    EXPECT_EQ(blob->GetMetaBalls()->GetBall(0).x, before.x);
    // A move of 0.25 is over the threshold, so the volume's ball follows the hand to x = 0.75.
    hand->SetLocalTransform(Translation(0.75f, 0.0f, 0.0f));
    hand->Update(nullptr, 0.0f, 0.0f, FSceneGizmoTransformHook());
    blob->UpdateBalls(MatrixIdentity(), record);
    EXPECT_NEAR(blob->GetMetaBalls()->GetBall(0).x, 0.75f, 1e-6);

    // Removing the hand clears both the pointer and the stored name, so the ball's link to the
    // gizmo cannot be restored later.
    blob->RemoveObject(hand);
    EXPECT_EQ(blob->GetBallGizmo(0), nullptr);
    EXPECT_EQ(blob->GetBallGizmoName(0), "");
    blob->UpdateBalls(MatrixIdentity(), record);
    EXPECT_NEAR(blob->GetWorkingBall(0).x, 0.0f, 1e-6) << "the stored centre is used as it is";

    // A name of an object that is no gizmo leaves the ball unattached.
    blob->SetBallGizmoName(0, "Nothing");
    // PostUpdate tries to resolve the new name. No gizmo called "Nothing" is in the scene, so the
    // ball stays unattached.
    blob->PostUpdate(scene, 0.0f, 0.0f);
    EXPECT_EQ(blob->GetBallGizmo(0), nullptr);
    // Both nodes are taken out of the scene before the test's pointers are released.
    blob->UnregisterFromScene(scene);
    hand->UnregisterFromScene(scene);
}
