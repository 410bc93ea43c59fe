/*
 * Draws a green indexed quad over the left half of an 8 x 8 colour target and reads the texels
 * back to check contexts, framebuffers, resolves, dynamic buffers and shader creation. SetUp
 * builds the shared program, buffers, render state and finalised framebuffer. TearDown drops them
 * before the base device test tears down, so each test starts from the same objects. Most tests
 * follow the same order: clear the target, bind the framebuffer, draw through DrawLeftHalf,
 * unbind, then read back. The rest check that invalid calls are reported through FFatalError with
 * an exact message.
 */
#include "RHITestShaders.h"

class FRHIDrawTest : public FRHIDeviceTest
{
protected:
    void SetUp() override
    {
        FRHIDeviceTest::SetUp();
        Program = MakeProgram(Device.Get(), GPositionVertexShader, GGreenPixelShader);
        // Link must succeed before any draw can use the program; IsLinked is checked as well, so
        // the program is known to keep its linked state after Link returns.
        ASSERT_TRUE(Program->Link());
        ASSERT_TRUE(Program->IsLinked());

        Declaration = MakePositionDeclaration(Device.Get());
        // The left half of the target as two triangles.
        const float positions[8] = {-1, -1, 0, -1, -1, 1, 0, 1};
        // The vertices are (-1,-1), (0,-1), (-1,1) and (0,1). On an 8-texel-wide target, x from -1
        // to 0 covers columns 0 to 3, which the tests check as x < 4.
        const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
        Vertices = Device->CreateVertexBuffer(sizeof(positions), false, false, false, false, false, 8, positions);
        Indices = Device->CreateIndexBuffer(sizeof(indices), false, false, false, false, 2, indices);
        State = MakeState();
        Target = MakeTarget(8, 8);
        Framebuffer = Device->CreateFramebuffer("Draw");
        Framebuffer->SetColorAttachment(0, Target.Get());
        // Finalize runs after the colour attachment is set; every test that binds this framebuffer
        // relies on it having succeeded.
        ASSERT_TRUE(Framebuffer->Finalize());
    }

    void TearDown() override
    {
        // Every fixture resource is released before FRHIDeviceTest::TearDown runs, so none is
        // still held when the base fixture finishes.
        Program.Reset();
        Declaration.Reset();
        Vertices.Reset();
        Indices.Reset();
        State.Reset();
        Target.Reset();
        Framebuffer.Reset();
        FRHIDeviceTest::TearDown();
    }

    // The quad is wound counter-clockwise and there is no depth target: no culling, no depth test.
    FComPointer<FRHIRenderstate> MakeState()
    {
        FComPointer<FRHIRenderstate> state = Device->CreateRenderstate();
        state->SetCullMode(FRHICM_None);
        state->SetDepthEnable(false);
        return state;
    }

    // Records one indexed triangle-list draw of the six indices over the single vertex buffer with
    // the given state. A framebuffer must already be bound on the context, as
    // DrawWithoutAFramebufferIsReported shows.
    void DrawLeftHalf(FRHIContext* context, FRHIRenderstate* state)
    {
        FRHIVertexBuffer* buffers[1] = {Vertices.Get()};
        context->DrawIndexed(FRHIPT_TriangleList, state, Program.Get(), Declaration.Get(), buffers, 1, Indices.Get(), FRHIPF_R16UInt,
            0, 6, 0, 0);
    }

    FComPointer<FRHILinkedProgram> Program;
    FComPointer<FRHIVertexDeclaration> Declaration;
    FComPointer<FRHIVertexBuffer> Vertices;
    FComPointer<FRHIIndexBuffer> Indices;
    FComPointer<FRHIRenderstate> State;
    FComPointer<FRHITexture2D> Target;
    FComPointer<FRHIFramebuffer> Framebuffer;
};

TEST_F(FRHIDrawTest, DrawIntoAFramebufferReadsBack)
{
    const float red[4] = {1, 0, 0, 1};
    Primary->ClearRenderTarget(Target.Get(), red);
    Primary->BindFramebuffer(Framebuffer.Get());
    DrawLeftHalf(Primary, State.Get());
    Primary->UnbindFramebuffer();
    // In the expected values red sits in the lowest byte: the green shader gives 0xFF00FF00 and
    // the red clear gives 0xFF0000FF.
    const std::vector<uint8_t> pixels = ReadTexture(Target.Get());
    ASSERT_EQ(pixels.size(), 8u * 8u * 4u);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            ASSERT_EQ(PixelAt(pixels, y * 8 + x), x < 4 ? 0xFF00FF00u : 0xFF0000FFu) << x << "," << y;
    Device->Present(nullptr, false, false);
    // Present ends the frame, after which the device reports the single DrawIndexed call made in
    // it.
    EXPECT_EQ(Device->GetLastFrameDraws(), 1u);
}

TEST_F(FRHIDrawTest, SecondaryContextDrawsAndOnlyChangedStateIsRecorded)
{
    FComPointer<FRHIContext> context = Device->CreateContext("Draws");
    context->Begin();
    const float black[4] = {0, 0, 0, 1};
    context->ClearRenderTarget(Target.Get(), black);
    context->BindFramebuffer(Framebuffer.Get());
    DrawLeftHalf(context.Get(), State.Get());
    // perDraw is measured on the second of two identical draws, when no state has changed, so it
    // is the bare command cost of a draw.
    const uint32_t afterFirst = context->GetCommandList()->GetCommandCount();
    DrawLeftHalf(context.Get(), State.Get());
    const uint32_t perDraw = context->GetCommandList()->GetCommandCount() - afterFirst;
    // Both draws used the same state and program, so they share one pipeline state.
    EXPECT_EQ(Device->GetPipelineStateCount(), 1u);

    // A blend factor within 2^-14 of the one set is not recorded again; a larger change is.
    FComPointer<FRHIRenderstate> close = MakeState();
    // 2^-14 is about 0.000061. A change of 0.00005 stays under it and adds no command; the 0.0001
    // below exceeds it and adds one blend-factor command.
    close->BlendFactor[2] = 1.0f - 0.00005f;
    uint32_t before = context->GetCommandList()->GetCommandCount();
    DrawLeftHalf(context.Get(), close.Get());
    EXPECT_EQ(context->GetCommandList()->GetCommandCount() - before, perDraw);
    FComPointer<FRHIRenderstate> far = MakeState();
    far->BlendFactor[2] = 1.0f - 0.0001f;
    before = context->GetCommandList()->GetCommandCount();
    DrawLeftHalf(context.Get(), far.Get());
    EXPECT_EQ(context->GetCommandList()->GetCommandCount() - before, perDraw + 1);

    // Stencil reference 5, then 0 again: recorded both times.
    FComPointer<FRHIRenderstate> stencil = MakeState();
    // The last recorded blend factor is still 0.9999 from far. That is past the tolerance from
    // this state's 1, so the blend factor is recorded along with the new stencil reference.
    stencil->StencilRef = 5;
    before = context->GetCommandList()->GetCommandCount();
    DrawLeftHalf(context.Get(), stencil.Get());
    EXPECT_EQ(context->GetCommandList()->GetCommandCount() - before, perDraw + 2); // stencil and blend factor back to 1
    before = context->GetCommandList()->GetCommandCount();
    // State has the same blend factor of 1, so only the stencil reference going back to 0 is
    // recorded.
    DrawLeftHalf(context.Get(), State.Get());
    EXPECT_EQ(context->GetCommandList()->GetCommandCount() - before, perDraw + 1);

    // A different blend state is another pipeline state.
    FComPointer<FRHIRenderstate> blended = MakeState();
    // Enabling blend changes the pipeline description and adds a pipeline state. The blend factor
    // and stencil changes above were recorded as commands and left the count at 1.
    blended->Blend.RenderTarget[0].BlendEnable = TRUE;
    DrawLeftHalf(context.Get(), blended.Get());
    EXPECT_EQ(Device->GetPipelineStateCount(), 2u);
    // Target was written by every draw here, yet it appears once among the resources whose first
    // use this context tracks.
    EXPECT_EQ(context->GetFirstUseStates().count(Target->GetResource()), 1u);
    context->End();
    // The secondary context is ended before the primary context executes it.
    Primary->ExecuteContext(context.Get());

    const std::vector<uint8_t> pixels = ReadTexture(Target.Get());
    EXPECT_EQ(PixelAt(pixels, 0), 0xFF00FF00u);
    // Texel 0 lies in the drawn left half. Texel 7 lies in the right half, which no draw covers,
    // so it keeps the black clear.
    EXPECT_EQ(PixelAt(pixels, 7), 0xFF000000u);
}

TEST_F(FRHIDrawTest, DrawWithoutAFramebufferIsReported)
{
    // While this object lives, fatal reports are thrown as FFatalError, which the catch below
    // inspects.
    FScopedFatalThrow fatal;
    try
    {
        DrawLeftHalf(Primary, State.Get());
        ADD_FAILURE() << "a draw needs a framebuffer";
    }
    catch (const FFatalError& error)
    {
        EXPECT_STREQ(error.what(), "Need bound FrameBuffer to be able to draw (Context: [$Main$]) !");
    }
}

TEST_F(FRHIDrawTest, MoreThanEightViewportsOrScissorRectanglesAreReportedAndNotStored)
{
    FScopedFatalThrow fatal;
    FRHIViewport viewports[9];
    FRHIScissorRect rects[9];
    for (int i = 0; i < 9; ++i)
    {
        viewports[i] = FRHIViewport{0, 8, 0, 8, 0, 1};
        rects[i] = FRHIScissorRect{0, 8, 0, 8};
    }
    // A valid single viewport is set first, so the checks after the rejected calls can show that
    // the earlier state was kept.
    const FRHIViewport left{0, 4, 0, 8, 0, 1};
    Primary->SetViewport(left);
    // Returns the message of the fatal report the call raises, or a fixed text when it raises
    // none, so a missing report fails the comparison with a readable value.
    auto fatalMessage = [](auto&& call) -> std::string {
        try
        {
            call();
        }
        catch (const FFatalError& error)
        {
            return error.what();
        }
        return "(nothing reported)";
    };
    EXPECT_EQ(fatalMessage([&] { Primary->SetViewports(viewports, 9); }), "Invalid viewports (count 9, at most 8) (Context: [$Main$]) !");
    EXPECT_EQ(fatalMessage([&] { Primary->SetScissorRects(rects, 9); }),
        "Invalid scissor rectangles (count 9, at most 8) (Context: [$Main$]) !");
    // Both rejected calls leave the earlier state: one viewport with Right 4 and no scissor
    // rectangles.
    EXPECT_EQ(Primary->GetViewportCount(), 1u);
    EXPECT_EQ(Primary->GetScissorCount(), 0u);
    EXPECT_EQ(Primary->GetViewport(0).Right, 4.0f);
}

TEST_F(FRHIDrawTest, MultisampledDrawResolvesIntoATexture)
{
    // The multisampled texture is 8 x 8, the same size as Target, so it can be resolved into it.
    FComPointer<FRHITexture2DMS> multisampled = Device->CreateTexture2DMS(8, 8, 4, 0, FRHIPF_R8G8B8A8UNorm, true, false, false,
        true, 0);
    ASSERT_TRUE(multisampled);
    FComPointer<FRHIFramebuffer> framebuffer = Device->CreateFramebuffer("MS");
    framebuffer->SetColorAttachment(0, multisampled.Get());
    ASSERT_TRUE(framebuffer->Finalize());
    Primary->BindFramebuffer(framebuffer.Get());
    DrawLeftHalf(Primary, State.Get());
    Primary->UnbindFramebuffer();
    Primary->ResolveSubresource(Target.Get(), multisampled.Get(), 0);
    Primary->ResolveSubresource(multisampled.Get(), Target.Get(), 0); // wrong kinds: nothing recorded
    const std::vector<uint8_t> pixels = ReadTexture(Target.Get());
    // Only the left half is checked. Target is not cleared in this test, and the right half of the
    // multisampled texture is never written before the resolve.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            ASSERT_EQ(PixelAt(pixels, y * 8 + x), 0xFF00FF00u) << x << "," << y;
}

TEST_F(FRHIDrawTest, DynamicVerticesWrittenWithSyncWaitWriteDrawEachFrameItsOwnData)
{
    // The buffer is created without initial data; the test requires a staging copy, which Map with
    // FRHIMM_SyncWaitWrite writes through.
    FComPointer<FRHIVertexBuffer> dynamic = Device->CreateVertexBuffer(8 * sizeof(float), true, false, false, false, false, 8, nullptr);
    ASSERT_TRUE(dynamic && dynamic->HasStagingCopy());
    // Wraps Primary in the pointer type that Map and Unmap take.
    FComPointer<FRHIContext> context(Primary);
    const float red[4] = {1, 0, 0, 1};
    Primary->ClearRenderTarget(Target.Get(), red);
    Primary->BindFramebuffer(Framebuffer.Get());
    // The left half, then the right half through the same staging copy while the first
    // draw is still unsubmitted: the second write must wait until the first copy ran.
    const float halves[2][8] = {{-1, -1, 0, -1, -1, 1, 0, 1}, {0, -1, 1, -1, 0, 1, 1, 1}};
    for (const auto& half : halves)
    {
        // In the second pass this map must wait for the first copy. If the right half were written
        // over the staging copy earlier, both draws would use the right half and the left half
        // would stay red.
        void* mapped = dynamic->Map(FRHIMM_SyncWaitWrite, context);
        ASSERT_NE(mapped, nullptr);
        memcpy(mapped, half, sizeof(half));
        dynamic->Unmap(context, true);
        FRHIVertexBuffer* buffers[1] = {dynamic.Get()};
        Primary->DrawIndexed(FRHIPT_TriangleList, State.Get(), Program.Get(), Declaration.Get(), buffers, 1, Indices.Get(),
            FRHIPF_R16UInt, 0, 6, 0, 0);
    }
    Primary->UnbindFramebuffer();
    const std::vector<uint8_t> pixels = ReadTexture(Target.Get());
    ASSERT_EQ(pixels.size(), 8u * 8u * 4u);
    // All 64 texels green shows that each draw used its own half: the left half from the first
    // write, the right half from the second.
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(PixelAt(pixels, i), 0xFF00FF00u) << i;
}

TEST_F(FRHIDrawTest, StagesFromSourceAreSharedByTextAndDraw)
{
    // This fragment text returns blue, which appears as 0xFFFF0000 in the expected texels.
    const char* blue = "float4 main() : SV_Target { return float4(0.0, 0.0, 1.0, 1.0); }";
    FComPointer<FRHIVertexShader> vertex = Device->CreateVertexShaderFromSource(GPositionVertexShader, "main", FRHISM_SM50);
    FComPointer<FRHIFragmentShader> fragment = Device->CreateFragmentShaderFromSource(blue, "main", FRHISM_SM50);
    ASSERT_TRUE(vertex && fragment);
    // The copied string has the same text at a different address yet gives the same object, so
    // stages are found by their text and shader model rather than by the pointer. Changing only
    // the shader model gives a new object.
    EXPECT_EQ(Device->CreateVertexShaderFromSource(std::string(GPositionVertexShader).c_str(), "main", FRHISM_SM50), vertex);
    EXPECT_EQ(Device->CreateFragmentShaderFromSource(blue, "main", FRHISM_SM50), fragment);
    EXPECT_NE(Device->CreateFragmentShaderFromSource(blue, "main", FRHISM_SM51), fragment);
    // Text that does not compile makes nothing.
    EXPECT_FALSE(Device->CreateFragmentShaderFromSource("float4 main() : SV_Target { return undefinedName; }", "main", FRHISM_SM50));
    // A null source also gives no stage.
    EXPECT_FALSE(Device->CreateVertexShaderFromSource(nullptr, "main", FRHISM_SM50));

    FComPointer<FRHILinkedProgram> program = Device->CreateLinkedProgram();
    program->SetVertexShader(vertex.Get());
    program->SetFragmentShader(fragment.Get());
    ASSERT_TRUE(program->Link());
    const float black[4] = {0, 0, 0, 1};
    Primary->ClearRenderTarget(Target.Get(), black);
    Primary->BindFramebuffer(Framebuffer.Get());
    FRHIVertexBuffer* buffers[1] = {Vertices.Get()};
    Primary->DrawIndexed(FRHIPT_TriangleList, State.Get(), program.Get(), Declaration.Get(), buffers, 1, Indices.Get(),
        FRHIPF_R16UInt, 0, 6, 0, 0);
    Primary->UnbindFramebuffer();
    const std::vector<uint8_t> pixels = ReadTexture(Target.Get());
    // The left half is blue from the new fragment stage; the right half keeps the black clear.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            ASSERT_EQ(PixelAt(pixels, y * 8 + x), x < 4 ? 0xFFFF0000u : 0xFF000000u) << x << "," << y;
}

TEST_F(FRHIDrawTest, StagesFromEmptyBytecodeAreNull)
{
    const uint8_t byte = 0;
    // A null pointer and a real byte are both tried with a size of zero; the zero size alone makes
    // every stage null.
    for (const void* bytes : {static_cast<const void*>(nullptr), static_cast<const void*>(&byte)})
    {
        EXPECT_FALSE(Device->CreateVertexShaderFromBytecode(bytes, 0));
        EXPECT_FALSE(Device->CreateHullShaderFromBytecode(bytes, 0));
        EXPECT_FALSE(Device->CreateDomainShaderFromBytecode(bytes, 0));
        EXPECT_FALSE(Device->CreateGeometryShaderFromBytecode(bytes, 0));
        EXPECT_FALSE(Device->CreateFragmentShaderFromBytecode(bytes, 0));
        EXPECT_FALSE(Device->CreateComputeShaderFromBytecode(bytes, 0));
    }
}
