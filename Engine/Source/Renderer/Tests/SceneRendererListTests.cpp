// The per-frame preparation of the rasterising scene renderer, seen in the lists it leaves
// after a frame: culling, the ranking of the lights, the draw orders, the fog and time vectors.

#include "SceneRendererFixture.h"

#include "Core/NameKey.h"
#include "Core/PathNormalize.h"
#include "Renderer/RendererFXParametersInterface.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace
{
// Width over height for every test camera here. Coverage divides horizontal extents by tan(FOV/2)
// times this, so the view spans twice as much sideways as it does up.
constexpr float Aspect = 2.0f;

// Geometry that draws nothing: the lists, not the pixels, are under test.
class FSilentMesh : public FRendererMeshInterface
{
public:
    // Every override is empty or returns zero. The draw-order test needs only distinct mesh
    // objects whose addresses can be compared.
    void UpdateGeometry(const FComPointer<FRHIContext>&, const FRendererBlendWeights&, bool) override {}
    void Draw(FRHIContext*, FRHIRenderstate*, FRHILinkedProgram*, const FRendererBlendWeights&) override {}
    void DrawInstanced(uint32_t, FRHIContext*, FRHIRenderstate*, FRHILinkedProgram*, const FRendererBlendWeights&) override {}
    uint32_t GetVertexCount() const override { return 0; }
    uint32_t GetTriangleCount() const override { return 0; }
};

// A parameter set known only by its identity hash.
class FHashOnlyParameters : public FRendererFXParametersInterface
{
public:
    // The draw-order test gives two of these the hashes 3 and 7. Its expected opaque order puts
    // the record with hash 3 ahead of those with 7 when everything else before them is equal.
    explicit FHashOnlyParameters(uint64_t hash) { ContentHash = hash; }
    void ApplyToShader(const FComPointer<FRHIBaseShader>&, const FComPointer<FRHIBaseShaderCB>&) const override {}
    void ApplyToProgram(FRHILinkedProgram*) const override {}
    uint64_t GetParameterInfoCount() const override { return 0; }
    const FTweakableParameterInfo* FindParameterInfo(uint64_t) const override { return nullptr; }
    const FTweakableParameterInfo* GetParameterInfo(uint32_t) const override { return nullptr; }
    bool GetValue(uint64_t, void*) const override { return false; }
    FComPointer<FRHITexture> GetTexture(uint64_t) const override { return nullptr; }
    FComPointer<FRHITextureSampler> GetSampler(uint64_t) const override { return nullptr; }
};

// Gives the light's screen coverage for the expected sort key. The camera looks along +x, with y
// up and z sideways. Each corner projects to z/x over t·Aspect across and y/x over t up. For a
// light at x = 10 with range 1, the corners span x 9 to 11, so the vertical extent is 2/(9t).
double Coverage(double x, double y, double z, double range)
{
    // The light's box (its range around it) seen by the test camera, extents in clip units.
    const double t = std::tan(FOV * M_PI / 360.0);
    // These sentinels are replaced by the first corner, since every projection in the test is far
    // smaller in magnitude.
    double lowX = 1e30, highX = -1e30, lowY = 1e30, highY = -1e30;
    // The ranking test keeps x ≥ 6 and range < 3, so every corner's cx is above 3 and no division
    // changes sign.
    for (int corner = 0; corner < 8; ++corner)
    {
        // Bits 0, 1 and 2 of corner choose −range or +range on x, y and z, so the eight values
        // cover every corner once.
        const double cx = x + ((corner & 1) ? range : -range), cy = y + ((corner & 2) ? range : -range),
                     cz = z + ((corner & 4) ? range : -range);
        lowX = std::min(lowX, cz / cx / (t * Aspect));
        highX = std::max(highX, cz / cx / (t * Aspect));
        lowY = std::min(lowY, cy / cx / t);
        highY = std::max(highY, cy / cx / t);
    }
    // Each extent is capped at 1, so coverage never exceeds 1 and the key factor 2 − coverage
    // stays at or above 1.
    return std::max(std::min(highX - lowX, 1.0), std::min(highY - lowY, 1.0));
}

double SRGBToLinear(double c)
{
    // The standard sRGB decoding curve. For example, 0.04 falls in the linear part and gives about
    // 0.0031, while 0.5 gives ((0.555)/1.055)^2.4 ≈ 0.214.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Copies the four lanes of a vector into an array with VectorStore, so gtest can compare and print
// them.
std::array<float, 4> Lanes(FVectorXMV v)
{
    std::array<float, 4> lanes;
    VectorStore(lanes.data(), v);
    return lanes;
}
} // namespace

TEST_F(FSceneRendererTest, CullingKeepsWhatTheCameraSeesAndSortsItIntoTheLists)
{
    // The test ends here with no checks if Start reports false.
    if (!Start(32, 16, 1))
        return;
    const FRendererCamera camera = MakeTestCamera(FOV, Aspect);
    // A square whose larger projected extent is 0.04 at distance 10 (its height: 2h / (10 t)).
    const float smallHalf = float(0.02 * 10.0 * std::tan(FOV * M_PI / 360.0));
    FSceneMeshData* big = Square(1.0f);
    FSceneMeshData* small = Square(smallHalf);
    // At distance 100, a half size of 0.0002 projects far below the 0.04 of small, and the
    // expected opaque list drops it.
    FSceneMeshData* tiny = Square(0.0002f);
    FSceneMaterial* opaque = Material(1, 0, 0);
    // The blended material must not be solid, or it would land in the opaque list rather than the
    // transparent ones.
    FSceneMaterial* blended = Material(0, 1, 0, 0.5f, "Shaders/FXUnlitBlend.efo");
    ASSERT_FALSE(blended->IsSolid);

    // The same scene is run with ambient occlusion off and on. Only the pre-pass list is expected
    // to change.
    for (float aoIntensity : {0.0f, 0.6f})
    {
        SCOPED_TRACE(testing::Message() << "ambient occlusion " << aoIntensity);
        AO.Intensity = aoIntensity;
        BeginFrame(camera);
        std::map<const FRendererMeshInstance*, std::string> names;
        // The name argument is not stored. Names are attached by submission index further down.
        auto add = [&](const char* name, FSceneMeshData* mesh, FSceneMaterial* material, float x, float y, float z) -> FRendererMeshInstance& {
            FRendererMeshInstance& record = AddTestInstance(*Renderer, mesh, material, x, y, z);
            return record;
        };
        add("visible", big, opaque, 10, 0, 0);
        // This one sits behind the camera and is culled.
        add("behind", big, opaque, -10, 0, 0);
        // With z = 40 at depth 10, z/x is 4, which is beyond the horizontal view at any field of
        // view narrower than about 127 degrees at Aspect 2.
        add("beside", big, opaque, 10, 0, 40);
        add("tiny", tiny, opaque, 100, 0, 0);
        add("small", small, opaque, 10, 2, 2);
        // WritesDepth = 0 keeps this record in the opaque list but out of the depth pre-pass,
        // whatever the ambient occlusion.
        add("silent", big, opaque, 12, -2, 0).WritesDepth = 0;
        add("transparent", big, blended, 14, 0, 3);
        // HalfResolution takes this blended record from the transparent list to the
        // half-resolution list.
        add("half", big, blended, 16, 0, -3).HalfResolution = 1;
        const char* order[] = {"visible", "behind", "beside", "tiny", "small", "silent", "transparent", "half"};
        // Names are taken only after the last add, because adding can grow MeshInstances and move
        // earlier records. This relies on records staying in submission order.
        for (size_t i = 0; i < Renderer->MeshInstances.size(); ++i)
            names[&Renderer->MeshInstances[i]] = order[i];
        // A 2-unit box at depth 10 stays visible. The 0.02 copy below it at the same place is
        // expected to be culled as too small.
        FRendererBoundedItem& shown = Renderer->BoundedItems.emplace_back();
        shown.ToWorld = Translation(10, 0, 0);
        shown.LocalBoundsMin = VectorSet(-1, -1, -1, 0);
        shown.LocalBoundsMax = VectorSet(1, 1, 1, 0);
        // The copy goes to a local before emplace_back, because growing BoundedItems can move its
        // elements. The reference shown is not used after that.
        FRendererBoundedItem copy = shown;
        FRendererBoundedItem& speck = Renderer->BoundedItems.emplace_back(std::move(copy));
        speck.LocalBoundsMin = VectorSet(-0.01f, -0.01f, -0.01f, 0);
        speck.LocalBoundsMax = VectorSet(0.01f, 0.01f, 0.01f, 0);
        Frame.Render(FrontEnd, Renderer.Get());

        // The names are sorted, so only list membership is checked here. The draw-order test
        // checks the order itself.
        auto list = [&](const std::vector<FRendererMeshInstance*>& records) {
            std::vector<std::string> listed;
            for (const FRendererMeshInstance* record : records)
                listed.push_back(names[record]);
            std::sort(listed.begin(), listed.end());
            return listed;
        };
        EXPECT_EQ(list(Scene->OpaqueInstances), (std::vector<std::string>{"silent", "small", "visible"}));
        // small joins the pre-pass only when ambient occlusion is on. visible is in it both times.
        const std::vector<std::string> prePass =
            aoIntensity > 0.0f ? std::vector<std::string>{"small", "visible"} : std::vector<std::string>{"visible"};
        EXPECT_EQ(list(Scene->ZPrePassInstances), prePass);
        EXPECT_EQ(list(Scene->TransparentInstances), (std::vector<std::string>{"transparent"}));
        EXPECT_EQ(list(Scene->HalfResolutionInstances), (std::vector<std::string>{"half"}));
        ASSERT_EQ(Scene->VisibleBoundedItems.size(), 1u);
        // The 108 checked below for record 4, small, is 10² + 2² + 2².
        EXPECT_EQ(Scene->VisibleBoundedItems[0], &Renderer->BoundedItems[0]);
        // Squared distance from the camera to the record's translation.
        EXPECT_FLOAT_EQ(Renderer->MeshInstances[4].ViewDistanceSq, 108.0f);
    }
}

TEST_F(FSceneRendererTest, LightRankingKeepsTheThirtyTwoSmallestSortKeysInOrder)
{
    if (!Start(32, 16, 1))
        return;
    const FRendererCamera camera = MakeTestCamera(FOV, Aspect);
    BeginFrame(camera);
    // One entry per light: its expected sort key, its index in Lights, and whether it casts
    // shadows.
    struct FExpected
    {
        double Key;
        int Index;
        bool Shadows;
    };
    std::vector<FExpected> expected;
    // 39 point lights spread over the view, one directional light (always kept, key 0), and two
    // that are never visible: black, and without intensity.
    uint32_t seed = 12345;
    // A fixed-seed generator that wraps mod 2^32, so the layout repeats on every run. It returns
    // the top 24 bits over 2^24, a value in [0, 1).
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    for (int i = 0; i < 39; ++i)
    {
        // Depth lies in [6, 66) and range in [0.5, 3). Below, y spans ±0.4x and z spans ±0.8x,
        // twice as wide as high to match Aspect.
        const double x = 6.0 + 60.0 * next(), range = 0.5 + 2.5 * next();
        const double y = (next() - 0.5) * x * 0.8, z = (next() - 0.5) * x * 1.6;
        FRendererLight& light = Renderer->AddLight();
        light.Type = FRLT_Point;
        light.Transform = Translation(float(x), float(y), float(z));
        light.InverseTransform = MatrixInverse(light.Transform);
        light.Range = float(range);
        light.UpdateBounds(float(range));
        light.Intensity = 10.0f;
        // Lights 0, 3, … 36 cast shadows, which is 13 of the 39.
        light.CastsShadows = i % 3 == 0;
        const double coverage = Coverage(x, y, z, range);
        // The key is (2 − coverage) × squared distance. For example, a light at squared distance
        // 100 with coverage 0.25 scores 175; full coverage would halve the distance term's factor
        // to 1.
        expected.push_back({(2.0 - coverage) * (x * x + y * y + z * z), i, light.CastsShadows != 0});
    }
    FRendererLight& sun = Renderer->AddLight();
    sun.Type = FRLT_Directional;
    sun.Intensity = 1.0f;
    // The sun is index 39. Its key of 0 sorts it first among the expected entries.
    expected.push_back({0.0, 39, false});
    // Light 40 is a black copy of light 0 and light 41 is a zero-intensity copy of light 1.
    // Neither has an expected entry, so neither may take one of the 32 places.
    FRendererLight black = Renderer->Lights[0];
    black.Color = FVector4DFloat(0, 0, 0, 1);
    black.Intensity = 1000.0f;
    FRendererLight dark = Renderer->Lights[1];
    dark.Intensity = 0.0f;
    Renderer->Lights.push_back(black);
    Renderer->Lights.push_back(dark);
    Frame.Render(FrontEnd, Renderer.Get());

    std::sort(expected.begin(), expected.end(), [](const FExpected& a, const FExpected& b) { return a.Key < b.Key; });
    // The check needs a clear gap between ranks 31 and 32, so float rounding in the renderer
    // cannot change which light is cut.
    ASSERT_GT(expected[32].Key - expected[31].Key, expected[31].Key * 1e-4) << "no near tie at the cut";
    ASSERT_EQ(Scene->VisibleLights.size(), 32u);
    uint32_t shadowed = 0;
    for (size_t i = 0; i < 32; ++i)
    {
        EXPECT_EQ(Scene->VisibleLights[i], &Renderer->Lights[size_t(expected[i].Index)]) << "rank " << i;
        shadowed += expected[i].Shadows ? 1 : 0;
    }
    // Only kept lights count. The expected value is the number of casters among the 32 smallest
    // keys.
    EXPECT_EQ(Scene->ShadowCasterLightCount, shadowed);
    // The directional light reports the key and coverage that put it ahead of every point light.
    EXPECT_EQ(Renderer->Lights[39].SortKey, 0.0f);
    EXPECT_EQ(Renderer->Lights[39].ScreenCoverage, 1.0f);

    // Up to 32 visible lights keep the order they were submitted in.
    BeginFrame(camera);
    // Light 2 is the black copy and the other four are copies of the dark light. The checks below
    // expect exactly these five at indices 0 to 4.
    for (int i = 0; i < 5; ++i)
        Renderer->Lights.push_back(i == 2 ? black : dark);
    // Intensity 10 lights the dark copies. The black copy keeps colour 0 and stays out despite its
    // intensity.
    for (int i = 0; i < 5; ++i)
        Renderer->Lights[size_t(i)].Intensity = 10.0f;
    // Light 3 moves to depth 40, farther than the rest. With no more than 32 visible lights, it
    // still keeps its submission place.
    Renderer->Lights[3].Transform = Translation(40, 0, 0);
    Renderer->Lights[3].UpdateBounds(1.0f);
    Frame.Render(FrontEnd, Renderer.Get());
    ASSERT_EQ(Scene->VisibleLights.size(), 4u) << "the black light stays out";
    EXPECT_EQ(Scene->VisibleLights[0], &Renderer->Lights[0]);
    EXPECT_EQ(Scene->VisibleLights[1], &Renderer->Lights[1]);
    EXPECT_EQ(Scene->VisibleLights[2], &Renderer->Lights[3]);
    EXPECT_EQ(Scene->VisibleLights[3], &Renderer->Lights[4]);
}

TEST_F(FSceneRendererTest, DrawListsAreSortedByTheirOrdersWithNaNDistancesLast)
{
    if (!Start(32, 16, 1))
        return;
    const FRendererCamera camera = MakeTestCamera(FOV, Aspect);
    // The two effects only need distinct keys. They are swapped so that index 0 holds the smaller
    // key, which the expected orders assume.
    FComPointer<FEffect> effects[2];
    App->GetEffectManager()->GetEffect(effects[0], "Tests/OrderFirst.efo", false);
    App->GetEffectManager()->GetEffect(effects[1], "Tests/OrderSecond.efo", false);
    if (effects[1]->GetKey() < effects[0]->GetKey())
        std::swap(effects[0], effects[1]);
    FComPointer<FRendererMeshInterface> meshes[2] = {MakeComPointer<FSilentMesh>(), MakeComPointer<FSilentMesh>()};
    // The meshes are ordered by address the same way, so index 0 is always the lower pointer.
    if (meshes[1].Get() < meshes[0].Get())
        std::swap(meshes[0], meshes[1]);
    FComPointer<FRendererFXParametersInterface> parameters[2] = {MakeComPointer<FHashOnlyParameters>(3), MakeComPointer<FHashOnlyParameters>(7)};
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // Effect, Parameters and Mesh are indices into the two-element arrays above.
    struct FRecord
    {
        const char* Name;
        bool Opaque;
        bool Half;
        int32_t Priority;
        int Effect, Parameters, Mesh;
        bool TwoSided;
        float Distance; // along the view axis; NaN for a degenerate transform
    };
    // Submitted in this order; each list's expected order follows.
    const FRecord records[] = {
        {"o-near", true, false, 0, 0, 1, 0, false, 5},
        {"o-far", true, false, 0, 0, 1, 0, false, 10},
        {"o-nan", true, false, 0, 0, 1, 0, false, nan},
        {"o-twosided", true, false, 0, 0, 1, 0, true, 30},
        {"o-mesh", true, false, 0, 0, 1, 1, false, 1},
        {"o-hash", true, false, 0, 0, 0, 1, false, 50},
        {"o-effect", true, false, 0, 1, 0, 0, true, 1},
        {"o-first", true, false, -1, 1, 1, 1, false, 60},
        {"o-last", true, false, 2, 0, 0, 0, true, 2},
        {"t-10", false, false, 0, 0, 0, 0, false, 10},
        {"t-nan1", false, false, 0, 1, 0, 0, false, nan},
        {"t-20", false, false, 0, 0, 1, 1, false, 20},
        {"t-5", false, false, 0, 1, 1, 0, false, 5},
        {"t-nan2", false, false, 0, 0, 0, 0, false, nan},
        {"t-early", false, false, -3, 0, 0, 0, false, 1},
        {"t-15", false, false, 0, 0, 0, 0, false, 15},
        {"t-40", false, false, 0, 0, 0, 0, false, 40},
        {"t-nan3", false, false, 0, 0, 0, 0, false, nan},
        {"t-1", false, false, 0, 0, 0, 0, false, 1},
        {"t-30", false, false, 0, 1, 0, 0, false, 30},
        {"t-25", false, false, 0, 0, 0, 0, false, 25},
        {"t-late", false, false, 4, 0, 0, 0, false, 100},
        {"t-35", false, false, 0, 0, 0, 0, false, 35},
        {"t-3", false, false, 0, 0, 0, 0, false, 3},
        {"h-nan", false, true, 0, 0, 0, 0, false, nan},
        {"h-7", false, true, 0, 0, 0, 0, false, 7},
        {"h-70", false, true, 0, 0, 0, 0, false, 70},
    };
    // o-first leads on priority −1 and o-last trails on 2. Within priority 0, o-effect is the one
    // record with the second effect, and it follows every first-effect record even though its hash
    // is lower. After that, o-hash leads the hash-7 records. o-mesh, on the higher mesh address,
    // comes after o-twosided. Then o-near, o-far and o-nan run from near to far with NaN last.
    const std::vector<std::string> opaqueOrder = {"o-first", "o-hash", "o-twosided", "o-near", "o-far", "o-nan", "o-mesh", "o-effect", "o-last"};
    // NaN distances are equal to each other: their order among themselves is free.
    const std::vector<std::string> transparentOrder = {"t-early", "t-40", "t-35", "t-30", "t-25", "t-20", "t-15", "t-10", "t-5", "t-3",
        "t-1", "t-nan", "t-nan", "t-nan", "t-late"};
    // Half-resolution records run back to front, with the NaN distance after the finite ones, as
    // in the transparent list.
    const std::vector<std::string> halfOrder = {"h-70", "h-7", "h-nan"};
    // Submission order; a NaN extent passes no coverage threshold.
    const std::vector<std::string> prePassOrder = {"o-near", "o-far", "o-twosided", "o-mesh", "o-hash", "o-effect", "o-first", "o-last"};

    BeginFrame(camera);
    std::map<const FRendererMeshInstance*, std::string> names;
    for (const FRecord& record : records)
    {
        FRendererMeshInstance& instance = Renderer->AddMeshInstance();
        // The distance goes on x, the axis the test camera looks along.
        instance.ToWorld = Translation(std::isnan(record.Distance) ? nan : record.Distance, 0, 0);
        instance.ToWorldInverse = instance.ToWorld;
        instance.LocalBoundsMin = VectorSet(-1, -1, -1, 0);
        instance.LocalBoundsMax = VectorSet(1, 1, 1, 0);
        // Every record writes depth, so the only opaque record missing from the pre-pass is o-nan.
        instance.WritesDepth = 1;
        instance.Opaque = record.Opaque;
        instance.HalfResolution = record.Half;
        instance.SortPriority = record.Priority;
        instance.Effect = effects[record.Effect];
        instance.Tweakables = parameters[record.Parameters];
        instance.Mesh = meshes[record.Mesh];
        instance.TwoSided = record.TwoSided;
    }
    // Addresses are read only after the last AddMeshInstance, for the same reason as in the
    // culling test.
    for (size_t i = 0; i < std::size(records); ++i)
        names[&Renderer->MeshInstances[i]] = records[i].Name;
    Frame.Render(FrontEnd, Renderer.Get());

    auto list = [&](const std::vector<FRendererMeshInstance*>& sorted) {
        std::vector<std::string> listed;
        for (const FRendererMeshInstance* record : sorted)
            listed.push_back(names[record].rfind("t-nan", 0) == 0 ? "t-nan" : names[record]);
        return listed;
    };
    EXPECT_EQ(list(Scene->OpaqueInstances), opaqueOrder);
    EXPECT_EQ(list(Scene->TransparentInstances), transparentOrder);
    EXPECT_EQ(list(Scene->HalfResolutionInstances), halfOrder);
    EXPECT_EQ(list(Scene->ZPrePassInstances), prePassOrder) << "the depth pre-pass keeps the submission order";
    // Record 2 is o-nan.
    EXPECT_TRUE(std::isnan(Renderer->MeshInstances[2].ViewDistanceSq));
}

TEST_F(FSceneRendererTest, FogAndTimeVectorsFollowTheSettingsAndTheClock)
{
    if (!Start(32, 16, 1))
        return;
    FRendererCamera camera = MakeTestCamera(FOV, Aspect);
    camera.Transform = Translation(0, 1, 0); // one unit above the ground
    Fog.Density = 0.5f;
    Fog.Height = 3.0f;
    Fog.HeightFalloff = 0.5f;
    Fog.StartDistance = 0.0f;
    Fog.CutoffDistance = 100.0f;
    Fog.MaxOpacity = 0.25f;
    Fog.InscatteringColor = FVector4DFloat(0.5f, 0.04f, 1.0f, 0.0f);
    Fog.UseDirectionalInscattering = 1;
    Fog.DirectionalInscatteringDirection = FVector4DFloat(0.0f, 3.0f, 4.0f, 0.0f);
    Fog.DirectionalInscatteringColor = FVector4DFloat(0.2f, 0.7f, -1.0f, 0.0f);
    Fog.DirectionalInscatteringExponent = 8.0f;
    Fog.DirectionalInscatteringStartDistance = 7.0f;
    Fog.SkylightForce = 0.3f;
    // The time lane is expected to hold 125.5, which is 3725.5 less 3600. Its sine and cosine fill
    // lanes 2 and 3, and 0.02 passes through unchanged as lane 1.
    App->SetClock(3725.5, 0.02f);

    // Both frames are expected to give the same fog vectors. Only SkylightForce depends on whether
    // a sky box is drawn.
    for (bool sky : {true, false})
    {
        SCOPED_TRACE(sky ? "sky box" : "clear colour");
        BeginFrame(camera, sky);
        Frame.Render(FrontEnd, Renderer.Get());
        const FSceneViewInputs& inputs = Renderer->GetViewInputs();
        // 0.5 x 2^((3 - 1) x 0.5) = 1; a start distance of 0 counts as 0.01.
        const std::array<float, 4> exponential = Lanes(inputs.FogParameters[0]);
        EXPECT_FLOAT_EQ(exponential[0], 1.0f);
        EXPECT_FLOAT_EQ(exponential[1], 0.5f);
        EXPECT_FLOAT_EQ(exponential[2], 0.0f);
        EXPECT_FLOAT_EQ(exponential[3], 0.01f);
        const std::array<float, 4> color = Lanes(inputs.FogParameters[1]);
        EXPECT_NEAR(color[0], SRGBToLinear(0.5), 1e-6);
        EXPECT_NEAR(color[1], SRGBToLinear(0.04), 1e-7);
        // Blue 1.0 decodes to exactly 1.
        EXPECT_NEAR(color[2], 1.0, 1e-6);
        // This is 1 − MaxOpacity, with MaxOpacity at 0.25.
        EXPECT_FLOAT_EQ(color[3], 0.75f);
        // Lanes 1 and 3 carry the Height of 3 and the CutoffDistance of 100.
        EXPECT_EQ(Lanes(inputs.FogParameters[2]), (std::array<float, 4>{0.5f, 3.0f, 0.0f, 100.0f}));
        const std::array<float, 4> direction = Lanes(inputs.FogParameters[3]);
        EXPECT_FLOAT_EQ(direction[0], 0.0f);
        // The direction (0, 3, 4) has length 5, so it normalises to (0, 0.6, 0.8).
        EXPECT_FLOAT_EQ(direction[1], 0.6f);
        EXPECT_FLOAT_EQ(direction[2], 0.8f);
        EXPECT_FLOAT_EQ(direction[3], 1.0f);
        const std::array<float, 4> directional = Lanes(inputs.FogParameters[4]);
        // Directional inscattering colour is decoded from sRGB like the main colour. Lane 3
        // carries the exponent of 8.
        EXPECT_NEAR(directional[0], SRGBToLinear(0.2), 1e-6);
        EXPECT_NEAR(directional[1], SRGBToLinear(0.7), 1e-6);
        EXPECT_EQ(directional[2], 0.0f) << "negative colours count as 0";
        EXPECT_EQ(directional[3], 8.0f);
        EXPECT_EQ(inputs.DirectionalInscatteringStartDistance, 7.0f);
        // The skylight force applies only with the sky box. With the clear colour it is 0.
        EXPECT_FLOAT_EQ(inputs.SkylightForce, sky ? 0.3f : 0.0f);

        const std::array<float, 4> time = Lanes(Renderer->TimeParameters);
        EXPECT_FLOAT_EQ(time[0], 125.5f);
        EXPECT_FLOAT_EQ(time[1], 0.02f);
        EXPECT_NEAR(time[2], std::sin(125.5), 1e-5);
        EXPECT_NEAR(time[3], std::cos(125.5), 1e-5);
    }
}
