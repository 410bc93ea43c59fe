// Framebuffers: colour and depth attachments, size checks, views, clears and binding.

#include "RHITestShaders.h"

class FRHIFramebufferTest : public FRHIDeviceTest
{
protected:
    // An RGBA8 colour texture with the given mip count. Framebuffers take their size from the
    // attached mip.
    FComPointer<FRHITexture2D> Colour(uint32_t w, uint32_t h, uint32_t mips = 1)
    {
        return Device->CreateTexture2D(w, h, FRHIPF_R8G8B8A8UNorm, mips, false, true, false, false, false, false, false, true, 0,
            false);
    }
    FComPointer<FRHITexture2D> DepthTarget(uint32_t w, uint32_t h)
    {
        // A single-mip D32Float texture used as the depth attachment.
        return Device->CreateTexture2D(w, h, FRHIPF_D32Float, 1, false, false, true, false, false, false, false, true, 0, false);
    }
};

TEST_F(FRHIFramebufferTest, ColourAndDepthBindClearAndReadBack)
{
    FComPointer<FRHITexture2D> colour = Colour(8, 8);
    FComPointer<FRHITexture2D> depth = DepthTarget(8, 8);
    FComPointer<FRHIFramebuffer> framebuffer = Device->CreateFramebuffer("ColourDepth");
    framebuffer->SetColorAttachment(0, colour.Get());
    framebuffer->SetDepthAttachment(depth.Get());
    // Finalize takes width, height and layer count from the attachments. The getters below read 0
    // until it succeeds.
    ASSERT_TRUE(framebuffer->Finalize());
    EXPECT_EQ(framebuffer->GetWidth(), 8u);
    EXPECT_EQ(framebuffer->GetHeight(), 8u);
    EXPECT_EQ(framebuffer->GetLayers(), 1u);
    EXPECT_EQ(framebuffer->GetDepthRecord().DXGIFormat, uint32_t(DXGI_FORMAT_D32_FLOAT));
    // {-1} appears when the attachment covers every subresource of the texture, as here with one
    // mip and one slice. Partial attachments list explicit indices instead.
    EXPECT_EQ(framebuffer->GetDepthRecord().Subresources, std::vector<int32_t>{-1});

    Primary->BindFramebuffer(framebuffer.Get());
    const float blue[4] = {0, 0, 1, 1};
    // Clears are issued while the framebuffer is bound. Clears before Finalize are reported, as a
    // later test checks.
    framebuffer->ClearColor(Primary, 0, blue);
    framebuffer->ClearDepthStencil(Primary, true, 0.25f, false, 0);
    Primary->UnbindFramebuffer();
    const std::vector<uint8_t> pixels = ReadTexture(colour.Get());
    // 8 x 8 texels at 4 bytes each is 256 bytes.
    ASSERT_EQ(pixels.size(), 256u);
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(PixelAt(pixels, i), 0xFFFF0000u) << i;
    const std::vector<uint8_t> depths = ReadTexture(depth.Get());
    ASSERT_EQ(depths.size(), 256u);
    for (size_t i = 0; i < 64; ++i)
    {
        float value = 0;
        // Each D32Float texel is 4 bytes, so texel i starts at byte i * 4.
        memcpy(&value, depths.data() + i * 4, 4);
        ASSERT_EQ(value, 0.25f) << i;
    }
}

TEST_F(FRHIFramebufferTest, DepthAttachmentTakesPartInDraws)
{
    FComPointer<FRHILinkedProgram> program = MakeProgram(Device.Get(),
        "float4 main(float2 position : POSITION) : SV_Position { return float4(position, 0.5, 1.0); }", GGreenPixelShader);
    ASSERT_TRUE(program->Link());
    FComPointer<FRHIVertexDeclaration> declaration = MakePositionDeclaration(Device.Get());
    // The four corners span all of clip space, so the two triangles cover every pixel of the
    // target.
    const float positions[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    FComPointer<FRHIVertexBuffer> vertices = Device->CreateVertexBuffer(sizeof(positions), false, false, false, false, false, 8,
        positions);
    FComPointer<FRHIIndexBuffer> indexBuffer = Device->CreateIndexBuffer(sizeof(indices), false, false, false, false, 2, indices);
    FComPointer<FRHIRenderstate> state = Device->CreateRenderstate();
    state->SetCullMode(FRHICM_None); // depth test LESS by default

    // The quad at depth 0.5 passes against a cleared 1.0 and fails against 0.25.
    for (float cleared : {1.0f, 0.25f})
    {
        FComPointer<FRHITexture2D> colour = Colour(8, 8);
        FComPointer<FRHITexture2D> depth = DepthTarget(8, 8);
        FComPointer<FRHIFramebuffer> framebuffer = Device->CreateFramebuffer("Depth");
        framebuffer->SetColorAttachment(0, colour.Get());
        framebuffer->SetDepthAttachment(depth.Get());
        ASSERT_TRUE(framebuffer->Finalize());
        Primary->BindFramebuffer(framebuffer.Get());
        const float black[4] = {0, 0, 0, 1};
        framebuffer->ClearColor(Primary, 0, black);
        framebuffer->ClearDepthStencil(Primary, true, cleared, false, 0);
        FRHIVertexBuffer* buffers[1] = {vertices.Get()};
        Primary->DrawIndexed(FRHIPT_TriangleList, state.Get(), program.Get(), declaration.Get(), buffers, 1, indexBuffer.Get(),
            FRHIPF_R16UInt, 0, 6, 0, 0);
        Primary->UnbindFramebuffer();
        const std::vector<uint8_t> pixels = ReadTexture(colour.Get());
        // Pixel 27 lies inside the full-target quad. With depth cleared to 1.0, 0.5 passes LESS
        // and the pixel is green 0xFF00FF00. With 0.25 the draw fails and the pixel keeps the
        // black clear, 0xFF000000.
        EXPECT_EQ(PixelAt(pixels, 27), cleared == 1.0f ? 0xFF00FF00u : 0xFF000000u) << cleared;
    }
}

TEST_F(FRHIFramebufferTest, FinalizeChecksSizesKindsAndMips)
{
    FComPointer<FRHITexture2D> big = Colour(1024, 512, 3);
    FComPointer<FRHIFramebuffer> framebuffer = Device->CreateFramebuffer("Mip");
    // Attaching mip 2 of a 1024 x 512 texture gives 1024 >> 2 = 256 by 512 >> 2 = 128.
    framebuffer->SetColorAttachment(0, big.Get(), 2);
    ASSERT_TRUE(framebuffer->Finalize());
    EXPECT_EQ(framebuffer->GetWidth(), 256u);
    EXPECT_EQ(framebuffer->GetHeight(), 128u);
    EXPECT_EQ(framebuffer->GetColorRecord(0).Subresources, std::vector<int32_t>{2});
    // ClearBindings drops the finalized state as well as the attachments, so the size reads 0
    // again.
    framebuffer->ClearBindings();
    EXPECT_FALSE(framebuffer->IsFinalized());
    EXPECT_EQ(framebuffer->GetWidth(), 0u);
    // Mips are numbered 0 to 2 here, so mip 3 makes Finalize fail.
    framebuffer->SetColorAttachment(0, big.Get(), 3); // beyond the mip count
    EXPECT_FALSE(framebuffer->Finalize());

    FComPointer<FRHIFramebuffer> mismatch = Device->CreateFramebuffer("Mismatch");
    FComPointer<FRHITexture2D> small = Colour(512, 512);
    FComPointer<FRHITexture2D> depth = DepthTarget(1024, 1024);
    mismatch->SetColorAttachment(0, small.Get());
    mismatch->SetDepthAttachment(depth.Get());
    // A 512 x 512 colour target with a 1024 x 1024 depth target fails, and the framebuffer stays
    // unfinalized.
    EXPECT_FALSE(mismatch->Finalize());
    EXPECT_FALSE(mismatch->IsFinalized());

    // Colour attachments at 0 and 2 bind three targets with an empty slot 1.
    FComPointer<FRHITexture2D> a = Colour(4, 4);
    FComPointer<FRHITexture2D> b = Colour(4, 4);
    FComPointer<FRHIFramebuffer> gap = Device->CreateFramebuffer("Gap");
    gap->SetColorAttachment(0, a.Get());
    gap->SetColorAttachment(2, b.Get());
    ASSERT_TRUE(gap->Finalize());
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
    // Bind fills the pipeline description. The target count is the highest used slot plus one, 2 +
    // 1 = 3. The empty slot 1 gets DXGI_FORMAT_UNKNOWN, and a single-sampled target gives a sample
    // count of 1.
    EXPECT_TRUE(gap->Bind(Primary, &desc));
    EXPECT_EQ(desc.NumRenderTargets, 3u);
    EXPECT_EQ(desc.RTVFormats[1], DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(desc.RTVFormats[2], DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(desc.SampleDesc.Count, 1u);
    // Unbind clears what Bind wrote into the description.
    gap->Unbind(Primary, &desc, true);
    EXPECT_EQ(desc.NumRenderTargets, 0u);
    EXPECT_EQ(desc.RTVFormats[2], DXGI_FORMAT_UNKNOWN);

    // A multisampled colour target sets the sample description.
    FComPointer<FRHITexture2DMS> ms = Device->CreateTexture2DMS(16, 16, 4, 0, FRHIPF_R8G8B8A8UNorm, true, false, false, true, 0);
    FComPointer<FRHIFramebuffer> multisampled = Device->CreateFramebuffer("MS");
    multisampled->SetColorAttachment(0, ms.Get());
    ASSERT_TRUE(multisampled->Finalize());
    D3D12_GRAPHICS_PIPELINE_STATE_DESC msDesc{};
    multisampled->Bind(Primary, &msDesc);
    // The sample count comes from the attached texture, 4 here.
    EXPECT_EQ(msDesc.SampleDesc.Count, ms->SampleCount);
    EXPECT_EQ(multisampled->GetColorRecord(0).Subresources, std::vector<int32_t>{-1});
    // Kinds must agree: a multisampled colour target with a plain 2D depth target is refused.
    FComPointer<FRHIFramebuffer> kinds = Device->CreateFramebuffer("Kinds");
    FComPointer<FRHITexture2D> depth16 = DepthTarget(16, 16);
    kinds->SetColorAttachment(0, ms.Get());
    kinds->SetDepthAttachment(depth16.Get());
    EXPECT_FALSE(kinds->Finalize());
    // The multisampled framebuffer was bound on Primary through Bind directly, so Primary is
    // unbound before the test ends.
    Primary->UnbindFramebuffer();
}

TEST_F(FRHIFramebufferTest, ChangesAfterFinalizeAndEarlyClearsAreReported)
{
    FScopedFatalThrow fatal;
    FComPointer<FRHITexture2D> colour = Colour(4, 4);
    FComPointer<FRHIFramebuffer> framebuffer = Device->CreateFramebuffer("Locked");
    const float black[4] = {0, 0, 0, 0};
    // Clearing before Finalize is reported, and the message names the framebuffer.
    try
    {
        framebuffer->ClearColor(Primary, 0, black);
        ADD_FAILURE() << "no report";
    }
    catch (const FFatalError& error)
    {
        EXPECT_STREQ(error.what(), "Clear operations allowed only after finalizing bindings for FrameBuffer [Locked] !");
    }
    EXPECT_THROW(framebuffer->ClearDepthStencil(Primary, true, 1.0f, false, 0), FFatalError);
    framebuffer->SetColorAttachment(0, colour.Get());
    ASSERT_TRUE(framebuffer->Finalize());
    try
    {
        // After Finalize, attachments are locked. The refused call leaves slot 1 empty, as checked
        // below.
        framebuffer->SetColorAttachment(1, colour.Get());
        ADD_FAILURE() << "no report";
    }
    catch (const FFatalError& error)
    {
        EXPECT_STREQ(error.what(), "Clear previous bindings for FrameBuffer [Locked] first !");
    }
    EXPECT_EQ(framebuffer->GetColorAttachment(1), nullptr);
    // Once the bindings are cleared, attachments can be set again.
    framebuffer->ClearBindings();
    framebuffer->SetColorAttachment(1, colour.Get());
    EXPECT_EQ(framebuffer->GetColorAttachment(1), colour.Get());
}

namespace
{
// First texel (RGBA8) of one subresource, copied out on the primary.
uint32_t FirstTexel(FRHIDevice* device, ID3D12Resource* resource, uint32_t subresource)
{
    // When the subresource yields fewer than 4 bytes, the EXPECT records a failure and 0 is
    // returned.
    const std::vector<uint8_t> bytes = ReadSubresourceThrough(device, resource, subresource);
    uint32_t texel = 0;
    EXPECT_GE(bytes.size(), sizeof(texel));
    if (bytes.size() >= sizeof(texel))
        memcpy(&texel, bytes.data(), sizeof(texel));
    return texel;
}
} // namespace

TEST_F(FRHIFramebufferTest, ArrayCubeAndVolumeAttachmentsClearTheirSlices)
{
    const uint32_t rgba = FRHIPF_R8G8B8A8UNorm;
    const float green[4] = {0, 1, 0, 1};

    // Slices 1 and 2 of a 4-slice array with 2 mips, at mip 1.
    FComPointer<FRHITexture2DArray> array =
        Device->CreateTexture2DArray(8, 8, 4, rgba, 2, false, true, false, false, false, false, false, false, 0);
    ASSERT_TRUE(array);
    FComPointer<FRHIFramebuffer> slices = Device->CreateFramebuffer("Slices");
    // Mip 1 with slices 1 up to, but not including, 3 gives 2 layers at 8 >> 1 = 4 texels wide.
    // Subresource index is mip + slice * mipCount: slice 1 gives 1 + 1 * 2 = 3, and slice 2 gives
    // 1 + 2 * 2 = 5.
    slices->SetColorAttachment(0, array.Get(), 1, 1, 3, 0, false);
    ASSERT_TRUE(slices->Finalize());
    EXPECT_EQ(slices->GetWidth(), 4u);
    EXPECT_EQ(slices->GetLayers(), 2u);
    EXPECT_EQ(slices->GetColorRecord(0).Subresources, (std::vector<int32_t>{3, 5}));
    Primary->BindFramebuffer(slices.Get());
    slices->ClearColor(Primary, 0, green);
    Primary->UnbindFramebuffer();
    // Subresources 1, 4 and 7 lie outside the attached range and are expected to still read 0
    // after the clear.
    EXPECT_EQ(FirstTexel(Device.Get(), array->GetResource(), 1), 0u);          // slice 0, mip 1
    EXPECT_EQ(FirstTexel(Device.Get(), array->GetResource(), 3), 0xFF00FF00u); // slice 1, mip 1
    EXPECT_EQ(FirstTexel(Device.Get(), array->GetResource(), 5), 0xFF00FF00u); // slice 2, mip 1
    EXPECT_EQ(FirstTexel(Device.Get(), array->GetResource(), 4), 0u);          // slice 2, mip 0
    EXPECT_EQ(FirstTexel(Device.Get(), array->GetResource(), 7), 0u);          // slice 3, mip 1

    // A cube map attaches its six faces.
    FComPointer<FRHITextureCubemap> cube =
        Device->CreateTextureCubemap(8, rgba, 1, false, true, false, false, false, false, false, false, 0);
    ASSERT_TRUE(cube);
    FComPointer<FRHIFramebuffer> faces = Device->CreateFramebuffer("Faces");
    faces->SetColorAttachment(0, cube.Get());
    ASSERT_TRUE(faces->Finalize());
    EXPECT_EQ(faces->GetLayers(), 6u);
    EXPECT_EQ(faces->GetColorRecord(0).Subresources, std::vector<int32_t>{-1});
    Primary->BindFramebuffer(faces.Get());
    faces->ClearColor(Primary, 0, green);
    Primary->UnbindFramebuffer();
    for (uint32_t face = 0; face < 6; ++face)
        EXPECT_EQ(FirstTexel(Device.Get(), cube->GetResource(), face), 0xFF00FF00u) << face;

    // Cube 1 of a 2-cube array: faces 6 to 11.
    FComPointer<FRHITextureCubemapArray> cubes =
        Device->CreateTextureCubemapArray(4, 2, rgba, 1, false, true, false, false, false, false, false, false, 0);
    ASSERT_TRUE(cubes);
    FComPointer<FRHIFramebuffer> secondCube = Device->CreateFramebuffer("SecondCube");
    // For a cube array the range counts cubes. Cube 1 with one mip covers faces 1 * 6 = 6 through
    // 11.
    secondCube->SetColorAttachment(0, cubes.Get(), 0, 1, 2, 0, false);
    ASSERT_TRUE(secondCube->Finalize());
    EXPECT_EQ(secondCube->GetLayers(), 6u);
    EXPECT_EQ(secondCube->GetColorRecord(0).Subresources, (std::vector<int32_t>{6, 7, 8, 9, 10, 11}));
    Primary->BindFramebuffer(secondCube.Get());
    secondCube->ClearColor(Primary, 0, green);
    Primary->UnbindFramebuffer();
    // Subresource 5 is the last face of cube 0 and stays untouched.
    EXPECT_EQ(FirstTexel(Device.Get(), cubes->GetResource(), 5), 0u);
    EXPECT_EQ(FirstTexel(Device.Get(), cubes->GetResource(), 6), 0xFF00FF00u);
    EXPECT_EQ(FirstTexel(Device.Get(), cubes->GetResource(), 11), 0xFF00FF00u);

    // A volume attaches every depth slice of the mip.
    FComPointer<FRHITexture3D> volume =
        Device->CreateTexture3D(8, 8, 4, rgba, 2, false, true, false, false, false, false, false, false, 0);
    ASSERT_TRUE(volume);
    FComPointer<FRHIFramebuffer> depthSlices = Device->CreateFramebuffer("Volume");
    // An 8 x 8 x 4 volume at mip 1 is 4 x 4 x 2, so its 2 depth slices become 2 layers. A 3D mip
    // is a single subresource, hence {1}.
    depthSlices->SetColorAttachment(0, volume.Get(), 1);
    ASSERT_TRUE(depthSlices->Finalize());
    EXPECT_EQ(depthSlices->GetWidth(), 4u);
    EXPECT_EQ(depthSlices->GetLayers(), 2u);
    EXPECT_EQ(depthSlices->GetColorRecord(0).Subresources, std::vector<int32_t>{1});

    // Ranges and mixtures that do not fit are refused.
    struct FBad
    {
        uint32_t Mip, First, End;
    } bad[] = {{2, 0, 1}, {0, 4, 5}, {0, 3, 5}, {0, 2, 2}, {0, 0xFFFFFFFFu, 1}};
    for (const FBad& b : bad)
    {
        FComPointer<FRHIFramebuffer> framebuffer = Device->CreateFramebuffer("Bad");
        framebuffer->SetColorAttachment(0, array.Get(), b.Mip, b.First, b.End, 0, false);
        EXPECT_FALSE(framebuffer->Finalize()) << b.Mip << " " << b.First << ".." << b.End;
    }
    FComPointer<FRHIFramebuffer> mixed = Device->CreateFramebuffer("Mixed");
    mixed->SetColorAttachment(0, array.Get(), 0, 0, 2, 0, false);
    mixed->SetColorAttachment(1, array.Get(), 0, 0, 3, 0, false); // 3 layers against 2
    EXPECT_FALSE(mixed->Finalize());
    FComPointer<FRHIFramebuffer> volumeDepth = Device->CreateFramebuffer("VolumeDepth");
    // A volume texture is refused as a depth attachment.
    volumeDepth->SetDepthAttachment(volume.Get());
    EXPECT_FALSE(volumeDepth->Finalize());
}

TEST_F(FRHIFramebufferTest, ArrayDepthAttachmentClearsItsSlices)
{
    FComPointer<FRHITexture2DArray> colour =
        Device->CreateTexture2DArray(4, 4, 3, FRHIPF_R8G8B8A8UNorm, 1, false, true, false, false, false, false, false, false, 0);
    FComPointer<FRHITexture2DArray> depth =
        Device->CreateTexture2DArray(4, 4, 3, FRHIPF_D32Float, 1, false, false, true, false, false, false, false, false, 0);
    ASSERT_TRUE(colour && depth);
    FComPointer<FRHIFramebuffer> framebuffer = Device->CreateFramebuffer("ArrayDepth");
    framebuffer->SetColorAttachment(0, colour.Get(), 0, 1, 3, 0, false);
    // With one mip, slice indices are subresource indices, so slices 1 and 2 give {1, 2} and 2
    // layers, matching the colour range.
    framebuffer->SetDepthAttachment(depth.Get(), 0, 1, 3, 0);
    ASSERT_TRUE(framebuffer->Finalize());
    EXPECT_EQ(framebuffer->GetLayers(), 2u);
    EXPECT_EQ(framebuffer->GetDepthRecord().Subresources, (std::vector<int32_t>{1, 2}));
    Primary->BindFramebuffer(framebuffer.Get());
    framebuffer->ClearDepthStencil(Primary, true, 0.5f, false, 0);
    Primary->UnbindFramebuffer();
    const float half = 0.5f;
    uint32_t halfBits = 0;
    // The raw bit pattern of 0.5f, for comparison with the first texel read as a uint32.
    memcpy(&halfBits, &half, 4);
    // Slice 0 is outside the attached range and keeps 0.
    EXPECT_EQ(FirstTexel(Device.Get(), depth->GetResource(), 0), 0u);
    EXPECT_EQ(FirstTexel(Device.Get(), depth->GetResource(), 1), halfBits);
    EXPECT_EQ(FirstTexel(Device.Get(), depth->GetResource(), 2), halfBits);

    // Depth slices that do not match the colour layers are refused.
    FComPointer<FRHIFramebuffer> mismatch = Device->CreateFramebuffer("ArrayDepthMismatch");
    mismatch->SetColorAttachment(0, colour.Get(), 0, 1, 3, 0, false);
    // Depth slices 0 to 3 give 3 layers against the colour's 2, so Finalize fails.
    mismatch->SetDepthAttachment(depth.Get(), 0, 0, 3, 0);
    EXPECT_FALSE(mismatch->Finalize());
}
