#include "RHI/RHIContextPrimary.h"
#include "RendererTestSupport.h"

// Quads queued for the end-of-frame pass, each in a column of its own with its own shade of red.
// Up to four times the ring's buffers (8 for the quads) the frame's recording goes to the GPU
// in one submission, at the end: no buffer of the frame is waited for, which would submit the
// frame so far and stall the CPU on the GPU. Beyond that the ring comes round and waits, and
// every quad still lands.
TEST(VertexBufferRingTest, AFrameOfManyQuadsIsRecordedWithoutASubmissionHalfWay)
{
    struct FCase
    {
        uint32_t Quads;
        bool SubmittedOnce;
    };
    for (const FCase& test : {FCase{20, true}, FCase{32, true}, FCase{45, false}})
    {
        const uint32_t width = test.Quads * 2;
        FRendererTestApplication app("", width, 4);
        ASSERT_TRUE(app.DeviceReady);
        app.WriteSolidTexture("System/FullWhite.dds", PackRGBA8(255, 255, 255, 255));
        FRenderer* renderer = app.StartRenderer();
        FRHIContextPrimary* context = app.GetDevice()->GetPrimaryContext();
        // Two frames: the second finds the first's buffers submitted, maybe still in flight.
        for (int frame = 0; frame < 2; ++frame)
        {
            app.ClearOutput(0, 0, 0, 1);
            const uint64_t before = context->GetFenceValue();
            for (uint32_t i = 0; i < test.Quads; ++i)
            {
                const float left = float(i) * 1600.0f / float(test.Quads);
                renderer->QueueTexturedQuad({left, left + 1600.0f / float(test.Quads), 0, 900}, nullptr, {0, 1, 0, 1},
                    FVector4DFloat(float(i + 1) / float(test.Quads), 0, 0, 1), 1, 0, 0);
            }
            renderer->FinishFrame(0, 0);
            if (test.SubmittedOnce)
            {
                EXPECT_EQ(context->GetFenceValue(), before) << test.Quads << " quads, frame " << frame;
            }
            context->Flush();
            const std::vector<uint8_t> pixels = app.ReadOutput();
            for (uint32_t i = 0; i < test.Quads; ++i)
                ASSERT_NEAR(TexelAt(pixels, width, i * 2 + 1, 2)[0], (i + 1) * 255.0 / test.Quads, 1.0)
                    << test.Quads << " quads, frame " << frame << ", quad " << i;
        }
    }
}
