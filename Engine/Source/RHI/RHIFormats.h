/*
 * Engine-side numbering of pixel formats and pipeline state values, with every member given an
 * explicit value. Moving a line therefore changes nothing, while changing a value changes what
 * every stored number means.
 */
#pragma once

#include <cstdint>

// Engine pixel formats: the typed DXGI formats in DXGI order, typeless members skipped.
enum FRHIPixelFormat : uint32_t
{
    // Unknown is 0, and a framebuffer attachment whose view format is 0 falls back to its
    // texture's format. There are no sRGB members: sRGB is requested by a separate flag when a
    // format is converted to DXGI.
    FRHIPF_Unknown = 0,
    FRHIPF_R32G32B32A32Float = 1,
    FRHIPF_R32G32B32A32UInt = 2,
    FRHIPF_R32G32B32A32SInt = 3,
    FRHIPF_R32G32B32Float = 4,
    FRHIPF_R32G32B32UInt = 5,
    FRHIPF_R32G32B32SInt = 6,
    FRHIPF_R16G16B16A16Float = 7,
    FRHIPF_R16G16B16A16UNorm = 8,
    FRHIPF_R16G16B16A16UInt = 9,
    FRHIPF_R16G16B16A16SNorm = 10,
    FRHIPF_R16G16B16A16SInt = 11,
    FRHIPF_R32G32Float = 12,
    FRHIPF_R32G32UInt = 13,
    FRHIPF_R32G32SInt = 14,
    // Depth formats sit among the colour formats at 15, 28, 32, 33 and 39, so no single range
    // picks them out.
    FRHIPF_D32FloatS8X24UInt = 15,
    FRHIPF_R10G10B10A2UNorm = 16,
    FRHIPF_R10G10B10A2UInt = 17,
    FRHIPF_R11G11B10Float = 18,
    FRHIPF_R8G8B8A8UNorm = 19,
    FRHIPF_R8G8B8A8UInt = 20,
    FRHIPF_R8G8B8A8SNorm = 21,
    FRHIPF_R8G8B8A8SInt = 22,
    FRHIPF_R16G16Float = 23,
    FRHIPF_R16G16UNorm = 24,
    FRHIPF_R16G16UInt = 25,
    FRHIPF_R16G16SNorm = 26,
    FRHIPF_R16G16SInt = 27,
    FRHIPF_D32Float = 28,
    FRHIPF_R32Float = 29,
    FRHIPF_R32UInt = 30,
    FRHIPF_R32SInt = 31,
    FRHIPF_D24UNormS8UInt = 32,
    FRHIPF_D24UNormX8 = 33,
    FRHIPF_R8G8UNorm = 34,
    FRHIPF_R8G8UInt = 35,
    FRHIPF_R8G8SNorm = 36,
    FRHIPF_R8G8SInt = 37,
    FRHIPF_R16Float = 38,
    FRHIPF_D16UNorm = 39,
    FRHIPF_R16UNorm = 40,
    FRHIPF_R16UInt = 41,
    FRHIPF_R16SNorm = 42,
    FRHIPF_R16SInt = 43,
    FRHIPF_R8UNorm = 44,
    FRHIPF_R8UInt = 45,
    FRHIPF_R8SNorm = 46,
    FRHIPF_R8SInt = 47,
    FRHIPF_A8UNorm = 48,
    FRHIPF_R1UNorm = 49,
    FRHIPF_R9G9B9E5SharedExp = 50,
    FRHIPF_R8G8B8G8UNorm = 51,
    FRHIPF_G8R8G8B8UNorm = 52,
    FRHIPF_BC1UNorm = 53,
    FRHIPF_BC2UNorm = 54,
    FRHIPF_BC3UNorm = 55,
    FRHIPF_BC4UNorm = 56,
    FRHIPF_BC4SNorm = 57,
    FRHIPF_BC5UNorm = 58,
    FRHIPF_BC5SNorm = 59,
    FRHIPF_B5G6R5UNorm = 60,
    FRHIPF_B5G5R5A1UNorm = 61,
    FRHIPF_B8G8R8A8UNorm = 62,
    FRHIPF_B8G8R8X8UNorm = 63,
    FRHIPF_R10G10B10XRBiasA2UNorm = 64,
    FRHIPF_BC6HUF16 = 65,
    FRHIPF_BC6HSF16 = 66,
    FRHIPF_BC7UNorm = 67,
    FRHIPF_B4G4R4A4UNorm = 68,
};

enum FRHIBlendOp : uint32_t
{
    FRHIBO_Add = 0,
    FRHIBO_Subtract = 1,
    FRHIBO_RevSubtract = 2,
    FRHIBO_Min = 3,
    FRHIBO_Max = 4,
};

enum FRHIBlendFunction : uint32_t
{
    FRHIBF_Zero = 0,
    FRHIBF_One = 1,
    FRHIBF_SrcColor = 2,
    FRHIBF_InvSrcColor = 3,
    FRHIBF_SrcAlpha = 4,
    FRHIBF_InvSrcAlpha = 5,
    FRHIBF_DestColor = 6,
    FRHIBF_InvDestColor = 7,
    FRHIBF_DestAlpha = 8,
    FRHIBF_InvDestAlpha = 9,
    FRHIBF_BlendFactor = 10,
    FRHIBF_InvBlendFactor = 11,
    FRHIBF_SrcAlphaSat = 12,
    FRHIBF_Src1Color = 13,
    FRHIBF_InvSrc1Color = 14,
    FRHIBF_Src1Alpha = 15,
    FRHIBF_InvSrc1Alpha = 16,
};

enum FRHICompareFunction : uint32_t
{
    // Always is 1, right after Never, and the ordered comparisons follow from 2.
    FRHICF_Never = 0,
    FRHICF_Always = 1,
    FRHICF_Less = 2,
    FRHICF_LessEqual = 3,
    FRHICF_Equal = 4,
    FRHICF_NotEqual = 5,
    FRHICF_Greater = 6,
    FRHICF_GreaterEqual = 7,
};

enum FRHIStencilOp : uint32_t
{
    FRHISO_Keep = 0,
    FRHISO_Zero = 1,
    FRHISO_Replace = 2,
    FRHISO_IncrSat = 3,
    FRHISO_DecrSat = 4,
    FRHISO_Invert = 5,
    FRHISO_Incr = 6,
    FRHISO_Decr = 7,
};

enum FRHIAddressMode : uint32_t
{
    FRHIAM_Wrap = 0,
    FRHIAM_Clamp = 1,
    FRHIAM_Mirror = 2,
    FRHIAM_Border = 3,
    FRHIAM_MirrorOnce = 4,
};

enum FRHIPrimitiveTopology : uint32_t
{
    // Numbering starts at 1 with no zero member. Only PatchList1 (10) and PatchList32 (41) are
    // named; the values 11 to 40 have no member.
    FRHIPT_PointList = 1,
    FRHIPT_LineList = 2,
    FRHIPT_LineStrip = 3,
    FRHIPT_TriangleList = 4,
    FRHIPT_TriangleStrip = 5,
    FRHIPT_LineListAdj = 6,
    FRHIPT_LineStripAdj = 7,
    FRHIPT_TriangleListAdj = 8,
    FRHIPT_TriangleStripAdj = 9,
    FRHIPT_PatchList1 = 10,
    FRHIPT_PatchList32 = 41,
};
