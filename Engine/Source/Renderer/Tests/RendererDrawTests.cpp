#include "RendererTestSupport.h"
#include "Renderer/TexturedQuadsRenderer.h"

#include <cmath>

namespace
{
class FRendererDrawTest : public ::testing::Test
{
protected:
    void Start(uint32_t width, uint32_t height)
    {
        App = std::make_unique<FRendererTestApplication>("", width, height);
        ASSERT_TRUE(App->DeviceReady);
        App->WriteSolidTexture("System/FullWhite.dds", PackRGBA8(255, 255, 255, 255));
        Renderer = App->StartRenderer();
        Width = width;
        Height = height;
    }
    void TearDown() override { App.reset(); }

    // A CPU-initialised RGBA8 texture.
    FComPointer<FRHITexture2D> MakeTexture(uint32_t width, uint32_t height, const std::vector<uint32_t>& texels)
    {
        return App->GetDevice()->CreateTexture2D(width, height, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, false, false, false,
            false, false, 0, false, texels.data(), width * 4);
    }

    std::unique_ptr<FRendererTestApplication> App;
    FRenderer* Renderer = nullptr;
    uint32_t Width = 0, Height = 0;
};

const FRendererRect GCanvas{0.0f, 1600.0f, 0.0f, 900.0f};
const FRendererRect GWholeTexture{0.0f, 1.0f, 0.0f, 1.0f};

double ToSRGB(double c)
{
    c = std::max(c, 6.10352e-5);
    return std::min(c * 12.92, 1.055 * std::pow(std::max(c, 0.00313067), 1.0 / 2.4) - 0.055);
}
} // namespace

TEST_F(FRendererDrawTest, CanvasQuadCoversTheWholeTargetAtAnySize)
{
    Start(97, 51);
    const uint32_t sizes[][2] = {{97, 51}, {40, 90}, {128, 16}};
    for (const auto& size : sizes)
    {
        App->GetDevice()->ResizeVirtualFramebuffer(size[0], size[1]);
        Renderer->OnResize();
        ASSERT_EQ(Renderer->GetOutputWidth(), size[0]);
        App->ClearOutput(0, 0, 1, 1);
        Renderer->DrawTexturedQuad(GCanvas, nullptr, GWholeTexture, FVector4DFloat(1, 0, 0, 1), 1, 0, 0, 0,
            App->GetDevice()->GetVirtualFramebuffer());
        const std::vector<uint8_t> pixels = App->ReadOutput();
        ASSERT_EQ(pixels.size(), size_t(size[0]) * size[1] * 4);
        for (uint32_t y = 0; y < size[1]; ++y)
            for (uint32_t x = 0; x < size[0]; ++x)
                ASSERT_EQ(TexelAt(pixels, size[0], x, y), (std::array<int, 4>{255, 0, 0, 255})) << size[0] << " " << x << "," << y;
    }
}

// Each selector against the blend of one texel over a blue background, computed here.
TEST_F(FRendererDrawTest, SelectorsGiveTheirPixels)
{
    Start(16, 16);
    const double texel[4] = {200 / 255.0, 100 / 255.0, 50 / 255.0, 128 / 255.0};
    const double background[4] = {0, 0, 1, 1};
    FComPointer<FRHITexture2D> texture = MakeTexture(2, 2, std::vector<uint32_t>(4, PackRGBA8(200, 100, 50, 128)));
    struct FCase
    {
        uint8_t Opaque, SRGB, Blend;
        double Color[4];
    };
    // Blend 2 replaces what is below with the quad's colour, alpha too.
    const FCase cases[] = {{0, 0, 0, {1, 1, 1, 1}}, {1, 0, 0, {1, 1, 1, 1}}, {1, 1, 0, {1, 1, 1, 1}}, {1, 0, 1, {0.5, 0.5, 0.5, 0.5}},
        {0, 0, 0, {1, 0.5, 1, 0.5}}, {1, 0, 2, {1, 1, 1, 1}}, {0, 0, 2, {1, 0.5, 1, 0.5}}};
    for (const FCase& c : cases)
    {
        double source[4];
        for (int i = 0; i < 3; ++i)
            source[i] = (c.SRGB ? ToSRGB(texel[i]) : texel[i]) * c.Color[i];
        source[3] = (c.Opaque ? 1.0 : texel[3]) * c.Color[3];
        double expected[4];
        for (int i = 0; i < 4; ++i)
            expected[i] = c.Blend == 2 ? source[i]
                          : c.Blend   ? std::min(1.0, source[i] + background[i])
                                      : source[i] * source[3] + background[i] * (1.0 - source[3]);
        App->ClearOutput(0, 0, 1, 1);
        Renderer->DrawTexturedQuad(GCanvas, texture.Get(), GWholeTexture,
            FVector4DFloat(float(c.Color[0]), float(c.Color[1]), float(c.Color[2]), float(c.Color[3])), c.Opaque, 0, c.SRGB, c.Blend,
            App->GetDevice()->GetVirtualFramebuffer());
        const std::array<int, 4> pixel = TexelAt(App->ReadOutput(), 16, 8, 8);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(pixel[i], expected[i] * 255.0, 1.5) << "opaque " << int(c.Opaque) << " sRGB " << int(c.SRGB) << " blend "
                                                            << int(c.Blend) << " channel " << i;
    }
}

// A black and a white texel stretched over 16 pixels: point sampling keeps the step, linear
// filtering ramps across it.
TEST_F(FRendererDrawTest, PointAndLinearFiltering)
{
    Start(16, 4);
    FComPointer<FRHITexture2D> texture = MakeTexture(2, 1, {PackRGBA8(0, 0, 0, 255), PackRGBA8(255, 255, 255, 255)});
    // Texture rectangle over the texel centres, so wrap addressing does not blend the far edge in.
    const FRendererRect centres{0.25f, 0.75f, 0.0f, 1.0f};
    for (uint8_t linear : {0, 1})
    {
        Renderer->DrawTexturedQuad(GCanvas, texture.Get(), centres, FVector4DFloat(1, 1, 1, 1), 1, linear, 0, 0,
            App->GetDevice()->GetVirtualFramebuffer());
        const std::vector<uint8_t> pixels = App->ReadOutput();
        for (uint32_t x = 0; x < 16; ++x)
        {
            const double u = 0.25 + 0.5 * (x + 0.5) / 16.0;
            const double expected = linear ? std::clamp((u - 0.25) * 2.0, 0.0, 1.0) * 255.0 : (u < 0.5 ? 0.0 : 255.0);
            EXPECT_NEAR(TexelAt(pixels, 16, x, 2)[0], expected, linear ? 3.0 : 0.0) << "linear " << int(linear) << " x " << x;
        }
    }
}

TEST_F(FRendererDrawTest, TriangleVertexAtTheMiddleLandsInTheCentre)
{
    Start(64, 64);
    App->ClearOutput(0, 0, 0, 1);
    const uint32_t green = PackRGBA8(0, 255, 0, 255);
    const FRendererTriangleVertex triangle[3] = {{FVector4DFloat(0.5f, 0.5f, 0, 1), green, 0, 0},
        {FVector4DFloat(1.0f, 0.5f, 0, 1), green, 1, 0}, {FVector4DFloat(0.5f, 1.0f, 0, 1), green, 0, 1}};
    Renderer->AddTriangles(nullptr, triangle, 3, 0);
    Renderer->FinishFrame(0, 0);
    const std::vector<uint8_t> pixels = App->ReadOutput();
    EXPECT_EQ(TexelAt(pixels, 64, 32, 32)[1], 255);
    EXPECT_EQ(TexelAt(pixels, 64, 40, 33)[1], 255);
    EXPECT_EQ(TexelAt(pixels, 64, 31, 32)[1], 0);
    EXPECT_EQ(TexelAt(pixels, 64, 32, 31)[1], 0);
    EXPECT_EQ(TexelAt(pixels, 64, 31, 31)[1], 0);
}

// 550 vertical lines, one a pixel column, from 1100 vertices: chunks of 512, 512 and 76.
TEST_F(FRendererDrawTest, ManyLinesDrawInChunksOfTheRingBuffers)
{
    Start(800, 8);
    App->ClearOutput(0, 0, 0, 1);
    for (int i = 0; i < 550; ++i)
    {
        const float x = 2.0f * float(i) + 0.5f; // a quarter into pixel column i
        Renderer->AddLine(FVector3DFloat(x, 0, 0), FVector3DFloat(x, 900, 0), FVector4DFloat(2, -1, 0.5f, 1));
    }
    App->GetDevice()->Present(nullptr, false, false); // starts the draw count of the frame
    Renderer->FinishFrame(0, 0);
    const std::vector<uint8_t> pixels = App->ReadOutput();
    App->GetDevice()->Present(nullptr, false, false);
    EXPECT_EQ(App->GetDevice()->GetLastFrameDraws(), 3u);
    for (uint32_t x : {0u, 255u, 256u, 511u, 512u, 549u})
        EXPECT_EQ(TexelAt(pixels, 800, x, 4), (std::array<int, 4>{255, 0, 127, 255})) << "column " << x;
    for (uint32_t x : {550u, 600u, 799u})
        EXPECT_EQ(TexelAt(pixels, 800, x, 4), (std::array<int, 4>{0, 0, 0, 255})) << "column " << x;
}

// Quad, callback, quad: the callback runs between the two batches.
TEST_F(FRendererDrawTest, QueueDrawsQuadCallbackQuadInOrder)
{
    Start(32, 32);
    App->ClearOutput(0, 0, 0, 1);
    Renderer->QueueTexturedQuad(GCanvas, nullptr, GWholeTexture, FVector4DFloat(1, 0, 0, 1), 1, 0, 0);
    uint32_t calls = 0;
    Renderer->QueueQuadCallback([&](FRHIContextPrimary* context, FRHIVertexBuffer* buffer, FRHIVertexDeclaration* declaration,
                                    uint32_t count) {
        ++calls;
        EXPECT_EQ(buffer, Renderer->GetQuadVertexBuffer());
        EXPECT_EQ(declaration, Renderer->GetQuadVertexDeclaration());
        EXPECT_EQ(count, 6u);
        FTexturedQuadsRenderer* quads = Renderer->GetQuadsRenderer();
        quads->Begin(context);
        quads->AddQuad({0, 800, 0, 900}, nullptr, GWholeTexture, FVector4DFloat(0, 1, 0, 1), 1, 0, 0, 0);
        quads->End();
    });
    Renderer->QueueTexturedQuad({0, 1600, 0, 450}, nullptr, GWholeTexture, FVector4DFloat(0, 0, 1, 1), 1, 0, 0);
    Renderer->FinishFrame(1, 0);
    EXPECT_EQ(calls, 1u);
    // The application hears of the present first, with the present call's flags.
    EXPECT_EQ(App->PresentFlags, (std::vector<std::array<bool, 2>>{{true, false}}));
    const std::vector<uint8_t> pixels = App->ReadOutput();
    EXPECT_EQ(TexelAt(pixels, 32, 4, 4), (std::array<int, 4>{0, 0, 255, 255}));   // second quad over the callback
    EXPECT_EQ(TexelAt(pixels, 32, 28, 4), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(TexelAt(pixels, 32, 4, 28), (std::array<int, 4>{0, 255, 0, 255}));   // callback over the first quad
    EXPECT_EQ(TexelAt(pixels, 32, 28, 28), (std::array<int, 4>{255, 0, 0, 255})); // first quad alone
    // The queue is empty afterwards: the next frame draws nothing.
    App->ClearOutput(0, 0, 0, 1);
    Renderer->FinishFrame(0, 0);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(TexelAt(App->ReadOutput(), 32, 28, 28), (std::array<int, 4>{0, 0, 0, 255}));
}

// More quads in a frame than the ring was made with: every quad still lands.
TEST_F(FRendererDrawTest, MoreQueuedQuadsThanRingBuffers)
{
    Start(24, 4);
    App->ClearOutput(0, 0, 0, 1);
    for (int i = 0; i < 12; ++i)
    {
        const float left = float(i) * 1600.0f / 12.0f;
        Renderer->QueueTexturedQuad({left, left + 1600.0f / 12.0f, 0, 900}, nullptr, GWholeTexture,
            FVector4DFloat(float(i + 1) / 12.0f, 0, 0, 1), 1, 0, 0);
    }
    Renderer->FinishFrame(0, 0);
    const std::vector<uint8_t> pixels = App->ReadOutput();
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_NEAR(TexelAt(pixels, 24, i * 2 + 1, 2)[0], (i + 1) * 255.0 / 12.0, 1.0) << "quad " << i;
}

// A frame that cannot be drawn (no device) empties the queues all the same: nothing queued for
// it shows up on a later frame, and the textures it queued are let go.
TEST_F(FRendererDrawTest, AFrameWithoutADeviceStillEmptiesTheQueues)
{
    Start(32, 32);
    FComPointer<FRHITexture2D> red = MakeTexture(1, 1, {PackRGBA8(255, 0, 0, 255)});
    const int32_t references = red->GetRefCount();
    const uint32_t white = PackRGBA8(255, 255, 255, 255);
    const FRendererTriangleVertex triangle[3] = {{FVector4DFloat(0.5f, 0.5f, 0, 1), white, 0, 0},
        {FVector4DFloat(1.0f, 0.5f, 0, 1), white, 1, 0}, {FVector4DFloat(0.5f, 1.0f, 0, 1), white, 0, 1}};
    auto queueEverything = [&] {
        Renderer->QueueTexturedQuad({0, 800, 0, 450}, red.Get(), GWholeTexture, FVector4DFloat(1, 1, 1, 1), 1, 0, 0);
        Renderer->AddLine(FVector3DFloat(0, 689.0625f, 0), FVector3DFloat(1600, 689.0625f, 0), FVector4DFloat(0, 1, 0, 1));
        Renderer->AddTriangles(red.Get(), triangle, 3, 0);
    };
    // Several frames pass without a device, each with its own items.
    FComPointer<FRHIDevice> device = App->TakeDevice();
    for (int frame = 0; frame < 3; ++frame)
    {
        queueEverything();
        Renderer->FinishFrame(0, 0);
    }
    App->GiveDeviceBack(device);
    EXPECT_EQ(red->GetRefCount(), references);
    App->ClearOutput(0, 0, 0, 1);
    Renderer->FinishFrame(0, 0);
    const std::vector<uint8_t> pixels = App->ReadOutput();
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            ASSERT_EQ(TexelAt(pixels, 32, x, y), (std::array<int, 4>{0, 0, 0, 255})) << x << "," << y;
    // The same items queued in a frame that is drawn show where they were put (the line through
    // the centre of row 24 of 32), so the check above would see them.
    queueEverything();
    Renderer->FinishFrame(0, 0);
    const std::vector<uint8_t> drawn = App->ReadOutput();
    EXPECT_EQ(TexelAt(drawn, 32, 4, 4), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(TexelAt(drawn, 32, 4, 24)[1], 255);
    EXPECT_EQ(TexelAt(drawn, 32, 20, 20), (std::array<int, 4>{255, 0, 0, 255})); // the triangle, textured red
}
