// Texture files: DDS headers of every layout, stb_image formats, the box-filter mip chain,
// BC compression and a table of broken inputs that must give the white default texture.

#include "RHITextureTestFiles.h"
#include "RHI/RHITexture.h"
#include "RHI/RHITextureLoader.h"

#include <cstring>
#include <vector>

// Tests loading textures from memory. The first tests cover the CPU helpers: the per-channel box
// filter and the mip chain built from it, BC1/BC3 compression, DXGI format sizes, the mapping of
// legacy DDS pixel formats, and decoding images to packed RGBA8. The later tests run
// CreateTextureFromMemory on a device for DDS files of each layout, for decoded images with
// generated mips or compression, and for a table of broken files. Pixels are uint32 values with
// red in the lowest byte and alpha in the highest, so 0xFF0000FF is opaque red. The fixture
// records every load in Made and frees the resources and view slots in TearDown, and a missing
// file given to CreateTexture2DFromFile gives a 4 x 4 white texture.
TEST(RHIResourcesTextureFile, BoxFilterTruncatesEachChannel)
{
    EXPECT_EQ(BoxFilter4(0xFF0000FFu, 0xFF000000u, 0xFF000000u, 0xFF000000u), 0xFF00003Fu); // (63, 0, 0, 255)
    EXPECT_EQ(BoxFilter4(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
    // Only the red byte differs in the fourth input; the other channels average to their exact
    // values.
    EXPECT_EQ(BoxFilter4(0x01020304u, 0x01020304u, 0x01020304u, 0x01020307u), 0x01020304u); // 19 / 4 = 4
    // Each channel sums to 3 and 3 / 4 truncates to 0, and no carry passes from one channel into
    // the next.
    EXPECT_EQ(BoxFilter4(0x03000300u, 0x00030003u, 0, 0), 0x00000000u);
}

TEST(RHIResourcesTextureFile, MipChainStopsAtShortSideEight)
{
    struct FCase
    {
        uint32_t W, H, Levels;
    } cases[] = {{256, 256, 6}, {512, 256, 6}, {1024, 8, 1}, {300, 200, 1}, {4, 256, 1}, {16, 16, 2}, {8, 8, 1}};
    // Levels stop once the short side reaches 8: 256 x 256 gives 256, 128, 64, 32, 16 and 8, six
    // levels. A short side of 8 or less (1024 x 8, 4 x 256, 8 x 8) gives only the base level, and
    // so does 300 x 200.
    for (const FCase& c : cases)
    {
        std::vector<uint32_t> pixels(size_t(c.W) * c.H, 0x80402010u);
        // The mips are appended to the same vector after the base level, and the returned count
        // includes the base level.
        EXPECT_EQ(AppendBoxFilterMips(pixels, c.W, c.H), c.Levels) << c.W << "x" << c.H;
        size_t expected = 0;
        // Adds up the texel count of each level, halving each side with a floor of 4, to match the
        // vector's final size.
        for (uint32_t i = 0, w = c.W, h = c.H; i < c.Levels; ++i, w = std::max(w / 2, 4u), h = std::max(h / 2, 4u))
            expected += size_t(w) * h;
        EXPECT_EQ(pixels.size(), expected);
    }
    // A checkerboard of (255,0,0,255) and black averages each 2 x 2 to (127,0,0,255).
    std::vector<uint32_t> board(16 * 16);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            board[y * 16 + x] = ((x + y) & 1) ? 0xFF0000FFu : 0xFF000000u;
    // Each 2 x 2 block holds two red and two black texels: the red sum 510 / 4 truncates to 127
    // and alpha stays 255. The level-1 texels start at index 256.
    ASSERT_EQ(AppendBoxFilterMips(board, 16, 16), 2u);
    for (size_t i = 256; i < board.size(); ++i)
        EXPECT_EQ(board[i], 0xFF00007Fu);
}

TEST(RHIResourcesTextureFile, CompressionSizes)
{
    std::vector<uint32_t> pixels(256 * 256, 0x80FF0000u);
    std::vector<uint8_t> out;
    // 256 x 256 with alpha is 64 x 64 blocks of 16 bytes, 65536 bytes.
    ASSERT_TRUE(CompressImageBC1BC3(pixels.data(), 256, 256, true, out));
    EXPECT_EQ(out.size(), 65536u);
    // Without alpha each 4 x 4 block takes 8 bytes, and 300 x 200 is 75 x 50 blocks; the input
    // holds 65536 texels, more than the 60000 that are read.
    ASSERT_TRUE(CompressImageBC1BC3(pixels.data(), 300, 200, false, out)); // enough texels for 300 x 200
    EXPECT_EQ(out.size(), 8u * 75 * 50);
    // Sides that are not multiples of 4, such as 30 x 30 and a width of 2, are refused.
    EXPECT_FALSE(CompressImageBC1BC3(pixels.data(), 30, 30, false, out));
    EXPECT_FALSE(CompressImageBC1BC3(pixels.data(), 2, 4, false, out));
    // A uniform opaque block compresses to a colour block whose endpoints give that colour:
    // pure blue (B = 255) is 0x001F in 5:6:5.
    std::vector<uint32_t> blue(16, 0xFFFF0000u);
    ASSERT_TRUE(CompressImageBC1BC3(blue.data(), 4, 4, false, out));
    ASSERT_EQ(out.size(), 8u);
    // The first two bytes are the first colour endpoint, read little-endian.
    EXPECT_EQ(out[0] | out[1] << 8, 0x001F);
    // With alpha the alpha block comes first: both endpoints 0x80.
    ASSERT_TRUE(CompressImageBC1BC3(std::vector<uint32_t>(16, 0x80FF0000u).data(), 4, 4, true, out));
    ASSERT_EQ(out.size(), 16u);
    // The first alpha endpoint equals the texels' alpha 0x80, and the colour block starts after
    // the 8-byte alpha block.
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[8] | out[9] << 8, 0x001F);
}

TEST(RHIResourcesTextureFile, FormatBitsAndSurfaceSizes)
{
    struct FCase
    {
        uint32_t Format, Bits;
    } bits[] = {{0, 0}, {2, 128}, {6, 96}, {10, 64}, {28, 32}, {49, 16}, {61, 8}, {65, 8}, {66, 1}, {71, 4}, {77, 8}, {80, 4},
        {83, 8}, {87, 32}, {95, 8}, {98, 8}, {103, 12}, {104, 24}, {107, 32}, {115, 16}, {116, 0}, {200, 0}};
    // Formats outside the known list, such as 116 and 200, report 0 bits, as does 0.
    for (const FCase& c : bits)
        EXPECT_EQ(GetDXGIFormatBits(c.Format), c.Bits) << c.Format;
    uint64_t row = 0, slice = 0;
    // Block formats round each side up to whole 4 x 4 blocks: 5 x 5 is 2 x 2 blocks, so a row of
    // blocks is 2 x 8 = 16 bytes and two rows make 32.
    ASSERT_TRUE(GetDDSSurfaceInfo(5, 5, DXGI_FORMAT_BC1_UNORM, row, slice));
    EXPECT_EQ(row, 16u);
    EXPECT_EQ(slice, 32u);
    // Even a 1 x 1 surface takes one full 16-byte block.
    ASSERT_TRUE(GetDDSSurfaceInfo(1, 1, DXGI_FORMAT_BC3_UNORM, row, slice));
    EXPECT_EQ(row, 16u);
    EXPECT_EQ(slice, 16u);
    ASSERT_TRUE(GetDDSSurfaceInfo(3, 2, DXGI_FORMAT_R8G8B8A8_UNORM, row, slice));
    EXPECT_EQ(row, 12u);
    EXPECT_EQ(slice, 24u);
    // 3 pixels round up to 2 pairs of 4 bytes, a row of 8 bytes, and 4 rows make 32.
    ASSERT_TRUE(GetDDSSurfaceInfo(3, 4, DXGI_FORMAT_YUY2, row, slice));
    EXPECT_EQ(row, 8u);
    EXPECT_EQ(slice, 32u);
    // The slice is 1.5 times the row times the height: 16 bytes for the full-height plane plus 8
    // for the half-height one.
    ASSERT_TRUE(GetDDSSurfaceInfo(4, 4, DXGI_FORMAT_NV12, row, slice));
    EXPECT_EQ(row, 4u);
    EXPECT_EQ(slice, 24u);
    // Format 0 has no size, so the call fails.
    EXPECT_FALSE(GetDDSSurfaceInfo(4, 4, 0, row, slice));
}

TEST(RHIResourcesTextureFile, LegacyPixelFormats)
{
    // Each row gives a legacy pixel format's flags, bit count, RGBA masks and FourCC, with the
    // DXGI format it must map to; 0 means unsupported. For RGB the masks must match a known
    // layout, so 24 bits or a missing alpha mask is refused, while the ALPHA flag ignores its
    // masks.
    struct FCase
    {
        uint32_t Flags, Bits, R, G, B, A, FourCC, Expected;
    } cases[] = {
        {DDPF_RGB, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, DXGI_FORMAT_R8G8B8A8_UNORM},
        {DDPF_RGB, 32, 0xFFFF, 0xFFFF0000, 0, 0, 0, DXGI_FORMAT_R16G16_UNORM},
        {DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, DXGI_FORMAT_B8G8R8A8_UNORM},
        {DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, DXGI_FORMAT_B8G8R8X8_UNORM},
        {DDPF_RGB, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, DXGI_FORMAT_R10G10B10A2_UNORM},
        {DDPF_RGB, 32, 0xFFFFFFFF, 0, 0, 0, 0, DXGI_FORMAT_R32_FLOAT},
        {DDPF_RGB, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, DXGI_FORMAT_B5G5R5A1_UNORM},
        {DDPF_RGB, 16, 0xF800, 0x7E0, 0x1F, 0, 0, DXGI_FORMAT_B5G6R5_UNORM},
        {DDPF_RGB, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, DXGI_FORMAT_B4G4R4A4_UNORM},
        {DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0},
        {DDPF_RGB, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0}, // the A mask must match too
        {DDPF_LUMINANCE, 8, 0xFF, 0, 0, 0, 0, DXGI_FORMAT_R8_UNORM},
        {DDPF_LUMINANCE, 16, 0xFFFF, 0, 0, 0, 0, DXGI_FORMAT_R16_UNORM},
        {DDPF_LUMINANCE, 16, 0xFF, 0, 0, 0xFF00, 0, DXGI_FORMAT_R8G8_UNORM},
        {DDPF_ALPHA, 8, 1, 2, 3, 4, 0, DXGI_FORMAT_A8_UNORM},
        {DDPF_FOURCC, 0, 0, 0, 0, 0, FourCC("DXT1"), DXGI_FORMAT_BC1_UNORM},
        {DDPF_FOURCC, 0, 0, 0, 0, 0, FourCC("DXT3"), DXGI_FORMAT_BC2_UNORM},
        {DDPF_FOURCC, 0, 0, 0, 0, 0, FourCC("DXT4"), DXGI_FORMAT_BC3_UNORM},
        {DDPF_FOURCC, 0, 0, 0, 0, 0, FourCC("ATI1"), DXGI_FORMAT_BC4_UNORM},
        {DDPF_FOURCC, 0, 0, 0, 0, 0, FourCC("BC4S"), DXGI_FORMAT_BC4_SNORM},
        {DDPF_FOURCC, 0, 0, 0, 0, 0, FourCC("ATI2"), DXGI_FORMAT_BC5_UNORM},
        {DDPF_FOURCC, 0, 0, 0, 0, 0, FourCC("BC5S"), DXGI_FORMAT_BC5_SNORM},
        {DDPF_FOURCC, 0, 0, 0, 0, 0, FourCC("YUY2"), DXGI_FORMAT_YUY2},
        {DDPF_FOURCC, 0, 0, 0, 0, 0, 36, DXGI_FORMAT_R16G16B16A16_UNORM},
        {DDPF_FOURCC, 0, 0, 0, 0, 0, 113, DXGI_FORMAT_R16G16B16A16_FLOAT},
        {DDPF_FOURCC, 0, 0, 0, 0, 0, 116, DXGI_FORMAT_R32G32B32A32_FLOAT},
        {DDPF_FOURCC, 0, 0, 0, 0, 0, FourCC("BC7U"), 0},
        {0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0},
    };
    for (const FCase& c : cases)
    {
        // The first field is the structure's size, 32.
        FDDSPixelFormat pf{32, c.Flags, c.FourCC, c.Bits, c.R, c.G, c.B, c.A};
        EXPECT_EQ(DDSPixelFormatToDXGI(pf), c.Expected) << std::hex << c.Flags << " " << c.R << " " << c.FourCC;
    }
}

TEST(RHIResourcesTextureFile, ImagesDecodeToRGBA8)
{
    // 4 x 2 RGBA with distinct texels; PNG and TGA are exact.
    const uint8_t rgba[32] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
        250, 251, 252, 253};
    // These inputs have four channels, so the alpha flag is set, and the packed pixels equal the
    // input bytes because red is the low byte.
    for (int kind : {0, 1})
    {
        const std::vector<uint8_t> file = WriteImage(kind, 4, 2, 4, rgba);
        std::vector<uint32_t> pixels;
        uint32_t w = 0, h = 0;
        bool alpha = false;
        ASSERT_TRUE(DecodeImageRGBA8(file.data(), file.size(), pixels, w, h, alpha)) << kind;
        EXPECT_EQ(w, 4u);
        EXPECT_EQ(h, 2u);
        EXPECT_TRUE(alpha);
        ASSERT_EQ(pixels.size(), 8u);
        EXPECT_EQ(memcmp(pixels.data(), rgba, 32), 0) << kind; // row 0 is the file's top row
    }
    // RGB (BMP) and grey-plus-alpha (PNG) count as opaque and expand to RGBA.
    const uint8_t rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    {
        const std::vector<uint8_t> file = WriteImage(4, 2, 2, 3, rgb);
        std::vector<uint32_t> pixels;
        uint32_t w = 0, h = 0;
        bool alpha = true;
        ASSERT_TRUE(DecodeImageRGBA8(file.data(), file.size(), pixels, w, h, alpha));
        EXPECT_FALSE(alpha);
        // R = 1, G = 2 and B = 3 land in the low bytes, and the added alpha is 0xFF.
        EXPECT_EQ(pixels[0], 0xFF030201u);
        EXPECT_EQ(pixels[3], 0xFF0C0B0Au);
    }
    const uint8_t greyAlpha[4] = {100, 50, 200, 0};
    {
        const std::vector<uint8_t> file = WriteImage(0, 2, 1, 2, greyAlpha);
        std::vector<uint32_t> pixels;
        uint32_t w = 0, h = 0;
        bool alpha = true;
        ASSERT_TRUE(DecodeImageRGBA8(file.data(), file.size(), pixels, w, h, alpha));
        EXPECT_FALSE(alpha);
        // Grey 100 (0x64) fills red, green and blue, and alpha 50 (0x32) is kept in the top byte
        // even though the alpha flag stays false.
        EXPECT_EQ(pixels[0], 0x32646464u);
        EXPECT_EQ(pixels[1], 0x00C8C8C8u);
    }
    // JPEG: lossy, so a flat colour within a small tolerance.
    {
        std::vector<uint8_t> flat(16 * 16 * 3);
        for (size_t i = 0; i < flat.size(); i += 3)
        {
            flat[i] = 200;
            flat[i + 1] = 100;
            flat[i + 2] = 50;
        }
        const std::vector<uint8_t> file = WriteImage(2, 16, 16, 3, flat.data());
        std::vector<uint32_t> pixels;
        uint32_t w = 0, h = 0;
        bool alpha = true;
        ASSERT_TRUE(DecodeImageRGBA8(file.data(), file.size(), pixels, w, h, alpha));
        EXPECT_EQ(w, 16u);
        EXPECT_FALSE(alpha);
        for (uint32_t p : pixels)
        {
            // Each channel, low byte first, must lie within 4 of the flat colour; alpha must be
            // exactly 255.
            EXPECT_NEAR(int(p & 0xFF), 200, 4);
            EXPECT_NEAR(int((p >> 8) & 0xFF), 100, 4);
            EXPECT_NEAR(int((p >> 16) & 0xFF), 50, 4);
            EXPECT_EQ(p >> 24, 0xFFu);
        }
    }
    // Radiance HDR is reduced to 8 bits: 0 stays 0 and 1.0 becomes 255.
    {
        const float hdr[6] = {1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
        const std::vector<uint8_t> file = WriteImage(3, 2, 1, 3, hdr);
        std::vector<uint32_t> pixels;
        uint32_t w = 0, h = 0;
        bool alpha = true;
        ASSERT_TRUE(DecodeImageRGBA8(file.data(), file.size(), pixels, w, h, alpha));
        EXPECT_EQ(w, 2u);
        EXPECT_FALSE(alpha);
        // Texel (1, 0, 1) gives 0xFF for red and blue with green 0; texel (0, 1, 0) gives green
        // only.
        EXPECT_EQ(pixels[0], 0xFFFF00FFu);
        EXPECT_EQ(pixels[1], 0xFF00FF00u);
    }
    // Undecodable input.
    std::vector<uint32_t> pixels;
    uint32_t w = 1, h = 1;
    bool alpha = true;
    const char text[] = "just some text, not an image";
    EXPECT_FALSE(DecodeImageRGBA8(text, sizeof(text), pixels, w, h, alpha));
    // On failure the width is reset to 0; an empty buffer fails as well.
    EXPECT_EQ(w, 0u);
    EXPECT_FALSE(DecodeImageRGBA8(text, 0, pixels, w, h, alpha));
}

TEST(RHIResourcesTextureFile, ImageDimensionsCheckedBeforeDecoding)
{
    // A PNG header claiming 100000 x 100000 is refused from its header alone.
    std::vector<uint8_t> file = WriteImage(0, 2, 2, 4, std::vector<uint8_t>(16, 7).data());
    ASSERT_GT(file.size(), 24u);
    // A PNG stores its width and height big-endian at bytes 16 and 20, right after the signature
    // and the header chunk's length and type, so both get the same value.
    const uint8_t huge[4] = {0x00, 0x01, 0x86, 0xA0};
    memcpy(file.data() + 16, huge, 4);
    memcpy(file.data() + 20, huge, 4);
    std::vector<uint32_t> pixels;
    uint32_t w = 0, h = 0;
    bool alpha = false;
    EXPECT_FALSE(DecodeImageRGBA8(file.data(), file.size(), pixels, w, h, alpha));
    // Nothing was allocated for the claimed pixels.
    EXPECT_TRUE(pixels.empty());
    // Truncated image files fail cleanly.
    const std::vector<uint8_t> png = WriteImage(0, 64, 64, 4, Pattern(64 * 64 * 4, 3).data());
    // The cuts fall at the end of the signature, inside the header chunk and halfway through the
    // data.
    for (size_t cut : {size_t(8), size_t(30), png.size() / 2})
        EXPECT_FALSE(DecodeImageRGBA8(png.data(), cut, pixels, w, h, alpha)) << cut;
}

// A device for the loader: each case gets its view slot and reads back what it made.
class FRHITextureFileTest : public FRHIDeviceTest
{
protected:
    // One load's outcome: the HRESULT, the created resource (null on failure) with its
    // description, the filled-in view description, and the descriptor slot reserved for the view.
    struct FLoaded
    {
        HRESULT Result = E_FAIL;
        ID3D12Resource* Resource = nullptr;
        D3D12_RESOURCE_DESC Desc{};
        D3D12_SHADER_RESOURCE_VIEW_DESC View{};
        uint32_t SRV = 0;
    };

    // Undoes each recorded load: the resource is unregistered from Primary before it is released,
    // and the view slot is freed even for failed loads because Load reserved it first. All of this
    // runs before the base fixture's TearDown.
    void TearDown() override
    {
        for (FLoaded& loaded : Made)
        {
            if (loaded.Resource)
            {
                Primary->UnregisterResource(loaded.Resource);
                loaded.Resource->Release();
            }
            Device->GetResourceAllocator().Free(loaded.SRV);
        }
        Made.clear();
        FRHIDeviceTest::TearDown();
    }

    // Reserves a view slot, loads into it and records the result in Made so TearDown frees both.
    // By default it asks for mips, compression -1, an 8192 maximum size and no sRGB. The returned
    // copy holds the same raw resource pointer, which only TearDown releases.
    FLoaded Load(const std::vector<uint8_t>& file, uint32_t resourceDim, uint32_t viewDim, bool noMips = false, int32_t compress = -1,
        uint32_t maximumSize = 8192, bool sRGB = false)
    {
        FLoaded loaded;
        loaded.SRV = Device->GetResourceAllocator().Allocate();
        loaded.Result = CreateTextureFromMemory(Device.Get(), file.data(), file.size(), maximumSize, sRGB, noMips, resourceDim, viewDim,
            &loaded.Resource, Device->GetResourceAllocator().GetCPUHandle(loaded.SRV), &loaded.Desc, &loaded.View, compress);
        Made.push_back(loaded);
        return loaded;
    }

    std::vector<uint8_t> ReadSubresource(ID3D12Resource* resource, uint32_t subresource)
    {
        // Returns the bytes of one subresource, read back through the device.
        return ReadSubresourceThrough(Device.Get(), resource, subresource);
    }

    // Every load made by the test, failed ones included.
    std::vector<FLoaded> Made;
};

TEST_F(FRHITextureFileTest, LegacyDDS2DWithMipsUploadsEveryLevel)
{
    FDDSBuilder dds(8, 4, 3);
    dds.RGBA8();
    // RGBA8 levels of 8 x 4, 4 x 2 and 2 x 1 take 128, 32 and 8 bytes, so level 1 starts at byte
    // 128 and level 2 at byte 160.
    const std::vector<uint8_t> payload = Pattern((8 * 4 + 4 * 2 + 2 * 1) * 4, 1);
    const FLoaded t = Load(dds.Build(payload), D3D12_RESOURCE_DIMENSION_TEXTURE2D, D3D12_SRV_DIMENSION_TEXTURE2D);
    ASSERT_EQ(t.Result, S_OK);
    ASSERT_NE(t.Resource, nullptr);
    EXPECT_EQ(t.Desc.Width, 8u);
    EXPECT_EQ(t.Desc.Height, 4u);
    EXPECT_EQ(t.Desc.MipLevels, 3);
    EXPECT_EQ(t.Desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(t.View.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2D);
    EXPECT_EQ(t.View.Texture2D.MipLevels, 3u);
    EXPECT_EQ(ReadSubresource(t.Resource, 0), std::vector<uint8_t>(payload.begin(), payload.begin() + 128));
    EXPECT_EQ(ReadSubresource(t.Resource, 1), std::vector<uint8_t>(payload.begin() + 128, payload.begin() + 160));
    EXPECT_EQ(ReadSubresource(t.Resource, 2), std::vector<uint8_t>(payload.begin() + 160, payload.end()));

    // noMips takes the top level only; sRGB forces the sRGB variant.
    const FLoaded top = Load(dds.Build(payload), D3D12_RESOURCE_DIMENSION_TEXTURE2D, D3D12_SRV_DIMENSION_TEXTURE2D, true, -1, 8192, true);
    ASSERT_EQ(top.Result, S_OK);
    EXPECT_EQ(top.Desc.MipLevels, 1);
    EXPECT_EQ(top.Desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    // A maximum size of 4 skips the 8 x 4 top level.
    const FLoaded small = Load(dds.Build(payload), D3D12_RESOURCE_DIMENSION_TEXTURE2D, D3D12_SRV_DIMENSION_TEXTURE2D, false, -1, 4);
    ASSERT_EQ(small.Result, S_OK);
    EXPECT_EQ(small.Desc.Width, 4u);
    // The new top level is 4 x 2 and only two levels remain; level 0 is read from byte 128 of the
    // payload.
    EXPECT_EQ(small.Desc.MipLevels, 2);
    EXPECT_EQ(ReadSubresource(small.Resource, 0), std::vector<uint8_t>(payload.begin() + 128, payload.begin() + 160));
}

TEST_F(FRHITextureFileTest, DX10ArrayCubeAndVolume)
{
    // 2D array of 3 slices, 2 levels each.
    {
        FDDSBuilder dds(4, 4, 2);
        dds.Extension(DXGI_FORMAT_R8G8B8A8_UNORM, 3, 0, 3);
        // Each slice stores its 4 x 4 and 2 x 2 levels, 16 + 4 texels of 4 bytes, 80 bytes, and
        // the slices follow one another.
        const size_t sliceBytes = (16 + 4) * 4;
        const std::vector<uint8_t> payload = Pattern(sliceBytes * 3, 2);
        const FLoaded t = Load(dds.Build(payload), D3D12_RESOURCE_DIMENSION_TEXTURE2D, D3D12_SRV_DIMENSION_TEXTURE2DARRAY);
        ASSERT_EQ(t.Result, S_OK);
        EXPECT_EQ(t.Desc.DepthOrArraySize, 3);
        EXPECT_EQ(t.View.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2DARRAY);
        EXPECT_EQ(t.View.Texture2DArray.ArraySize, 3u);
        // Subresource of slice 2, mip 1 = 1 + 2 * 2.
        EXPECT_EQ(ReadSubresource(t.Resource, 5),
            std::vector<uint8_t>(payload.begin() + 2 * sliceBytes + 64, payload.begin() + 3 * sliceBytes));
        // The same file asked for as a plain 2D view is refused.
        EXPECT_EQ(Load(dds.Build(payload), 3, D3D12_SRV_DIMENSION_TEXTURE2D).Result, DDS_E_INVALID_DATA);
    }
    // Legacy cube map with all faces, BC1 4 x 4, one level.
    {
        FDDSBuilder dds(4, 4, 1);
        dds.FourCCFormat(FourCC("DXT1"));
        dds.Header.Caps2 = DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES;
        // A 4 x 4 BC1 face is one 8-byte block, so six faces take 48 bytes and face 4 starts at
        // byte 32.
        const std::vector<uint8_t> payload = Pattern(8 * 6, 3);
        const FLoaded t = Load(dds.Build(payload), D3D12_RESOURCE_DIMENSION_TEXTURE2D, D3D12_SRV_DIMENSION_TEXTURECUBE);
        ASSERT_EQ(t.Result, S_OK);
        EXPECT_EQ(t.Desc.DepthOrArraySize, 6);
        EXPECT_EQ(t.Desc.Format, DXGI_FORMAT_BC1_UNORM);
        EXPECT_EQ(t.View.ViewDimension, D3D12_SRV_DIMENSION_TEXTURECUBE);
        EXPECT_EQ(ReadSubresource(t.Resource, 4), std::vector<uint8_t>(payload.begin() + 32, payload.begin() + 40));
        // Five faces only: not supported.
        dds.Header.Caps2 = DDSCAPS2_CUBEMAP | 0x7C00;
        EXPECT_EQ(Load(dds.Build(payload), 3, D3D12_SRV_DIMENSION_TEXTURECUBE).Result, DDS_E_NOT_SUPPORTED);
    }
    // DX10 cube array of 2 cubes.
    {
        FDDSBuilder dds(4, 4, 1);
        // Flag 0x4 marks a cube, so an array size of 2 gives 12 faces. View dimension 0 leaves the
        // view type to the loader, which picks a cube array.
        dds.Extension(DXGI_FORMAT_R8G8B8A8_UNORM, 3, 0x4, 2);
        const std::vector<uint8_t> payload = Pattern(64 * 12, 4);
        const FLoaded t = Load(dds.Build(payload), 3, 0);
        ASSERT_EQ(t.Result, S_OK);
        EXPECT_EQ(t.Desc.DepthOrArraySize, 12);
        EXPECT_EQ(t.View.ViewDimension, D3D12_SRV_DIMENSION_TEXTURECUBEARRAY);
        EXPECT_EQ(t.View.TextureCubeArray.NumCubes, 2u);
        // Face 11, the last face of the second cube, is the last 64 bytes.
        EXPECT_EQ(ReadSubresource(t.Resource, 11), std::vector<uint8_t>(payload.end() - 64, payload.end()));
    }
    // Legacy volume 4 x 4 x 4 with 2 levels.
    {
        FDDSBuilder dds(4, 4, 2);
        dds.RGBA8();
        dds.Header.Flags |= DDSD_DEPTH;
        dds.Header.Depth = 4;
        // Level 0 is 4 x 4 x 4 texels, 256 bytes; level 1 is 2 x 2 x 2 texels, 32 bytes.
        const std::vector<uint8_t> payload = Pattern(64 * 4 + 16 * 2, 5);
        const FLoaded t = Load(dds.Build(payload), D3D12_RESOURCE_DIMENSION_TEXTURE3D, D3D12_SRV_DIMENSION_TEXTURE3D);
        ASSERT_EQ(t.Result, S_OK);
        EXPECT_EQ(t.Desc.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE3D);
        EXPECT_EQ(t.Desc.DepthOrArraySize, 4);
        EXPECT_EQ(t.Desc.MipLevels, 2);
        EXPECT_EQ(ReadSubresource(t.Resource, 0), std::vector<uint8_t>(payload.begin(), payload.begin() + 256));
        // A volume subresource holds every depth slice of one level, so subresource 1 is all 32
        // bytes of level 1.
        EXPECT_EQ(ReadSubresource(t.Resource, 1), std::vector<uint8_t>(payload.begin() + 256, payload.end()));
        // A volume asked for as 2D is refused.
        EXPECT_EQ(Load(dds.Build(payload), 3, D3D12_SRV_DIMENSION_TEXTURE2D).Result, DDS_E_INVALID_DATA);
    }
    // BC3 with three levels (8 x 8, 4 x 4, 2 x 2 -> one block each for the small ones).
    {
        FDDSBuilder dds(8, 8, 3);
        dds.Extension(DXGI_FORMAT_BC3_UNORM, 3, 0, 1);
        // 8 x 8 in BC3 is four 16-byte blocks; 4 x 4 and 2 x 2 each round up to one block.
        const std::vector<uint8_t> payload = Pattern(16 * 4 + 16 + 16, 6);
        const FLoaded t = Load(dds.Build(payload), 3, D3D12_SRV_DIMENSION_TEXTURE2D);
        ASSERT_EQ(t.Result, S_OK);
        EXPECT_EQ(t.Desc.Format, DXGI_FORMAT_BC3_UNORM);
        EXPECT_EQ(t.Desc.MipLevels, 3);
        EXPECT_EQ(ReadSubresource(t.Resource, 0), std::vector<uint8_t>(payload.begin(), payload.begin() + 64));
        EXPECT_EQ(ReadSubresource(t.Resource, 1), std::vector<uint8_t>(payload.begin() + 64, payload.begin() + 80));
    }
}

TEST_F(FRHITextureFileTest, ImagesBuildMipsAndCompress)
{
    // 16 x 16 RGBA PNG: two levels, the second the box filter of the first.
    const std::vector<uint8_t> texels = Pattern(16 * 16 * 4, 7);
    const std::vector<uint8_t> png = WriteImage(0, 16, 16, 4, texels.data());
    // Literal 3 is the value of D3D12_RESOURCE_DIMENSION_TEXTURE2D and is used in its place here
    // and below.
    const FLoaded t = Load(png, 3, D3D12_SRV_DIMENSION_TEXTURE2D);
    ASSERT_EQ(t.Result, S_OK);
    EXPECT_EQ(t.Desc.MipLevels, 2);
    EXPECT_EQ(t.Desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(ReadSubresource(t.Resource, 0), texels);
    // The expected level 1 comes from running the same box filter over a copy of the texels; its 8
    // x 8 x 4 = 256 bytes follow the 256 base texels.
    std::vector<uint32_t> expected(256);
    memcpy(expected.data(), texels.data(), 1024);
    AppendBoxFilterMips(expected, 16, 16);
    const std::vector<uint8_t> level1 = ReadSubresource(t.Resource, 1);
    ASSERT_EQ(level1.size(), 256u);
    EXPECT_EQ(memcmp(level1.data(), expected.data() + 256, 256), 0);

    // Without mips: one level. Compressed: BC3 (four channels) with the same level count.
    EXPECT_EQ(Load(png, 3, D3D12_SRV_DIMENSION_TEXTURE2D, true).Desc.MipLevels, 1);
    // With compress set to 1 the four-channel PNG becomes BC3, and level 0 is 4 x 4 blocks of 16
    // bytes, 256 bytes.
    const FLoaded bc3 = Load(png, 3, D3D12_SRV_DIMENSION_TEXTURE2D, false, 1);
    ASSERT_EQ(bc3.Result, S_OK);
    EXPECT_EQ(bc3.Desc.Format, DXGI_FORMAT_BC3_UNORM);
    EXPECT_EQ(bc3.Desc.MipLevels, 2);
    EXPECT_EQ(ReadSubresource(bc3.Resource, 0).size(), 16u * 16);
    // An opaque 12 x 8 TGA compresses to BC1; a 6 x 6 one stays RGBA8.
    const std::vector<uint8_t> tga = WriteImage(1, 12, 8, 3, Pattern(12 * 8 * 3, 8).data());
    // Three channels give BC1, and 12 x 8 has a single level because its short side is already 8.
    const FLoaded bc1 = Load(tga, 3, D3D12_SRV_DIMENSION_TEXTURE2D, false, 1);
    ASSERT_EQ(bc1.Result, S_OK);
    EXPECT_EQ(bc1.Desc.Format, DXGI_FORMAT_BC1_UNORM);
    EXPECT_EQ(bc1.Desc.MipLevels, 1);
    // 6 x 6 is not a multiple of 4, so the image stays uncompressed and the load still succeeds.
    const FLoaded odd = Load(WriteImage(1, 6, 6, 3, Pattern(108, 9).data()), 3, D3D12_SRV_DIMENSION_TEXTURE2D, false, 1);
    ASSERT_EQ(odd.Result, S_OK);
    EXPECT_EQ(odd.Desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);

    // Images need the plain 2D view; oversized images are refused, the same size as DDS loads.
    EXPECT_EQ(Load(png, 3, D3D12_SRV_DIMENSION_TEXTURECUBE).Result, E_FAIL);
    EXPECT_EQ(Load(png, 3, D3D12_SRV_DIMENSION_TEXTURE2DARRAY).Result, E_FAIL);
    // 9000 is above the 8192 maximum size, so the image is refused.
    const std::vector<uint8_t> wide = WriteImage(0, 9000, 1, 1, std::vector<uint8_t>(9000, 1).data());
    EXPECT_EQ(Load(wide, 3, D3D12_SRV_DIMENSION_TEXTURE2D).Result, E_FAIL);
    // A DDS of the same 9000 width, one 8-bit luminance level with noMips set, still loads.
    FDDSBuilder dds(9000, 4, 1);
    dds.Header.PixelFormat.Flags = DDPF_LUMINANCE;
    dds.Header.PixelFormat.RGBBitCount = 8;
    dds.Header.PixelFormat.RBitMask = 0xFF;
    EXPECT_EQ(Load(dds.Build(std::vector<uint8_t>(36000, 3)), 3, D3D12_SRV_DIMENSION_TEXTURE2D, true).Result, S_OK);
}

TEST_F(FRHITextureFileTest, BrokenFilesFailWithoutResource)
{
    // Builds a legacy RGBA8 header of the given size, which each case then breaks in one way.
    auto legacy = [](uint32_t w, uint32_t h, uint32_t mips) {
        FDDSBuilder dds(w, h, mips);
        dds.RGBA8();
        return dds;
    };
    struct FCase
    {
        const char* Name;
        std::vector<uint8_t> File;
    };
    std::vector<FCase> cases;
    // Only the four magic bytes and no header.
    cases.push_back({"magic only", {'D', 'D', 'S', ' '}});
    {
        std::vector<uint8_t> file = legacy(4, 4, 1).Build(Pattern(64, 1));
        // Cut to 100 bytes, the file ends inside the header.
        file.resize(100);
        cases.push_back({"short header", file});
    }
    {
        FDDSBuilder d = legacy(4, 4, 1);
        d.Header.Size = 120;
        // Even with a valid PNG after it, a "DDS " file is never tried as an image.
        std::vector<uint8_t> file = d.Build(WriteImage(0, 4, 4, 4, Pattern(64, 1).data()));
        cases.push_back({"header size", file});
    }
    {
        FDDSBuilder d = legacy(4, 4, 1);
        d.Header.PixelFormat.Size = 0;
        cases.push_back({"pixel format size", d.Build(Pattern(64, 1))});
    }
    // A 4 x 4 RGBA8 level needs 64 bytes; 63 is one byte short.
    cases.push_back({"data cut short", legacy(4, 4, 1).Build(Pattern(63, 1))});
    // Three levels need 64 + 16 + 4 bytes, but only 80 are supplied.
    cases.push_back({"missing mip", legacy(4, 4, 3).Build(Pattern(64 + 16, 1))});
    // 16384 x 16384 x 4 bytes is far more than the 64 supplied.
    cases.push_back({"huge size, little data", legacy(16384, 16384, 1).Build(Pattern(64, 1))});
    // Sizes this large overflow 32-bit size arithmetic, and the load must still fail.
    cases.push_back({"wrapping sizes", legacy(0xFFFFFFFFu, 0xFFFFFFFFu, 15).Build(Pattern(64, 1))});
    cases.push_back({"zero width", legacy(0, 4, 1).Build(Pattern(64, 1))});
    // A 4 x 4 texture cannot hold 16 levels, even though there is plenty of data.
    cases.push_back({"sixteen levels", legacy(4, 4, 16).Build(Pattern(4096, 1))});
    {
        FDDSBuilder d(4, 4, 1);
        d.Extension(DXGI_FORMAT_R8G8B8A8_UNORM, 3, 0x4, 0x2AAAAAABu); // * 6 wraps to 2 in 32 bits
        // The payload covers 12 faces, more than the wrapped count needs, so the data length alone
        // does not reject it.
        cases.push_back({"cube count wraps", d.Build(Pattern(64 * 12, 1))});
    }
    {
        FDDSBuilder d(4, 4, 1);
        d.Extension(DXGI_FORMAT_R8G8B8A8_UNORM, 3, 0, 0);
        cases.push_back({"zero array size", d.Build(Pattern(64, 1))});
    }
    {
        FDDSBuilder d(4, 4, 1);
        // 200 has no known size, as the format-bits table shows.
        d.Extension(200, 3, 0, 1);
        cases.push_back({"unknown DXGI format", d.Build(Pattern(64, 1))});
    }
    {
        FDDSBuilder d(4, 4, 1);
        d.Extension(DXGI_FORMAT_P8, 3, 0, 1);
        cases.push_back({"palette format", d.Build(Pattern(64, 1))});
    }
    {
        FDDSBuilder d(4, 4, 1);
        // 7 is not a dimension the loader accepts.
        d.Extension(DXGI_FORMAT_R8G8B8A8_UNORM, 7, 0, 1);
        cases.push_back({"bad dimension", d.Build(Pattern(64, 1))});
    }
    {
        FDDSBuilder d(4, 4, 1);
        // Dimension 4 is 3D, which needs the depth flag in the header, and this builder does not
        // set it.
        d.Extension(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 0, 1);
        cases.push_back({"3D without depth flag", d.Build(Pattern(64, 1))});
    }
    {
        FDDSBuilder d(4, 4, 1);
        d.Extension(DXGI_FORMAT_R8G8B8A8_UNORM, 3, 0, 1);
        std::vector<uint8_t> file = d.Build({});
        // The cut falls inside the extension block that follows the 4-byte magic and 124-byte
        // header.
        file.resize(140);
        cases.push_back({"DX10 extension cut", file});
    }
    {
        FDDSBuilder d = legacy(4096, 4096, 1);
        d.Header.Flags |= DDSD_DEPTH;
        // 4096 cubed texels at 4 bytes each would be 256 GiB.
        d.Header.Depth = 4096;
        cases.push_back({"volume too large", d.Build(Pattern(64, 1))});
    }
    {
        FDDSBuilder d = legacy(4, 4, 1);
        // The legacy table above maps 24-bit RGB to no format.
        d.Header.PixelFormat.RGBBitCount = 24;
        cases.push_back({"24-bit RGB", d.Build(Pattern(48, 1))});
    }
    cases.push_back({"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}});
    {
        std::vector<uint8_t> png = WriteImage(0, 32, 32, 4, Pattern(4096, 2).data());
        // Only half the PNG is kept, so decoding fails partway through.
        png.resize(png.size() / 2);
        cases.push_back({"truncated PNG", png});
    }
    for (const FCase& c : cases)
    {
        // Every case asks for a plain 2D texture, and each must fail without leaving a resource.
        const FLoaded t = Load(c.File, D3D12_RESOURCE_DIMENSION_TEXTURE2D, D3D12_SRV_DIMENSION_TEXTURE2D);
        EXPECT_TRUE(FAILED(t.Result)) << c.Name;
        EXPECT_EQ(t.Resource, nullptr) << c.Name;
    }
}

TEST_F(FRHITextureFileTest, MissingFileGivesWhiteDefault)
{
    for (bool sRGB : {false, true})
    {
        // The path does not exist, yet the call returns a loaded 4 x 4 texture with a view slot
        // instead of failing.
        FComPointer<FRHITexture2D> texture = Device->CreateTexture2DFromFile("Textures/DoesNotExist.png", true, true, sRGB, -1);
        ASSERT_TRUE(texture);
        EXPECT_TRUE(texture->IsLoaded());
        ASSERT_NE(texture->GetResource(), nullptr);
        EXPECT_NE(texture->GetSRV(), 0u);
        EXPECT_EQ(texture->Width, 4u);
        EXPECT_EQ(texture->Height, 4u);
        EXPECT_EQ(texture->Format, uint32_t(FRHIPF_R8G8B8A8UNorm));
        // The sRGB argument still picks the resource format, while the engine-side Format stays
        // R8G8B8A8UNorm.
        EXPECT_EQ(texture->GetResource()->GetDesc().Format, sRGB ? DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : DXGI_FORMAT_R8G8B8A8_UNORM);
        // 4 x 4 texels of 4 bytes, all 0xFF: opaque white.
        EXPECT_EQ(ReadTexture(texture.Get()), std::vector<uint8_t>(64, 0xFF));
    }
}
