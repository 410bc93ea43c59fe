// The light tiles of spot lights whose volume reaches behind the eye, read back after frames at
// 1600 x 900 (16-pixel tiles): every tile holding a pixel that the light's cone lights carries
// the light's bit. The cone is the one the shading lights (the outer angle and the range), not
// the light-volume mesh, and the pixels are decided ray by ray in double precision.

#include "LightTileTestMath.h"
#include "SceneRendererFixture.h"

#include <cstring>
#include <random>

namespace
{
// A spot light in the camera's frame: its apex along the camera's right, up and forward axes,
// its beam likewise, its turn about the beam, full outer angle (degrees) and range.
struct FSpotCase
{
    double Right, Up, Depth;
    FDVec Beam;
    double Roll, OuterAngle, Range;
};

class FSpotLightTileTest : public FSceneRendererTest
{
protected:
    std::vector<uint32_t> ReadMasks()
    {
        const std::vector<uint8_t> bytes = ReadTextureThrough(Device, Scene->LightsGridAcceleration.Get());
        std::vector<uint32_t> masks(bytes.size() / 4);
        memcpy(masks.data(), bytes.data(), masks.size() * 4);
        return masks;
    }
};

// The light's transform: its local -y along the beam, turned about it by the roll.
FDMat SpotTransform(const FDCamera& view, const FSpotCase& c, FDVec& beam)
{
    beam = DNormalize(view.Direction(c.Beam[0], c.Beam[1], c.Beam[2]));
    const FDVec axisY{-beam[0], -beam[1], -beam[2], 0.0};
    const FDVec helper = std::fabs(axisY[0]) < 0.9 ? FDVec{1, 0, 0, 0} : FDVec{0, 0, 1, 0};
    const FDVec z = DNormalize(DCross(helper, axisY)), x = DCross(axisY, z);
    const double cosine = std::cos(c.Roll), sine = std::sin(c.Roll);
    FDMat transform = DIdentity();
    for (int k = 0; k < 3; ++k)
    {
        transform[0][k] = cosine * x[k] + sine * z[k];
        transform[1][k] = axisY[k];
        transform[2][k] = cosine * z[k] - sine * x[k];
    }
    transform[3] = view.Point(c.Right, c.Up, c.Depth);
    return transform;
}
} // namespace

// Spot lights at seeded random places within a unit of the eye, beams and angles, kept when their lit cone
// reaches behind the eye by more than the light-volume mesh's rim falls short of the cone's
// circle (so that the mesh reaches behind it as well) and reaches beyond the near plane. Both
// handednesses; 32 lights a frame.
TEST_F(FSpotLightTileTest, TilesHoldEveryPixelTheConeLightsWhenItReachesBehindTheEye)
{
    constexpr uint32_t width = 1600, height = 900, gridWidth = width / 16, gridHeight = (height + 15) / 16;
    constexpr int framesPerHandedness = 8;
    if (!Start(width, height, 1))
        return;
    std::mt19937 random(67);
    auto uniform = [&](double low, double high) { return low + (high - low) * (double(random()) / 4294967296.0); };
    size_t lightsChecked = 0, lightsMissing = 0;
    for (bool rightHanded : {true, false})
    {
        SCOPED_TRACE(rightHanded ? "right-handed camera" : "left-handed camera");
        const FDMat placement = DRotationTranslation(15, -30, 10, 2, 1, -3);
        const FRendererCamera camera = CameraOf(placement, rightHanded, 60.0, double(width) / double(height), 0.5, 100.0);
        const FDCamera view = DCameraOf(placement, rightHanded, 60.0, double(width) / double(height), 0.5, 100.0);

        for (int frame = 0; frame < framesPerHandedness; ++frame)
        {
            BeginFrame(camera);
            std::vector<FSpotCase> cases;
            std::vector<FRendererLight*> lights;
            std::vector<FDLightVolume> volumes;
            while (lights.size() < 32)
            {
                FSpotCase c{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1), {}, uniform(0, 2 * M_PI), uniform(10, 90), uniform(5, 50)};
                // A direction uniform over the sphere.
                const double z = uniform(-1, 1), around = uniform(0, 2 * M_PI), r = std::sqrt(1 - z * z);
                c.Beam = {r * std::cos(around), r * std::sin(around), z, 0.0};
                FDLightVolume volume;
                volume.Radius = c.Range;
                volume.Cone = true;
                volume.CosHalfAngle = std::cos(c.OuterAngle * M_PI / 360.0);
                const FDMat transform = SpotTransform(view, c, volume.Beam);
                volume.Centre = transform[3];
                double nearest = 0.0, farthest = 0.0;
                VolumeDepths(view, volume, nearest, farthest);
                if (!(nearest < -0.01 * c.Range) || !(farthest > view.Near))
                    continue;
                EXPECT_LE(ConeMeshNearestDepth(view, transform, c.Range, c.OuterAngle), 0.0) << "the mesh reaches behind the eye";
                FRendererLight& light = Renderer->AddLight();
                light.Type = FRLT_Spot;
                light.Transform = ToFloatMatrix(transform);
                light.InverseTransform = MatrixInverse(light.Transform);
                light.Range = float(c.Range);
                light.Intensity = 1.0f;
                light.OuterAngleDeg = light.InnerAngleDeg = float(c.OuterAngle);
                light.UpdateBounds(float(c.Range));
                cases.push_back(c);
                lights.push_back(&light);
                volumes.push_back(volume);
            }
            Frame.Render(FrontEnd, Renderer.Get());
            const std::vector<uint32_t> masks = ReadMasks();
            ASSERT_EQ(masks.size(), size_t(gridWidth) * gridHeight);

            for (size_t i = 0; i < lights.size(); ++i)
            {
                const auto row = std::find(Scene->VisibleLights.begin(), Scene->VisibleLights.end(), lights[i]);
                const uint32_t bit = row == Scene->VisibleLights.end() ? 0u : 1u << uint32_t(row - Scene->VisibleLights.begin());
                // Only the pixels of the tiles without the light's bit need their rays.
                uint32_t missing = 0;
                for (uint32_t tile = 0; tile < masks.size(); ++tile)
                {
                    if (masks[tile] & bit)
                        continue;
                    const uint32_t tx = tile % gridWidth, ty = tile / gridWidth;
                    bool lit = false;
                    for (uint32_t y = ty * 16; y < std::min(ty * 16 + 16, height) && !lit; ++y)
                        for (uint32_t x = tx * 16; x < tx * 16 + 16 && !lit; ++x)
                            lit = volumes[i].MetBy(view.Eye, view.PixelRay(x, y, width, height), view.Near, view.Far);
                    missing += lit;
                }
                ++lightsChecked;
                if (missing == 0)
                    continue;
                if (++lightsMissing > 10)
                    continue;
                const FSpotCase& c = cases[i];
                ADD_FAILURE() << "frame " << frame << " light " << i << (bit ? "" : " (culled)") << " at (" << c.Right << ", " << c.Up
                              << ", " << c.Depth << ") beam (" << c.Beam[0] << ", " << c.Beam[1] << ", " << c.Beam[2] << ") outer "
                              << c.OuterAngle << " range " << c.Range << ": " << missing << " tiles it lights lack its bit";
            }
        }
    }
    EXPECT_EQ(lightsMissing, 0u) << "of " << lightsChecked << " lights";
}

