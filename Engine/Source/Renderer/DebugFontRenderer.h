#pragma once

#include "Core/ComPointer.h"
#include "Core/NameKey.h"
#include "RHI/RHILinkedProgram.h"
#include "RHI/RHIRenderstate.h"
#include "RHI/RHITexture.h"
#include "RHI/RHIVertexDeclaration.h"
#include "Renderer/RendererQueueItems.h"
#include "Renderer/VertexBufferRing.h"

class FRHIContext;
class FRHIDevice;

// Bitmap-font text on the 1600 x 900 canvas. The font texture is a 16 x 16 grid of cells,
// code c in column c mod 16 and row c div 16, coverage in alpha; the widths file holds 256
// little-endian uint16 glyph widths in texels. Glyphs are drawn at half their texel size.
class FDebugFontRenderer
{
public:
    static constexpr uint32_t VerticesPerBuffer = 1536;
    // A buffer holding more vertices than this after a glyph is drawn and the next one mapped.
    static constexpr uint32_t FlushThreshold = 1530;

    struct FGlyph
    {
        float ULeft, VTop, URight, VBottom;
    };

    explicit FDebugFontRenderer(FRHIDevice* device);

    // Without the texture the layout is 256 x 256 and nothing shows; without the widths file
    // every glyph is empty (nothing drawn, nothing advances).
    void LoadFont(const char* texturePath, const char* widthsPath);

    // The glyph table from the bytes of a widths file: every cell's rectangle, its right edge
    // moved in to the width read for it (at most the cell); cells beyond the file's end keep
    // the whole cell.
    static void BuildGlyphTable(const uint8_t* widths, size_t size, float textureWidth, float textureHeight, FGlyph glyphs[256]);

    void Begin(FRHIContext* context);
    // Draws text clipped to the rectangle from the start point (null: the rectangle's left and
    // top); extra is added to every advance; colors, when given, colour character j.
    void DrawText(const FRendererIntRect& clip, uint32_t color, const char* text, const FRendererIntRect* start, float extra,
        const uint32_t* colors, float scale);
    // The text's extent at the scale in the rectangle's right and bottom; returns the bottom.
    int32_t MeasureText(const char* text, FRendererIntRect& rect, float scale) const;
    void End();

    const FGlyph& GetGlyph(uint8_t c) const { return Glyphs[c]; }
    float GetTextureWidth() const { return TextureWidth; }
    float GetTextureHeight() const { return TextureHeight; }

private:
    // Draws what the current buffer holds; the next buffer is mapped unless the pass ends.
    void Flush(bool ending);

    FComPointer<FRHITexture2D> Texture;
    float TextureWidth = 256.0f;
    float TextureHeight = 256.0f;
    FGlyph Glyphs[256] = {};
    int32_t Spacing = 0;
    float SizeDivisor = 2.0f;
    FVertexBufferRing Ring;
    FComPointer<FRHIVertexDeclaration> Declaration;
    FComPointer<FRHIRenderstate> State;
    FComPointer<FRHILinkedProgram> Program;
    FComPointer<FRHIContext> Context;
    uint8_t* Mapped = nullptr;
    uint32_t TriangleCount = 0;
    FNameKey ViewportKey;
};
