// Layers of the shipped half-resolution forms of the blended material effects (and of the
// additive effect drawn at half resolution as it is), read back after the frame composed them
// onto the scene. Every pixel is held to the full-resolution picture, the blends worked out
// here in double precision: closely where that picture is flat around the pixel, and between
// its values nearby where the blur and the upsampling reach across an edge.

#include "SceneRendererFixture.h"

#include "EffectSystem/Effect.h"
#include "SceneManager/MaterialTweakables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
using FColour = std::array<double, 3>;

// A square of the given half size facing the test camera, centred at (X, Y, Z), of colour c and
// opacity a, drawn with the material the test made for it: blended (c a + below (1 - a)) or
// added (c a + below).
struct FSquareLayer
{
    double X, Y, Z, HalfSize;
    FColour Colour;
    double Opacity;
    bool Additive = false;
};

// How far, in full-resolution pixels along each axis, a pixel's composed value reaches for
// what the half-resolution raster saw: the two blur passes take two half-resolution pixels on
// each side, the upsampling one more, and a half-resolution pixel is sampled at its centre,
// between the full-resolution pixels it covers (4 + 1 + 1, with half a pixel to spare).
constexpr double Reach = 6.5;

// The full-resolution picture: the layers over a point, blended far to near onto the scene
// (c a + below (1 - a), the blended materials' state, or c a + below, the additive one's), with
// the colours and opacities as the materials hold them (floats).
class FFullResolutionPicture
{
public:
    FFullResolutionPicture(const FTestProjection& lens, std::vector<FSquareLayer> layers, const FColour& scene)
        : Layers(std::move(layers)), Scene(scene)
    {
        std::stable_sort(Layers.begin(), Layers.end(), [](const FSquareLayer& a, const FSquareLayer& b) { return a.X > b.X; });
        for (const FSquareLayer& layer : Layers)
            Bounds.push_back({lens.PixelX(layer.X, layer.Z - layer.HalfSize), lens.PixelX(layer.X, layer.Z + layer.HalfSize),
                lens.PixelY(layer.X, layer.Y + layer.HalfSize), lens.PixelY(layer.X, layer.Y - layer.HalfSize)});
    }

    // Which layers cover the point (bit i: the i-th from the far end).
    uint32_t Covering(double x, double y) const
    {
        uint32_t mask = 0;
        for (size_t i = 0; i < Bounds.size(); ++i)
            if (x > Bounds[i][0] && x < Bounds[i][1] && y > Bounds[i][2] && y < Bounds[i][3])
                mask |= 1u << i;
        return mask;
    }
    FColour Blend(uint32_t covering) const
    {
        FColour colour = Scene;
        for (size_t i = 0; i < Layers.size(); ++i)
            if (covering & (1u << i))
            {
                const double a = double(float(Layers[i].Opacity));
                for (size_t c = 0; c < 3; ++c)
                    colour[c] = double(float(Layers[i].Colour[c])) * a + (Layers[i].Additive ? colour[c] : colour[c] * (1.0 - a));
            }
        return colour;
    }
    // The smallest and largest value of each channel that the picture shows within Reach of the
    // pixel's centre, whether an edge lies there (the layers over it change) and whether any
    // layer does.
    struct FRange
    {
        FColour Low, High;
        bool Edge, Layered;
    };
    FRange Range(uint32_t x, uint32_t y) const
    {
        std::vector<bool> seen(size_t(1) << Layers.size(), false);
        for (double dy = -Reach; dy <= Reach; dy += 0.5)
            for (double dx = -Reach; dx <= Reach; dx += 0.5)
                seen[Covering(x + 0.5 + dx, y + 0.5 + dy)] = true;
        FRange range = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}, std::count(seen.begin(), seen.end(), true) > 1,
            std::find(seen.begin() + 1, seen.end(), true) != seen.end()};
        for (uint32_t covering = 0; covering < seen.size(); ++covering)
            if (seen[covering])
            {
                const FColour colour = Blend(covering);
                for (size_t c = 0; c < 3; ++c)
                {
                    range.Low[c] = std::min(range.Low[c], colour[c]);
                    range.High[c] = std::max(range.High[c], colour[c]);
                }
            }
        return range;
    }

private:
    std::vector<FSquareLayer> Layers;
    FColour Scene;
    std::vector<std::array<double, 4>> Bounds; // left, right, top, bottom in pixels
};

class FHalfResolutionTest : public FSceneRendererTest
{
protected:
    // Checks every pixel of the output against the picture: within the tolerance of its values
    // around the pixel (absolute, plus relative to the value), the scene's distance (the
    // background's) kept in the alpha. An infinite value must show as it is. Counts the pixels
    // away from the layers' edges and those near one.
    void ExpectBetweenFullResolutionValues(
        const FFullResolutionPicture& picture, int& flat, int& edge, double absolute = 2e-3, double relative = 0.0)
    {
        const std::vector<std::array<float, 4>> pixels = ReadOutput();
        ASSERT_EQ(pixels.size(), size_t(Width) * Height);
        flat = edge = 0;
        auto tolerance = [&](double value) { return std::isinf(value) ? 0.0 : absolute + relative * std::fabs(value); };
        for (uint32_t y = 0; y < Height; ++y)
            for (uint32_t x = 0; x < Width; ++x)
            {
                const FFullResolutionPicture::FRange range = picture.Range(x, y);
                const std::array<float, 4>& pixel = At(pixels, x, y);
                for (size_t c = 0; c < 3; ++c)
                {
                    const double low = range.Low[c] - tolerance(range.Low[c]), high = range.High[c] + tolerance(range.High[c]);
                    EXPECT_GE(pixel[c], low) << x << ", " << y << ", channel " << c << ": at most " << range.High[c];
                    EXPECT_LE(pixel[c], high) << x << ", " << y << ", channel " << c << ": at least " << range.Low[c];
                }
                EXPECT_GE(pixel[3], 65504.0f) << "the background's distance is kept, " << x << ", " << y;
                ++(range.Edge ? edge : flat);
            }
    }
    FTestProjection Lens() const { return {FOV, double(Width) / Height, double(Width), double(Height)}; }
};
} // namespace

TEST_F(FHalfResolutionTest, LayersComposeAsTheirFullResolutionBlendsWhateverTheirOpacities)
{
    // Overlapping squares of the half-resolution unlit form, far to near as listed, over the
    // background: each layer's colour counts by its own opacity under what lies nearer, so one
    // of opacity 0 changes nothing, and across an edge the composed value passes between what
    // the full-resolution blends show on its two sides (straight colour filtered over the
    // transparent clear would dip below both). Under opacities a_i the scene keeps the weight of
    // the product of (1 - a_i): near opacity 1 only a small part of a bright scene shows, and it
    // must come out as finely as the full-resolution blends into the half-float scene give it,
    // relative to what shows. Layers near opacity 0 add a small part of a bright colour; an
    // added layer (the additive effect drawn at half resolution as it is) adds its colour and
    // leaves the scene its weight. Each picture starts from the scene as the frame holds it
    // without the layers (a scene beyond the half floats' range as they hold it), and every
    // pixel that no layer reaches shows that frame's value, bit for bit.
    struct FCase
    {
        const char* What;
        std::vector<FSquareLayer> Layers;
        FColour Scene;
        int32_t Samples;
        std::optional<FColour> Centre; // the frame's centre, by hand
    };
    const std::vector<FSquareLayer> threeLayers = {{14.0, 0.5, -1.5, 4.0, {0.0, 0.0, 0.0}, 0.3},
        {12.0, -1.0, 0.5, 3.0, {0.0, 0.25, 0.0}, 0.6}, {10.0, 0.5, 1.0, 2.0, {1.0, 0.0, 0.0}, 0.9}};
    const FCase cases[] = {
        {"red 0.5 far, green 0 near",
            {{12.0, 0.0, -0.5, 3.5, {1.0, 0.0, 0.0}, 0.5}, {10.0, 0.0, 1.0, 2.5, {0.0, 1.0, 0.0}, 0.0}}, {0.1, 0.2, 0.9}, 1,
            FColour{0.55, 0.1, 0.45}},
        {"red 0.4 far, green 0.5 near", {{12.0, 0.0, -1.0, 3.5, {1.0, 0.0, 0.0}, 0.4}, {10.0, 0.0, 1.5, 2.5, {0.0, 1.0, 0.0}, 0.5}},
            {0.1, 0.2, 0.9}, 1, FColour{0.23, 0.56, 0.27}},
        {"blue 0.6, yellow 0, magenta 0.3 near",
            {{14.0, 0.5, -1.5, 4.0, {0.2, 0.3, 1.0}, 0.6}, {12.0, -1.0, 0.5, 3.0, {1.0, 1.0, 0.0}, 0.0},
                {10.0, 0.5, 1.0, 2.0, {1.0, 0.0, 1.0}, 0.3}},
            {0.3, 0.25, 0.05}, 1, FColour{0.468, 0.196, 0.734}},
        {"the three, multisampled scene",
            {{14.0, 0.5, -1.5, 4.0, {0.2, 0.3, 1.0}, 0.6}, {12.0, -1.0, 0.5, 3.0, {1.0, 1.0, 0.0}, 0.0},
                {10.0, 0.5, 1.0, 2.0, {1.0, 0.0, 1.0}, 0.3}},
            {0.3, 0.25, 0.05}, 4, std::nullopt},
        {"white 0.5 over white", {{10.0, 0.0, 0.0, 2.5, {1.0, 1.0, 1.0}, 0.5}}, {1.0, 1.0, 1.0}, 1, FColour{1.0, 1.0, 1.0}},
        {"opaque red over grey", {{10.0, 0.0, 0.0, 2.5, {1.0, 0.0, 0.0}, 1.0}}, {0.5, 0.5, 0.5}, 1, FColour{1.0, 0.0, 0.0}},
        {"black 0.999 over an HDR scene", {{10.0, 0.0, 0.0, 2.5, {0.0, 0.0, 0.0}, 0.999}}, {50000.0, 1.0, 0.0}, 1, std::nullopt},
        {"black 0.9999 over 10", {{10.0, 0.0, 0.0, 2.5, {0.0, 0.0, 0.0}, 0.9999}}, {10.0, 10.0, 0.5}, 1, std::nullopt},
        {"opaque over an HDR scene", {{10.0, 0.0, 0.0, 2.5, {0.25, 3.0, 0.0}, 1.0}}, {50000.0, 300.0, 0.9}, 1, FColour{0.25, 3.0, 0.0}},
        {"0.3, 0.6 and 0.9 near over an HDR scene", threeLayers, {50000.0, 300.0, 0.9}, 1, std::nullopt},
        {"0.3, 0.6 and 0.9 near, multisampled scene", threeLayers, {50000.0, 300.0, 0.9}, 4, std::nullopt},
        {"bright 0.001 far, brighter 0.0001 near",
            {{12.0, 0.0, -1.0, 3.5, {3000.0, 2.0, 0.5}, 0.001}, {10.0, 0.0, 1.5, 2.5, {20000.0, 40.0, 0.0}, 0.0001}}, {0.01, 1.0, 3.0}, 1,
            std::nullopt},
        {"red 0.5 far, green added near", {{12.0, 0.0, -1.0, 3.5, {1.0, 0.0, 0.0}, 0.5}, {10.0, 0.0, 1.5, 2.5, {0.0, 2.0, 0.5}, 0.25, true}},
            {40.0, 0.5, 0.25}, 1, std::nullopt},
        {"grey 0.9 over a scene beyond the half floats' range", {{10.0, 0.0, 0.0, 2.5, {0.5, 0.5, 0.5}, 0.9}}, {1e6, 2.0, 0.0}, 1,
            std::nullopt},
    };

    for (const FCase& test : cases)
    {
        SCOPED_TRACE(test.What);
        if (!Start(FrameWidth, FrameHeight, test.Samples))
            return;
        const FRendererCamera camera = MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight));
        Frame.ClearColor = VectorSet(float(test.Scene[0]), float(test.Scene[1]), float(test.Scene[2]), 0.0f);
        BeginFrame(camera);
        Frame.Render(FrontEnd, Renderer.Get());
        const std::vector<std::array<float, 4>> bare = ReadOutput();
        ASSERT_EQ(bare.size(), size_t(Width) * Height);
        const FColour scene = {bare[0][0], bare[0][1], bare[0][2]};
        for (const std::array<float, 4>& pixel : bare)
            ASSERT_EQ(memcmp(pixel.data(), bare[0].data(), sizeof(pixel)), 0) << "one scene colour";

        BeginFrame(camera);
        for (const FSquareLayer& layer : test.Layers)
        {
            const float c[3] = {float(layer.Colour[0]), float(layer.Colour[1]), float(layer.Colour[2])};
            FSceneMaterial* material = layer.Additive ? Material(c[0], c[1], c[2], float(layer.Opacity), "Shaders/FXUnlitBlendAdd.efo")
                                                      : HalfResolutionMaterial(c[0], c[1], c[2], float(layer.Opacity));
            AddTestInstance(*Renderer, Square(float(layer.HalfSize)), material, float(layer.X), float(layer.Y), float(layer.Z)).HalfResolution = 1;
        }
        Frame.Render(FrontEnd, Renderer.Get());
        ASSERT_EQ(Scene->HalfResolutionInstances.size(), test.Layers.size());

        // The full-resolution blends round each layer's result into the half floats (lavapipe
        // truncates: less than 2^-10 of it); the half-resolution target rounds each layer's
        // colour and transmittance, and the compose its result once more. Relative to the
        // value shown, whatever the scene's.
        const FFullResolutionPicture picture(Lens(), test.Layers, scene);
        int flat = 0, edge = 0;
        ExpectBetweenFullResolutionValues(picture, flat, edge, std::ldexp(1.0, -24), double(test.Layers.size() + 1) * std::ldexp(1.0, -10));
        const std::vector<std::array<float, 4>> pixels = ReadOutput();
        int untouched = 0, covered = 0;
        for (uint32_t y = 0; y < Height; ++y)
            for (uint32_t x = 0; x < Width; ++x)
            {
                const FFullResolutionPicture::FRange range = picture.Range(x, y);
                if (!range.Layered)
                {
                    EXPECT_EQ(memcmp(At(pixels, x, y).data(), At(bare, x, y).data(), 16), 0)
                        << x << ", " << y << " shows " << At(pixels, x, y)[0] << ", " << At(pixels, x, y)[1] << ", " << At(pixels, x, y)[2];
                    ++untouched;
                }
                else if (!range.Edge)
                    ++covered;
            }
        EXPECT_GT(untouched, 3000);
        EXPECT_GT(covered, 100);
        EXPECT_GT(edge, 1000);
        if (test.Centre)
            for (size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(At(pixels, FrameWidth / 2, FrameHeight / 2)[c], (*test.Centre)[c], 2e-3) << "the centre, channel " << c;
        TearDown();
    }
}

TEST_F(FHalfResolutionTest, BlendedEffectsComposeFromHalfResolutionAsTheyBlendAtFullResolution)
{
    // Each shipped alpha-blended effect on the left and its half-resolution form on the right,
    // colour c and opacity a over the background S: both show c a + S (1 - a) inside, the scene
    // between S and that at their edges, and the scene keeps its distance in the alpha. The lit
    // effects, without lights, show their emission.
    struct FCase
    {
        const char* Effect;
        bool Lit;
        int32_t Samples;
    };
    const FCase cases[] = {{"FXUnlitBlend", false, 1}, {"FXUnlitBlend", false, 4}, {"FXDefaultBlend", true, 1},
        {"FXDefaultMROBlend", true, 1}, {"FXDefaultFullyRoughBlend", true, 1}};
    const FColour colour = {0.8, 0.4, 0.2}, scene = {0.1, 0.2, 0.9};
    const double opacity = 0.3;
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.Effect << ", samples " << test.Samples);
        if (!Start(FrameWidth, FrameHeight, test.Samples))
            return;
        BeginFrame(MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight)));
        auto material = [&](const std::string& effect) {
            if (!test.Lit)
                return Material(float(colour[0]), float(colour[1]), float(colour[2]), float(opacity), effect.c_str());
            FSceneMaterial* lit = LitMaterial(effect.c_str(),
                {{"IN_TextureSlot0", 0xFFFFFFFFu}, {"IN_TextureSlot1", 0xFFFF8080u}, {"IN_TextureSlot2", 0xFFFFFFFFu}});
            const float tint[4] = {1.0f, 1.0f, 1.0f, float(opacity)};
            const float emission[4] = {float(colour[0]), float(colour[1]), float(colour[2]), 1.0f};
            lit->Tweakables->AddValue(ComputeNameKey("IN_AlbedoTint"), FRHIVT_Float, 4, 1, 16, tint, nullptr);
            lit->Tweakables->AddValue(ComputeNameKey("IN_SolidEmission"), FRHIVT_Float, 4, 1, 16, emission, nullptr);
            return lit;
        };
        FSceneMaterial* full = material(std::string("Shaders/") + test.Effect + ".efo");
        FSceneMaterial* half = material(std::string("Shaders/") + test.Effect + "HalfResolution.efo");
        ASSERT_TRUE(full->Effect && half->Effect);
        EXPECT_EQ(full->NeedsHalfResolution, 0);
        EXPECT_EQ(half->NeedsHalfResolution, 1);
        const std::vector<FSquareLayer> layers = {{10.0, 0.0, -3.0, 2.5, colour, opacity}, {10.0, 0.0, 3.0, 2.5, colour, opacity}};
        AddTestInstance(*Renderer, Square(float(layers[0].HalfSize)), full, float(layers[0].X), 0.0f, float(layers[0].Z));
        AddTestInstance(*Renderer, Square(float(layers[1].HalfSize)), half, float(layers[1].X), 0.0f, float(layers[1].Z));
        Frame.ClearColor = VectorSet(float(scene[0]), float(scene[1]), float(scene[2]), 0.0f);
        Frame.Render(FrontEnd, Renderer.Get());
        ASSERT_EQ(Scene->TransparentInstances.size(), 1u);
        ASSERT_EQ(Scene->HalfResolutionInstances.size(), 1u);

        int flat = 0, edge = 0;
        ExpectBetweenFullResolutionValues(FFullResolutionPicture(Lens(), layers, scene), flat, edge);
        EXPECT_GT(flat, 6000);
        EXPECT_GT(edge, 1000);
        TearDown();
    }
}
