// Occlusion and timestamp queries and the performance block, on real draws.

#include "RHITestShaders.h"

#include "RHI/RHIQuery.h"

class FRHIQueryTest : public FRHIDeviceTest
{
protected:
    void SetUp() override
    {
        FRHIDeviceTest::SetUp();
        Program = MakeProgram(Device.Get(), GPositionVertexShader, GGreenPixelShader);
        ASSERT_TRUE(Program->Link());
        Declaration = MakePositionDeclaration(Device.Get());
        // The visible quad spans x from -1 to 0, the left half of the target. The hidden quad lies
        // wholly beyond clip space, so it produces no samples.
        const float visible[8] = {-1, -1, 0, -1, -1, 1, 0, 1};
        const float hidden[8] = {2, 2, 3, 2, 2, 3, 3, 3}; // entirely outside the view
        const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
        Visible = Device->CreateVertexBuffer(sizeof(visible), false, false, false, false, false, 8, visible);
        Hidden = Device->CreateVertexBuffer(sizeof(hidden), false, false, false, false, false, 8, hidden);
        Indices = Device->CreateIndexBuffer(sizeof(indices), false, false, false, false, 2, indices);
        State = Device->CreateRenderstate();
        State->SetCullMode(FRHICM_None);
        // Depth testing is off because the query framebuffer has only a colour attachment.
        State->SetDepthEnable(false);
        Target = MakeTarget(8, 8);
        Framebuffer = Device->CreateFramebuffer("Query");
        Framebuffer->SetColorAttachment(0, Target.Get());
        ASSERT_TRUE(Framebuffer->Finalize());
        // Context lets query calls that take an FComPointer be given the primary.
        Context = FComPointer<FRHIContext>(Primary);
    }

    void TearDown() override
    {
        // Every resource is released before the base fixture tears the device down.
        Context.Reset();
        Program.Reset();
        Declaration.Reset();
        Visible.Reset();
        Hidden.Reset();
        Indices.Reset();
        State.Reset();
        Target.Reset();
        Framebuffer.Reset();
        FRHIDeviceTest::TearDown();
    }

    void Draw(FRHIVertexBuffer* vertices)
    {
        FRHIVertexBuffer* buffers[1] = {vertices};
        // Six 16-bit indices draw the two triangles of the quad.
        Primary->DrawIndexed(FRHIPT_TriangleList, State.Get(), Program.Get(), Declaration.Get(), buffers, 1, Indices.Get(),
            FRHIPF_R16UInt, 0, 6, 0, 0);
    }

    FComPointer<FRHIContext> Context;
    FComPointer<FRHILinkedProgram> Program;
    FComPointer<FRHIVertexDeclaration> Declaration;
    FComPointer<FRHIVertexBuffer> Visible;
    FComPointer<FRHIVertexBuffer> Hidden;
    FComPointer<FRHIIndexBuffer> Indices;
    FComPointer<FRHIRenderstate> State;
    FComPointer<FRHITexture2D> Target;
    FComPointer<FRHIFramebuffer> Framebuffer;
};

TEST_F(FRHIQueryTest, OcclusionCountsVisibleAndHiddenDraws)
{
    // Before any query has resolved, GetResult returns all ones.
    FComPointer<FRHIOcclusionQuery> query = Device->CreateOcclusionQuery("Visibility", 2);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->GetResult(Context, true), ~uint64_t(0)); // nothing resolved yet
    Primary->BindFramebuffer(Framebuffer.Get());
    query->Begin(Context);
    Draw(Visible.Get());
    query->End(Context);
    query->Begin(Context);
    Draw(Hidden.Get());
    query->End(Context);
    Primary->UnbindFramebuffer();
    // Results come back in the order the queries were ended: the visible draw first with a
    // non-zero count, then the hidden one with 0.
    const uint64_t visible = query->GetResult(Context, true);
    EXPECT_GT(visible, 0u);
    EXPECT_NE(visible, ~uint64_t(0));
    EXPECT_EQ(query->GetResult(Context, true), 0u);
    EXPECT_EQ(query->GetResult(Context, true), 0u); // queue empty: the last value stays
    // A secondary context reads nothing.
    FComPointer<FRHIContext> secondary = Device->CreateContext("Secondary");
    // A non-primary context gets all ones instead of a result.
    EXPECT_EQ(query->GetResult(secondary, true), ~uint64_t(0));
}

TEST_F(FRHIQueryTest, ContextsBeginAndEndQueriesWhileRecording)
{
    FComPointer<FRHIOcclusionQuery> query = Device->CreateOcclusionQuery("Context", 2);
    ASSERT_TRUE(query);
    FComPointer<FRHIContext> secondary = Device->CreateContext("Secondary");
    // Not recording yet: nothing is begun or ended.
    secondary->BeginQuery(query.Get());
    secondary->EndQuery(query.Get());
    EXPECT_TRUE(query->GetPendingSlots().empty());

    // The visible quad covers the left half of the 8 x 8 single-sampled target: 32 samples.
    secondary->Begin();
    secondary->BindFramebuffer(Framebuffer.Get());
    secondary->BeginQuery(query.Get());
    FRHIVertexBuffer* buffers[1] = {Visible.Get()};
    secondary->DrawIndexed(FRHIPT_TriangleList, State.Get(), Program.Get(), Declaration.Get(), buffers, 1, Indices.Get(),
        FRHIPF_R16UInt, 0, 6, 0, 0);
    secondary->EndQuery(query.Get());
    secondary->End();
    // Ending the query while recording queues one slot. Its result is only available once Primary
    // executes the secondary context.
    EXPECT_EQ(query->GetPendingSlots().size(), 1u);
    Primary->ExecuteContext(secondary.Get());
    // The left half of an 8 x 8 target is 4 x 8 = 32 pixels at one sample each.
    EXPECT_EQ(query->GetResult(Context, true), 32u);

    Primary->BindFramebuffer(Framebuffer.Get());
    Primary->BeginQuery(query.Get());
    Draw(Hidden.Get());
    Primary->EndQuery(query.Get());
    Primary->UnbindFramebuffer();
    EXPECT_EQ(query->GetResult(Context, true), 0u);
}

TEST_F(FRHIQueryTest, OcclusionRingKeepsTheNewestSlots)
{
    // A slot count of 0 is raised to 1, and the single slot is reused.
    FComPointer<FRHIOcclusionQuery> single = Device->CreateOcclusionQuery("Single", 0);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->GetSlotCount(), 1u);
    single->Begin(Context);
    single->End(Context);
    EXPECT_EQ(single->GetCurrentSlot(), 0u);

    FComPointer<FRHIOcclusionQuery> ring = Device->CreateOcclusionQuery("Ring", 3);
    ASSERT_TRUE(ring);
    Primary->BindFramebuffer(Framebuffer.Get());
    // With three slots, four queries use slots 0, 1, 2, 0. Slot 0's first result is replaced by
    // the fourth, which is the only visible draw.
    for (int i = 0; i < 4; ++i)
    {
        ring->Begin(Context);
        ring->Begin(Context); // ignored while open
        Draw(i == 3 ? Visible.Get() : Hidden.Get());
        ring->End(Context);
        Primary->Flush();
        Primary->BindFramebuffer(Framebuffer.Get());
    }
    Primary->UnbindFramebuffer();
    // Pending slots run oldest first, 1, 2, 0. The current slot is the next to be used, 1.
    EXPECT_EQ(ring->GetPendingSlots(), (std::vector<uint32_t>{1, 2, 0}));
    EXPECT_EQ(ring->GetCurrentSlot(), 1u);
    EXPECT_EQ(ring->GetResult(Context, true), 0u);
    EXPECT_EQ(ring->GetResult(Context, true), 0u);
    EXPECT_GT(ring->GetResult(Context, true), 0u); // slot 0 holds the fourth, visible draw
    // End on another context than the one held is ignored.
    FComPointer<FRHIContext> secondary = Device->CreateContext("Secondary");
    ring->Begin(Context);
    // End from a context other than the one that began the query is ignored. The three earlier
    // results were already read, so nothing is pending until the matching End.
    ring->End(secondary);
    EXPECT_EQ(ring->GetPendingSlots().size(), 0u);
    ring->End(Context);
    EXPECT_EQ(ring->GetPendingSlots().size(), 1u);
}

TEST_F(FRHIQueryTest, PerformanceBlockMeasuresGPUTime)
{
    FScopedFatalThrow fatal;
    FComPointer<FRHIPerformanceBlock> block = Device->CreatePerformanceBlock();
    ASSERT_TRUE(block);
    // Before any measurement, the elapsed time reads -1.
    EXPECT_EQ(block->GetElapsedSeconds(Context, true), -1.0f);
    // End without Begin, a second Begin, and reading while the block is still open are all
    // reported as fatal.
    EXPECT_THROW(block->End(Context), FFatalError);
    block->Begin(Context);
    EXPECT_THROW(block->Begin(Context), FFatalError);
    EXPECT_THROW(block->GetElapsedSeconds(Context, true), FFatalError);
    Primary->BindFramebuffer(Framebuffer.Get());
    Draw(Visible.Get());
    Primary->UnbindFramebuffer();
    block->End(Context);
    const float seconds = block->GetElapsedSeconds(Context, true);
    // The single draw is expected to take between 0 and 10 seconds of GPU time. A second read
    // returns the same stored value.
    EXPECT_GE(seconds, 0.0f);
    EXPECT_LT(seconds, 10.0f);
    EXPECT_EQ(block->GetElapsedSeconds(Context, true), seconds);

    FComPointer<FRHIDisjointQuery> disjoint = Device->CreateDisjointQuery();
    // The timestamp frequency must be positive for ticks to be turned into seconds.
    EXPECT_GT(disjoint->GetFrequency(Context, true), 0u);
    FComPointer<FRHIContext> secondary = Device->CreateContext("Secondary");
    FComPointer<FRHITimeQuery> time = Device->CreateTimeQuery();
    // A non-primary context gets all ones. After End on the primary, a real timestamp is returned.
    EXPECT_EQ(time->GetTimestamp(secondary, true), ~uint64_t(0));
    time->End(Context);
    EXPECT_NE(time->GetTimestamp(Context, true), ~uint64_t(0));
}
