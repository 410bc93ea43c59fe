// Scenes imported from ZVE files of the tests' writer, without a device (so no mesh is
// built): the tree, the default volumes, lights and cameras converted into the engine's axes
// and linear colours, unique names, and broken files refused with the scene left empty.

#include "Core/Tests/LogCapture.h"
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneLight.h"
#include "SceneManager/Tests/SceneTestApplication.h"
#include "SceneManager/Tests/ZVETestWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace
{
// Import writes every file to this one path in the application's data, so each call overwrites the
// file from the call before it. The fatal and error messages checked below name this path.
constexpr const char* ScenePath = "Scenes/Imported.zve";

// Returns the new scene whether or not the import worked; the tests tell the two apart by
// GetRoot() and the object count.
FComPointer<FScene> Import(FSceneTestApplication& app, const std::vector<uint8_t>& bytes)
{
    app.Write(ScenePath, bytes);
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    scene->Start(ScenePath, false);
    return scene;
}

// Gives the root's direct children in their order, or an empty list when the import left no root,
// so a failed import is never dereferenced.
std::vector<std::string> ChildNames(const FScene& scene)
{
    std::vector<std::string> names;
    if (scene.GetRoot())
        for (const FComPointer<FSceneGizmo>& child : scene.GetRoot()->Children)
            names.push_back(child->Name);
    return names;
}

// The static_cast checks nothing, so the name must belong to an object of type T.
template <typename T>
T* Find(const FScene& scene, const char* name)
{
    return static_cast<T*>(scene.FindObject(ComputeNameKey(name)).Get());
}

// Matrices as rows of doubles, worked out here by the rules of the format.
using FRows = std::array<std::array<double, 4>, 4>;

// The expectations are worked out in double from the file's floats and compared within 1e-6, so
// the engine's float rounding does not fail them.
FRows ToRows(const ZVETest::FMatrix& matrix)
{
    FRows rows{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            rows[r][c] = matrix[r][c];
    return rows;
}

// x the axis conversion: each row (x, y, z, w) becomes (y, z, -x, w).
FRows ConvertAxes(const FRows& rows)
{
    FRows out{};
    // For the translation row (1, 2, 3, 1) this gives (2, 3, -1, 1), the Box row checked in the
    // build tests.
    for (int r = 0; r < 4; ++r)
        out[r] = {rows[r][1], rows[r][2], -rows[r][0], rows[r][3]};
    return out;
}

// Row 0 takes the file's row 1 and row 1 takes the negated row 0 before the axes. For the
// identity: (0,1,0,0), (-1,0,0,0), (0,0,1,0), (0,0,0,1) becomes (1,0,0,0), (0,0,1,0), (0,1,0,0),
// (0,0,0,1).
FRows LightTransform(const ZVETest::FMatrix& matrix)
{
    const FRows t = ToRows(matrix);
    FRows s = t;
    s[0] = t[1];
    for (int c = 0; c < 4; ++c)
        s[1][c] = -t[0][c];
    return ConvertAxes(s);
}

// For the identity, the swap gives rows (1,0,0,0), (0,0,1,0), (0,1,0,0), and the axes turn them
// into (0,0,-1,0), (0,1,0,0), (1,0,0,0), with the last row left unchanged.
FRows CameraTransform(const ZVETest::FMatrix& matrix)
{
    FRows s = ToRows(matrix);
    std::swap(s[1], s[2]);
    return ConvertAxes(s);
}

// Each SIMD row is unloaded to floats and compared element by element, and a failure names its row
// and column.
void ExpectMatrix(const FGenericMatrixXMV4x4& matrix, const FRows& expected)
{
    for (int r = 0; r < 4; ++r)
    {
        float row[4];
        _mm_storeu_ps(row, matrix.Rows[r]);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(row[c], expected[r][c], 1e-6) << "row " << r << " column " << c;
    }
}

} // namespace

TEST(ZVESceneImport, AFileWithoutObjectsGivesTheRootAndTheDefaultVolumes)
{
    FSceneTestApplication app("zve-empty", false);
    FComPointer<FScene> scene = Import(app, ZVETest::FWriter().Write());
    ASSERT_TRUE(scene->GetRoot());
    EXPECT_EQ(scene->GetRoot()->Name, "Root");
    EXPECT_EQ(scene->GetRoot()->Type, uint32_t(FSRT_Gizmo));
    EXPECT_EQ(ChildNames(*scene), (std::vector<std::string>{"DefaultPostProcessVolume", "DefaultFogVolume"}));
    EXPECT_EQ(scene->GetRoot()->Children[0]->Type, uint32_t(FSRT_VolumePostprocessing));
    EXPECT_EQ(scene->GetRoot()->Children[1]->Type, uint32_t(FSRT_VolumeFog));
    // Three objects: the root counts as one, as well as the two volumes.
    EXPECT_EQ(scene->GetObjectCount(), 3u);
    // With no objects in the file, the time range and frame rate come out as 0 to 60 seconds at 30
    // frames per second.
    EXPECT_EQ(scene->StartTime, 0.0f);
    EXPECT_EQ(scene->EndTime, 60.0f);
    EXPECT_EQ(scene->FramesPerSecond, 30.0f);
    EXPECT_EQ(scene->PostprocessingVolumes.size(), 1u);
    EXPECT_EQ(scene->FogVolumes.size(), 1u);
    EXPECT_FALSE(scene->IsModified());
    EXPECT_EQ(scene->GetMaterialCount(), 0u);
}

TEST(ZVESceneImport, LightsAreConvertedByKind)
{
    FSceneTestApplication app("zve-lights", false);
    ZVETest::FWriter file = ZVETest::SampleScene();
    // With the nodes cleared, only the four lights, the two cameras and the volumes are left under
    // the root.
    file.Nodes.clear();
    // Every entry of this matrix differs, so a row taken from the wrong place or with the wrong
    // sign shows up in the comparison.
    file.Lights[0].Transform = {ZVETest::FRow{1, 2, 3, 0}, ZVETest::FRow{4, 5, 6, 0}, ZVETest::FRow{7, 8, 9, 0},
        ZVETest::FRow{10, 11, 12, 1}};
    file.Lights[1].AttenuationExp = 1.5f;
    // 2e7 is over the limit and comes back as 1e6, while the exponent of 1.5 is kept.
    file.Lights[1].AttenuationFar = 2e7f;
    FComPointer<FScene> scene = Import(app, file.Write());
    ASSERT_TRUE(scene->GetRoot());
    EXPECT_EQ(ChildNames(*scene),
        (std::vector<std::string>{"Spot", "Point", "Sun", "Panel", "Main", "Side", "DefaultPostProcessVolume", "DefaultFogVolume"}));

    FSceneLight* spot = Find<FSceneLight>(*scene, "Spot");
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->LightType, FRLT_Spot);
    EXPECT_EQ(spot->CastsShadows, 1);
    // The file's half angles of 20 and 30 come back doubled, as full cone angles.
    EXPECT_EQ(spot->InnerAngleDeg, 40.0f);
    EXPECT_EQ(spot->OuterAngleDeg, 60.0f);
    EXPECT_EQ(spot->Intensity, 250.0f);
    // The spot and the point get a softness of 2.5 and the sun 8, none of which is in the file.
    EXPECT_EQ(spot->ShadowSoftness, 2.5f);
    EXPECT_EQ(spot->AttenuationFar, 100.0f);
    // (1, 0.5, 0, 1) in sRGB: about (1, 0.214, 0, 1).
    EXPECT_NEAR(spot->Color.x, 1.0, 1e-5);
    EXPECT_NEAR(spot->Color.y, ZVETest::DecodeSRGB(0.5), 1e-5);
    EXPECT_NEAR(spot->Color.y, 0.214, 1e-3);
    EXPECT_EQ(spot->Color.z, 0.0f);
    EXPECT_EQ(spot->Color.w, 1.0f);
    ExpectMatrix(spot->BaseTransform, LightTransform(file.Lights[0].Transform));
    // The base and the world transform are equal, and no animation track is made.
    ExpectMatrix(spot->WorldTransform, LightTransform(file.Lights[0].Transform));
    EXPECT_FALSE(spot->TransformationTrack);

    FSceneLight* point = Find<FSceneLight>(*scene, "Point");
    ASSERT_TRUE(point);
    EXPECT_EQ(point->LightType, FRLT_Point);
    EXPECT_EQ(point->SourceRadius, 3.0f);
    EXPECT_EQ(point->AttenuationExp, 1.5f);
    EXPECT_EQ(point->AttenuationFar, 1000000.0f);
    EXPECT_EQ(point->ShadowSoftness, 2.5f);
    // Identity: file x goes to -y... rows (0,1,0,0), (-1,0,0,0) before the axes.
    ExpectMatrix(point->WorldTransform, FRows{{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}}});

    FSceneLight* sun = Find<FSceneLight>(*scene, "Sun");
    ASSERT_TRUE(sun);
    EXPECT_EQ(sun->LightType, FRLT_Directional);
    EXPECT_EQ(sun->ShadowSoftness, 8.0f);
    // The sun had the writer's default far distance of 100, yet the import gives it 0.
    EXPECT_EQ(sun->AttenuationFar, 0.0f);

    FSceneLight* panel = Find<FSceneLight>(*scene, "Panel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->LightType, FRLT_Rect);
    EXPECT_EQ(panel->SourceRadius, 4.0f);
    EXPECT_EQ(panel->SourceLength, 8.0f);
    EXPECT_EQ(panel->AttenuationFar, 100.0f);
}

TEST(ZVESceneImport, LightValuesAreLimited)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct FCase
    {
        uint8_t Kind;
        float Inner, Outer, Intensity, Red;
        float ExpectedInner, ExpectedOuter, ExpectedIntensity, ExpectedRed;
        FRendererLightType ExpectedType;
        float ExpectedSoftness;
    };
    const FCase cases[] = {
        // The import's cone (inner 40, outer 60; inner 60, outer 60; ...) then goes through
        // the update that ends the import, which keeps the outer angle within 2 to 180 and
        // the inner one within 1 to the outer one less 1.
        {1, 20, 30, 10, 1, 40, 60, 10, 1, FRLT_Spot, 2.5f},
        {1, 40, 30, 10, 1, 59, 60, 10, 1, FRLT_Spot, 2.5f},
        {1, 0, 200, 10, 1, 1, 180, 10, 1, FRLT_Spot, 2.5f},
        {1, nan, nan, nan, nan, 1, 2, 0, 0, FRLT_Spot, 2.5f},
        {2, 20, 30, -5, -0.5f, 1, 2, 0, 0, FRLT_Point, 2.5f},
        {2, 20, 30, 3e6f, 0.04f, 1, 2, 1e6f, 0.04f / 12.92f, FRLT_Point, 2.5f},
        // Kinds outside the table leave the type and the shadow softness as they were.
        {0, 20, 30, 10, 1, 1, 2, 10, 1, FRLT_Point, 0.0f},
        {9, 20, 30, 10, 1, 1, 2, 10, 1, FRLT_Point, 0.0f},
    };
    FSceneTestApplication app("zve-light-limits", false);
    // One application serves every case; each import overwrites the same file and builds a new
    // scene.
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.Kind) << " inner " << c.Inner << " outer " << c.Outer);
        ZVETest::FWriter file;
        ZVETest::FLight light;
        light.Name = "L";
        light.Kind = c.Kind;
        light.InnerHalfAngle = c.Inner;
        light.OuterHalfAngle = c.Outer;
        light.Intensity = c.Intensity;
        // The alpha of 0.5 is kept as it is and is not converted like the colour channels.
        light.Color = {c.Red, 0, 0, 0.5f};
        file.Lights = {light};
        FComPointer<FScene> scene = Import(app, file.Write());
        FSceneLight* imported = Find<FSceneLight>(*scene, "L");
        ASSERT_TRUE(imported);
        EXPECT_EQ(imported->LightType, c.ExpectedType);
        EXPECT_EQ(imported->InnerAngleDeg, c.ExpectedInner);
        EXPECT_EQ(imported->OuterAngleDeg, c.ExpectedOuter);
        EXPECT_EQ(imported->Intensity, c.ExpectedIntensity);
        EXPECT_NEAR(imported->Color.x, c.ExpectedRed, 1e-6);
        EXPECT_EQ(imported->Color.w, 0.5f);
        EXPECT_EQ(imported->ShadowSoftness, c.ExpectedSoftness);
    }
}

TEST(ZVESceneImport, CamerasGetTheirLensAndAxes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each pair is the file's field of view and the value expected back: 40 gives 50, 200 is cut
    // to 180, and 0, -30 and NaN each give 1.
    const float fields[][2] = {{40, 50}, {200, 180}, {0, 1}, {-30, 1}, {nan, 1}};
    FSceneTestApplication app("zve-cameras", false);
    ZVETest::FWriter file;
    const ZVETest::FMatrix transform = {ZVETest::FRow{1, 2, 3, 0}, ZVETest::FRow{4, 5, 6, 0}, ZVETest::FRow{7, 8, 9, 0},
        ZVETest::FRow{10, 11, 12, 1}};
    for (const auto& field : fields)
        file.Cameras.push_back({"Camera", transform, field[0]});
    FComPointer<FScene> scene = Import(app, file.Write());
    const std::vector<std::string> names = {"Camera", "Camera_01", "Camera_02", "Camera_03", "Camera_04"};
    for (size_t i = 0; i < names.size(); ++i)
    {
        SCOPED_TRACE(names[i]);
        FSceneCamera* camera = Find<FSceneCamera>(*scene, names[i].c_str());
        ASSERT_TRUE(camera);
        EXPECT_EQ(camera->FOV, fields[i][1]);
        EXPECT_FALSE(camera->FOVTrack);
        // None of these lens values is in the file; every camera gets the same ones.
        EXPECT_EQ(camera->YUp, 1);
        EXPECT_EQ(camera->NearPlane, 10.0f);
        EXPECT_EQ(camera->FarPlane, 6400.0f);
        EXPECT_EQ(camera->FocusDistance, 500.0f);
        EXPECT_EQ(camera->ShadowsFarPlane, 6400.0f);
        ExpectMatrix(camera->WorldTransform, CameraTransform(transform));
    }
    // The identity: rows 1 and 2 swapped, then the axes.
    ZVETest::FWriter plain;
    plain.Cameras = {{"Plain", ZVETest::Identity(), 40}};
    FComPointer<FScene> other = Import(app, plain.Write());
    ASSERT_TRUE(Find<FSceneCamera>(*other, "Plain"));
    ExpectMatrix(Find<FSceneCamera>(*other, "Plain")->WorldTransform, FRows{{{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}});
}

TEST(ZVESceneImport, NamesAreMadeUniqueWithoutEndingTheProcess)
{
    // Given names alternate between lights and cameras; the import names every light before
    // the first camera, and the children follow that order.
    struct FCase
    {
        const char* Name;
        std::vector<std::string> Given;
        std::vector<std::string> Expected;
    };
    const std::vector<FCase> cases = {
        {"repeats", {"Box", "Box", "Box"}, {"Box", "Box_01", "Box_02"}},
        {"unnamed", {"", ""}, {"ZVEUnknown", "ZVEUnknown_01"}},
        {"suffix taken first", {"Box_01", "Box", "Box"}, {"Box_01", "Box", "Box_02"}},
        {"builder's names", {"Root", "DefaultPostProcessVolume", "DefaultFogVolume", "Root"},
            {"Root_01", "DefaultFogVolume_01", "DefaultPostProcessVolume_01", "Root_02"}},
        {"text after a NUL", {"Box", std::string("Box\0Lid", 7)}, {"Box", "Box_01"}},
        {"many", std::vector<std::string>(120, "Lamp"), {}},
    };
    FSceneTestApplication app("zve-names", false);
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ZVETest::FWriter file;
        for (size_t i = 0; i < c.Given.size(); ++i)
        {
            // Even indices become lights and odd ones cameras, with the writer's defaults for
            // everything but the name.
            if (i % 2)
                file.Cameras.push_back({c.Given[i], ZVETest::Identity(), 40});
            else
            {
                ZVETest::FLight light;
                light.Name = c.Given[i];
                file.Lights.push_back(light);
            }
        }
        // Captures the log for this case only; an empty Fatals() shows that name clashes never
        // raise a fatal.
        FLogCapture log;
        FComPointer<FScene> scene = Import(app, file.Write());
        EXPECT_TRUE(FLogCapture::Fatals().empty());
        ASSERT_TRUE(scene->GetRoot());
        EXPECT_EQ(scene->GetRoot()->Name, "Root");
        std::vector<std::string> names = ChildNames(*scene);
        // Two more for the default volumes, and one more again in the object count below for the
        // root.
        ASSERT_EQ(names.size(), c.Given.size() + 2);
        EXPECT_EQ(names[names.size() - 2], "DefaultPostProcessVolume");
        EXPECT_EQ(names[names.size() - 1], "DefaultFogVolume");
        EXPECT_EQ(scene->GetObjectCount(), c.Given.size() + 3);
        names.resize(c.Given.size());
        if (c.Expected.empty())
        {
            // Lamp, Lamp_01 ... Lamp_99, Lamp_100 ...
            for (size_t i = 0; i < names.size(); ++i)
            {
                char expected[32];
                // %02zu pads to at least two digits, so 1 gives Lamp_01 and 100 gives Lamp_100.
                snprintf(expected, sizeof(expected), i ? "Lamp_%02zu" : "Lamp", i);
                EXPECT_EQ(names[i], expected);
            }
            continue;
        }
        EXPECT_EQ(names, c.Expected);
    }
}

TEST(ZVESceneImport, AWrongMagicIsFatal)
{
    FSceneTestApplication app("zve-magic", false);
    ZVETest::FWriter file = ZVETest::SampleScene();
    // Only the magic is wrong; the rest of the sample scene would import.
    file.Magic = 0x12345678;
    FLogCapture log;
    FComPointer<FScene> scene = Import(app, file.Write());
    ASSERT_EQ(FLogCapture::Fatals().size(), 1u);
    EXPECT_EQ(FLogCapture::Fatals()[0], "Failed to initialize import [Scenes/Imported.zve] as ZVE !");
    // The fatal hook returned here; the scene was left as it was.
    EXPECT_FALSE(scene->GetRoot());
    EXPECT_EQ(scene->GetObjectCount(), 0u);
    // Even with nothing imported, the loaded counter still advances once.
    EXPECT_EQ(scene->GetLoadedCounter(), 1);
}

TEST(ZVESceneImport, BrokenFilesAreRefusedAndTheSceneStaysEmpty)
{
    ZVETest::FWriter sample = ZVETest::SampleScene();
    const std::vector<uint8_t> bytes = sample.Write();
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    // The last boundary is the file's full size and is left out. Each cut is made at a record's
    // end and three bytes past it, so it falls either on a boundary or inside a field.
    for (size_t end : sample.Boundaries())
        if (end < bytes.size())
        {
            cases.push_back({"cut at " + std::to_string(end), std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(end))});
            cases.push_back({"cut at " + std::to_string(end + 3), std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(end + 3))});
        }
    {
        ZVETest::FWriter file = ZVETest::SampleScene();
        // The sample has two mesh data records, so index 5 points past them.
        file.Nodes[2].MeshData = 5;
        cases.push_back({"mesh-data index", file.Write()});
    }
    {
        ZVETest::FWriter file = ZVETest::SampleScene();
        // The sample has three materials, so index 3 is one past the end.
        file.Nodes[0].Material = 3;
        cases.push_back({"material index", file.Write()});
    }
    {
        ZVETest::FWriter file;
        // Magic, no nodes, lights or materials, then one mesh data record claiming 0xFFFFFFFF
        // vertices with none of them present.
        file.U32(0x34781203).U32(0).U32(0).U32(0).U32(1).U16(0x3F).U32(0).U32(0xFFFFFFFFu).U32(0);
        cases.push_back({"vertex count", file.Bytes});
    }
    {
        ZVETest::FWriter file;
        // Magic, no nodes, then a light count of 0x01000000 with no light records after it.
        file.U32(0x34781203).U32(0).U32(0x01000000u);
        cases.push_back({"light count", file.Bytes});
    }
    FSceneTestApplication app("zve-broken", false);
    for (const auto& [name, file] : cases)
    {
        SCOPED_TRACE(name);
        FLogCapture log;
        FComPointer<FScene> scene = Import(app, file);
        // Unlike the wrong magic, these files are refused without a fatal: the scene stays empty
        // and an error is logged.
        EXPECT_TRUE(FLogCapture::Fatals().empty());
        EXPECT_FALSE(scene->GetRoot());
        EXPECT_EQ(scene->GetObjectCount(), 0u);
        EXPECT_EQ(scene->GetMaterialCount(), 0u);
        EXPECT_TRUE(scene->PostprocessingVolumes.empty());
        // Passes only if an error-level entry names the file's path and contains "refused".
        bool reported = false;
        for (const FLogCapture::FEntry& entry : FLogCapture::Entries())
            reported |= entry.Level == FLL_Error && entry.Message.find("Scenes/Imported.zve") != std::string::npos &&
                        entry.Message.find("refused") != std::string::npos;
        EXPECT_TRUE(reported);
    }
}
