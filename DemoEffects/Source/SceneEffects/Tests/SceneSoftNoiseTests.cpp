// The soft-noise volume on the GPU: its 3D texture read back and compared with the same
// fractal gradient noise evaluated here in double precision from the permutation table the
// shader reads; the normals variant; lazy regeneration; and a frame with the volume drawn.

#include "Renderer/Tests/SceneRendererFixture.h"

#include "SceneEffects/FXSoftNoise.h"
#include "SceneEffects/SceneSoftNoise.h"
#include "RHI/RHIContextPrimary.h"

#include <cmath>

namespace
{

struct FNoiseParameters
{
    double Frequency, Lacunarity, Gain, Time, Scale, Bias;
};

// The permutation table as the shader reads it: texel (x, y) = 4 bytes.
class FReferenceNoise
{
public:
    explicit FReferenceNoise(std::vector<uint8_t> table) : Table(std::move(table)) {}

    uint32_t Channel(int x, int y, int c) const { return Table[(size_t(y & 255) * 256 + size_t(x & 255)) * 4 + c]; }

    static double Grad(uint32_t hash, double x, double y, double z)
    {
        const uint32_t h = hash & 15;
        const double u = h < 8 ? x : y;
        const double v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
        return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
    }
    static double Fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
    static double Lerp(double a, double b, double t) { return a + (b - a) * t; }

    double Noise(double x, double y, double z) const
    {
        const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
        const int X = int(fx), Y = int(fy), Z = int(fz);
        x -= fx;
        y -= fy;
        z -= fz;
        const uint32_t zz = uint32_t(Z & 255);
        const uint32_t aa = Channel(X, Y, 0) + zz, ab = Channel(X, Y, 1) + zz, ba = Channel(X, Y, 2) + zz, bb = Channel(X, Y, 3) + zz;
        auto g = [&](uint32_t h) { return Channel(int(h & 255), 0, 0); };
        const double u = Fade(x), v = Fade(y), w = Fade(z);
        const double x0 = Lerp(Grad(g(aa), x, y, z), Grad(g(ba), x - 1, y, z), u);
        const double x1 = Lerp(Grad(g(ab), x, y - 1, z), Grad(g(bb), x - 1, y - 1, z), u);
        const double x2 = Lerp(Grad(g(aa + 1), x, y, z - 1), Grad(g(ba + 1), x - 1, y, z - 1), u);
        const double x3 = Lerp(Grad(g(ab + 1), x, y - 1, z - 1), Grad(g(bb + 1), x - 1, y - 1, z - 1), u);
        return Lerp(Lerp(x0, x1, v), Lerp(x2, x3, v), w);
    }

    // Texel (i, j, k) of a w x h x d volume, 0..1.
    double Texel(const FNoiseParameters& p, uint32_t i, uint32_t j, uint32_t k, uint32_t w, uint32_t h, uint32_t d) const
    {
        const double px = double(i) / (w - 1), py = double(j) / (h - 1), pz = double(k) / (d - 1);
        double value = 0.0, amplitude = 1.0, frequency = p.Frequency;
        for (int octave = 0; octave < 4; ++octave)
        {
            value += amplitude * Noise(px * frequency, py * frequency, pz * frequency + p.Time);
            amplitude *= p.Gain;
            frequency *= p.Lacunarity;
        }
        return std::clamp(value * p.Scale + p.Bias, 0.0, 1.0);
    }

private:
    std::vector<uint8_t> Table;
};

class FSoftNoiseTest : public FSceneRendererTest
{
protected:
    void Generate(FSoftVolumeRenderer* volume)
    {
        const FComPointer<FRHIContext> context(Device->GetPrimaryContext());
        volume->UpdateGeometry(context, {}, false);
    }
    FReferenceNoise Reference()
    {
        const std::vector<uint8_t> table = ReadTextureThrough(Device, FrontEnd->GetPermutationTable().Get());
        EXPECT_EQ(table.size(), 256u * 256u * 4u);
        return FReferenceNoise(table);
    }
    // A cloud dense everywhere, with no emission: the cube of half-size 2 centred on the view
    // axis at x = centreX, updated to time 2 s.
    FComPointer<FSceneSoftNoise> MakeDenseCloud(float centreX)
    {
        FComPointer<FSceneSoftNoise> cloud;
        cloud.Attach(new FSceneSoftNoise(nullptr, "Cloud"));
        if (!cloud->Gradient)
            return {};
        cloud->OutputScale = 0.0f;
        cloud->OutputBias = 1.0f;
        cloud->Emission = FVector4DFloat(0.0f, 0.0f, 0.0f, 0.0f);
        cloud->Dirty = 1;
        FGenericMatrixXMV4x4 local = MatrixIdentity();
        local.Rows[0] = VectorSet(2.0f, 0.0f, 0.0f, 0.0f);
        local.Rows[1] = VectorSet(0.0f, 2.0f, 0.0f, 0.0f);
        local.Rows[2] = VectorSet(0.0f, 0.0f, 2.0f, 0.0f);
        local.Rows[3] = VectorSet(centreX, 0.0f, 0.0f, 1.0f);
        cloud->SetLocalTransform(local);
        cloud->Update(nullptr, 2.0f, 60.0f, FSceneGizmoTransformHook());
        return cloud;
    }
};
} // namespace

TEST_F(FSoftNoiseTest, TheVolumeHoldsTheFractalNoiseOfItsParameters)
{
    if (!Start(64, 48, 1))
        return;
    const FReferenceNoise reference = Reference();
    // Sizes that are no multiples of 8 leave the last groups partial.
    const uint32_t w = 24, h = 20, d = 9;
    const FNoiseParameters p{3.7, 2.1, 0.45, 1.3, 0.4, 0.5};
    for (bool normals : {false, true})
    {
        SCOPED_TRACE(normals ? "with normals" : "density only");
        FComPointer<FFXSoftNoise> noise;
        noise.Attach(new FFXSoftNoise(w, h, d, normals));
        ASSERT_TRUE(noise->CanGenerate());
        noise->SetNoiseParameters(float(p.Frequency), float(p.Lacunarity), float(p.Gain));
        noise->SetOutputParameters(float(p.Scale), float(p.Bias));
        noise->SetMonotonicTime(float(p.Time));
        Generate(noise.Get());
        const std::vector<uint8_t> bytes = ReadTextureThrough(Device, noise->GetVolume());
        const size_t stride = normals ? 4 : 1;
        ASSERT_EQ(bytes.size(), size_t(w) * h * d * stride);
        int worst = 0;
        double sum = 0.0, sumSquares = 0.0;
        uint32_t normalsChecked = 0, normalsOff = 0;
        auto density = [&](int i, int j, int k) {
            i = std::clamp(i, 0, int(w) - 1);
            j = std::clamp(j, 0, int(h) - 1);
            k = std::clamp(k, 0, int(d) - 1);
            return std::round(reference.Texel(p, i, j, k, w, h, d) * 255.0) / 255.0;
        };
        for (uint32_t k = 0; k < d; ++k)
            for (uint32_t j = 0; j < h; ++j)
                for (uint32_t i = 0; i < w; ++i)
                {
                    const size_t at = ((size_t(k) * h + j) * w + i) * stride;
                    const double expected = reference.Texel(p, i, j, k, w, h, d);
                    const int got = bytes[at + (normals ? 3 : 0)];
                    worst = std::max(worst, std::abs(got - int(std::lround(expected * 255.0))));
                    sum += expected;
                    sumSquares += expected * expected;
                    if (!normals)
                        continue;
                    const double g[3] = {density(i + 1, j, k) - density(i - 1, j, k), density(i, j + 1, k) - density(i, j - 1, k),
                        density(i, j, k + 1) - density(i, j, k - 1)};
                    const double length = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
                    if (length < 8.0 / 255.0)
                        continue; // the direction of a nearly flat difference rests on rounding
                    double dot = 0.0;
                    for (int c = 0; c < 3; ++c)
                        dot += (bytes[at + c] / 255.0 * 2.0 - 1.0) * (-g[c] / length);
                    ++normalsChecked;
                    normalsOff += dot < 0.95;
                }
        EXPECT_LE(worst, 1) << "largest difference in 8-bit steps";
        const double count = double(w) * h * d;
        EXPECT_GT(sumSquares / count - (sum / count) * (sum / count), 0.002) << "the field varies";
        if (normals)
        {
            EXPECT_GT(normalsChecked, 500u);
            EXPECT_LE(normalsOff, normalsChecked / 100) << "normals point down the density's slope";
        }
    }
}

TEST_F(FSoftNoiseTest, OnlyChangesOfAtLeastTheToleranceRegenerate)
{
    if (!Start(64, 48, 1))
        return;
    FComPointer<FFXSoftNoise> noise;
    noise.Attach(new FFXSoftNoise(8, 8, 8, false));
    EXPECT_TRUE(noise->NeedsRegeneration());
    Generate(noise.Get());
    EXPECT_FALSE(noise->NeedsRegeneration());
    const float step = FFXSoftNoise::Tolerance;
    noise->SetMonotonicTime(step * 0.5f);
    EXPECT_FALSE(noise->NeedsRegeneration()) << "half the tolerance";
    EXPECT_EQ(noise->GetMonotonicTime(), 0.0f) << "a change below the tolerance is not kept either";
    noise->SetMonotonicTime(step);
    EXPECT_TRUE(noise->NeedsRegeneration());
    Generate(noise.Get());
    noise->SetNoiseParameters(1.0f, 0.5f + step, 0.1f);
    EXPECT_TRUE(noise->NeedsRegeneration()) << "one value changed by exactly the tolerance";
    Generate(noise.Get());
    noise->SetOutputParameters(1.0f, 0.0f);
    noise->SetAlbedo(FVector4DFloat(0.0f, 1.0f, 0.0f, 0.0f));
    EXPECT_FALSE(noise->NeedsRegeneration()) << "unchanged output and a material value";
}

TEST_F(FSoftNoiseTest, ASceneCloudDrawsOverTheBackgroundWhereItIs)
{
    if (!Start(64, 48, 1))
        return;
    // Dense everywhere: the cube of half-size 2 at distance 10 is opaque.
    const FComPointer<FSceneSoftNoise> cloud = MakeDenseCloud(10.0f);
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->GetNoise()->GetMonotonicTime(), 2.0f);
    const FRendererCamera camera = MakeTestCamera(FOV, 64.0f / 48.0f);
    BeginFrame(camera);
    FGenericMatrixXMV4x4 root = MatrixIdentity();
    cloud->CollectRenderables(*Renderer, root);
    ASSERT_EQ(Renderer->MeshInstances.size(), 1u);
    EXPECT_FALSE(cloud->GetNoise()->IsCameraInside());
    Frame.ClearColor = VectorSet(0.0f, 0.0f, 1.0f, 0.0f);
    Frame.Render(FrontEnd, Renderer.Get());
    const std::vector<std::array<float, 4>> pixels = ReadOutput();
    ASSERT_EQ(pixels.size(), size_t(Width) * Height);
    // The central ray crosses the cube's two local units in 128 steps of density 1: each step
    // scatters 1 - exp(-16 step) of the ramp's colour at density 1 (white in red) and lets
    // exp(-64 step) of the red behind it through, so the sum is geometric; the background is
    // fully absorbed.
    const double step = 2.0 / 128.0, scatter = 1.0 - std::exp(-16.0 * step), through = std::exp(-64.0 * step);
    const double red = scatter * (1.0 - std::pow(through, 128.0)) / (1.0 - through);
    const std::array<float, 4>& centre = At(pixels, Width / 2, Height / 2);
    EXPECT_NEAR(centre[0], red, 0.01 * red) << "the lit cloud";
    EXPECT_LT(centre[2], 0.5f) << "hides the blue background";
    EXPECT_EQ(At(pixels, 1, 1)[0], 0.0f);
    EXPECT_EQ(At(pixels, 1, 1)[2], 1.0f);

    // Hidden: nothing of its own is submitted.
    cloud->SetVisible(false, false);
    BeginFrame(camera);
    cloud->CollectRenderables(*Renderer, root);
    EXPECT_TRUE(Renderer->MeshInstances.empty());
}

// The colour ramp at the march's density: a ramp of 256 texels or more at its nearest texel, a
// shorter one filtered between its two nearest. Even texels red and odd ones blue, so that the
// blue over the red at the centre is the filter's share of the odd texels.
TEST_F(FSoftNoiseTest, AWideRampIsReadAtItsNearestTexelAndANarrowOneFiltered)
{
    if (!Start(64, 48, 1))
        return;
    struct FCase
    {
        uint32_t Width;
        uint8_t Density; // the volume's 8-bit texel
    };
    for (const FCase& c : {FCase{256, 64}, FCase{256, 191}, FCase{2, 128}, FCase{4, 100}})
    {
        SCOPED_TRACE(testing::Message() << "ramp " << c.Width << ", density " << int(c.Density));
        std::vector<uint8_t> texels(size_t(c.Width) * 4, 0);
        for (uint32_t i = 0; i < c.Width; ++i)
        {
            texels[i * 4 + (i % 2 ? 2 : 0)] = 255;
            texels[i * 4 + 3] = 255;
        }
        const FComPointer<FRHITexture> ramp(Device->CreateTexture2D(c.Width, 1, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, false,
            false, false, false, false, 0, false, texels.data(), c.Width * 4).Get());
        ASSERT_TRUE(ramp);
        const FComPointer<FSceneSoftNoise> cloud = MakeDenseCloud(10.0f);
        ASSERT_TRUE(cloud);
        cloud->Gradient = ramp;
        cloud->OutputBias = float(c.Density) / 255.0f;
        cloud->Dirty = 1;
        cloud->Update(nullptr, 2.0f, 60.0f, FSceneGizmoTransformHook());
        BeginFrame(MakeTestCamera(FOV, 64.0f / 48.0f));
        FGenericMatrixXMV4x4 root = MatrixIdentity();
        cloud->CollectRenderables(*Renderer, root);
        Frame.ClearColor = VectorSet(0.0f, 0.0f, 0.0f, 0.0f);
        Frame.Render(FrontEnd, Renderer.Get());
        const std::vector<std::array<float, 4>> pixels = ReadOutput();
        ASSERT_EQ(pixels.size(), size_t(Width) * Height);
        const std::array<float, 4>& centre = At(pixels, Width / 2, Height / 2);
        const double density = c.Density / 255.0, position = density * c.Width;
        double odd = 0.0;
        if (c.Width >= 256)
            odd = int(std::min(std::floor(position), c.Width - 1.0)) % 2;
        else
        {
            const double x = std::clamp(position - 0.5, 0.0, c.Width - 1.0), first = std::floor(x), share = x - first;
            odd = int(first) % 2 ? 1.0 - share : share;
        }
        ASSERT_GT(centre[0] + centre[2], 0.05f) << "the cloud scatters";
        EXPECT_NEAR(centre[2] / (centre[0] + centre[2]), odd, 0.02);
    }
}

TEST_F(FSoftNoiseTest, ACloudAroundTheCameraDrawsFromTheEyeToTheCubesFarSide)
{
    if (!Start(64, 48, 1))
        return;
    struct FCase
    {
        float CentreX; // the cube's centre on the view axis, world units; half-size 2
        double LocalLength; // the central ray from the eye to the far face, local units
    };
    const FCase cases[] = {{0.0f, 1.0}, {1.0f, 1.5}};
    for (const FCase& c : cases)
    {
        const FComPointer<FSceneSoftNoise> cloud = MakeDenseCloud(c.CentreX);
        ASSERT_TRUE(cloud);
        const FRendererCamera camera = MakeTestCamera(FOV, 64.0f / 48.0f);
        BeginFrame(camera);
        FGenericMatrixXMV4x4 root = MatrixIdentity();
        cloud->CollectRenderables(*Renderer, root);
        ASSERT_EQ(Renderer->MeshInstances.size(), 1u);
        EXPECT_TRUE(cloud->GetNoise()->IsCameraInside());
        Frame.ClearColor = VectorSet(0.0f, 0.0f, 1.0f, 0.0f);
        Frame.Render(FrontEnd, Renderer.Get());
        const std::vector<std::array<float, 4>> pixels = ReadOutput();
        ASSERT_EQ(pixels.size(), size_t(Width) * Height);
        // 128 steps of density 1 from the eye to the far face: the same geometric sum as for
        // a cloud seen from outside, over the shorter ray; the blue behind is absorbed by
        // exp(-64 x length) in blue too.
        const double step = c.LocalLength / 128.0, scatter = 1.0 - std::exp(-16.0 * step), through = std::exp(-64.0 * step);
        const double red = scatter * (1.0 - std::pow(through, 128.0)) / (1.0 - through);
        const std::array<float, 4>& centre = At(pixels, Width / 2, Height / 2);
        EXPECT_NEAR(centre[0], red, 0.01 * red) << "cube centre " << c.CentreX;
        EXPECT_LT(centre[2], 0.5f) << "cube centre " << c.CentreX;
    }
}

TEST(SoftVolumeRenderer, TheCameraCountsAsInsideWithinTheNearPlaneMarginOfTheCube)
{
    struct FCase
    {
        float X, Y, Z, Near;
        bool Inside;
    };
    const float edge = 1.0f + 0.5f * FSoftVolumeRenderer::InsideMargin;
    for (const FCase& c : {FCase{0, 0, 0, 0.1f, true}, FCase{0.9f, -0.9f, 0.5f, 0.1f, true}, FCase{1.09f, 0, 0, 0.1f, true},
             FCase{1.2f, 0, 0, 0.1f, false}, FCase{edge, 0, 0, 0.5f, true}, FCase{std::nextafter(edge, 10.0f), 0, 0, 0.5f, false},
             FCase{0, 0, -edge, 0.5f, true}, FCase{NAN, 0, 0, 0.5f, false}})
        EXPECT_EQ(FSoftVolumeRenderer::IsCameraInside(VectorSet(c.X, c.Y, c.Z, 1.0f), c.Near), c.Inside)
            << c.X << "," << c.Y << "," << c.Z << " near " << c.Near;
}

TEST(SoftVolumeRenderer, TheCubeHasSixFacesOfTwoTrianglesWithPackedOutwardNormals)
{
    FVolumeVertex cube[FSoftVolumeRenderer::CubeVertexCount];
    FSoftVolumeRenderer::BuildCube(cube);
    // Face 1 (+z) and face 6 (-y), as the layout lists them.
    const float first[6][3] = {{1, 1, 1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}};
    const float last[6][3] = {{1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}, {-1, -1, -1}};
    for (int v = 0; v < 6; ++v)
        for (int a = 0; a < 3; ++a)
        {
            EXPECT_EQ(cube[v].Position[a], first[v][a]) << v;
            EXPECT_EQ(cube[30 + v].Position[a], last[v][a]) << v;
        }
    const uint32_t packed[6][3] = {{511, 511, 1023}, {511, 511, 0}, {1023, 511, 511}, {0, 511, 511}, {511, 1023, 511}, {511, 0, 511}};
    for (int face = 0; face < 6; ++face)
        for (int v = 0; v < 6; ++v)
            EXPECT_EQ(cube[face * 6 + v].Normal, packed[face][0] | (packed[face][1] << 10) | (packed[face][2] << 20)) << face;
}
