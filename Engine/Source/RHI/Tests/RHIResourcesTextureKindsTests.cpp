// Every texture kind: created from a description, written through mapping, read back equal.

#include "RHITestSupport.h"

#include "RHI/RHIBuffer.h"

#include <cmath>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

// Fixture for the texture-kind tests: it adds a counted reference to the primary context, which
// the Map and Unmap calls below take as their context argument.
class FRHITextureKindsTest : public FRHIDeviceTest
{
protected:
    void SetUp() override
    {
        FRHIDeviceTest::SetUp();
        // The base SetUp runs first so that Primary is in place before it is wrapped in the
        // counted pointer.
        Context = FComPointer<FRHIContext>(Primary);
    }
    void TearDown() override
    {
        // The fixture's own reference to the context is dropped before the base class tears down
        // the device state it was built on.
        Context.Reset();
        FRHIDeviceTest::TearDown();
    }

    // Reads one subresource back as bytes through the shared helper, asking for every subresource
    // to be transitioned. The tests compare the result with tightly packed vectors, so an 8 x 4
    // RGBA8 level is expected as 128 bytes with no row padding.
    std::vector<uint8_t> ReadSubresource(FRHITexture* texture, uint32_t subresource)
    {
        return ReadSubresourceThrough(Device.Get(), texture->GetResource(), subresource, EReadTransition::EverySubresource, texture);
    }

    // Fills a mapped RGBA8 subresource of w x h x d texels with a pattern; returns it tightly packed.
    static std::vector<uint8_t> Fill(uint8_t* base, uint32_t rowPitch, uint32_t w, uint32_t h, uint32_t d, uint8_t seed)
    {
        // Only the w * 4 bytes of each row are written and recorded; any padding up to rowPitch is
        // left as it was and never enters the returned vector.
        std::vector<uint8_t> tight;
        for (uint32_t z = 0; z < d; ++z)
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w * 4; ++x)
                {
                    // The pattern wraps modulo 256 through the cast and differs per byte, row and
                    // slice. For example, seed 2 at x 5, y 1, z 0 gives 2 + 15 + 17 = 34.
                    const uint8_t value = uint8_t(seed + x * 3 + y * 17 + z * 101);
                    // Slices are taken to be h rows of rowPitch each, so a volume's slice pitch
                    // must equal h * rowPitch. The 3D case checks exactly that before filling.
                    base[(size_t(z) * h + y) * rowPitch + x] = value;
                    tight.push_back(value);
                }
        return tight;
    }

    FComPointer<FRHIContext> Context;
};

// Each block creates one kind, write-maps a single subresource, fills it, unmaps, and then
// compares a readback of that subresource with the bytes written.
TEST_F(FRHITextureKindsTest, EveryKindRoundTripsThroughMapping)
{
    const uint32_t rgba = FRHIPF_R8G8B8A8UNorm;
    uint32_t pitch = 0, slicePitch = 0;
    {
        // A 1D mapping returns no pitch, so Fill gets 128 as its row pitch: 32 texels at 4 bytes
        // each.
        FComPointer<FRHITexture1D> t = MakeComPointer<FRHITexture1D>(Device.Get(), 32, rgba, true, false, false, false, false, 0);
        uint8_t* p = static_cast<uint8_t*>(t->Map(FRHIMM_SyncWaitWrite, Context));
        ASSERT_NE(p, nullptr);
        const std::vector<uint8_t> expected = Fill(p, 128, 32, 1, 1, 1);
        // Write mappings are closed with true here, while the read mapping of the volume further
        // down is closed with false.
        t->Unmap(Context, true);
        EXPECT_EQ(ReadSubresource(t.Get(), 0), expected);
        EXPECT_NE(t->GetSRV(), 0u);
    }
    {
        // The texture is 16 x 8 with 3 levels. The code maps level 1, which is 8 x 4, and that
        // level is subresource 1 of the single slice.
        FComPointer<FRHITexture2D> t = Device->CreateTexture2D(16, 8, rgba, 3, true, false, false, false, false, false, false,
            false, 0, false);
        uint8_t* p = static_cast<uint8_t*>(t->Map(FRHIMM_SyncWaitWrite, 1, &pitch, Context));
        ASSERT_NE(p, nullptr);
        const std::vector<uint8_t> expected = Fill(p, pitch, 8, 4, 1, 2);
        t->Unmap(1, Context, true);
        EXPECT_EQ(ReadSubresource(t.Get(), 1), expected);
    }
    {
        // The array is 8 x 8 with 3 slices and 2 levels. Map takes slice 2 and level 1, which is 4
        // x 4.
        FComPointer<FRHITexture2DArray> t =
            MakeComPointer<FRHITexture2DArray>(Device.Get(), 8, 8, 3, rgba, 2, true, false, false, false, false, false, false, false, 0);
        EXPECT_EQ(t->MipLevels, 2u);
        uint8_t* p = static_cast<uint8_t*>(t->Map(FRHIMM_SyncWaitWrite, 2, 1, &pitch, Context));
        ASSERT_NE(p, nullptr);
        const std::vector<uint8_t> expected = Fill(p, pitch, 4, 4, 1, 3);
        t->Unmap(2, 1, Context, true);
        // The subresource index is level + slice * MipLevels, so 1 + 2 * 2 = 5.
        EXPECT_EQ(ReadSubresource(t.Get(), 5), expected); // slice 2, mip 1 of 2 levels
    }
    {
        FComPointer<FRHITextureCubemap> t =
            MakeComPointer<FRHITextureCubemap>(Device.Get(), 8, rgba, 1, true, false, false, false, false, false, false, false, 0);
        // Face 5, level 0 of a one-level cube map is subresource 5 * 1 + 0 = 5.
        uint8_t* p = static_cast<uint8_t*>(t->Map(FRHIMM_SyncWaitWrite, 5, 0, &pitch, Context));
        ASSERT_NE(p, nullptr);
        const std::vector<uint8_t> expected = Fill(p, pitch, 8, 8, 1, 4);
        t->Unmap(5, 0, Context, true);
        EXPECT_EQ(ReadSubresource(t.Get(), 5), expected);
    }
    {
        // Two cubes of 4 x 4 make 2 * 6 = 12 array entries in the resource description.
        FComPointer<FRHITextureCubemapArray> t = MakeComPointer<FRHITextureCubemapArray>(Device.Get(), 4, 2, rgba, 1, true, false,
            false, false, false, false, false, false, 0);
        EXPECT_EQ(t->GetResource()->GetDesc().DepthOrArraySize, 12);
        // Cube 1, face 2, level 0 is array entry 1 * 6 + 2 = 8, and with one level that is
        // subresource 8.
        uint8_t* p = static_cast<uint8_t*>(t->Map(FRHIMM_SyncWaitWrite, 1, 2, 0, &pitch, Context));
        ASSERT_NE(p, nullptr);
        const std::vector<uint8_t> expected = Fill(p, pitch, 4, 4, 1, 5);
        t->Unmap(1, 2, 0, Context, true);
        EXPECT_EQ(ReadSubresource(t.Get(), 8), expected);
    }
    {
        FComPointer<FRHITexture3D> t = MakeComPointer<FRHITexture3D>(Device.Get(), 8, 4, 4, rgba, 1, true, false, false, false, false,
            false, false, false, 0);
        uint8_t* p = static_cast<uint8_t*>(t->Map(FRHIMM_SyncWaitWrite, 0, &pitch, &slicePitch, Context));
        ASSERT_NE(p, nullptr);
        // The volume's rows per slice equal its height of 4, so one depth slice spans four row
        // pitches.
        EXPECT_EQ(slicePitch, pitch * 4);
        const std::vector<uint8_t> expected = Fill(p, pitch, 8, 4, 4, 6);
        t->Unmap(0, Context, true);
        EXPECT_EQ(ReadSubresource(t.Get(), 0), expected);
    }
    {
        // A GPU-written volume read back through Map(Read) copies every depth slice.
        FComPointer<FRHITexture3D> t = MakeComPointer<FRHITexture3D>(Device.Get(), 4, 4, 2, rgba, 1, true, false, false, true, false,
            false, false, false, 0);
        // The volume is filled through a write mapping first, so the read mapping that follows has
        // known contents to return.
        uint8_t* p = static_cast<uint8_t*>(t->Map(FRHIMM_SyncWaitWrite, 0, &pitch, &slicePitch, Context));
        ASSERT_NE(p, nullptr);
        const std::vector<uint8_t> expected = Fill(p, pitch, 4, 4, 2, 7);
        t->Unmap(0, Context, true);
        uint8_t* back = static_cast<uint8_t*>(t->Map(FRHIMM_Read, 0, &pitch, &slicePitch, Context));
        ASSERT_NE(back, nullptr);
        std::vector<uint8_t> tight;
        // The loop repacks 2 slices of 4 rows at 16 bytes each (4 texels of RGBA8) from the padded
        // mapping, skipping the pitch padding so the result lines up with Fill's output.
        for (uint32_t z = 0; z < 2; ++z)
            for (uint32_t y = 0; y < 4; ++y)
                tight.insert(tight.end(), back + z * slicePitch + y * pitch, back + z * slicePitch + y * pitch + 16);
        t->Unmap(0, Context, false);
        EXPECT_EQ(tight, expected);
    }
    {
        // The multisampled kinds have no mapping; they are render targets with a view.
        FComPointer<FRHITexture2DMSArray> t =
            MakeComPointer<FRHITexture2DMSArray>(Device.Get(), 8, 8, 4, 0, 2, rgba, true, false, false, true, 0);
        // The 8 x 8 multisampled array is expected to keep 4 samples and 2 slices in its resource
        // description, with no CPU staging copy.
        ASSERT_NE(t->GetResource(), nullptr);
        EXPECT_EQ(t->GetResource()->GetDesc().SampleDesc.Count, 4u);
        EXPECT_EQ(t->GetResource()->GetDesc().DepthOrArraySize, 2);
        EXPECT_FALSE(t->HasStagingCopy());
    }
}

TEST_F(FRHITextureKindsTest, MipCountsAndFlags)
{
    // The expected values fit this rule: the request is capped at floor(log2) of the largest
    // dimension, then raised to at least 1. So 256 gives 8 levels (256 down to 2), 5 x 3 gives 2,
    // a depth of 64 gives 6, and 1 x 1 x 1 gives 1.
    EXPECT_EQ(FRHITexture::ClampMipCount(20, 256, 256, 1), 8u);
    EXPECT_EQ(FRHITexture::ClampMipCount(1, 256, 256, 1), 1u);
    EXPECT_EQ(FRHITexture::ClampMipCount(0, 256, 256, 1), 1u);
    EXPECT_EQ(FRHITexture::ClampMipCount(4, 5, 3, 1), 2u);
    EXPECT_EQ(FRHITexture::ClampMipCount(9, 1, 1, 1), 1u);
    EXPECT_EQ(FRHITexture::ClampMipCount(9, 4, 4, 64), 6u);
    // A texture that is both CPU-writable and a render target gets no resource flags but does get
    // a staging copy. This matches the "CPU-written target" row of the table below.
    FComPointer<FRHITexture2DArray> writableTarget =
        MakeComPointer<FRHITexture2DArray>(Device.Get(), 4, 4, 1, FRHIPF_R8G8B8A8UNorm, 1, true, true, false, false, false, false, false,
            false, 0);
    EXPECT_EQ(writableTarget->GetResourceFlags(), D3D12_RESOURCE_FLAG_NONE);
    EXPECT_TRUE(writableTarget->HasStagingCopy());
    // With CPU reading requested, shader access is denied on the resource, neither view descriptor
    // is made, and a readback copy is kept.
    FComPointer<FRHITextureCubemap> readable = MakeComPointer<FRHITextureCubemap>(Device.Get(), 4, FRHIPF_R8G8B8A8UNorm, 1, false,
        true, false, true, false, true, false, false, 0);
    EXPECT_EQ(readable->GetResourceFlags(), D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE);
    EXPECT_EQ(readable->GetSRV(), 0u);
    EXPECT_EQ(readable->GetUAV(), 0u);
    EXPECT_TRUE(readable->HasReadbackCopy());
}

// A table of creation choices for 2D textures, each with the resource flags, views and CPU copies
// it must produce.
TEST_F(FRHITextureKindsTest, TwoDimensionalDescriptionsMakeTheirViewsAndFlags)
{
    // What labels each row in failure messages. The four request fields feed CreateTexture2D, and
    // the remaining fields are the expected results.
    struct FCase
    {
        const char* What;
        bool CPUWritable, RenderTarget, UnorderedAccess, CPUReadable;
        D3D12_RESOURCE_FLAGS Flags;
        bool SRV, UAV, Staging, Readback;
    } cases[] = {
        {"sampled", false, false, false, false, D3D12_RESOURCE_FLAG_NONE, true, false, false, false},
        {"render target", false, true, false, false, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, true, false, false, false},
        {"unordered access", false, false, true, false, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, true, true, false, false},
        {"CPU-written target", true, true, false, false, D3D12_RESOURCE_FLAG_NONE, true, false, true, true},
        {"CPU-written", true, false, false, false, D3D12_RESOURCE_FLAG_NONE, true, false, true, false},
        // CPU-readable: shader access denied whatever else was asked, no views.
        {"CPU-read target", false, true, true, true, D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE, false, false, true, true},
    };
    for (const FCase& c : cases)
    {
        // The row's choices go to positions 5, 6, 8 and 10 of the argument list. The other
        // arguments stay fixed, so only the table varies between rows.
        FComPointer<FRHITexture2D> texture = Device->CreateTexture2D(8, 8, FRHIPF_R8G8B8A8UNorm, 1, c.CPUWritable,
            c.RenderTarget, false, c.UnorderedAccess, true, c.CPUReadable, false, false, 0, false);
        // Streaming the row label makes a failing row identifiable among the six iterations.
        ASSERT_TRUE(texture) << c.What;
        EXPECT_EQ(texture->GetResource()->GetDesc().Flags, c.Flags) << c.What;
        EXPECT_EQ(texture->GetSRV() != 0, c.SRV) << c.What;
        EXPECT_EQ(texture->GetUAV() != 0, c.UAV) << c.What;
        EXPECT_EQ(texture->HasStagingCopy(), c.Staging) << c.What;
        EXPECT_EQ(texture->HasReadbackCopy(), c.Readback) << c.What;
        // Every freshly created texture in the table is expected to report a ReservedUsage of 1.
        EXPECT_EQ(texture->ReservedUsage, 1) << c.What;
    }
    // A multisampled target always has its view.
    FComPointer<FRHITexture2DMS> multisampled = Device->CreateTexture2DMS(8, 8, 4, 0, FRHIPF_R8G8B8A8UNorm, true, false, false,
        false, 0);
    // The multisampled texture is created without a CPU-readable request, and a shader view is
    // still expected.
    ASSERT_TRUE(multisampled);
    EXPECT_NE(multisampled->GetSRV(), 0u);
}

// Textures named after files that do not exist still end up with a resource, holding a small white
// default of the kind's own dimension.
TEST_F(FRHITextureKindsTest, FileKindsWithoutAFileGetTheirWhiteDefault)
{
    FComPointer<FRHITexture1D> line = MakeComPointer<FRHITexture1D>(Device.Get(), "missing.dds", false);
    line->LoadFromFile(-1);
    ASSERT_NE(line->GetResource(), nullptr);
    EXPECT_EQ(line->GetResource()->GetDesc().Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE1D);
    // Sixteen bytes of 0xFF are 4 white RGBA8 texels.
    EXPECT_EQ(ReadSubresource(line.Get(), 0), std::vector<uint8_t>(16, 0xFF));
    // Made with both flags true, this cube's default is expected in the sRGB variant of RGBA8,
    // with 6 faces of 4 x 4.
    FComPointer<FRHITextureCubemap> cube = MakeComPointer<FRHITextureCubemap>(Device.Get(), "missing.dds", true, true);
    cube->LoadFromFile(-1);
    ASSERT_NE(cube->GetResource(), nullptr);
    EXPECT_EQ(cube->GetResource()->GetDesc().DepthOrArraySize, 6);
    EXPECT_EQ(cube->GetResource()->GetDesc().Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    // Face 5 holds 4 x 4 texels at 4 bytes each, which is 64 bytes.
    EXPECT_EQ(ReadSubresource(cube.Get(), 5), std::vector<uint8_t>(64, 0xFF));
    FComPointer<FRHITexture3D> volume = MakeComPointer<FRHITexture3D>(Device.Get(), "missing.dds", false, false);
    volume->LoadFromFile(-1);
    ASSERT_NE(volume->GetResource(), nullptr);
    // The volume default is 4 x 4 x 4, so level 0 reads back as 4 * 4 * 4 * 4 = 256 bytes.
    EXPECT_EQ(volume->Depth, 4u);
    EXPECT_EQ(ReadSubresource(volume.Get(), 0), std::vector<uint8_t>(256, 0xFF));
    FComPointer<FRHITexture2DArray> array = MakeComPointer<FRHITexture2DArray>(Device.Get(), "missing.dds", false, false);
    array->LoadFromFile(-1);
    EXPECT_TRUE(array->IsLoaded());
    EXPECT_NE(array->GetSRV(), 0u);
    // A cube-map array of missing files: one white cube. An empty list has nothing to load.
    const char* names[] = {"missing.dds", "missing-too.dds"};
    // Both two missing names and an empty list are expected to end in the same single white cube.
    for (uint32_t count : {2u, 0u})
    {
        FComPointer<FRHITextureCubemapArray> cubes = MakeComPointer<FRHITextureCubemapArray>(Device.Get(), names, count, false, false);
        // Loading a cube-map array from files is refused with a fatal report; here the run goes on.
        SetLogHooks(nullptr, [](const char*) -> int32_t { return 0; });
        // The log hooks are installed just around this load and cleared right after it, so other
        // calls in the run keep the normal reporting.
        cubes->LoadFromFile(-1);
        ClearLogHooks();
        EXPECT_TRUE(cubes->IsLoaded());
        ASSERT_NE(cubes->GetResource(), nullptr);
        EXPECT_NE(cubes->GetSRV(), 0u);
        // Whatever count was passed, the fallback holds one cube, and its array size is 6 faces.
        EXPECT_EQ(cubes->ArraySize, 1u);
        EXPECT_EQ(cubes->GetResource()->GetDesc().DepthOrArraySize, 6);
        EXPECT_EQ(ReadSubresource(cubes.Get(), 5), std::vector<uint8_t>(64, 0xFF));
    }
    // Loading never replaces the resource of a texture made from a description.
    FComPointer<FRHITextureCubemapArray> described = MakeComPointer<FRHITextureCubemapArray>(Device.Get(), 8, 2, FRHIPF_R8G8B8A8UNorm,
        1, false, false, false, false, false, false, false, false, 0);
    // The resource pointer is kept so that it can be compared after a load attempt on a texture
    // that came from a description.
    ID3D12Resource* own = described->GetResource();
    described->LoadFromFile(-1);
    EXPECT_EQ(described->GetResource(), own);
    EXPECT_EQ(described->ArraySize, 2u);
}

// Views share their source's resource over a level range given as first and end, with the end
// excluded. Any empty or out-of-range request must give no resource.
TEST_F(FRHITextureKindsTest, ViewRangesAreChecked)
{
    // The source is 64 x 32 with 6 requested levels, which floor(log2 64) = 6 allows in full.
    FComPointer<FRHITexture2D> source =
        Device->CreateTexture2D(64, 32, FRHIPF_R8G8B8A8UNorm, 6, true, false, false, false, false, false, false, false, 0, false);
    ASSERT_EQ(source->MipLevels, 6u);
    // Levels 1 up to 3 give level 1 of the resource, 32 x 16, and 2 levels.
    FComPointer<FRHITexture2D> view = MakeComPointer<FRHITexture2D>(Device.Get(), source.Get(), 0u, 1u, 3u, false, false);
    ASSERT_NE(view->GetResource(), nullptr);
    EXPECT_EQ(view->Width, 32u);
    EXPECT_EQ(view->Height, 16u);
    EXPECT_EQ(view->FirstMip, 1u);
    EXPECT_EQ(view->MipLevels, 2u);
    EXPECT_NE(view->GetSRV(), 0u);
    EXPECT_FALSE(view->HasStagingCopy());
    uint32_t pitch = 0;
    // A view has no staging copy of its own, and mapping it is expected to return null.
    EXPECT_EQ(view->Map(FRHIMM_Write, 0, &pitch, Context), nullptr); // views cannot be mapped
    // A view of the view is relative to its first mip.
    FComPointer<FRHITexture2D> inner = MakeComPointer<FRHITexture2D>(Device.Get(), view.Get(), 0u, 1u, 2u, false, false);
    // The inner view's level 1 is counted from the outer view's first level 1, so it starts at
    // resource level 2.
    ASSERT_NE(inner->GetResource(), nullptr);
    EXPECT_EQ(inner->FirstMip, 2u);

    // The source has only levels 0 and 1. In the bad list, {1, 3} ends past them, {2, 3} starts
    // past them, {1, 1} and {0, 0} are empty, and the last two use the largest unsigned value.
    FComPointer<FRHITexture2D> twoLevels =
        Device->CreateTexture2D(64, 32, FRHIPF_R8G8B8A8UNorm, 2, false, false, false, false, false, false, false, false, 0, false);
    struct FRange
    {
        uint32_t First, End;
    } bad[] = {{1, 3}, {2, 3}, {1, 1}, {0, 0}, {0xFFFFFFFFu, 1}, {1, 0xFFFFFFFFu}};
    for (const FRange& range : bad)
    {
        FComPointer<FRHITexture2D> empty =
            MakeComPointer<FRHITexture2D>(Device.Get(), twoLevels.Get(), 0u, range.First, range.End, false, false);
        // A refused range still gives an object: it has no resource and no view, yet counts as
        // loaded.
        EXPECT_EQ(empty->GetResource(), nullptr) << range.First << ".." << range.End;
        EXPECT_EQ(empty->GetSRV(), 0u);
        EXPECT_TRUE(empty->IsLoaded());
    }

    FComPointer<FRHITexture2DArray> array = MakeComPointer<FRHITexture2DArray>(Device.Get(), 8, 8, 4, FRHIPF_R8G8B8A8UNorm, 1, false,
        false, false, false, false, false, false, false, 0);
    // The arguments are format 0, levels 0 up to 1, and slices 2 up to 4 of the 4-slice array.
    // That gives FirstSlice 2 and ArraySize 2.
    FComPointer<FRHITexture2DArray> slices =
        MakeComPointer<FRHITexture2DArray>(Device.Get(), array.Get(), 0u, 0u, 1u, 2u, 4u, false);
    ASSERT_NE(slices->GetResource(), nullptr);
    EXPECT_EQ(slices->FirstSlice, 2u);
    EXPECT_EQ(slices->ArraySize, 2u);
    // In the bad slice list, {4, 5} starts past the 4 slices, {2, 5} ends past them, {3, 3} is
    // empty, and the last two use the largest unsigned value.
    struct FSlices
    {
        uint32_t First, End;
    } badSlices[] = {{4, 5}, {2, 5}, {3, 3}, {0xFFFFFFFFu, 2}, {0, 0xFFFFFFFFu}};
    for (const FSlices& range : badSlices)
        EXPECT_EQ(MakeComPointer<FRHITexture2DArray>(Device.Get(), array.Get(), 0u, 0u, 1u, range.First, range.End, false)->GetResource(),
            nullptr)
            << range.First << ".." << range.End;
}

// Each Device factory entry is checked for returning an object of the right kind with the sizes it
// was given.
TEST_F(FRHITextureKindsTest, FactoryRowsMakeEveryKind)
{
    const uint32_t rgba = FRHIPF_R8G8B8A8UNorm;
    EXPECT_EQ(Device->CreateTexture1D(16, rgba, false, false, false, false, false, 0)->GetType(), FRHIRT_Texture1D);
    FComPointer<FRHITexture2DArray> array =
        Device->CreateTexture2DArray(8, 8, 2, rgba, 1, false, true, false, false, false, false, false, true, 0);
    ASSERT_TRUE(array);
    EXPECT_EQ(Device->CreateTexture2DMSArray(8, 8, 4, 0, 2, rgba, true, false, false, true, 0)->GetType(), FRHIRT_Texture2DMSArray);
    // A request for 4 levels on an 8-wide cube is cut to floor(log2 8) = 3.
    EXPECT_EQ(Device->CreateTextureCubemap(8, rgba, 4, false, false, false, true, false, false, false, false, 0)->MipLevels, 3u);
    EXPECT_EQ(Device->CreateTextureCubemapArray(8, 2, rgba, 1, false, false, false, false, false, false, false, false,
        0)->ArraySize,
        2u);
    EXPECT_EQ(Device->CreateTexture3D(8, 8, 8, rgba, 1, false, false, false, true, false, false, false, false, 0)->Depth, 8u);
    // Slices 1 up to 2 lie within the 2-slice array, while an end of 3 passes its last slice.
    EXPECT_TRUE(Device->CreateTexture2DArrayView(array.Get(), 0, 0, 1, 1, 2, false));
    EXPECT_FALSE(Device->CreateTexture2DArrayView(array.Get(), 0, 0, 1, 1, 3, false)); // beyond the slices: no view
    FComPointer<FRHITexture2D> plain = Device->CreateTexture2D(8, 8, rgba, 2, false, false, false, false, false, false, false,
        false, 0, false);
    // With 2 levels, the range 1 up to 2 is valid, while 2 up to 3 starts past the last level.
    EXPECT_TRUE(Device->CreateTexture2DView(plain.Get(), 0, 1, 2, false, false));
    EXPECT_FALSE(Device->CreateTexture2DView(plain.Get(), 0, 2, 3, false, false));
}

// Cube, volume and 1D views follow the same range rules as 2D views, with the first and end
// counted relative to the source.
TEST_F(FRHITextureKindsTest, CubeVolumeAnd1DViewsCheckTheirRanges)
{
    const uint32_t rgba = FRHIPF_R8G8B8A8UNorm;
    // In the bad list, {4, 5} and {2, 5} go past 4 levels, {2, 2} is empty, {3, 1} is reversed,
    // and the last two use the largest unsigned value.
    struct FMips
    {
        uint32_t First, End;
    } badMips[] = {{4, 5}, {2, 5}, {2, 2}, {3, 1}, {0xFFFFFFFFu, 1}, {0, 0xFFFFFFFFu}};

    // Cube map of 16 (4 levels: 16 .. 2).
    FComPointer<FRHITextureCubemap> cube =
        Device->CreateTextureCubemap(16, rgba, 4, false, true, false, true, false, false, false, false, 0);
    ASSERT_TRUE(cube);
    // Levels 1 up to 3 of the 16-wide cube start at width 16 >> 1 = 8 and span 2 levels. The view
    // shares the cube's resource.
    FComPointer<FRHITextureCubemap> cubeView = Device->CreateTextureCubemapView(cube.Get(), 0, 1, 3, false);
    ASSERT_TRUE(cubeView);
    EXPECT_EQ(cubeView->GetResource(), cube->GetResource());
    EXPECT_EQ(cubeView->Width, 8u);
    EXPECT_EQ(cubeView->FirstMip, 1u);
    EXPECT_EQ(cubeView->MipLevels, 2u);
    EXPECT_NE(cubeView->GetSRV(), 0u);
    EXPECT_NE(cubeView->GetUAV(), 0u);
    // Relative to the view's own first mip: levels 2..3 of the resource.
    FComPointer<FRHITextureCubemap> cubeViewOfView = Device->CreateTextureCubemapView(cubeView.Get(), 0, 1, 3, false);
    // The view's level 1 lies at resource level 1 + 1 = 2, so the width is 16 >> 2 = 4.
    ASSERT_TRUE(cubeViewOfView);
    EXPECT_EQ(cubeViewOfView->FirstMip, 2u);
    EXPECT_EQ(cubeViewOfView->Width, 4u);
    EXPECT_FALSE(Device->CreateTextureCubemapView(cubeView.Get(), 0, 1, 4, false)); // level 5 does not exist
    for (const FMips& range : badMips)
        EXPECT_FALSE(Device->CreateTextureCubemapView(cube.Get(), 0, range.First, range.End,
            false)) << range.First << ".." << range.End;

    // Volume of 16 x 8 x 4 (4 levels).
    FComPointer<FRHITexture3D> volume =
        Device->CreateTexture3D(16, 8, 4, rgba, 4, false, false, false, true, false, false, false, false, 0);
    ASSERT_TRUE(volume);
    // Levels 2 up to 4 of the 16 x 8 x 4 volume give 16 >> 2 = 4, 8 >> 2 = 2 and 4 >> 2 = 1, over
    // 2 levels.
    FComPointer<FRHITexture3D> volumeView = Device->CreateTexture3DView(volume.Get(), 0, 2, 4, false);
    ASSERT_TRUE(volumeView);
    EXPECT_EQ(volumeView->GetResource(), volume->GetResource());
    EXPECT_EQ(volumeView->Width, 4u);
    EXPECT_EQ(volumeView->Height, 2u);
    EXPECT_EQ(volumeView->Depth, 1u);
    EXPECT_EQ(volumeView->FirstMip, 2u);
    EXPECT_EQ(volumeView->MipLevels, 2u);
    EXPECT_NE(volumeView->GetUAV(), 0u);
    for (const FMips& range : badMips)
        EXPECT_FALSE(Device->CreateTexture3DView(volume.Get(), 0, range.First, range.End,
            false)) << range.First << ".." << range.End;

    // 1D: the whole resource with its own format.
    FComPointer<FRHITexture1D> line = Device->CreateTexture1D(32, rgba, false, false, true, false, false, 0);
    ASSERT_TRUE(line);
    // A 1D view always covers the whole resource. Only its format differs from the source's, here
    // the UInt reading of the same RGBA8 bytes.
    FComPointer<FRHITexture1D> lineView = Device->CreateTexture1DView(line.Get(), FRHIPF_R8G8B8A8UInt, false);
    ASSERT_TRUE(lineView);
    EXPECT_EQ(lineView->GetResource(), line->GetResource());
    EXPECT_EQ(lineView->Width, 32u);
    EXPECT_EQ(lineView->Format, uint32_t(FRHIPF_R8G8B8A8UInt));
    // The unordered-access choice of the source carries over to the view.
    EXPECT_EQ(lineView->UnorderedAccess, 1u);
    EXPECT_NE(lineView->GetSRV(), 0u);
    // A null source is expected to give an empty pointer rather than a view.
    EXPECT_FALSE(Device->CreateTexture1DView(nullptr, 0, false));

    // A CPU-readable source gives views without descriptors.
    FComPointer<FRHITexture1D> readable = Device->CreateTexture1D(8, rgba, false, true, false, false, false, 0);
    ASSERT_TRUE(readable);
    // The source asked for CPU reading, so its view has no shader view descriptor, just as the
    // source itself has none.
    FComPointer<FRHITexture1D> readableView = Device->CreateTexture1DView(readable.Get(), 0, false);
    ASSERT_TRUE(readableView);
    EXPECT_EQ(readableView->GetSRV(), 0u);
}

// For cube-map arrays, FirstSlice and ArraySize count whole cubes, and a view's cube range is
// offset by its source's first cube.
TEST_F(FRHITextureKindsTest, CubemapArrayViewsAddTheSourcesFirstCube)
{
    FComPointer<FRHITextureCubemapArray> cubes = Device->CreateTextureCubemapArray(8, 3, FRHIPF_R8G8B8A8UNorm, 3, false, false,
        false,
        false, false, false, false, false, 0);
    ASSERT_TRUE(cubes);
    // The arguments are levels 0 up to 3 and cubes 1 up to 3 of the 3 cubes, which gives
    // FirstSlice 1 and ArraySize 2.
    FComPointer<FRHITextureCubemapArray> fromOne = Device->CreateTextureCubemapArrayView(cubes.Get(), 0, 0, 3, 1, 3, false);
    ASSERT_TRUE(fromOne);
    EXPECT_EQ(fromOne->FirstSlice, 1u);
    EXPECT_EQ(fromOne->ArraySize, 2u);
    // Counted from fromOne, level 1 is resource level 0 + 1 = 1 and cube 1 is resource cube 1 + 1
    // = 2. The width becomes 8 >> 1 = 4.
    FComPointer<FRHITextureCubemapArray> nested = Device->CreateTextureCubemapArrayView(fromOne.Get(), 0, 1, 2, 1, 2, false);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->GetResource(), cubes->GetResource());
    EXPECT_EQ(nested->FirstSlice, 2u);
    EXPECT_EQ(nested->ArraySize, 1u);
    EXPECT_EQ(nested->FirstMip, 1u);
    EXPECT_EQ(nested->Width, 4u);
    EXPECT_NE(nested->GetSRV(), 0u);
    // Cube 3 of the resource does not exist, though 2 < 3 cubes of the resource would pass a
    // test that ignored the source's first cube.
    EXPECT_FALSE(Device->CreateTextureCubemapArrayView(fromOne.Get(), 0, 0, 1, 2, 3, false));
    // Each row gives level first and end and cube first and end. The rows cover a missing cube, an
    // end past 3 cubes, an empty cube range, an end past 3 levels, an empty level range, and the
    // largest unsigned value.
    struct FRange
    {
        uint32_t FirstMip, MipEnd, FirstCube, CubeEnd;
    } bad[] = {{0, 1, 3, 4}, {0, 1, 0, 4}, {0, 1, 2, 2}, {0, 4, 0, 1}, {3, 3, 0, 1}, {0, 1, 0xFFFFFFFFu, 1}, {0, 1, 0, 0xFFFFFFFFu}};
    for (const FRange& r : bad)
        EXPECT_FALSE(Device->CreateTextureCubemapArrayView(cubes.Get(), 0, r.FirstMip, r.MipEnd, r.FirstCube, r.CubeEnd, false))
            << r.FirstMip << ".." << r.MipEnd << " cubes " << r.FirstCube << ".." << r.CubeEnd;
}

// File-based textures are cached by name, kind and creation choices, and the cache count is
// checked relative to whatever was cached before this test.
TEST_F(FRHITextureKindsTest, FileRowsShareOneObjectPerFileAndKind)
{
    // The count is taken first so that the later checks hold however many file textures other
    // tests left in the cache.
    const size_t before = Device->GetCachedFileTextureCount();
    // Missing files: every kind gets its 4 x 4 white default.
    FComPointer<FRHITexture1D> line = Device->CreateTexture1DFromFile("Textures/NoSuchLine.dds", false, false);
    // As for the line before it, the file is missing, so this array also falls back to its white
    // default.
    FComPointer<FRHITexture2DArray> array = Device->CreateTexture2DArrayFromFile("Textures/NoSuchArray.dds", true, false, false);
    FComPointer<FRHITextureCubemap> cube = Device->CreateTextureCubemapFromFile("Textures/NoSuchCube.dds", true, false, true);
    FComPointer<FRHITexture3D> volume = Device->CreateTexture3DFromFile("Textures/NoSuchVolume.dds", false, false, false);
    ASSERT_TRUE(line && array && cube && volume);
    for (FRHITexture* texture : {static_cast<FRHITexture*>(line.Get()), static_cast<FRHITexture*>(array.Get()),
             static_cast<FRHITexture*>(cube.Get()), static_cast<FRHITexture*>(volume.Get())})
    {
        EXPECT_TRUE(texture->IsLoaded());
        ASSERT_NE(texture->GetResource(), nullptr);
        EXPECT_NE(texture->GetSRV(), 0u);
    }
    // Each fallback is 4 x 4 per face or slice, which gives 16 bytes for the line, 64 for cube
    // face 3 and 256 for the 4-deep volume.
    EXPECT_EQ(ReadSubresource(line.Get(), 0), std::vector<uint8_t>(16, 0xFF));
    EXPECT_EQ(ReadSubresource(cube.Get(), 3), std::vector<uint8_t>(64, 0xFF));
    EXPECT_EQ(ReadSubresource(volume.Get(), 0), std::vector<uint8_t>(256, 0xFF));
    // Four missing files of four kinds add four cache entries.
    EXPECT_EQ(Device->GetCachedFileTextureCount(), before + 4);

    // Same file, kind and choices: the cached object; another choice or no-cache: a new one.
    EXPECT_EQ(Device->CreateTextureCubemapFromFile("Textures/NoSuchCube.dds", true, false, true).Get(), cube.Get());
    // The same cube name with different choices must not return the cached cube.
    EXPECT_NE(Device->CreateTextureCubemapFromFile("Textures/NoSuchCube.dds", true, false, false).Get(), cube.Get());
    EXPECT_NE(Device->CreateTextureCubemapFromFile("Textures/NoSuchCube.dds", true, true, true).Get(), cube.Get());
    // The same name as another kind is another texture.
    EXPECT_NE(static_cast<FRHITexture*>(Device->CreateTexture2DArrayFromFile("Textures/NoSuchCube.dds", true, false, true).Get()),
        static_cast<FRHITexture*>(cube.Get()));

    // Threads asking at once for one file get one object.
    constexpr int threadCount = 4;
    // Each thread writes only its own slot, and the slots are read only after every thread has
    // been joined.
    FComPointer<FRHITexture3D> results[threadCount];
    std::thread threads[threadCount];
    for (int t = 0; t < threadCount; ++t)
        threads[t] = std::thread([&, t] { results[t] = Device->CreateTexture3DFromFile("Textures/Shared.dds", true, false,
            false); });
    for (std::thread& thread : threads)
        thread.join();
    for (const FComPointer<FRHITexture3D>& result : results)
    {
        ASSERT_TRUE(result);
        EXPECT_EQ(result.Get(), results[0].Get());
        EXPECT_TRUE(result->IsLoaded());
    }
    ASSERT_NE(results[0]->GetResource(), nullptr);

    // Releasing unused resources drops the cached objects nobody else holds.
    for (FComPointer<FRHITexture3D>& result : results)
        result.Reset();
    // The thread results, and the objects returned for other choices and kinds above, are held by
    // nobody now. The four fallbacks are still held by locals, so the count returns to before + 4
    // and the cube lookup still finds the same object.
    Device->ReleaseUnusedResources(0, -1);
    EXPECT_EQ(Device->GetCachedFileTextureCount(), before + 4);
    EXPECT_EQ(Device->CreateTextureCubemapFromFile("Textures/NoSuchCube.dds", true, false, true).Get(), cube.Get());
}

// A UAV clear through a view marked sRGB must write the raw value, which the readback then
// compares byte for byte.
TEST_F(FRHITextureKindsTest, SRGBViewsWriteThroughTheLinearFormat)
{
    // Typed unordered access has no sRGB formats: a UAV clear through an sRGB view writes the
    // value unchanged (0.5 -> 0x80), with no validation message.
    FComPointer<FRHITexture2D> plain =
        Device->CreateTexture2D(4, 4, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, true, false, false, false, false, 0, false);
    // The second slice receives the clear through a single-slice view, while slice 0 is expected
    // to stay all zero.
    FComPointer<FRHITexture2DArray> layered = Device->CreateTexture2DArray(4, 4, 2, FRHIPF_R8G8B8A8UNorm, 1, false, false, false,
        true, false, false, false, false, 0);
    ASSERT_TRUE(plain && layered);
    // Levels 0 up to 1 with the sRGB choice set. The flag is confirmed on the view before the
    // clear.
    FComPointer<FRHITexture2D> view = Device->CreateTexture2DView(plain.Get(), FRHIPF_R8G8B8A8UNorm, 0, 1, true, false);
    FComPointer<FRHITexture2DArray> sliceView =
        Device->CreateTexture2DArrayView(layered.Get(), FRHIPF_R8G8B8A8UNorm, 0, 1, 1, 2, true);
    ASSERT_TRUE(view && view->GetResource() && sliceView && sliceView->GetResource());
    EXPECT_TRUE(view->SRGB);
    const float half[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    Primary->ClearUAVFloat(view.Get(), half);
    Primary->ClearUAVFloat(sliceView.Get(), half);
    // A 4 x 4 RGBA8 level is 64 bytes. The clear value 0.5 * 255 = 127.5 rounds to 0x80, and alpha
    // 1.0 gives 0xFF at every fourth byte.
    std::vector<uint8_t> expected(64);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = i % 4 == 3 ? 0xFF : 0x80;
    EXPECT_EQ(ReadSubresource(plain.Get(), 0), expected);
    EXPECT_EQ(ReadSubresource(layered.Get(), 1), expected);
    EXPECT_EQ(ReadSubresource(layered.Get(), 0), std::vector<uint8_t>(64, 0));
}

namespace
{
// Runs `source` (entry "main", one 8 x 8 group) with `input` at t0 and an 8 x 8 RGBA8 target
// at u0, and returns the target's bytes.
std::vector<uint8_t> RunReader(FRHIDevice* device, FRHIContextPrimary* primary, const char* source, FRHITexture* input[2])
{
    // A failed compile is recorded as a test failure, and an empty vector is returned so the
    // callers' size assertions stop the test.
    FComPointer<FRHIComputeShader> shader = device->CreateComputeShaderFromSource(source, "main", FRHISM_SM50);
    EXPECT_TRUE(shader);
    if (!shader)
        return {};
    // The output is an 8 x 8 unordered-access target, which matches the one 8 x 8 thread group
    // dispatched below.
    FComPointer<FRHITexture2D> output =
        device->CreateTexture2D(8, 8, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, true, false, false, false, false, 0, false);
    FComPointer<FRHIBaseShaderCB> bindings;
    shader->CreateBindingState(bindings);
    // The binding names must match the register names used in the HLSL sources passed in: First,
    // Second and Output.
    shader->SetResource(ComputeNameKey("First"), bindings.Get(), input[0]);
    // The second input is optional, and the depth test passes null for it.
    if (input[1])
        shader->SetResource(ComputeNameKey("Second"), bindings.Get(), input[1]);
    shader->SetResource(ComputeNameKey("Output"), bindings.Get(), output.Get());
    primary->Dispatch(shader.Get(), bindings.Get(), 1, 1, 1);
    // The readback covers all 64 texels of the output, 256 bytes in all.
    return ReadTextureThrough(device, output.Get());
}

// Converts an sRGB-encoded byte to its linear value with the standard sRGB transfer curve, rounded
// to the nearest byte. For example, 0x80 gives 0.502, which becomes about 0.216 and then 55.
uint8_t DecodeSRGB(uint8_t value)
{
    const double c = value / 255.0;
    const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    return uint8_t(std::lround(linear * 255.0));
}
} // namespace

TEST_F(FRHITextureKindsTest, SRGBAndLinearViewsOfOneTextureReadTheirOwnValues)
{
    // Distinct channel values make a swapped or wrongly decoded channel show up. Alpha 0x40 must
    // come through unchanged in both views.
    const uint8_t texel[4] = {0x80, 0xBC, 0x20, 0x40};
    // A 1 x 1 texture is created with its single 4-byte texel as initial data.
    FComPointer<FRHITexture2D> source = Device->CreateTexture2D(1, 1, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, false, false,
        false, false, false, 0, false, texel, 4);
    ASSERT_TRUE(source);
    // The typeless resource format is what lets the two views below read the same bytes as UNorm
    // and as sRGB.
    EXPECT_EQ(source->GetResource()->GetDesc().Format, DXGI_FORMAT_R8G8B8A8_TYPELESS);
    FComPointer<FRHITexture2D> linear = Device->CreateTexture2DView(source.Get(), FRHIPF_R8G8B8A8UNorm, 0, 1, false, false);
    FComPointer<FRHITexture2D> encoded = Device->CreateTexture2DView(source.Get(), FRHIPF_R8G8B8A8UNorm, 0, 1, true, false);
    ASSERT_TRUE(linear && encoded);
    FRHITexture* inputs[2] = {linear.Get(), encoded.Get()};
    // Thread column 0 copies the linear view's texel and every other column copies the sRGB view's
    // texel, so output texel 0 is linear and texel 1 is decoded.
    const std::vector<uint8_t> bytes = RunReader(Device.Get(), Primary, R"(
Texture2D<float4> First : register(t0);
Texture2D<float4> Second : register(t1);
RWTexture2D<float4> Output : register(u0);
[numthreads(8, 8, 1)] void main(uint3 id : SV_DispatchThreadID) { Output[id.xy] = id.x == 0 ? First[uint2(0, 0)] : Second[uint2(0, 0)]; }
)",
        inputs);
    ASSERT_EQ(bytes.size(), 256u);
    for (int c = 0; c < 4; ++c)
    {
        // Through the linear view, each byte must come back exactly as it was stored.
        EXPECT_EQ(bytes[c], texel[c]) << c;
        // Alpha is never encoded.
        const int expected = c == 3 ? texel[c] : DecodeSRGB(texel[c]);
        // The sRGB view returns the decoded value, which is then stored as UNorm in the output. A
        // tolerance of 1 allows for rounding.
        EXPECT_NEAR(bytes[4 + c], expected, 1) << c;
    }
}

// A 4-sample 32-bit float depth target is cleared to two values in turn and read through its
// multisampled shader view.
TEST_F(FRHITextureKindsTest, MultisampledDepthTargetClearsToOne)
{
    FComPointer<FRHITexture2DMS> depth = Device->CreateTexture2DMS(8, 8, 4, 0, FRHIPF_D32Float, false, true, false, true, 0);
    ASSERT_TRUE(depth);
    const D3D12_RESOURCE_DESC desc = depth->GetResource()->GetDesc();
    EXPECT_EQ(desc.SampleDesc.Count, 4u);
    // The resource is created typeless, which is what allows both the depth-stencil use and the
    // float shader view checked just below.
    EXPECT_EQ(desc.Format, DXGI_FORMAT_R32_TYPELESS);
    EXPECT_EQ(desc.Flags, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);
    EXPECT_NE(depth->GetSRV(), 0u);
    FComPointer<FRHIFramebuffer> framebuffer = Device->CreateFramebuffer("MSDepth");
    framebuffer->SetDepthAttachment(depth.Get());
    // The framebuffer has to finalize before it can be bound and cleared below.
    ASSERT_TRUE(framebuffer->Finalize());
    // Every sample of every texel, read through the multisampled view.
    const char* reader = R"(
Texture2DMS<float> First : register(t0);
RWTexture2D<float4> Output : register(u0);
[numthreads(8, 8, 1)] void main(uint3 id : SV_DispatchThreadID)
{
    float smallest = 2.0, largest = -1.0;
    for (int s = 0; s < 4; ++s)
    {
        smallest = min(smallest, First.Load(int2(id.xy), s));
        largest = max(largest, First.Load(int2(id.xy), s));
    }
    Output[id.xy] = float4(smallest, largest, 0.0, 1.0);
}
)";
    // The depth texture is the only input, so the second binding is skipped.
    FRHITexture* inputs[2] = {depth.Get(), nullptr};
    // Clearing to 0.25 first and then to 1.0 shows that the second clear replaces the first: 0.25
    // * 255 = 63.75 gives 0x40, and 1.0 gives 0xFF.
    for (const auto& [value, expected] : {std::pair{0.25f, 0x40u}, std::pair{1.0f, 0xFFu}})
    {
        // The framebuffer is bound, cleared, then unbound before the compute dispatch, which reads
        // the same depth texture.
        Primary->BindFramebuffer(framebuffer.Get());
        framebuffer->ClearDepthStencil(Primary, true, value, false, 0);
        Primary->UnbindFramebuffer();
        const std::vector<uint8_t> bytes = RunReader(Device.Get(), Primary, reader, inputs);
        ASSERT_EQ(bytes.size(), 256u);
        // The shader writes the smallest sample to red and the largest to green, so equal bytes
        // mean every sample of every texel got the clear value. Alpha 1 gives the 0xFF top byte.
        for (size_t i = 0; i < 64; ++i)
            ASSERT_EQ(PixelAt(bytes, i), 0xFF000000u | expected << 8 | expected) << value << " " << i;
    }
}

TEST_F(FRHITextureKindsTest, FailedCreationOfEveryDescriptionKindIsFatal)
{
    // While this object is in scope, a fatal report is expected to throw the FFatalError caught
    // below instead of ending the run.
    FScopedFatalThrow fatal;
    // No device here has 64 samples per texel, nor depth with unordered access.
    const std::function<void()> cases[] = {
        [&] { Device->CreateTexture2DMS(8, 8, 64, 0, FRHIPF_R8G8B8A8UNorm, true, false, false, false, 0); },
        [&] { Device->CreateTexture2DMSArray(8, 8, 64, 0, 2, FRHIPF_R8G8B8A8UNorm, true, false, false, false, 0); },
        [&] { Device->CreateTexture2D(8, 8, FRHIPF_D32Float, 1, false, false, true, true, false, false, false, false, 0, false); },
        [&] { Device->CreateTexture2DArray(8, 8, 2, FRHIPF_D32Float, 1, false, false, true, true, false, false, false, false, 0); },
    };
    // Each creation must throw; returning normally is recorded as a failure for that case.
    for (const std::function<void()>& make : cases)
    {
        try
        {
            make();
            ADD_FAILURE() << "creation did not fail";
        }
        catch (const FFatalError& error)
        {
            // All four failing kinds are expected to report the same message.
            EXPECT_STREQ(error.what(), "Cannot create texture !");
        }
    }
}

// A cube-map array larger than the array limit is cut back to the number of whole cubes that fit.
TEST_F(FRHITextureKindsTest, ClampedCubemapArrayViewCountsTheCubesItHas)
{
    FComPointer<FRHITextureCubemapArray> cubes =
        Device->CreateTextureCubemapArray(1, 400, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, false, false, false, false, false, 0);
    ASSERT_TRUE(cubes);
    const uint32_t faces = cubes->GetResource()->GetDesc().DepthOrArraySize;
    // 400 cubes would need 2400 faces. The resource holds 2046, which is 341 whole cubes under the
    // 2048 array limit of Direct3D 12, and ArraySize must count the same 341.
    EXPECT_EQ(faces, 2046u);
    EXPECT_EQ(cubes->ArraySize * 6, faces);
}
