// Exponential height fog on the scene's materials, read back from whole frames: an unlit plane
// filling the view at a known distance shows its colour blended towards the fog's by the fog
// integrated along each pixel's ray, worked out here in double precision; so does the plain lit
// material in a frame without lights (black of its own), whose frames without fog draw it
// without the fog's terms.

#include "SceneRendererFixture.h"

#include <cmath>

namespace
{
constexpr uint32_t FogFrameWidth = 64, FogFrameHeight = 48;
constexpr double PlaneDistance = 10.0;
constexpr double Surface[3] = {0.1, 0.25, 0.9};

double SRGBToLinear(double c)
{
    c = std::max(c, 0.0);
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The nearest half-precision value (the output target's format) to a normal value.
double ToHalf(double value)
{
    int exponent = 0;
    const double mantissa = std::frexp(value, &exponent);
    return std::ldexp(std::nearbyint(mantissa * 2048.0) / 2048.0, exponent);
}

struct FFogCase
{
    const char* Name;
    double Density, Height, HeightFalloff, MaxOpacity, StartDistance, CutoffDistance;
    bool Directional = false;
    double Opacity = 1.0; // below 1: the alpha-blended unlit material over a black background
};

// The fog's optical depth along a ray from the eye (at height 0) leaving with vertical
// component rise, from distance near to far: the integral of
// density 2^(-falloff (h - fog height)) over the ray, h = t rise.
double OpticalDepth(const FFogCase& fog, double rise, double near, double far)
{
    const double k = fog.HeightFalloff * rise * std::log(2.0);
    const double atFogHeight = fog.Density * std::pow(2.0, fog.HeightFalloff * fog.Height);
    if (std::abs(k) < 1e-12)
        return atFogHeight * (far - near);
    return atFogHeight * (std::exp(-k * near) - std::exp(-k * far)) / k;
}
} // namespace

class FHeightFogTest : public FSceneRendererTest
{
};

TEST_F(FHeightFogTest, APlaneShowsTheFogIntegratedAlongEachRay)
{
    const double fogColour[3] = {0.8, 0.6, 0.4};
    const double directionalColour[3] = {0.5, 0.45, 0.3};
    constexpr double DirectionalExponent = 4.0, DirectionalStart = 4.0;
    // The plane's pixels lie 10 to 13.9 units away (its corners).
    const FFogCase cases[] = {
        {"even fog", 0.05, 0.0, 0.0, 1.0, 0.0, 0.0},
        {"thinning with height", 0.05, 1.0, 0.5, 1.0, 0.0, 0.0},
        {"thinning fast, dense below", 0.02, -2.0, 1.5, 1.0, 0.0, 0.0},
        {"held to the maximum opacity", 1.0, 0.0, 0.2, 0.4, 0.0, 0.0},
        {"starting 5 units out", 0.08, 0.0, 0.3, 1.0, 5.0, 0.0},
        {"starting beyond the plane", 0.5, 0.0, 0.2, 1.0, 15.0, 0.0},
        {"cut off before the plane", 0.5, 0.0, 0.2, 1.0, 0.0, 9.0},
        {"cut off beyond the plane", 0.05, 0.0, 0.2, 1.0, 0.0, 20.0},
        {"no density", 0.0, 0.0, 0.2, 1.0, 0.0, 0.0},
        {"no opacity", 0.5, 0.0, 0.2, 0.0, 0.0, 0.0},
        {"with light along the view", 0.05, 0.0, 0.3, 0.9, 0.0, 0.0, true},
        {"on a half-transparent plane", 0.06, 0.5, 0.4, 1.0, 0.0, 0.0, false, 0.5},
    };
    const double tanHalf = std::tan(FOV * M_PI / 360.0), aspect = double(FogFrameWidth) / FogFrameHeight;
    const uint32_t probes[][2] = {{32, 24}, {2, 2}, {61, 3}, {5, 45}, {60, 44}, {20, 30}};
    for (const FFogCase& fog : cases)
    {
        SCOPED_TRACE(fog.Name);
        if (!Start(FogFrameWidth, FogFrameHeight, 1))
            return;
        Fog.Density = float(fog.Density);
        Fog.InscatteringColor = FVector4DFloat(float(fogColour[0]), float(fogColour[1]), float(fogColour[2]), 0.0f);
        Fog.Height = float(fog.Height);
        Fog.HeightFalloff = float(fog.HeightFalloff);
        Fog.MaxOpacity = float(fog.MaxOpacity);
        Fog.StartDistance = float(fog.StartDistance);
        Fog.CutoffDistance = float(fog.CutoffDistance);
        Fog.UseDirectionalInscattering = fog.Directional ? 1 : 0;
        Fog.DirectionalInscatteringDirection = FVector4DFloat(2.0f, 0.0f, 0.0f, 0.0f);
        Fog.DirectionalInscatteringColor =
            FVector4DFloat(float(directionalColour[0]), float(directionalColour[1]), float(directionalColour[2]), 0.0f);
        Fog.DirectionalInscatteringExponent = float(DirectionalExponent);
        Fog.DirectionalInscatteringStartDistance = float(DirectionalStart);
        for (const bool plainLit : {false, true})
        {
            if (plainLit && fog.Opacity < 1.0)
                continue;
            SCOPED_TRACE(plainLit ? "plain lit material, no lights" : "unlit material");
            const double surface[3] = {plainLit ? 0.0 : Surface[0], plainLit ? 0.0 : Surface[1], plainLit ? 0.0 : Surface[2]};
            BeginFrame(MakeTestCamera(FOV, float(aspect)));
            AddTestInstance(*Renderer, Square(40.0f),
                plainLit ? PlainWhite()
                         : Material(float(Surface[0]), float(Surface[1]), float(Surface[2]), float(fog.Opacity),
                               fog.Opacity < 1.0 ? "Shaders/FXUnlitBlend.efo" : "Shaders/FXUnlit.efo"),
                float(PlaneDistance), 0, 0);
            Frame.ClearColor = VectorSet(0, 0, 0, 0);
            Frame.Render(FrontEnd, Renderer.Get());

            const std::vector<std::array<float, 4>> pixels = ReadOutput();
            ASSERT_EQ(pixels.size(), size_t(FogFrameWidth) * FogFrameHeight);
            for (const auto& probe : probes)
            {
                // The ray through the pixel's centre meets the plane x = 10 at (10, y, z).
                const double y = (1.0 - 2.0 * (probe[1] + 0.5) / FogFrameHeight) * tanHalf * PlaneDistance;
                const double z = (2.0 * (probe[0] + 0.5) / FogFrameWidth - 1.0) * tanHalf * aspect * PlaneDistance;
                const double distance = std::sqrt(PlaneDistance * PlaneDistance + y * y + z * z);
                const double rise = y / distance;
                // The fog never begins nearer than a hundredth of a unit.
                const double start = std::max(fog.StartDistance, 0.01);
                double amount = 0.0, directional = 0.0;
                const bool cutOff = fog.CutoffDistance > 0.0 && distance > fog.CutoffDistance;
                if (distance > start && !cutOff)
                {
                    amount = std::min(1.0 - std::exp(-OpticalDepth(fog, rise, start, distance)), fog.MaxOpacity);
                    const double directionalFrom = std::max(start, DirectionalStart);
                    if (fog.Directional && distance > directionalFrom)
                        directional = std::pow(PlaneDistance / distance, DirectionalExponent) *
                            std::min(1.0 - std::exp(-OpticalDepth(fog, rise, directionalFrom, distance)), fog.MaxOpacity);
                }
                const std::array<float, 4>& pixel = At(pixels, probe[0], probe[1]);
                SCOPED_TRACE(testing::Message() << "pixel (" << probe[0] << ", " << probe[1] << "), " << distance << " units away, fog amount "
                                                << amount);
                for (int c = 0; c < 3; ++c)
                {
                    const double fogged = surface[c] * (1.0 - amount) + SRGBToLinear(fogColour[c]) * amount +
                        SRGBToLinear(directionalColour[c]) * directional;
                    // Blended over black.
                    const double expected = fogged * fog.Opacity;
                    if (amount == 0.0 && fog.Opacity == 1.0)
                        EXPECT_EQ(pixel[c], float(ToHalf(surface[c]))) << "channel " << c << ": left clear";
                    else
                        EXPECT_NEAR(pixel[c], expected, 2e-3) << "channel " << c;
                }
            }
        }
        TearDown();
    }
}
