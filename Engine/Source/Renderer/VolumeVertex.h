#pragma once

#include "RHI/RHIFormats.h"
#include "RHI/RHIVertexDeclaration.h"

#include <cstdint>

// The vertex of the volume renderers and of the marching-cubes extractor: a position in the
// volume's local cube (-1 to +1) and a normal packed 10:10:10:2 (x in the low ten bits, then
// y, then z; the top two bits 0).
struct FVolumeVertex
{
    float Position[3];
    uint32_t Normal;
};
static_assert(sizeof(FVolumeVertex) == 16, "the shaders write 16-byte vertices");

// One normal component c in -1..1 as its ten-bit field: (c + 1) / 2 clamped to 0..1 (NaN
// becomes 0), times 1023.5, truncated.
inline uint32_t PackVolumeNormalComponent(float c)
{
    float unit = (c + 1.0f) * 0.5f;
    if (!(unit >= 0.0f))
        unit = 0.0f;
    if (unit > 1.0f)
        unit = 1.0f;
    return uint32_t(unit * 1023.5f);
}

inline uint32_t PackVolumeNormal(float x, float y, float z)
{
    return (PackVolumeNormalComponent(z) << 20) | (PackVolumeNormalComponent(y) << 10) | PackVolumeNormalComponent(x);
}

// "POSITION" (three floats at 0) and "NORMAL" (10:10:10:2 at 12), slot 0, per vertex.
inline void AddVolumeVertexElements(FRHIVertexDeclaration* declaration)
{
    if (!declaration)
        return;
    declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    declaration->AddElement("NORMAL", 0, FRHIPF_R10G10B10A2UNorm, 12, 0, false, 0);
}
