// The shadow-list builder of the rasterising renderer on its own (no device needed): caster
// candidates within the shadow distance, spot, point and directional views with their caster
// lists, matrices and atlas requests, the caster order, and records that own their clipers.
// Expected values are worked out here from the lights and boxes.

#include "Renderer/RendererMath.h"
#include "Renderer/SceneRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <memory>

namespace
{
// An axis-aligned box given by its minimum and maximum corners in world units.
struct FBox
{
    float Min[3], Max[3];
};

// Each test starts from a fresh FSceneRenderer whose camera sits at the origin with an identity
// transform and shadows from 1 to 100 units. The lights live in Lights, outside the renderer, and
// Build gives the renderer their addresses.
class FShadowListsTest : public ::testing::Test
{
protected:
    FShadowListsTest()
    {
        Renderer = std::make_unique<FSceneRenderer>();
        Renderer->MeshInstances.reserve(64); // records keep their addresses
        Renderer->Camera.SetCoordinateSystem(true);
        Renderer->Camera.FOV = 60.0f;
        Renderer->Camera.Aspect = 1.0f;
        Renderer->Camera.NearPlane = 1.0f;
        Renderer->Camera.FarPlane = 300.0f;
        // Only casters within ShadowsFarPlane of the camera count. ShadowNearPlane is what the
        // tests below expect as each view's ViewNear.
        Renderer->Camera.ShadowsFarPlane = 100.0f;
        Renderer->Camera.ShadowNearPlane = 1.0f;
        Renderer->Camera.Transform = MatrixIdentity();
        Renderer->Camera.UpdateMatrices();
    }

    FRendererMeshInstance& AddBox(const FBox& box, bool castsShadows = true)
    {
        FRendererMeshInstance& record = Renderer->AddMeshInstance();
        // Local and world bounds are set to the same box, because the boxes are placed straight in
        // world space with no transform.
        record.LocalBoundsMin = record.WorldBoundsMin = VectorSet(box.Min[0], box.Min[1], box.Min[2], 0);
        record.LocalBoundsMax = record.WorldBoundsMax = VectorSet(box.Max[0], box.Max[1], box.Max[2], 0);
        record.CastsShadows = castsShadows ? 1 : 0;
        return record;
    }

    FRendererLight& AddLight(FRendererLightType type, float x, float y, float z, float range, float coverage)
    {
        // unique_ptr keeps each light at a fixed address while Lights grows; VisibleLights and the
        // tests hold pointers to these lights.
        Lights.push_back(std::make_unique<FRendererLight>());
        FRendererLight& light = *Lights.back();
        light.Type = type;
        light.CastsShadows = 1;
        light.Range = range;
        light.ScreenCoverage = coverage;
        // Only the translation row is set. The other rows keep the light's default transform,
        // whose scale the point-light test takes to be 1.
        light.Transform.Rows[3] = VectorSet(x, y, z, 1);
        // -1 means the light has no shadow view. It stays -1 when no caster is in reach, as the
        // test for lights without casters checks.
        light.ShadowViewIndex = -1;
        return light;
    }

    void Build()
    {
        // Call this once per renderer, because each call pushes every light again.
        for (auto& light : Lights)
            Renderer->VisibleLights.push_back(light.get());
        Renderer->PrepareShadowsLists();
    }

    const FShadowView& ViewOf(const FRendererLight& light)
    {
        // A light left at -1 becomes size_t(-1), which is out of range, so at() throws and the
        // test fails instead of reading a wrong view.
        return Renderer->ShadowViews.at(size_t(light.ShadowViewIndex));
    }

    std::unique_ptr<FSceneRenderer> Renderer;
    std::vector<std::unique_ptr<FRendererLight>> Lights;
};

// Compares pointers, so it is true only when this exact record is in the list.
bool Holds(const std::vector<FRendererMeshInstance*>& list, const FRendererMeshInstance* record)
{
    return std::find(list.begin(), list.end(), record) != list.end();
}
} // namespace

TEST_F(FShadowListsTest, PointLightHemispheresSplitAtTheLightsHeight)
{
    // The light at height 10, range 20.
    FRendererMeshInstance& floor = AddBox({{-5, -0.5f, -5}, {5, 0.5f, 5}});     // h = -10, r = 0.5: below
    FRendererMeshInstance& straddling = AddBox({{-1, 9, -1}, {1, 11, 1}});      // h = 0 < r = 1: both
    FRendererMeshInstance& touching = AddBox({{2, 10, 2}, {3, 12, 3}});         // h = r = 1: view 0
    FRendererMeshInstance& above = AddBox({{-1, 14, -1}, {1, 16, 1}});          // h = 5 > r: view 1
    // The nearest point of this box to the light is (20, 10, 0), exactly the range of 20 away. A
    // caster at the range itself is excluded.
    FRendererMeshInstance& atRange = AddBox({{20, 9, -1}, {21, 11, 1}});        // nearest point 20 away: skipped
    FRendererMeshInstance& noShadow = AddBox({{-1, 9, -1}, {1, 11, 1}}, false); // casts no shadow
    FRendererLight& light = AddLight(FRLT_Point, 0, 10, 0, 20, 0.5f);
    Build();

    ASSERT_EQ(light.ShadowViewIndex, 0);
    const FShadowView& view = ViewOf(light);
    EXPECT_TRUE(Holds(view.CasterLists[0], &floor));
    EXPECT_FALSE(Holds(view.CasterLists[1], &floor));
    EXPECT_TRUE(Holds(view.CasterLists[0], &straddling));
    EXPECT_TRUE(Holds(view.CasterLists[1], &straddling));
    EXPECT_TRUE(Holds(view.CasterLists[0], &touching));
    EXPECT_FALSE(Holds(view.CasterLists[1], &touching));
    EXPECT_FALSE(Holds(view.CasterLists[0], &above));
    EXPECT_TRUE(Holds(view.CasterLists[1], &above));
    for (const auto& list : view.CasterLists)
    {
        EXPECT_FALSE(Holds(list, &atRange));
        EXPECT_FALSE(Holds(list, &noShadow));
    }
    EXPECT_EQ(view.ViewNear, 1.0f);
    // The range is Range x the transform's scale, |(row0 + row1 + row2) / sqrt(3)|: 1 here.
    EXPECT_FLOAT_EQ(view.ViewFar, 20.0f);
    for (int i = 0; i < 2; ++i)
    {
        // Per hemisphere, row 0 holds the sign (+1 for view 0, -1 for view 1) and the reciprocal
        // range 1 / 20 = 0.05. Row 3 holds the light's position as a point (y = 10, w = 1).
        EXPECT_EQ(VectorGetX(view.ExtraData[i].Rows[0]), i == 0 ? 1.0f : -1.0f);
        EXPECT_FLOAT_EQ(VectorGetY(view.ExtraData[i].Rows[0]), 1.0f / 20.0f);
        EXPECT_EQ(VectorGetY(view.ExtraData[i].Rows[3]), 10.0f);
        EXPECT_EQ(VectorGetW(view.ExtraData[i].Rows[3]), 1.0f);
    }
    // Coverage 0.5: two whole cells at priority 0.5 that may shrink.
    for (int i = 0; i < 2; ++i)
    {
        // AtlasRequests holds allocator handles. Coverage 0.5 gives priority 1 - 0.5 = 0.5.
        const FShadowAtlasRequest& request = Renderer->ShadowAtlasAllocator.GetRequest(uint32_t(view.AtlasRequests[i]));
        EXPECT_EQ(request.bFullCell, 1);
        EXPECT_EQ(request.bCanShrink, 1);
        EXPECT_EQ(request.Priority, 0.5f);
    }
}

TEST_F(FShadowListsTest, SpotLightsLookDownTheirNegativeYAndAskForRoomByCoverage)
{
    struct FCase
    {
        float Coverage;
        bool FullCell;
        float Priority;
    };
    // Priority is 1 minus coverage in both cases: 0.2 gives 0.8 and 0.33 gives 0.67. Coverage 0.2
    // asks for a quarter cell and 0.33 for a whole cell that may shrink, so the threshold for a
    // whole cell lies between them.
    for (const FCase& c : {FCase{0.2f, false, 0.8f}, FCase{0.33f, true, 0.67f}})
    {
        SCOPED_TRACE(testing::Message() << "coverage " << c.Coverage);
        // Each case needs a fresh renderer, because Build appends lights and views. Only the
        // camera's transform and shadow planes are set here, unlike the fixture's camera.
        Renderer = std::make_unique<FSceneRenderer>();
        Renderer->MeshInstances.reserve(64);
        Renderer->Camera.Transform = MatrixIdentity();
        Renderer->Camera.ShadowsFarPlane = 100.0f;
        Renderer->Camera.ShadowNearPlane = 1.0f;
        Lights.clear();
        // Light at (0, 20, 0) shining down (its +y is up), a 60 degree cone, range 40.
        FRendererMeshInstance& under = AddBox({{-1, 0, -1}, {1, 2, 1}});
        // This box's nearest top corner (30, 2) is 30 aside and 18 below the light, about 59
        // degrees off the axis, well outside the cone's 30-degree half-angle.
        FRendererMeshInstance& aside = AddBox({{30, 0, -1}, {32, 2, 1}});
        FRendererLight& light = AddLight(FRLT_Spot, 0, 20, 0, 40, c.Coverage);
        light.OuterAngleDeg = 60.0f;
        Build();
        ASSERT_EQ(light.ShadowViewIndex, 0);
        const FShadowView& view = ViewOf(light);
        EXPECT_TRUE(Holds(view.CasterLists[0], &under));
        EXPECT_FALSE(Holds(view.CasterLists[0], &aside));
        EXPECT_TRUE(view.CasterLists[1].empty());
        EXPECT_EQ(view.ViewNear, 1.0f);
        EXPECT_FLOAT_EQ(view.ViewFar, 40.0f);
        // Depth 0 one unit below the light, 1 at the range; the cone's edge (30 degrees off the
        // axis) on the side of the clip volume.
        auto clip = [&](float x, float y, float z) {
            alignas(16) float p[4];
            VectorStore(p, TransformVector4(view.ViewProjection[0], x, y, z, 1.0f));
            return std::array<float, 4>{p[0], p[1], p[2], p[3]};
        };
        // y = 19 is ViewNear (1 unit) below the light, and y = -20 is the full range of 40 below
        // it.
        const auto nearPoint = clip(0, 19, 0), farPoint = clip(0, -20, 0);
        EXPECT_NEAR(nearPoint[2] / nearPoint[3], 0.0, 1e-5);
        EXPECT_NEAR(farPoint[2] / farPoint[3], 1.0, 1e-5);
        // Ten units below the light the cone's radius is tan 30 x 10, about 5.77. |x| + |y| = 1 in
        // NDC holds on the side of the clip square along either axis.
        const double edge = std::tan(30.0 * M_PI / 180.0) * 10.0;
        const auto edgePoint = clip(float(edge), 10, 0);
        EXPECT_NEAR(std::fabs(edgePoint[0] / edgePoint[3]) + std::fabs(edgePoint[1] / edgePoint[3]), 1.0, 1e-4);
        // A spot light makes one request, in AtlasRequests[0]; slot 1 stays -1.
        ASSERT_EQ(Renderer->ShadowAtlasAllocator.GetRequestCount(), 1u);
        const FShadowAtlasRequest& request = Renderer->ShadowAtlasAllocator.GetRequest(uint32_t(view.AtlasRequests[0]));
        EXPECT_EQ(request.bFullCell != 0, c.FullCell);
        EXPECT_EQ(request.bCanShrink != 0, c.FullCell);
        EXPECT_FLOAT_EQ(request.Priority, c.Priority);
        EXPECT_EQ(view.AtlasRequests[1], -1);
    }
}

TEST_F(FShadowListsTest, DirectionalLightsGetTwoCascadesOverTheShadowDistance)
{
    // Camera near 1, shadows-far 100: split 31, overlap 2.97.
    FRendererMeshInstance& ahead = AddBox({{10, -1, -1}, {12, 1, 1}}); // in the first cascade's slice
    FRendererMeshInstance& far = AddBox({{80, -1, -1}, {82, 1, 1}});   // in the second's only
    FRendererLight& light = AddLight(FRLT_Directional, 0, 0, 0, 0, 1.0f);
    // From above and a little behind the camera, so that the slices' far faces look away from it.
    light.Transform.Rows[0] = VectorSet(0.9578263f, 0.2873479f, 0, 0);
    light.Transform.Rows[1] = VectorSet(-0.2873479f, 0.9578263f, 0, 0);
    light.Transform.Rows[2] = VectorSet(0, 0, 1, 0);
    Build();
    ASSERT_EQ(light.ShadowViewIndex, 0);
    const FShadowView& view = ViewOf(light);
    EXPECT_FLOAT_EQ(VectorGetX(view.ExtraData[0].Rows[0]), 1.0f);
    // The split is 31 and the overlap 2.97. The first slice ends at 31 + 2.97 = 33.97, and the
    // second starts at 31 - 2.97 = 28.03 and runs to the shadow distance of 100.
    EXPECT_FLOAT_EQ(VectorGetY(view.ExtraData[0].Rows[0]), 33.97f);
    EXPECT_FLOAT_EQ(VectorGetZ(view.ExtraData[0].Rows[0]), 28.03f);
    EXPECT_FLOAT_EQ(VectorGetW(view.ExtraData[0].Rows[0]), 100.0f);
    ASSERT_TRUE(view.Clipers[0] && view.Clipers[1]);
    EXPECT_FLOAT_EQ(view.Clipers[0]->SliceFar, 33.97f);
    EXPECT_FLOAT_EQ(view.Clipers[1]->SliceNear, 28.03f);
    // The ahead box (x 10 to 12) lies before 28.03, so it is in the first slice only. The far box
    // (x 80 to 82) lies past 33.97, so it is in the second only.
    EXPECT_TRUE(Holds(view.CasterLists[0], &ahead));
    EXPECT_FALSE(Holds(view.CasterLists[0], &far));
    EXPECT_TRUE(Holds(view.CasterLists[1], &far));
    // ViewFar is checked against 1 / |Rows[2].z| of the second cascade's projection, the depth
    // span that this scale implies.
    EXPECT_FLOAT_EQ(view.ViewFar, std::fabs(1.0f / VectorGetZ(view.Clipers[1]->Projection.Rows[2])));
    const FShadowAtlasRequest& first = Renderer->ShadowAtlasAllocator.GetRequest(uint32_t(view.AtlasRequests[0]));
    const FShadowAtlasRequest& second = Renderer->ShadowAtlasAllocator.GetRequest(uint32_t(view.AtlasRequests[1]));
    // Coverage 1 gives priority 1 - 1 = 0 for both cascades. Only the second may shrink, so the
    // near cascade keeps a whole cell.
    EXPECT_EQ(first.Priority, 0.0f);
    EXPECT_EQ(first.bCanShrink, 0);
    EXPECT_EQ(second.Priority, 0.0f);
    EXPECT_EQ(second.bCanShrink, 1);
}

TEST_F(FShadowListsTest, LightsWithoutCastersWithinTheShadowDistanceGetNoView)
{
    // The box's nearest point is 100.5 from the camera (shadows-far 100); one exactly at 100 counts.
    AddBox({{100.5f, -1, -1}, {102, 1, 1}});
    // The light at x = 101 is inside the box, so the box is well within its range of 50. Only the
    // box's distance from the camera rules it out.
    FRendererLight& point = AddLight(FRLT_Point, 101, 0, 0, 50, 0.5f);
    Build();
    // With no view made, no atlas request is added either.
    EXPECT_EQ(point.ShadowViewIndex, -1);
    EXPECT_TRUE(Renderer->ShadowViews.empty());
    EXPECT_EQ(Renderer->ShadowAtlasAllocator.GetRequestCount(), 0u);

    // The same scene is rebuilt with the box's near face at exactly 100, which shows the distance
    // test includes the shadow distance itself.
    Renderer = std::make_unique<FSceneRenderer>();
    Renderer->MeshInstances.reserve(64);
    Renderer->Camera.Transform = MatrixIdentity();
    Renderer->Camera.ShadowsFarPlane = 100.0f;
    Lights.clear();
    FRendererMeshInstance& atLimit = AddBox({{100, -1, -1}, {102, 1, 1}});
    FRendererLight& again = AddLight(FRLT_Point, 101, 0, 0, 50, 0.5f);
    Build();
    ASSERT_EQ(again.ShadowViewIndex, 0);
    EXPECT_TRUE(Holds(ViewOf(again).CasterLists[0], &atLimit));
}

TEST_F(FShadowListsTest, CasterListsAreSortedByPriorityEffectParametersSidesAndMesh)
{
    // Same effect and parameters (none): priority first, then two-sided first, then mesh address.
    FRendererMeshInstance* records[5];
    const struct
    {
        int32_t Priority;
        bool TwoSided;
        uintptr_t Mesh;
    } keys[5] = {{1, false, 0}, {0, false, 0}, {0, true, 0}, {-1, false, 0}, {0, true, 0}};
    for (int i = 0; i < 5; ++i)
    {
        // Every box straddles the light's height, so each one is in list 0, which is the list the
        // test reads.
        records[i] = &AddBox({{-1, 9, -1}, {1, 11, 1}});
        records[i]->SortPriority = keys[i].Priority;
        records[i]->TwoSided = keys[i].TwoSided ? 1 : 0;
    }
    FRendererLight& light = AddLight(FRLT_Point, 0, 10, 0, 20, 0.5f);
    Build();
    const std::vector<FRendererMeshInstance*>& list = ViewOf(light).CasterLists[0];
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0], records[3]);
    // Records 2 and 4 tie on every key, with mesh 0 for both, so either order is accepted.
    EXPECT_TRUE((list[1] == records[2] && list[2] == records[4]) || (list[1] == records[4] && list[2] == records[2]));
    EXPECT_EQ(list[3], records[1]);
    EXPECT_EQ(list[4], records[0]);
}

TEST_F(FShadowListsTest, SeventeenDirectionalLightsKeepTheirOwnClipers)
{
    AddBox({{10, -1, -1}, {12, 1, 1}});
    for (int i = 0; i < 17; ++i)
    {
        FRendererLight& light = AddLight(FRLT_Directional, 0, 0, 0, 0, 1.0f);
        const float angle = 0.1f * float(i);
        // A rotation by angle about z. Row 1, (sin, cos, 0), is the light's +y, which LightAxis is
        // expected to hold.
        light.Transform.Rows[0] = VectorSet(std::cos(angle), -std::sin(angle), 0, 0);
        light.Transform.Rows[1] = VectorSet(std::sin(angle), std::cos(angle), 0, 0);
    }
    Build();
    ASSERT_EQ(Renderer->ShadowViews.size(), 17u);
    for (int i = 0; i < 17; ++i)
    {
        SCOPED_TRACE(testing::Message() << "light " << i);
        const FShadowView& view = ViewOf(*Lights[size_t(i)]);
        ASSERT_TRUE(view.Clipers[0] && view.Clipers[1]);
        // The light axis the cliper kept is this light's.
        const float angle = 0.1f * float(i);
        EXPECT_NEAR(view.Clipers[0]->LightAxis.x, std::sin(angle), 1e-5);
        EXPECT_NEAR(view.Clipers[1]->LightAxis.y, std::cos(angle), 1e-5);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(VectorGetX(view.View[0].Rows[c]), VectorGetX(view.Clipers[0]->View.Rows[c]));
    }
    // After BeginFrame the renderer holds no shadow views from the last build.
    Renderer->BeginFrame();
    EXPECT_TRUE(Renderer->ShadowViews.empty());
}
