/*
 * Translates the engine's pixel formats, blend, compare, stencil, address and topology values to
 * their DXGI and Direct3D 12 equivalents, and back where a reverse exists, and gives size facts
 * for DXGI formats. Pixel formats go through GFormats, indexed by engine id, but the depth ids are
 * looked up first in GDepthFormats, where a row picks a typeless, depth-target, stencil or shader
 * view. Compare functions and address modes use one table per kind, indexed by the engine value,
 * so the same table serves both directions; blend and stencil operations are a shift by one.
 * GetDXGISurfaceInfo combines BlockCompressedBytes and GetDXGIFormatBitsPerPixel to give row
 * pitch, row count and total bytes. Out-of-range inputs are logged at FLL_Fatal, and the call then
 * returns a fallback value.
 */
#include "RHI/RHIDevice.h"

#include "Core/Log.h"

#include <algorithm>

namespace
{
// One row for each engine colour format: its DXGI format for typed views, for typeless resources
// and for sRGB views.
struct FFormatRow
{
    DXGI_FORMAT Typed;
    // A format with no typeless family repeats its typed format here, as R11G11B10_FLOAT does, so
    // asking for typeless still gives a usable value.
    DXGI_FORMAT Typeless;
    DXGI_FORMAT SRGB; // UNKNOWN: the sRGB flag is ignored
};

// Indexed by FRHIPixelFormat. Depth formats (15, 28, 32, 33, 39) are handled apart.
const FFormatRow GFormats[69] = {
    {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R32G32B32A32_UINT, DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R32G32B32A32_SINT, DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R32G32B32_FLOAT, DXGI_FORMAT_R32G32B32_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R32G32B32_UINT, DXGI_FORMAT_R32G32B32_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R32G32B32_SINT, DXGI_FORMAT_R32G32B32_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16G16B16A16_UINT, DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16G16B16A16_SNORM, DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16G16B16A16_SINT, DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R32G32_UINT, DXGI_FORMAT_R32G32_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R32G32_SINT, DXGI_FORMAT_R32G32_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN}, // 15 depth
    {DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R10G10B10A2_UINT, DXGI_FORMAT_R10G10B10A2_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R11G11B10_FLOAT, DXGI_FORMAT_R11G11B10_FLOAT, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
    {DXGI_FORMAT_R8G8B8A8_UINT, DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R8G8B8A8_SNORM, DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R8G8B8A8_SINT, DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16G16_UINT, DXGI_FORMAT_R16G16_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16G16_SNORM, DXGI_FORMAT_R16G16_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16G16_SINT, DXGI_FORMAT_R16G16_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN}, // 28 depth
    {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R32_UINT, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R32_SINT, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN}, // 32 depth
    {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN}, // 33 depth
    {DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R8G8_UINT, DXGI_FORMAT_R8G8_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R8G8_SNORM, DXGI_FORMAT_R8G8_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R8G8_SINT, DXGI_FORMAT_R8G8_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN}, // 39 depth
    {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16_UINT, DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16_SNORM, DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16_SINT, DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R8_UINT, DXGI_FORMAT_R8_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R8_SNORM, DXGI_FORMAT_R8_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R8_SINT, DXGI_FORMAT_R8_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_A8_UNORM, DXGI_FORMAT_R8_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R1_UNORM, DXGI_FORMAT_R1_UNORM, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R9G9B9E5_SHAREDEXP, DXGI_FORMAT_R9G9B9E5_SHAREDEXP, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R8G8_B8G8_UNORM, DXGI_FORMAT_R8G8_B8G8_UNORM, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_G8R8_G8B8_UNORM, DXGI_FORMAT_G8R8_G8B8_UNORM, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_TYPELESS, DXGI_FORMAT_BC1_UNORM_SRGB},
    {DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_TYPELESS, DXGI_FORMAT_BC2_UNORM_SRGB},
    {DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_TYPELESS, DXGI_FORMAT_BC3_UNORM_SRGB},
    {DXGI_FORMAT_BC4_UNORM, DXGI_FORMAT_BC4_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_BC4_SNORM, DXGI_FORMAT_BC4_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_BC5_UNORM, DXGI_FORMAT_BC5_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_BC5_SNORM, DXGI_FORMAT_BC5_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_B5G5R5A1_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM_SRGB},
    {DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B8G8R8X8_TYPELESS, DXGI_FORMAT_B8G8R8X8_UNORM_SRGB},
    {DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_BC6H_UF16, DXGI_FORMAT_BC6H_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_BC6H_SF16, DXGI_FORMAT_BC6H_TYPELESS, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_BC7_UNORM, DXGI_FORMAT_BC7_TYPELESS, DXGI_FORMAT_BC7_UNORM_SRGB},
    {DXGI_FORMAT_B4G4R4A4_UNORM, DXGI_FORMAT_B4G4R4A4_UNORM, DXGI_FORMAT_UNKNOWN},
};

// One row for each engine depth format. FormatToDXGI searches these rows before it reads GFormats,
// whose depth rows hold only UNKNOWN.
struct FDepthRow
{
    // The engine pixel-format id this row answers for, compared with the format argument of
    // FormatToDXGI.
    uint32_t Format;
    // The format of the resource itself, so the same memory can be viewed both as depth and as
    // shader-readable data.
    DXGI_FORMAT Typeless;
    // The depth-stencil view format, returned when the kind is FRHIRT_Framebuffer.
    DXGI_FORMAT DepthView;
    DXGI_FORMAT StencilView; // UNKNOWN: no stencil plane view, the shader view is used
    DXGI_FORMAT ShaderView;
};

// The D24UNormX8 row shares its depth view with D24UNormS8UInt and has no stencil view. So
// FormatFromDXGI on D24_UNORM_S8_UINT gives D24UNormS8UInt, never D24UNormX8.
const FDepthRow GDepthFormats[] = {
    {FRHIPF_D32FloatS8X24UInt, DXGI_FORMAT_R32G8X24_TYPELESS, DXGI_FORMAT_D32_FLOAT_S8X24_UINT,
        DXGI_FORMAT_X32_TYPELESS_G8X24_UINT, DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS},
    {FRHIPF_D32Float, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_R32_FLOAT},
    {FRHIPF_D24UNormS8UInt, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_X24_TYPELESS_G8_UINT,
        DXGI_FORMAT_R24_UNORM_X8_TYPELESS},
    {FRHIPF_D24UNormX8, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_UNKNOWN,
        DXGI_FORMAT_R24_UNORM_X8_TYPELESS},
    {FRHIPF_D16UNorm, DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_R16_UNORM},
};
} // namespace

// typeless wins over every other flag. kind and stencil matter only for depth formats, and srgb
// only for colour formats.
DXGI_FORMAT FRHIDevice::FormatToDXGI(uint32_t format, int32_t kind, bool typeless, bool srgb, bool stencil)
{
    // Id 0 and any id past the last row are logged and give UNKNOWN; valid ids run from 1 to 68.
    if (format < 1 || format > 68)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Unknown format !");
        return DXGI_FORMAT_UNKNOWN;
    }
    for (const FDepthRow& row : GDepthFormats)
    {
        if (row.Format != format)
            continue;
        if (typeless)
            return row.Typeless;
        if (kind == FRHIRT_Framebuffer)
            return row.DepthView;
        // Example: D24UNormS8UInt with stencil set and a non-framebuffer kind gives
        // X24_TYPELESS_G8_UINT, while D32Float with stencil set falls through to R32_FLOAT.
        if (stencil && row.StencilView != DXGI_FORMAT_UNKNOWN)
            return row.StencilView;
        return row.ShaderView;
    }
    const FFormatRow& row = GFormats[format];
    if (typeless)
        return row.Typeless;
    // Example: format 19 (the R8G8B8A8_UNORM row) with srgb set gives R8G8B8A8_UNORM_SRGB. A row
    // whose sRGB column is UNKNOWN gives its typed format.
    if (srgb && row.SRGB != DXGI_FORMAT_UNKNOWN)
        return row.SRGB;
    return row.Typed;
}

uint32_t FRHIDevice::FormatFromDXGI(DXGI_FORMAT format)
{
    const uint32_t value = uint32_t(format);
    // Zero and any value above 115 are logged. Other values with no engine id return
    // FRHIPF_Unknown without a log.
    if (value == 0 || value > 115)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Unknown format !");
        return FRHIPF_Unknown;
    }
    // These four depth formats are picked out by hand because their GFormats rows hold only
    // UNKNOWN and the scan below would never find them.
    switch (format)
    {
    case DXGI_FORMAT_D32_FLOAT_S8X24_UINT: return FRHIPF_D32FloatS8X24UInt;
    case DXGI_FORMAT_D32_FLOAT: return FRHIPF_D32Float;
    case DXGI_FORMAT_D24_UNORM_S8_UINT: return FRHIPF_D24UNormS8UInt;
    case DXGI_FORMAT_D16_UNORM: return FRHIPF_D16UNorm;
    default: break;
    }
    // A linear scan that returns the first row whose typed or sRGB column matches. For example,
    // B8G8R8A8_UNORM_SRGB gives the id of the B8G8R8A8_UNORM row.
    for (uint32_t id = 1; id <= 68; ++id)
    {
        const FFormatRow& row = GFormats[id];
        if (row.Typed == DXGI_FORMAT_UNKNOWN)
            continue;
        if (row.Typed == format || (row.SRGB != DXGI_FORMAT_UNKNOWN && row.SRGB == format))
            return id;
    }
    // Typeless families, view-only depth formats and video formats have no engine id.
    return FRHIPF_Unknown;
}

// The format is ignored: every format gets the default four-component mapping.
uint32_t FRHIDevice::GetComponentMapping(uint32_t)
{
    return D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
}

// Works from ranges of the numeric DXGI value rather than named cases. Value 2 gives 16 and value
// 60 gives 1; a value outside every range gives 0.
uint32_t FRHIDevice::GetDXGIFormatSize(DXGI_FORMAT format)
{
    const uint32_t f = uint32_t(format);
    if (f >= 1 && f <= 4)
        return 16;
    if (f >= 5 && f <= 8)
        return 12;
    if (f >= 9 && f <= 18)
        return 8;
    if ((f >= 23 && f <= 39) || (f >= 41 && f <= 43) || f == 67 || (f >= 87 && f <= 93))
        return 4;
    if ((f >= 48 && f <= 54) || (f >= 56 && f <= 59) || f == 85 || f == 86 || f == 115)
        return 2;
    if (f >= 60 && f <= 65)
        return 1;
    return 0;
}

bool FRHIDevice::IsDXGIFormatSRGB(DXGI_FORMAT format)
{
    switch (format)
    {
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_BC1_UNORM_SRGB:
    case DXGI_FORMAT_BC2_UNORM_SRGB:
    case DXGI_FORMAT_BC3_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
    case DXGI_FORMAT_BC7_UNORM_SRGB: return true;
    default: return false;
    }
}

bool FRHIDevice::IsDXGIFormatTypeless(DXGI_FORMAT format)
{
    switch (format)
    {
    case DXGI_FORMAT_R32G32B32A32_TYPELESS:
    case DXGI_FORMAT_R32G32B32_TYPELESS:
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
    case DXGI_FORMAT_R32G32_TYPELESS:
    case DXGI_FORMAT_R32G8X24_TYPELESS:
    case DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS:
    case DXGI_FORMAT_X32_TYPELESS_G8X24_UINT:
    case DXGI_FORMAT_R10G10B10A2_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R16G16_TYPELESS:
    case DXGI_FORMAT_R32_TYPELESS:
    case DXGI_FORMAT_R24G8_TYPELESS:
    case DXGI_FORMAT_R24_UNORM_X8_TYPELESS:
    case DXGI_FORMAT_X24_TYPELESS_G8_UINT:
    case DXGI_FORMAT_R8G8_TYPELESS:
    case DXGI_FORMAT_R16_TYPELESS:
    case DXGI_FORMAT_R8_TYPELESS:
    case DXGI_FORMAT_BC1_TYPELESS:
    case DXGI_FORMAT_BC2_TYPELESS:
    case DXGI_FORMAT_BC3_TYPELESS:
    case DXGI_FORMAT_BC4_TYPELESS:
    case DXGI_FORMAT_BC5_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8X8_TYPELESS:
    case DXGI_FORMAT_BC6H_TYPELESS:
    case DXGI_FORMAT_BC7_TYPELESS: return true;
    default: return false;
    }
}

// Engine operations count from 0 and Direct3D 12 ones from 1, so op 0 gives 1. FRHIBO_Max itself
// is still accepted.
uint32_t FRHIDevice::BlendOpToD3D12(uint32_t op)
{
    if (op > FRHIBO_Max)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Unknown operation !");
        return D3D12_BLEND_OP_ADD;
    }
    return op + 1;
}

namespace
{
// Engine value to Direct3D 12 value through a table indexed by the engine value; a value past
// the table is reported with the message and gives the fallback.
template <size_t N>
uint32_t TableToD3D12(const uint32_t (&table)[N], uint32_t value, uint32_t fallback, const char* message)
{
    // The table length is the bound, so for blend functions any value from 17 up is logged and
    // gives the fallback.
    if (value >= N)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "%s", message);
        return fallback;
    }
    return table[value];
}

// The way back: the index of the Direct3D 12 value in the table.
template <size_t N>
uint32_t TableFromD3D12(const uint32_t (&table)[N], uint32_t value, uint32_t fallback, const char* message)
{
    // A linear search that returns the first index holding the value. The engine id is therefore
    // the table position, and the table order must not change.
    for (uint32_t i = 0; i < N; ++i)
        if (table[i] == value)
            return i;
    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "%s", message);
    return fallback;
}

// Indexed by engine blend function; the 17 entries allow ids 0 to 16.
const uint32_t GBlendToD3D12[17] = {D3D12_BLEND_ZERO, D3D12_BLEND_ONE, D3D12_BLEND_SRC_COLOR, D3D12_BLEND_INV_SRC_COLOR,
    D3D12_BLEND_SRC_ALPHA, D3D12_BLEND_INV_SRC_ALPHA, D3D12_BLEND_DEST_COLOR, D3D12_BLEND_INV_DEST_COLOR, D3D12_BLEND_DEST_ALPHA,
    D3D12_BLEND_INV_DEST_ALPHA, D3D12_BLEND_BLEND_FACTOR, D3D12_BLEND_INV_BLEND_FACTOR, D3D12_BLEND_SRC_ALPHA_SAT,
    D3D12_BLEND_SRC1_COLOR, D3D12_BLEND_INV_SRC1_COLOR, D3D12_BLEND_SRC1_ALPHA, D3D12_BLEND_INV_SRC1_ALPHA};
// The order of these eight entries defines the engine compare ids for both CompareFuncToD3D12 and
// CompareFuncFromD3D12.
const uint32_t GCompareToD3D12[8] = {D3D12_COMPARISON_FUNC_NEVER, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_COMPARISON_FUNC_LESS,
    D3D12_COMPARISON_FUNC_LESS_EQUAL, D3D12_COMPARISON_FUNC_EQUAL, D3D12_COMPARISON_FUNC_NOT_EQUAL,
    D3D12_COMPARISON_FUNC_GREATER, D3D12_COMPARISON_FUNC_GREATER_EQUAL};
// The five entries fix engine address modes 0 to 4 for both directions.
const uint32_t GAddressToD3D12[5] = {D3D12_TEXTURE_ADDRESS_MODE_WRAP, D3D12_TEXTURE_ADDRESS_MODE_CLAMP,
    D3D12_TEXTURE_ADDRESS_MODE_MIRROR, D3D12_TEXTURE_ADDRESS_MODE_BORDER, D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE};
} // namespace

uint32_t FRHIDevice::BlendFuncToD3D12(uint32_t function)
{
    // An unknown function is logged and gives D3D12_BLEND_ONE.
    return TableToD3D12(GBlendToD3D12, function, D3D12_BLEND_ONE, "Unknown function !");
}

uint32_t FRHIDevice::CompareFuncToD3D12(uint32_t function)
{
    return TableToD3D12(GCompareToD3D12, function, D3D12_COMPARISON_FUNC_ALWAYS, "Unknown function !");
}

uint32_t FRHIDevice::CompareFuncFromD3D12(uint32_t function)
{
    return TableFromD3D12(GCompareToD3D12, function, FRHICF_Always, "Unknown function !");
}

uint32_t FRHIDevice::StencilOpToD3D12(uint32_t op)
{
    // The same shift by one as BlendOpToD3D12; FRHISO_Decr is the highest id accepted.
    if (op > FRHISO_Decr)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Unknown operation !");
        return D3D12_STENCIL_OP_KEEP;
    }
    return op + 1;
}

uint32_t FRHIDevice::AddressModeToD3D12(uint32_t mode)
{
    return TableToD3D12(GAddressToD3D12, mode, D3D12_TEXTURE_ADDRESS_MODE_WRAP, "Unknown address mode !");
}

uint32_t FRHIDevice::AddressModeFromD3D12(uint32_t mode)
{
    return TableFromD3D12(GAddressToD3D12, mode, FRHIAM_Wrap, "Unknown address mode !");
}

// Three ranges, each shifted by a fixed offset: 3 gives 3, 6 gives 10, 9 gives 13, 10 gives 33 and
// 41 gives 64. Zero and anything above 41 are logged.
uint32_t FRHIDevice::TopologyToD3D12(uint32_t topology)
{
    if (topology >= 1 && topology <= 5)
        return topology;
    if (topology >= 6 && topology <= 9)
        return topology + 4;
    if (topology >= 10 && topology <= 41)
        return topology + 23;
    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Unknown topology !");
    return D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
}

// Named point, line and triangle ids map to their types. The remaining ids 10 to 41 are the patch
// topologies, matching the third range of TopologyToD3D12.
uint32_t FRHIDevice::TopologyToD3D12Type(uint32_t topology)
{
    switch (topology)
    {
    case FRHIPT_PointList: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
    case FRHIPT_LineList:
    case FRHIPT_LineStrip:
    case FRHIPT_LineListAdj:
    case FRHIPT_LineStripAdj: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
    case FRHIPT_TriangleList:
    case FRHIPT_TriangleStrip:
    case FRHIPT_TriangleListAdj:
    case FRHIPT_TriangleStripAdj: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    default: break;
    }
    if (topology >= 10 && topology <= 41)
        return D3D12_PRIMITIVE_TOPOLOGY_TYPE_PATCH;
    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Unknown topology !");
    return D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED;
}

namespace
{
// Bytes of a 4 x 4 block of the block-compressed formats; 0 for every other format.
uint32_t BlockCompressedBytes(DXGI_FORMAT format)
{
    // Typeless, UNORM, SNORM and sRGB variants of a family all share one block size.
    switch (format)
    {
    case DXGI_FORMAT_BC1_TYPELESS:
    case DXGI_FORMAT_BC1_UNORM:
    case DXGI_FORMAT_BC1_UNORM_SRGB:
    case DXGI_FORMAT_BC4_TYPELESS:
    case DXGI_FORMAT_BC4_UNORM:
    case DXGI_FORMAT_BC4_SNORM: return 8;
    case DXGI_FORMAT_BC2_TYPELESS:
    case DXGI_FORMAT_BC2_UNORM:
    case DXGI_FORMAT_BC2_UNORM_SRGB:
    case DXGI_FORMAT_BC3_TYPELESS:
    case DXGI_FORMAT_BC3_UNORM:
    case DXGI_FORMAT_BC3_UNORM_SRGB:
    case DXGI_FORMAT_BC5_TYPELESS:
    case DXGI_FORMAT_BC5_UNORM:
    case DXGI_FORMAT_BC5_SNORM:
    case DXGI_FORMAT_BC6H_TYPELESS:
    case DXGI_FORMAT_BC6H_UF16:
    case DXGI_FORMAT_BC6H_SF16:
    case DXGI_FORMAT_BC7_TYPELESS:
    case DXGI_FORMAT_BC7_UNORM:
    case DXGI_FORMAT_BC7_UNORM_SRGB: return 16;
    default: return 0;
    }
}
} // namespace

uint32_t FRHIDevice::GetDXGIFormatBitsPerPixel(DXGI_FORMAT format)
{
    // A 4 x 4 block covers 16 pixels, so bits per pixel equal blockBytes * 8 / 16. An 8-byte BC1
    // block gives 4 and a 16-byte BC7 block gives 8.
    if (const uint32_t blockBytes = BlockCompressedBytes(format))
        return blockBytes / 2;
    switch (format)
    {
    case DXGI_FORMAT_R32G32B32A32_TYPELESS:
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R32G32B32A32_UINT:
    case DXGI_FORMAT_R32G32B32A32_SINT: return 128;
    case DXGI_FORMAT_R32G32B32_TYPELESS:
    case DXGI_FORMAT_R32G32B32_FLOAT:
    case DXGI_FORMAT_R32G32B32_UINT:
    case DXGI_FORMAT_R32G32B32_SINT: return 96;
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R16G16B16A16_UINT:
    case DXGI_FORMAT_R16G16B16A16_SNORM:
    case DXGI_FORMAT_R16G16B16A16_SINT:
    case DXGI_FORMAT_R32G32_TYPELESS:
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R32G32_UINT:
    case DXGI_FORMAT_R32G32_SINT:
    case DXGI_FORMAT_R32G8X24_TYPELESS:
    case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
    case DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS:
    case DXGI_FORMAT_X32_TYPELESS_G8X24_UINT:
    case DXGI_FORMAT_Y416:
    case DXGI_FORMAT_Y210:
    case DXGI_FORMAT_Y216: return 64;
    case DXGI_FORMAT_R10G10B10A2_TYPELESS:
    case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_R10G10B10A2_UINT:
    case DXGI_FORMAT_R11G11B10_FLOAT:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_R8G8B8A8_UINT:
    case DXGI_FORMAT_R8G8B8A8_SNORM:
    case DXGI_FORMAT_R8G8B8A8_SINT:
    case DXGI_FORMAT_R16G16_TYPELESS:
    case DXGI_FORMAT_R16G16_FLOAT:
    case DXGI_FORMAT_R16G16_UNORM:
    case DXGI_FORMAT_R16G16_UINT:
    case DXGI_FORMAT_R16G16_SNORM:
    case DXGI_FORMAT_R16G16_SINT:
    case DXGI_FORMAT_R32_TYPELESS:
    case DXGI_FORMAT_D32_FLOAT:
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_R32_UINT:
    case DXGI_FORMAT_R32_SINT:
    case DXGI_FORMAT_R24G8_TYPELESS:
    case DXGI_FORMAT_D24_UNORM_S8_UINT:
    case DXGI_FORMAT_R24_UNORM_X8_TYPELESS:
    case DXGI_FORMAT_X24_TYPELESS_G8_UINT:
    case DXGI_FORMAT_R9G9B9E5_SHAREDEXP:
    case DXGI_FORMAT_R8G8_B8G8_UNORM:
    case DXGI_FORMAT_G8R8_G8B8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_TYPELESS:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
    case DXGI_FORMAT_AYUV:
    case DXGI_FORMAT_Y410:
    case DXGI_FORMAT_YUY2: return 32;
    case DXGI_FORMAT_P010:
    case DXGI_FORMAT_P016: return 24;
    case DXGI_FORMAT_R8G8_TYPELESS:
    case DXGI_FORMAT_R8G8_UNORM:
    case DXGI_FORMAT_R8G8_UINT:
    case DXGI_FORMAT_R8G8_SNORM:
    case DXGI_FORMAT_R8G8_SINT:
    case DXGI_FORMAT_R16_TYPELESS:
    case DXGI_FORMAT_R16_FLOAT:
    case DXGI_FORMAT_D16_UNORM:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_UINT:
    case DXGI_FORMAT_R16_SNORM:
    case DXGI_FORMAT_R16_SINT:
    case DXGI_FORMAT_B5G6R5_UNORM:
    case DXGI_FORMAT_B5G5R5A1_UNORM:
    case DXGI_FORMAT_A8P8:
    case DXGI_FORMAT_B4G4R4A4_UNORM: return 16;
    case DXGI_FORMAT_NV12:
    case DXGI_FORMAT_420_OPAQUE:
    case DXGI_FORMAT_NV11: return 12;
    case DXGI_FORMAT_R8_TYPELESS:
    case DXGI_FORMAT_R8_UNORM:
    case DXGI_FORMAT_R8_UINT:
    case DXGI_FORMAT_R8_SNORM:
    case DXGI_FORMAT_R8_SINT:
    case DXGI_FORMAT_A8_UNORM:
    case DXGI_FORMAT_AI44:
    case DXGI_FORMAT_IA44:
    case DXGI_FORMAT_P8: return 8;
    case DXGI_FORMAT_R1_UNORM: return 1;
    // Any format not listed gives 0, which GetDXGISurfaceInfo turns into a zero-byte surface.
    default: return 0;
    }
}

void FRHIDevice::GetDXGISurfaceInfo(uint32_t width, uint32_t height, DXGI_FORMAT format, uint64_t* totalBytes, uint64_t* rowPitch,
    uint64_t* rowCount)
{
    uint64_t rowBytes = 0;
    uint64_t rows = 0;
    uint64_t bytes = 0;
    // Non-zero only for block-compressed formats, and that case is checked first below.
    const uint32_t blockBytes = BlockCompressedBytes(format);
    bool packed = false;
    bool planar = false;
    uint32_t packedBytes = 0;
    switch (format)
    {
    case DXGI_FORMAT_R8G8_B8G8_UNORM:
    case DXGI_FORMAT_G8R8_G8B8_UNORM:
    case DXGI_FORMAT_YUY2:
        packed = true;
        packedBytes = 4;
        break;
    case DXGI_FORMAT_Y210:
    case DXGI_FORMAT_Y216:
        packed = true;
        packedBytes = 8;
        break;
    case DXGI_FORMAT_NV12:
    case DXGI_FORMAT_420_OPAQUE:
    case DXGI_FORMAT_P010:
    case DXGI_FORMAT_P016:
        planar = true;
        // P010 and P016 take 4 bytes for each two-pixel pair, while NV12 and 420_OPAQUE take 2.
        packedBytes = (format == DXGI_FORMAT_P010 || format == DXGI_FORMAT_P016) ? 4 : 2;
        break;
    default: break;
    }
    if (blockBytes)
    {
        // 4 x 4 blocks; a non-zero size covers at least one block.
        const uint64_t blocksWide = width ? std::max<uint64_t>(1, (uint64_t(width) + 3) / 4) : 0;
        const uint64_t blocksHigh = height ? std::max<uint64_t>(1, (uint64_t(height) + 3) / 4) : 0;
        rowBytes = blocksWide * blockBytes;
        rows = blocksHigh;
        bytes = rowBytes * rows;
    }
    else if (packed)
    {
        // Pairs of pixels share their chroma.
        rowBytes = ((uint64_t(width) + 1) >> 1) * packedBytes;
        rows = height;
        bytes = rowBytes * rows;
    }
    else if (planar)
    {
        // A full-resolution luma plane followed by a half-height chroma plane.
        rowBytes = ((uint64_t(width) + 1) >> 1) * packedBytes;
        // Example: NV12 at 4 x 4 has rowBytes 2 * 2 = 4 and rows 4 + 2 = 6, giving 24 bytes.
        rows = uint64_t(height) + ((uint64_t(height) + 1) >> 1);
        bytes = rowBytes * rows;
    }
    else
    {
        const uint64_t bits = GetDXGIFormatBitsPerPixel(format);
        // Rows round up to whole bytes: R1_UNORM at width 10 gives (10 + 7) / 8 = 2 bytes.
        rowBytes = (uint64_t(width) * bits + 7) / 8;
        rows = height;
        bytes = rowBytes * rows;
    }
    // Each output pointer may be null, and then that value is not written.
    if (totalBytes)
        *totalBytes = bytes;
    if (rowPitch)
        *rowPitch = rowBytes;
    if (rowCount)
        *rowCount = rows;
}
