// Volume renderers whose effect file is missing: the volume is left out of the frame with one
// log line (not one a frame), and one whose effect loads is submitted. The identity hash of a
// volume's parameters, against the bytes it stands for; the hard volume's vertex capacity for
// grids whose cell count times 15 passes 32 bits.

#include "Renderer/Tests/SceneRendererFixture.h"

#include "Core/Log.h"
#include "Core/NameKey.h"
#include "Renderer/HardVolumeRenderer.h"
#include "Renderer/SoftVolumeRenderer.h"
#include "RHI/RHIFormats.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Messages gathered while CollectVolumeLog is the installed hook; ThreeFrames empties it before
// each run.
std::vector<std::string> GVolumeLog;
void CollectVolumeLog(uint8_t, const char*, int32_t, const char* message)
{
    // Only the message text is kept; the other three arguments are ignored.
    GVolumeLog.push_back(message);
}

// Volumes that generate nothing: only their drawing records are looked at.
class FTestHardVolume : public FHardVolumeRenderer
{
public:
    explicit FTestHardVolume(const char* effect, uint32_t side = 8) : FHardVolumeRenderer(side, side, side, FRHIPF_R8UNorm, -1, effect) {}
    // Generation does nothing, so a test here exercises only the drawing record and the
    // parameters.
    void GenerateVolume(const FComPointer<FRHIContext>&, FRHITexture3D*) override {}
};

class FTestSoftVolume : public FSoftVolumeRenderer
{
public:
    explicit FTestSoftVolume(const char* effect) : FSoftVolumeRenderer(8, 8, 8, FRHIPF_R8UNorm, effect) {}
    void GenerateVolume(const FComPointer<FRHIContext>&, FRHITexture3D*) override {}
};

// The bytes a parameter identity stands for, in order, keyed as a name key is (MD5, first eight
// bytes little-endian).
struct FIdentityBytes
{
    // Raw bytes in the order Add was called, so a key depends on that order as much as on the
    // values.
    std::vector<uint8_t> Bytes;
    template <typename T>
    FIdentityBytes& Add(const T& value)
    {
        // Copies the object's in-memory bytes: a 4-float vector adds 16 bytes and an int32_t adds
        // 4, in host byte order.
        const uint8_t* at = reinterpret_cast<const uint8_t*>(&value);
        Bytes.insert(Bytes.end(), at, at + sizeof(T));
        return *this;
    }
    // A texture enters the identity by its address, widened to 8 bytes. Two distinct textures with
    // equal contents therefore still give different keys.
    FIdentityBytes& Address(const void* object) { return Add(uint64_t(reinterpret_cast<uintptr_t>(object))); }
    uint64_t Key() const { return ComputeDataKey(Bytes.data(), Bytes.size()); }
};

class FVolumeEffectTest : public FSceneRendererTest
{
protected:
    // Records submitted over three frames, and the log lines that name the missing effect.
    template <typename TFill>
    std::pair<int, int> ThreeFrames(TFill&& fill, const char* words)
    {
        GVolumeLog.clear();
        // Each run installs its own hook and removes it before counting, so log output from other
        // code is not collected.
        SetLogHooks(CollectVolumeLog, nullptr);
        int submitted = 0;
        // A fresh record each frame. A missing effect must give no submission and one matching
        // line over the three frames, not one line a frame.
        for (int frame = 0; frame < 3; ++frame)
        {
            FRendererMeshInstance record;
            submitted += fill(record) ? 1 : 0;
        }
        ClearLogHooks();
        int lines = 0;
        for (const std::string& line : GVolumeLog)
            lines += line.find(words) != std::string::npos ? 1 : 0;
        return {submitted, lines};
    }
};
} // namespace

TEST_F(FVolumeEffectTest, AVolumeWithoutItsEffectIsLeftOutWithOneLogLine)
{
    // Start fails without a usable device; the test then returns early and counts as passed.
    if (!Start(32, 32, 1))
        return;
    const FGenericMatrixXMV4x4 world = MatrixIdentity();
    const FRendererCamera camera = MakeTestCamera(60.0f, 1.0f);
    struct FCase
    {
        const char* Effect;
        int Submitted;
        int Lines;
    };
    // The missing effect gives 0 submissions and 1 line; the marching-cubes effect, which loads,
    // gives 3 submissions and no line.
    for (const FCase& c : {FCase{"Shaders/NoSuchVolumeEffect.efo", 0, 1}, FCase{"Shaders/FXDefaultMarchingCubes.efo", 3, 0}})
    {
        SCOPED_TRACE(c.Effect);
        FComPointer<FTestHardVolume> hard;
        hard.Attach(new FTestHardVolume(c.Effect));
        const auto [hardSubmitted, hardLines] =
            ThreeFrames([&](FRendererMeshInstance& record) { return hard->FillMeshInstance(record, world, false); }, "Hard volume");
        EXPECT_EQ(hardSubmitted, c.Submitted);
        EXPECT_EQ(hardLines, c.Lines);
    }
    for (const FCase& c : {FCase{"Shaders/NoSuchVolumeEffect.efo", 0, 1}, FCase{"Shaders/FXSoftVolumeLitS.efo", 3, 0}})
    {
        SCOPED_TRACE(c.Effect);
        FComPointer<FTestSoftVolume> soft;
        soft.Attach(new FTestSoftVolume(c.Effect));
        const auto [softSubmitted, softLines] =
            ThreeFrames([&](FRendererMeshInstance& record) { return soft->FillMeshInstance(record, world, camera); }, "Soft volume");
        EXPECT_EQ(softSubmitted, c.Submitted);
        EXPECT_EQ(softLines, c.Lines);
    }
}

TEST_F(FVolumeEffectTest, ASoftVolumesIdentityIsItsTexturesAndValuesAndDiffersFromEveryOtherVolume)
{
    if (!Start(32, 32, 1))
        return;
    FComPointer<FTestSoftVolume> soft, twin;
    soft.Attach(new FTestSoftVolume("Shaders/FXSoftVolumeLitS.efo"));
    twin.Attach(new FTestSoftVolume("Shaders/FXSoftVolumeLitS.efo"));
    FRHITexture* defaultAlbedo = FrontEnd->GetDefaultAlbedo().Get();
    // Both volumes must own a volume texture, since its address is part of the identity.
    ASSERT_TRUE(defaultAlbedo && soft->GetVolume() && twin->GetVolume());
    // What the volume should hold, changed alongside it.
    struct FValues
    {
        // Mirrors the volume's parameter values at their defaults, and is updated in step with
        // each setter below.
        const FRHITexture* Albedo;
        FVector4DFloat Color{1.0f, 1.0f, 1.0f, 0.0f}, Emission{0.0f, 0.0f, 0.0f, 0.0f};
        float Roughness = 0.5f;
        FVector4DFloat Absorption{32.0f, 32.0f, 32.0f, 16.0f};
        int32_t Steps = 32;
    } values{defaultAlbedo};
    // Identity bytes in stored order: albedo address, volume texture address, color, emission,
    // roughness, absorption and step count.
    const auto expected = [&](const FTestSoftVolume& volume) {
        return FIdentityBytes()
            .Address(values.Albedo)
            .Address(volume.GetVolume())
            .Add(values.Color)
            .Add(values.Emission)
            .Add(values.Roughness)
            .Add(values.Absorption)
            .Add(values.Steps)
            .Key();
    };
    EXPECT_EQ(soft->GetParameters()->ContentHash, expected(*soft)) << "at the defaults";
    const uint64_t atDefaults = soft->GetParameters()->ContentHash;
    // The twin has the same effect and values, but its volume texture is a different object, so
    // its key differs.
    EXPECT_NE(twin->GetParameters()->ContentHash, atDefaults) << "the volume texture is part of the identity";
    EXPECT_EQ(twin->GetParameters()->ContentHash, expected(*twin));

    // The default normal map serves as an albedo texture that differs from the default one.
    const FComPointer<FRHITexture> other(FrontEnd->GetDefaultNormalmap().Get());
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"albedo texture", [&] {
             soft->SetAlbedoTexture(other);
             values.Albedo = other.Get();
         }},
        {"albedo", [&] { soft->SetAlbedo(values.Color = FVector4DFloat(0.2f, 0.4f, 0.6f, 1.0f)); }},
        {"emission", [&] { soft->SetEmission(values.Emission = FVector4DFloat(0.0f, 0.0f, 3.0f, 0.0f)); }},
        {"roughness", [&] { soft->SetRoughness(values.Roughness = 0.75f); }},
        {"absorption", [&] { soft->SetAbsorption(values.Absorption = FVector4DFloat(1.0f, 2.0f, 3.0f, 4.0f)); }},
        {"tracing steps", [&] { soft->SetTracingSteps(values.Steps = 64); }},
    };
    // Each change must move the key and land on the key of the new values. Applying it a second
    // time must leave that same key.
    for (const auto& [what, change] : changes)
    {
        SCOPED_TRACE(what);
        const uint64_t before = soft->GetParameters()->ContentHash;
        change();
        EXPECT_NE(soft->GetParameters()->ContentHash, before);
        EXPECT_EQ(soft->GetParameters()->ContentHash, expected(*soft));
        change();
        EXPECT_EQ(soft->GetParameters()->ContentHash, expected(*soft)) << "the same value again";
    }
    // A null texture is the default albedo again: with the other values back at their
    // defaults, the identity is the one the volume started with.
    soft->SetAlbedoTexture(nullptr);
    // Setting null puts the front end's default albedo back.
    EXPECT_EQ(soft->GetAlbedoTexture().Get(), defaultAlbedo);
    soft->SetAlbedo(FVector4DFloat(1.0f, 1.0f, 1.0f, 0.0f));
    soft->SetEmission(FVector4DFloat(0.0f, 0.0f, 0.0f, 0.0f));
    soft->SetRoughness(0.5f);
    soft->SetAbsorption(FVector4DFloat(32.0f, 32.0f, 32.0f, 16.0f));
    soft->SetTracingSteps(32);
    // With every value back at its default, the key returns to the one the volume started with.
    EXPECT_EQ(soft->GetParameters()->ContentHash, atDefaults);
}

TEST_F(FVolumeEffectTest, AHardVolumesIdentityIsItsTexturesAndValuesAlone)
{
    if (!Start(32, 32, 1))
        return;
    FComPointer<FTestHardVolume> hard, twin;
    hard.Attach(new FTestHardVolume("Shaders/FXDefaultMarchingCubes.efo"));
    // A 16-voxel grid with the same effect and values, unlike the 8-voxel one.
    twin.Attach(new FTestHardVolume("Shaders/FXDefaultMarchingCubes.efo", 16));
    FRHITexture* defaultAlbedo = FrontEnd->GetDefaultAlbedo().Get();
    FRHITexture* defaultNormalmap = FrontEnd->GetDefaultNormalmap().Get();
    ASSERT_TRUE(defaultAlbedo && defaultNormalmap);
    struct FValues
    {
        const FRHITexture* Albedo;
        const FRHITexture* Normalmap;
        FVector4DFloat Tint{1.0f, 1.0f, 1.0f, 0.0f}, Emission{0.0f, 0.0f, 0.0f, 0.0f}, Factors{1.0f, 0.0f, 1.0f, 0.0f},
            Density{0.5f, 0.5f, 0.5f, 0.0f};
    } values{defaultAlbedo, defaultNormalmap};
    const auto expected = [&] {
        return FIdentityBytes()
            .Address(values.Albedo)
            .Address(values.Normalmap)
            .Add(values.Tint)
            .Add(values.Emission)
            .Add(values.Factors)
            .Add(values.Density)
            .Key();
    };
    const uint64_t atDefaults = hard->GetParameters()->ContentHash;
    EXPECT_EQ(atDefaults, expected()) << "at the defaults";
    // The grid size is not part of a hard volume's identity, so both volumes give the same key.
    EXPECT_EQ(twin->GetParameters()->ContentHash, atDefaults) << "another grid with the same values feeds the same parameters";

    // One texel of data, 4 bytes, for a 1×1 RGBA8 texture that replaces first the albedo and then
    // the normal map.
    const uint32_t grey = 0xFF808080u;
    FComPointer<FRHITexture> texel(Device->CreateTexture2D(1, 1, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, false, false, false, false,
        false, 0, false, &grey, 4)
                                       .Get());
    ASSERT_TRUE(texel);
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"albedo texture", [&] {
             hard->SetAlbedoTexture(texel);
             values.Albedo = texel.Get();
         }},
        {"normal map", [&] {
             hard->SetNormalmapTexture(texel);
             values.Normalmap = texel.Get();
         }},
        {"albedo tint", [&] { hard->SetAlbedoTint(values.Tint = FVector4DFloat(0.5f, 0.25f, 0.125f, 1.0f)); }},
        {"solid emission", [&] { hard->SetSolidEmission(values.Emission = FVector4DFloat(2.0f, 0.0f, 0.0f, 0.0f)); }},
        {"MR factors", [&] { hard->SetMRFactors(values.Factors = FVector4DFloat(0.0f, 0.3f, 1.0f, 0.0f)); }},
        {"UV density", [&] { hard->SetUVDensity(values.Density = FVector4DFloat(4.0f, 4.0f, 4.0f, 0.0f)); }},
    };
    for (const auto& [what, change] : changes)
    {
        SCOPED_TRACE(what);
        const uint64_t before = hard->GetParameters()->ContentHash;
        change();
        EXPECT_NE(hard->GetParameters()->ContentHash, before);
        EXPECT_EQ(hard->GetParameters()->ContentHash, expected());
        change();
        EXPECT_EQ(hard->GetParameters()->ContentHash, expected()) << "the same value again";
    }
    // Null textures are the defaults again.
    hard->SetAlbedoTexture(nullptr);
    hard->SetNormalmapTexture(nullptr);
    EXPECT_EQ(hard->GetAlbedoTexture().Get(), defaultAlbedo);
    EXPECT_EQ(hard->GetNormalmapTexture().Get(), defaultNormalmap);
    // The texture slots are back at their defaults, but tint, emission, factors and density keep
    // their changed values. The key is therefore checked against expected() and not against
    // atDefaults.
    values.Albedo = defaultAlbedo;
    values.Normalmap = defaultNormalmap;
    EXPECT_EQ(hard->GetParameters()->ContentHash, expected());
}

// No device: the renderers are made without GPU objects, and only their sizes are looked at.
TEST(HardVolumeRenderer, TheVertexCapacityOfLargeGridsDoesNotWrapInThirtyTwoBits)
{
    // No application exists here, so the renderers make no GPU objects and only their counts are
    // checked.
    ASSERT_EQ(FApplication::Get(), nullptr);
    struct FCase
    {
        uint32_t Width, Height, Depth;
    };
    for (const FCase& c : {FCase{64, 64, 64}, FCase{20, 30, 40}, FCase{700, 700, 700}, FCase{1024, 1024, 1024}, FCase{2048, 2048, 2048},
             FCase{65536, 65536, 65536}, FCase{0, 5, 5}})
    {
        SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height << " x " << c.Depth);
        // 3 x floor(N x 15 / 24), in long double: exact for these cell counts (below 2^49).
        const long double cells = (long double)c.Width * c.Height * c.Depth;
        // For 64³ = 262144 cells: 262144 × 15 / 24 = 163840, times 3 gives 491520. For 700³ =
        // 343000000 cells, the product with 15 is 5145000000, which is past 2³² = 4294967296 and
        // would wrap in 32 bits.
        const uint64_t automatic = 3u * uint64_t(std::floor(cells * 15.0L / 24.0L));
        EXPECT_EQ(FHardVolumeRenderer::GetAutomaticVertexCount(c.Width, c.Height, c.Depth), automatic);
        // 65536³ checks only the static count; SetSize is not run for grids that wide.
        if (c.Width > 4096)
            continue;
        // The capacity is the automatic count up to the largest buffer of 16-byte vertices
        // whose byte size fits 32 bits, in whole triangles.
        const uint64_t largest = 0xFFFFFFFFull / 16 / 3 * 3;
        FComPointer<FHardVolumeRenderer> volume;
        // Made at side 1 and then resized by SetSize, so the capacity checked is that of the
        // case's grid.
        volume.Attach(new FTestHardVolume(nullptr, 1));
        volume->SetSize(c.Width, c.Height, c.Depth, -1);
        EXPECT_EQ(volume->GetVertexCount(), std::min(automatic, largest));
    }
    // Past 64 bits the count holds at the largest multiple of 3 there.
    EXPECT_EQ(FHardVolumeRenderer::GetAutomaticVertexCount(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), UINT64_MAX / 3 * 3);
}
