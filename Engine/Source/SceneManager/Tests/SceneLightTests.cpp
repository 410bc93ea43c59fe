/*
 * Tests how a scene light becomes the renderer's light record. The range is checked against a
 * bisection reference, with clamping of intensity and attenuation exponent and an explicit far
 * distance taking over. Transform, bounds, shadow and volumetric values are checked in the record
 * SetupRendererLight fills. Type switches and SetParameter reset or limit values and tracks.
 * CollectRenderables hands one record per visible light. Saved light records read back
 * byte-exactly, and every cut prefix is refused.
 */
#include "SceneManager/SceneLight.h"
#include "SceneManager/Tests/SceneRecordTestSupport.h"

#include "Core/MathRoutines.h"
#include "Renderer/SceneRendererInterface.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Attach hands the new light to the returned pointer; a null scene leaves it unfiled.
FComPointer<FSceneLight> MakeLight(FScene* scene, const std::string& name)
{
    FComPointer<FSceneLight> light;
    light.Attach(new FSceneLight(scene, name));
    return light;
}

// The distance where I x d^-e falls to 0.2, bisected in double between 1.01 and 1e6 until
// within 1/255 of it.
double ReferenceRange(double intensity, double exponent)
{
    // Falloff I · d^-e, decreasing in d for positive exponents, which the bisection below relies
    // on.
    const auto value = [&](double d) { return intensity * std::pow(d, -exponent); };
    // Already below the threshold at the lower bound, for example intensity 0, so the range is
    // 1.01.
    if (value(1.01) <= 0.2)
        return 1.01;
    // Still above at the upper bound. For example 1e6 · (1e6)^-0.01 ≈ 8.7e5, so the range is 1e6.
    if (value(1e6) >= 0.2)
        return 1e6;
    double lower = 1.01, upper = 1e6, middle = 500000.5;
    // Stops when the value, not the distance, is within 1/255 of 0.2, or after 32 halvings. For I
    // = 100, e = 2 this ends near 22.47, where 100/d² ≈ 0.198, short of the exact crossing √500 ≈
    // 22.36.
    for (int i = 0; i < 32 && std::fabs(value(middle) - 0.2) >= 1.0 / 255.0; ++i)
    {
        (value(middle) >= 0.2 ? lower : upper) = middle;
        middle = (lower + upper) * 0.5;
    }
    return middle;
}

// Overrides only Init and IsRayTraced, reporting success and no ray tracing; the test reads the
// records it receives from its Lights list.
class FRecordingSceneRenderer : public FSceneRendererInterface
{
public:
    bool Init(uint32_t, uint32_t, int32_t, int32_t, FVectorXMV) override { return true; }
    bool IsRayTraced() const override { return false; }
};
} // namespace

TEST(SceneLight, RangeIsWhereTheIntensityFallsToTheThreshold)
{
    struct FCase
    {
        float Intensity, Exponent, AttenuationFar;
        double Expected;
    };
    // An AttenuationFar of 0 lets the range be computed from intensity and exponent; a positive
    // value is used as the range itself.
    const FCase cases[] = {
        {100.0f, 2.0f, 0.0f, ReferenceRange(100.0, 2.0)},
        {0.0f, 2.0f, 0.0f, 1.01},
        {1e6f, 0.01f, 0.0f, 1e6},
        {5000.0f, 1.0f, 0.0f, ReferenceRange(5000.0, 1.0)},
        {2e6f, 2.0f, 0.0f, ReferenceRange(1e6, 2.0)},    // the intensity is limited to 1e6
        {100.0f, 0.001f, 0.0f, ReferenceRange(100.0, 0.01)}, // the exponent to 0.01 .. 32
        {100.0f, 2.0f, 40.0f, 40.0},
    };
    for (const FCase& c : cases)
    {
        FComPointer<FSceneLight> light = MakeLight(nullptr, "");
        light->Intensity = c.Intensity;
        light->AttenuationExp = c.Exponent;
        light->AttenuationFar = c.AttenuationFar;
        FRendererLight record;
        light->SetupRendererLight(MatrixIdentity(), record);
        // The tolerance is relative, 1e-3 of the expected range, and at least 1e-3 absolute.
        EXPECT_NEAR(record.Range, c.Expected, 1e-3 * std::max(1.0, c.Expected)) << c.Intensity << " " << c.Exponent;
    }
    // The default light: about 22.47, within 1/255 of the threshold (the crossing is sqrt(500)).
    FComPointer<FSceneLight> light = MakeLight(nullptr, "");
    FRendererLight record;
    light->SetupRendererLight(MatrixIdentity(), record);
    EXPECT_NEAR(record.Range, 22.47, 0.01);
    // Checks the stopping rule directly: 100/range² must be within 1/255 of 0.2.
    EXPECT_LT(std::fabs(100.0 / (double(record.Range) * record.Range) - 0.2), 1.0 / 255.0);
    // The default light's local bounds stay the zero box even though its range is set.
    ExpectVectorNear(record.LocalBoundsMin, {0, 0, 0, 0}, 0, 4, "empty box min");
    ExpectVectorNear(record.LocalBoundsMax, {0, 0, 0, 0}, 0, 4, "empty box max");
}

TEST(SceneLight, RecordIsPlacedAndFilledFromTheLight)
{
    FComPointer<FSceneLight> light = MakeLight(nullptr, "");
    light->SetLightType(FRLT_Spot);
    light->AttenuationFar = 20.0f;
    light->OuterAngleDeg = 60.0f;
    light->InnerAngleDeg = 20.0f;
    light->Color = FVector4DFloat(0.5f, 0.25f, 1.0f, 0.0f);
    light->Intensity = 2e7f;
    light->AttenuationExp = 40.0f;
    light->CastsShadows = 1;
    light->DebugMarked = 1;
    light->ShadowSoftness = 0.3f;
    light->SourceRadius = 0.5f;
    light->SourceLength = 2.0f;
    const FDMat world = DRotationTranslation(30, 0, 60, 4, 5, 6);
    const FDMat root = DRotationTranslation(0, 90, 0, -1, 0, 0);
    light->WorldTransform = ToFloatMatrix(world);
    FRendererLight record;
    light->SetupRendererLight(ToFloatMatrix(root), record);

    // With row vectors the light's world matrix is applied first and the root's second.
    const FDMat transform = DMultiply(world, root);
    // At distance 20, half of the 60 degree outer angle gives a cone radius of 20 · tan 30° ≈
    // 11.55.
    const double t = 20.0 * std::tan(30.0 * 3.14159265358979323846 / 180.0);
    FDVec worldMin, worldMax;
    // The spot's box runs from y = -20 to 0, so the cone extends along local -y; the world box
    // bounds the transformed corners.
    DTransformBox({-t, -20, -t, 0}, {t, 0, t, 0}, transform, worldMin, worldMax);
    EXPECT_EQ(record.Type, FRLT_Spot);
    ExpectMatrixNear(record.Transform, transform, 1e-5, "transform");
    ExpectMatrixNear(MatrixMultiply(record.Transform, record.InverseTransform), DIdentity(), 1e-5, "inverse");
    ExpectVectorNear(record.LocalBoundsMin, {-t, -20, -t, 0}, 1e-5, 4, "local min");
    ExpectVectorNear(record.LocalBoundsMax, {t, 0, t, 0}, 1e-5, 4, "local max");
    ExpectVectorNear(record.WorldBoundsMin, worldMin, 1e-5, 3, "world min");
    ExpectVectorNear(record.WorldBoundsMax, worldMax, 1e-5, 3, "world max");
    EXPECT_EQ(record.Range, 20.0f);
    // Intensity 2e7 and exponent 40 are clamped to 1e6 and 32 in the record.
    EXPECT_EQ(record.Intensity, 1e6f);
    EXPECT_EQ(record.AttenuationExp, 32.0f);
    EXPECT_EQ(record.Color.x, 0.5f);
    EXPECT_EQ(record.Color.y, 0.25f);
    EXPECT_EQ(record.Color.z, 1.0f);
    EXPECT_EQ(record.CastsShadows, 1);
    EXPECT_EQ(record.DebugMarked, 1);
    // ShadowHiLo was never set here, so 5 is the light's default.
    EXPECT_EQ(record.ShadowHiLo, 5.0f);
    EXPECT_EQ(record.ShadowSoftness, 0.3f);
    EXPECT_EQ(record.SourceRadius, 0.5f);
    EXPECT_EQ(record.SourceLength, 2.0f);
    EXPECT_EQ(record.InnerAngleDeg, 20.0f);
    EXPECT_EQ(record.OuterAngleDeg, 60.0f);

    // Directional lights keep the unit box whatever their distance.
    light->SetLightType(FRLT_Directional);
    light->AttenuationFar = 50.0f;
    light->SetupRendererLight(MatrixIdentity(), record);
    ExpectVectorNear(record.LocalBoundsMin, {-1, -1, -1, 0}, 0, 4, "directional min");
    ExpectVectorNear(record.LocalBoundsMax, {1, 1, 1, 0}, 0, 4, "directional max");
    // A point light's box is the cube of its distance.
    light->SetLightType(FRLT_Point);
    light->SetupRendererLight(MatrixIdentity(), record);
    ExpectVectorNear(record.LocalBoundsMax, {50, 50, 50, 0}, 0, 4, "point max");
}

TEST(SceneLight, VolumetricValuesPassOnlyWhenSwitchedOn)
{
    FComPointer<FSceneLight> light = MakeLight(nullptr, "");
    light->VolumeSamplesCount = 32;
    light->ScatteringCoef = 0.7f;
    light->HeightFog = 1;
    light->HeightScale = 3.0f;
    light->GroundLevel = -2.0f;
    light->VolumetricNoise = 1;
    light->VolumetricNoiseFrequency = 4.0f;
    light->VolumetricNoiseVelocity = FVector3DFloat(1, 2, 3);
    FRendererLight record;
    light->SetupRendererLight(MatrixIdentity(), record);
    // With VolumetricLight off, the record carries fixed values (8 samples, scattering 0.5, height
    // scale 0.1, frequency 1) instead of the light's.
    EXPECT_EQ(record.VolumetricLight, 0);
    EXPECT_EQ(record.VolumeSamplesCount, 8u);
    EXPECT_EQ(record.ScatteringCoef, 0.5f);
    EXPECT_EQ(record.HeightFog, 0);
    EXPECT_EQ(record.HeightScale, 0.1f);
    EXPECT_EQ(record.VolumetricNoise, 0);
    EXPECT_EQ(record.VolumetricNoiseFrequency, 1.0f);

    light->VolumetricLight = 1;
    light->SetupRendererLight(MatrixIdentity(), record);
    EXPECT_EQ(record.VolumetricLight, 1);
    EXPECT_EQ(record.VolumeSamplesCount, 32u);
    EXPECT_EQ(record.ScatteringCoef, 0.7f);
    EXPECT_EQ(record.HeightFog, 1);
    EXPECT_EQ(record.HeightScale, 3.0f);
    EXPECT_EQ(record.GroundLevel, -2.0f);
    EXPECT_EQ(record.VolumetricNoise, 1);
    EXPECT_EQ(record.VolumetricNoiseFrequency, 4.0f);
    EXPECT_EQ(record.VolumetricNoiseVelocity.z, 3.0f);

    // With volumetrics on, switching off height fog or noise resets only that group's values in
    // the record.
    light->HeightFog = 0;
    light->VolumetricNoise = 0;
    light->SetupRendererLight(MatrixIdentity(), record);
    EXPECT_EQ(record.HeightFog, 0);
    EXPECT_EQ(record.HeightScale, 0.1f);
    EXPECT_EQ(record.GroundLevel, 0.0f);
    EXPECT_EQ(record.VolumetricNoiseFrequency, 1.0f);
    EXPECT_EQ(record.VolumetricNoiseVelocity.z, 0.0f);
}

TEST(SceneLight, TypesParametersAndUpdateLimits)
{
    FComPointer<FSceneLight> light = MakeLight(nullptr, "");
    EXPECT_STREQ(light->GetTypeName(), "PointLight");
    light->OuterAngleDegTrack = std::make_unique<FSceneScalarAnimationTrack>();
    // Switching to spot sets the angles to 30 and 45 and keeps the outer-angle track.
    light->SetLightType(FRLT_Spot);
    EXPECT_STREQ(light->GetTypeName(), "SpotLight");
    EXPECT_EQ(light->InnerAngleDeg, 30.0f);
    EXPECT_EQ(light->OuterAngleDeg, 45.0f);
    EXPECT_TRUE(light->OuterAngleDegTrack);
    light->InnerAngleDeg = 10.0f;
    light->SetLightType(FRLT_Spot);
    EXPECT_EQ(light->InnerAngleDeg, 10.0f) << "the same type again changes nothing";
    light->AttenuationFarTrack = std::make_unique<FSceneScalarAnimationTrack>();
    light->ShadowHiLo = 9.0f;
    light->SourceRadius = 3.0f;
    // Switching to directional drops the far-distance and outer-angle tracks and zeroes
    // SourceRadius, while ShadowHiLo keeps its value.
    light->SetLightType(FRLT_Directional);
    EXPECT_STREQ(light->GetTypeName(), "DirectionalLight");
    EXPECT_FALSE(light->AttenuationFarTrack);
    EXPECT_FALSE(light->OuterAngleDegTrack);
    EXPECT_EQ(light->SourceRadius, 0.0f);
    EXPECT_EQ(light->ShadowHiLo, 9.0f);
    light->SetLightType(FRendererLightType(7));
    EXPECT_STREQ(light->GetTypeName(), "Light");

    struct FCase
    {
        const char* Name;
        float Inner, Outer, Value, ExpectedInner, ExpectedOuter;
    };
    // The inner angle is limited to 1 .. outer, and the outer angle to inner .. 180. For example,
    // inner 50 with outer 40 becomes 40.
    const FCase cases[] = {
        {"InnerAngleDeg", 10, 40, 50, 40, 40}, {"InnerAngleDeg", 10, 40, 0.5f, 1, 40}, {"InnerAngleDeg", 10, 40, 20, 20, 40},
        {"OuterAngleDeg", 10, 40, 200, 10, 180}, {"OuterAngleDeg", 10, 40, 5, 10, 10}, {"OuterAngleDeg", 10, 40, 60, 10, 60},
    };
    for (const FCase& c : cases)
    {
        light->InnerAngleDeg = c.Inner;
        light->OuterAngleDeg = c.Outer;
        // SetParameter takes the name key and a pointer to the new value's type.
        EXPECT_TRUE(light->SetParameter(ComputeNameKey(c.Name), &c.Value));
        EXPECT_EQ(light->InnerAngleDeg, c.ExpectedInner) << c.Name << " " << c.Value;
        EXPECT_EQ(light->OuterAngleDeg, c.ExpectedOuter) << c.Name << " " << c.Value;
    }
    const float big = 5e6f;
    light->IntensityTrack = std::make_unique<FSceneScalarAnimationTrack>();
    // The value is clamped to 1e6 and the intensity track is dropped, so the set value is not
    // overwritten.
    EXPECT_TRUE(light->SetParameter(ComputeNameKey("Intensity"), &big));
    EXPECT_EQ(light->Intensity, 1e6f);
    EXPECT_FALSE(light->IntensityTrack);
    // An unknown parameter name is refused with false.
    EXPECT_FALSE(light->SetParameter(ComputeNameKey("Range"), &big));

    // The colour keeps its track, so the next update takes the colour from it again.
    light->ColorTrack = std::make_unique<FSceneVectorAnimationTrack>();
    light->ColorTrack->AddKey(0, _mm_setr_ps(0.1f, 0.2f, 0.3f, 0.0f));
    const FVector4DFloat red(1, 0, 0, 0);
    EXPECT_TRUE(light->SetParameter(ComputeNameKey("Color"), &red));
    EXPECT_EQ(light->Color.x, 1.0f);
    light->OuterAngleDeg = 1.0f;
    light->InnerAngleDeg = 5.0f;
    // Update at time 0 takes the colour from its track again; it also turns outer 1 and inner 5
    // into 2 and 1.
    light->Update(nullptr, 0.0f, 0.0f, FSceneGizmoTransformHook());
    EXPECT_EQ(light->Color.x, 0.1f);
    EXPECT_EQ(light->Color.z, 0.3f);
    EXPECT_EQ(light->OuterAngleDeg, 2.0f);
    EXPECT_EQ(light->InnerAngleDeg, 1.0f);
}

TEST(SceneLight, VisibleLightsHandOneRecordEachToTheRenderer)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(scene.Get(), std::string("Root"), FSRT_Gizmo);
    scene->SetRoot(root);
    FComPointer<FSceneLight> a = MakeLight(scene.Get(), "A");
    FComPointer<FSceneLight> b = MakeLight(scene.Get(), "B");
    FComPointer<FSceneLight> hidden = MakeLight(scene.Get(), "Hidden");
    root->AddChild(scene.Get(), a);
    // B is nested under A and Hidden is A's sibling, so collection has to recurse and skip the
    // invisible one.
    a->AddChild(scene.Get(), b);
    root->AddChild(scene.Get(), hidden);
    a->AttenuationFar = 3.0f;
    b->AttenuationFar = 4.0f;
    hidden->Visible = 0;
    FRecordingSceneRenderer renderer;
    FGenericMatrixXMV4x4 identity = MatrixIdentity();
    scene->CollectRenderables(renderer, identity);
    // Ranges 3 and 4 identify A then B; the hidden light gives no record.
    ASSERT_EQ(renderer.Lights.size(), 2u);
    EXPECT_EQ(renderer.Lights[0].Range, 3.0f);
    EXPECT_EQ(renderer.Lights[1].Range, 4.0f);
}

TEST(SceneLight, RecordReadsBackByteExactlyWithoutTheDebugMark)
{
    FComPointer<FSceneLight> light = MakeLight(nullptr, "Lamp");
    light->SetLightType(FRLT_Spot);
    light->DebugMarked = 1;
    light->Intensity = 42.0f;
    light->VolumetricLight = 1;
    light->VolumetricNoiseOutputBias = -0.5f;
    light->IntensityTrack = std::make_unique<FSceneScalarAnimationTrack>();
    light->IntensityTrack->AddKey(3, 7.0f);
    const std::vector<uint8_t> bytes = SaveObject(*light);
    // After the gizmo record: type 0, shadows, hi-lo 5, softness, colour, intensity 42 ...
    const size_t at = 4 + GizmoRecordSize("Lamp");
    FByteTable head;
    head.U32(0).U8(0).F32(5.0f).F32(0.0f).F32(1).F32(1).F32(1).F32(0).F32(42.0f).F32(2.0f).F32(0.0f);
    head.F32(0).F32(0).F32(30.0f).F32(45.0f).U8(0).U8(1).U64(1).U32(3).F32(7.0f).U8(0).U8(0).U8(0).U8(1).U32(8);
    ASSERT_GT(bytes.size(), at + head.Bytes.size());
    EXPECT_TRUE(std::equal(head.Bytes.begin(), head.Bytes.end(), bytes.begin() + ptrdiff_t(at)));
    // The record ends with the volumetric noise output bias.
    EXPECT_EQ(ValueAt<float>(bytes, bytes.size() - 4), -0.5f);

    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FArchiveRead> reader = MakeReader(bytes);
    FComPointer<FSceneGizmo> object = scene->CreateObjectFromArchive(*reader);
    ASSERT_TRUE(object);
    ASSERT_EQ(object->Type, uint32_t(FSRT_Light));
    EXPECT_FALSE(object->IsDamaged());
    EXPECT_EQ(reader->GetRemaining(), 0);
    auto* loaded = static_cast<FSceneLight*>(object.Get());
    // The mark set before saving does not come back, and re-saving gives the same bytes, so the
    // record does not carry it.
    EXPECT_EQ(loaded->DebugMarked, 0);
    EXPECT_EQ(loaded->Intensity, 42.0f);
    EXPECT_EQ(SaveObject(*loaded), bytes);
}

TEST(SceneObjectRecords, CutRecordsAreRefused)
{
    FComPointer<FSceneLight> light = MakeLight(nullptr, "Lamp");
    light->ColorTrack = std::make_unique<FSceneVectorAnimationTrack>();
    light->ColorTrack->AddKey(0, _mm_setr_ps(1, 2, 3, 4));
    const std::vector<uint8_t> bytes = SaveObject(*light);
    // Every prefix shorter than the full record, including the empty one, must damage the reader
    // and give no usable object.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        FComPointer<FScene> scene = MakeComPointer<FScene>();
        FComPointer<FArchiveRead> reader = MakeReader(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(length)));
        FComPointer<FSceneGizmo> object = scene->CreateObjectFromArchive(*reader);
        EXPECT_TRUE(!object || object->IsDamaged()) << length;
        EXPECT_TRUE(reader->IsDamaged()) << length;
        // Partial objects are unregistered so each fresh scene is torn down without them.
        if (object)
            object->UnregisterFromScene(scene);
    }
}
