/*
 * Checks the static helpers of FRHIDevice and FRHIContext that translate engine pixel formats,
 * blend, stencil, compare, address-mode and topology values into DXGI and D3D12 values and back.
 * It also checks format sizes, bits per texel, surface layouts and primitive counts. Each test
 * calls the helpers directly, without creating a device. Invalid inputs must raise a fatal report,
 * which FatalOf captures as text so the exact message can be compared.
 */
#include "RHITestSupport.h"

namespace
{
// Runs the function with fatal reports thrown as FFatalError and returns the message, or an empty
// string when nothing is reported. A plain function pointer is taken, so only lambdas without
// captures convert to it.
std::string FatalOf(void (*call)())
{
    FScopedFatalThrow scope;
    try
    {
        call();
    }
    catch (const FFatalError& error)
    {
        return error.what();
    }
    return "";
}
} // namespace

TEST(RHIFormats, EveryIdRoundTripsThroughDXGI)
{
    // Ids 1 to 68 are the engine formats covered here; 0 and 69 are tested as unknown further
    // down.
    for (uint32_t id = 1; id <= 68; ++id)
    {
        const DXGI_FORMAT typed = FRHIDevice::FormatToDXGI(id, FRHIRT_Texture2D, false, false, false);
        const DXGI_FORMAT view = FRHIDevice::FormatToDXGI(id, FRHIRT_Framebuffer, false, false, false);
        // Depth formats come back from their depth-stencil view format.
        const uint32_t back = FRHIDevice::FormatFromDXGI(view);
        // D24UNormX8 shares its depth-stencil view format with D24UNormS8UInt, so the reverse
        // lookup returns the latter.
        if (id == FRHIPF_D24UNormX8)
            EXPECT_EQ(back, uint32_t(FRHIPF_D24UNormS8UInt));
        else
            EXPECT_EQ(back, id) << "id " << id << " typed " << typed;
        // The sRGB variant, where one exists, comes back to the same id.
        const DXGI_FORMAT srgb = FRHIDevice::FormatToDXGI(id, FRHIRT_Texture2D, false, true, false);
        // A format without an sRGB form returns the same value when sRGB is asked for, so only the
        // ones that differ are checked.
        if (srgb != typed)
        {
            EXPECT_TRUE(FRHIDevice::IsDXGIFormatSRGB(srgb)) << id;
            EXPECT_EQ(FRHIDevice::FormatFromDXGI(srgb), id);
        }
    }
}

TEST(RHIFormats, FlagsAndDepthViews)
{
    // The flags are passed to FormatToDXGI in the order kind, typeless, sRGB, stencil. Typeless
    // wins over sRGB for R8G8B8A8, and formats without a typeless or sRGB form keep their typed
    // value. For D32FloatS8X24UInt, kind 41 gives the depth-stencil format, while kind 3 gives the
    // typeless resource, the stencil view or the depth view depending on the flags. D32Float has
    // no stencil, so asking for it still yields R32_FLOAT.
    struct FCase
    {
        uint32_t Id;
        int32_t Kind;
        bool Typeless, SRGB, Stencil;
        DXGI_FORMAT Expected;
    } cases[] = {
        {FRHIPF_R8G8B8A8UNorm, 3, false, true, false, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
        {FRHIPF_R8G8B8A8UNorm, 3, true, true, false, DXGI_FORMAT_R8G8B8A8_TYPELESS},
        {FRHIPF_R11G11B10Float, 3, true, false, false, DXGI_FORMAT_R11G11B10_FLOAT},
        {FRHIPF_R9G9B9E5SharedExp, 3, true, false, false, DXGI_FORMAT_R9G9B9E5_SHAREDEXP},
        {FRHIPF_B5G6R5UNorm, 3, true, false, false, DXGI_FORMAT_B5G6R5_UNORM},
        {FRHIPF_A8UNorm, 3, true, false, false, DXGI_FORMAT_R8_TYPELESS},
        {FRHIPF_R32Float, 3, false, true, false, DXGI_FORMAT_R32_FLOAT},
        {FRHIPF_D32FloatS8X24UInt, 3, true, false, false, DXGI_FORMAT_R32G8X24_TYPELESS},
        {FRHIPF_D32FloatS8X24UInt, 41, false, false, false, DXGI_FORMAT_D32_FLOAT_S8X24_UINT},
        {FRHIPF_D32FloatS8X24UInt, 3, false, false, true, DXGI_FORMAT_X32_TYPELESS_G8X24_UINT},
        {FRHIPF_D32FloatS8X24UInt, 3, false, false, false, DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS},
        {FRHIPF_D24UNormX8, 3, false, false, true, DXGI_FORMAT_R24_UNORM_X8_TYPELESS},
        {FRHIPF_D24UNormS8UInt, 3, false, false, true, DXGI_FORMAT_X24_TYPELESS_G8_UINT},
        {FRHIPF_D32Float, 3, false, false, true, DXGI_FORMAT_R32_FLOAT},
        {FRHIPF_D16UNorm, 41, false, false, false, DXGI_FORMAT_D16_UNORM},
        {FRHIPF_BC7UNorm, 3, false, true, false, DXGI_FORMAT_BC7_UNORM_SRGB},
    };
    for (const FCase& c : cases)
        EXPECT_EQ(FRHIDevice::FormatToDXGI(c.Id, c.Kind, c.Typeless, c.SRGB, c.Stencil), c.Expected) << "id " << c.Id;
}

TEST(RHIFormats, FromDXGIGivesZeroForTypelessAndReportsUnknown)
{
    // Typeless and unsupported DXGI formats map to id 0 without a report, while
    // DXGI_FORMAT_UNKNOWN and the other value tested below are fatal.
    EXPECT_EQ(FRHIDevice::FormatFromDXGI(DXGI_FORMAT_R8G8B8A8_TYPELESS), 0u);
    EXPECT_EQ(FRHIDevice::FormatFromDXGI(DXGI_FORMAT_R24_UNORM_X8_TYPELESS), 0u);
    EXPECT_EQ(FRHIDevice::FormatFromDXGI(DXGI_FORMAT_NV12), 0u);
    EXPECT_EQ(FatalOf([] { FRHIDevice::FormatFromDXGI(DXGI_FORMAT_UNKNOWN); }), "Unknown format !");
    EXPECT_EQ(FatalOf([] { FRHIDevice::FormatFromDXGI(DXGI_FORMAT(116)); }), "Unknown format !");
    // On the engine side, 0 and 69 lie outside the ids 1 to 68 that round-trip above.
    EXPECT_EQ(FatalOf([] { FRHIDevice::FormatToDXGI(0, 1, false, false, false); }), "Unknown format !");
    EXPECT_EQ(FatalOf([] { FRHIDevice::FormatToDXGI(69, 1, false, false, false); }), "Unknown format !");
}

TEST(RHIFormats, SizesAndSRGB)
{
    // Depth, block-compressed and unknown formats report a size of 0. The others give bytes per
    // texel, such as 16 for four 32-bit floats and 12 for three.
    EXPECT_EQ(FRHIDevice::GetDXGIFormatSize(DXGI_FORMAT_D32_FLOAT), 0u);
    EXPECT_EQ(FRHIDevice::GetDXGIFormatSize(DXGI_FORMAT_R32_FLOAT), 4u);
    EXPECT_EQ(FRHIDevice::GetDXGIFormatSize(DXGI_FORMAT_R32G32B32A32_FLOAT), 16u);
    EXPECT_EQ(FRHIDevice::GetDXGIFormatSize(DXGI_FORMAT_R32G32B32_FLOAT), 12u);
    EXPECT_EQ(FRHIDevice::GetDXGIFormatSize(DXGI_FORMAT_R16G16B16A16_FLOAT), 8u);
    EXPECT_EQ(FRHIDevice::GetDXGIFormatSize(DXGI_FORMAT_R16_FLOAT), 2u);
    EXPECT_EQ(FRHIDevice::GetDXGIFormatSize(DXGI_FORMAT_R8_UNORM), 1u);
    EXPECT_EQ(FRHIDevice::GetDXGIFormatSize(DXGI_FORMAT_B8G8R8A8_UNORM), 4u);
    EXPECT_EQ(FRHIDevice::GetDXGIFormatSize(DXGI_FORMAT_B4G4R4A4_UNORM), 2u);
    EXPECT_EQ(FRHIDevice::GetDXGIFormatSize(DXGI_FORMAT_BC1_UNORM), 0u);
    EXPECT_EQ(FRHIDevice::GetDXGIFormatSize(DXGI_FORMAT_UNKNOWN), 0u);
    EXPECT_TRUE(FRHIDevice::IsDXGIFormatSRGB(DXGI_FORMAT_BC3_UNORM_SRGB));
    EXPECT_FALSE(FRHIDevice::IsDXGIFormatSRGB(DXGI_FORMAT_BC3_UNORM));
    EXPECT_TRUE(FRHIDevice::IsDXGIFormatTypeless(DXGI_FORMAT_R24G8_TYPELESS));
    EXPECT_FALSE(FRHIDevice::IsDXGIFormatTypeless(DXGI_FORMAT_R8_UNORM));
    EXPECT_EQ(FRHIDevice::GetComponentMapping(FRHIPF_R8G8B8A8UNorm), 5768u);
}

TEST(RHIFormats, EnumerationConversions)
{
    EXPECT_EQ(FRHIDevice::BlendFuncToD3D12(FRHIBF_DestAlpha), uint32_t(D3D12_BLEND_DEST_ALPHA));
    EXPECT_EQ(FRHIDevice::BlendFuncToD3D12(FRHIBF_DestColor), uint32_t(D3D12_BLEND_DEST_COLOR));
    EXPECT_EQ(FRHIDevice::BlendFuncToD3D12(FRHIBF_SrcAlphaSat), uint32_t(D3D12_BLEND_SRC_ALPHA_SAT));
    EXPECT_EQ(FRHIDevice::BlendFuncToD3D12(FRHIBF_InvSrc1Alpha), uint32_t(D3D12_BLEND_INV_SRC1_ALPHA));
    EXPECT_EQ(FRHIDevice::BlendOpToD3D12(FRHIBO_Max), uint32_t(D3D12_BLEND_OP_MAX));
    EXPECT_EQ(FRHIDevice::StencilOpToD3D12(FRHISO_Decr), uint32_t(D3D12_STENCIL_OP_DECR));
    // Compare functions 0 to 7 and address modes 0 to 4 each survive a trip to D3D12 and back.
    for (uint32_t f = 0; f < 8; ++f)
        EXPECT_EQ(FRHIDevice::CompareFuncFromD3D12(FRHIDevice::CompareFuncToD3D12(f)), f);
    EXPECT_EQ(FRHIDevice::CompareFuncToD3D12(FRHICF_Always), uint32_t(D3D12_COMPARISON_FUNC_ALWAYS));
    for (uint32_t m = 0; m < 5; ++m)
        EXPECT_EQ(FRHIDevice::AddressModeFromD3D12(FRHIDevice::AddressModeToD3D12(m)), m);
    EXPECT_EQ(FRHIDevice::AddressModeToD3D12(FRHIAM_Clamp), uint32_t(D3D12_TEXTURE_ADDRESS_MODE_CLAMP));
    EXPECT_EQ(FRHIDevice::TopologyToD3D12(FRHIPT_TriangleStripAdj), uint32_t(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ));
    EXPECT_EQ(FRHIDevice::TopologyToD3D12(FRHIPT_PatchList32), uint32_t(D3D_PRIMITIVE_TOPOLOGY_32_CONTROL_POINT_PATCHLIST));
    EXPECT_EQ(FRHIDevice::TopologyToD3D12Type(FRHIPT_PatchList32), uint32_t(D3D12_PRIMITIVE_TOPOLOGY_TYPE_PATCH));
    EXPECT_EQ(FRHIDevice::TopologyToD3D12Type(FRHIPT_LineStripAdj), uint32_t(D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE));

    EXPECT_EQ(FatalOf([] { FRHIDevice::TopologyToD3D12(0); }), "Unknown topology !");
    EXPECT_EQ(FatalOf([] { FRHIDevice::TopologyToD3D12Type(42); }), "Unknown topology !");
    EXPECT_EQ(FatalOf([] { FRHIDevice::BlendOpToD3D12(5); }), "Unknown operation !");
    EXPECT_EQ(FatalOf([] { FRHIDevice::StencilOpToD3D12(8); }), "Unknown operation !");
    EXPECT_EQ(FatalOf([] { FRHIDevice::BlendFuncToD3D12(17); }), "Unknown function !");
    // D3D12 comparison values start at 1, so 0 has no engine function.
    EXPECT_EQ(FatalOf([] { FRHIDevice::CompareFuncFromD3D12(0); }), "Unknown function !");
    EXPECT_EQ(FatalOf([] { FRHIDevice::AddressModeToD3D12(5); }), "Unknown address mode !");
    EXPECT_EQ(FatalOf([] { FRHIDevice::AddressModeFromD3D12(6); }), "Unknown address mode !");
}

TEST(RHIFormats, PrimitiveCounts)
{
    // The index count is divided by the indices per primitive and the remainder is dropped: 7 line
    // indices give 3, 7 triangle indices give 2, and PatchList1 + 2, three points per patch, gives
    // 2.
    EXPECT_EQ(FRHIContext::GetPrimitiveCount(7, FRHIPT_PointList), 7u);
    EXPECT_EQ(FRHIContext::GetPrimitiveCount(7, FRHIPT_LineList), 3u);
    EXPECT_EQ(FRHIContext::GetPrimitiveCount(7, FRHIPT_TriangleList), 2u);
    EXPECT_EQ(FRHIContext::GetPrimitiveCount(7, FRHIPT_TriangleStrip), 7u);
    EXPECT_EQ(FRHIContext::GetPrimitiveCount(7, FRHIPT_PatchList1 + 2), 2u);
}

TEST(RHIFormats, BitsPerPixelAndSurfaceSizes)
{
    // Block formats give bits per texel averaged over the block, as BC1 does at 4; NV12 at 12
    // includes its half-resolution chroma.
    EXPECT_EQ(FRHIDevice::GetDXGIFormatBitsPerPixel(DXGI_FORMAT_R32G32B32A32_FLOAT), 128u);
    EXPECT_EQ(FRHIDevice::GetDXGIFormatBitsPerPixel(DXGI_FORMAT_R8G8B8A8_UNORM_SRGB), 32u);
    EXPECT_EQ(FRHIDevice::GetDXGIFormatBitsPerPixel(DXGI_FORMAT_BC1_UNORM), 4u);
    EXPECT_EQ(FRHIDevice::GetDXGIFormatBitsPerPixel(DXGI_FORMAT_R1_UNORM), 1u);
    EXPECT_EQ(FRHIDevice::GetDXGIFormatBitsPerPixel(DXGI_FORMAT_NV12), 12u);
    struct FCase
    {
        uint32_t Width, Height;
        DXGI_FORMAT Format;
        uint64_t Bytes, Pitch, Rows;
    } cases[] = {
        {16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 512, 64, 8},
        {5, 5, DXGI_FORMAT_BC1_UNORM, 32, 16, 2},
        {1, 1, DXGI_FORMAT_BC3_UNORM, 16, 16, 1},
        {3, 2, DXGI_FORMAT_R8G8_B8G8_UNORM, 16, 8, 2},
        {4, 4, DXGI_FORMAT_NV12, 24, 4, 6},
        {9, 1, DXGI_FORMAT_R1_UNORM, 2, 2, 1},
        {7, 3, DXGI_FORMAT_R32G32B32_FLOAT, 252, 84, 3},
    };
    // Block formats round each side up to whole 4 x 4 blocks: 5 x 5 BC1 is 2 x 2 blocks of 8
    // bytes, giving pitch 16, 2 rows and 32 bytes. R8G8_B8G8 packs two texels in 4 bytes, so width
    // 3 gives pitch 8. NV12 adds half as many chroma rows, 4 + 2 = 6, for 24 bytes. R1 rounds 9
    // bits up to 2 bytes. R32G32B32 at width 7 is 84 bytes a row and 252 in all.
    for (const FCase& c : cases)
    {
        uint64_t bytes = 0, pitch = 0, rows = 0;
        FRHIDevice::GetDXGISurfaceInfo(c.Width, c.Height, c.Format, &bytes, &pitch, &rows);
        EXPECT_EQ(bytes, c.Bytes) << c.Format;
        EXPECT_EQ(pitch, c.Pitch) << c.Format;
        EXPECT_EQ(rows, c.Rows) << c.Format;
    }
}
