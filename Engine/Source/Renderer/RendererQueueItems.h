#pragma once

#include "Core/ComPointer.h"
#include "Core/MathTypes.h"
#include "Core/NameKey.h"

#include <cstdint>
#include <functional>
#include <string>

class FRHIContextPrimary;
class FRHITexture2D;
class FRHIVertexBuffer;
class FRHIVertexDeclaration;

// A rectangle on the 1600 x 900 canvas (x right, y down), or a texture rectangle in the
// same order (u left, u right, v top, v bottom).
struct FRendererRect
{
    float Left;
    float Right;
    float Top;
    float Bottom;
};

struct FRendererIntRect
{
    int32_t Left;
    int32_t Right;
    int32_t Top;
    int32_t Bottom;
};

// Colours of the 2D vertices: 8-bit red, green, blue, alpha from the lowest byte up.
struct FRendererTimedText
{
    float Lifetime;
    int32_t X;
    int32_t Y;
    uint32_t Color;
    std::string Text;
};

// Draws with the primary context, the full-screen quad's buffer, declaration and vertex count.
using FRendererQuadCallback =
    std::function<void(FRHIContextPrimary* context, FRHIVertexBuffer* quadBuffer, FRHIVertexDeclaration* quadDeclaration, uint32_t vertexCount)>;

// A textured quad when the callback is empty, else a callback.
struct FRendererQuadItem
{
    FRendererRect Rect;
    FComPointer<FRHITexture2D> Texture;
    FRendererRect TextureRect;
    FVector4DFloat Color;
    uint8_t Opaque;
    uint8_t LinearFilter;
    uint8_t SRGBOutput;
    FRendererQuadCallback Callback;
};

struct FRendererLineVertex
{
    float X, Y, Z;
    uint32_t Color;
};
static_assert(sizeof(FRendererLineVertex) == 16);

// Position x and y in 0..1 of the output (y down); z and w are not used for placement.
struct FRendererTriangleVertex
{
    FVector4DFloat Position;
    uint32_t Color;
    float U, V;
};
static_assert(sizeof(FRendererTriangleVertex) == 28);

struct FRendererTriangleBatch
{
    FComPointer<FRHITexture2D> Texture;
    uint8_t LinearFilter;
    uint32_t FirstVertex;
    uint32_t VertexCount;
};

struct FRendererLUTEntry
{
    FNameKey Key;
    FComPointer<FRHITexture2D> Texture;
};
