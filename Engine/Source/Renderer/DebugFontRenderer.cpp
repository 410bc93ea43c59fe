/*
 * Draws text with a bitmap font whose 256 glyphs sit in a 16 x 16 grid of one texture, with glyph
 * widths read from a side file. The constructor builds the vertex buffer ring, declaration, state
 * and program, then loads the font and binds its texture and a default sampler. Begin maps the
 * current ring buffer, DrawText writes clipped quads straight into that mapping, Flush draws the
 * batch and maps the next buffer, and End flushes and unmaps, so calls run Begin, any DrawText,
 * then End on one context.
 */
#include "Renderer/DebugFontRenderer.h"

#include "Application/Application.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIDevice.h"
#include "Renderer/Renderer.h"
#include "Renderer/Renderer2DPrograms.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Canvas position through "IN_Viewport"; the vertex colour with its alpha scaled by the
// glyph's coverage.
const char* GFontSource = R"(
cbuffer FontConstants : register(b0)
{
    float4 IN_Viewport;
};
Texture2D IN_Texture : register(t0);
SamplerState IN_FontSampler : register(s0);

struct FFontVertex
{
    float4 Position : SV_Position;
    float4 Color : COLOR0;
    float2 UV : TEXCOORD0;
};

FFontVertex VSMain(float3 position : POSITION, float4 color : COLOR0, float2 uv : TEXCOORD0)
{
    FFontVertex output;
    output.Position = float4(position.xy * IN_Viewport.xy + IN_Viewport.zw, 0.0, 1.0);
    output.Color = color;
    output.UV = uv;
    return output;
}

float4 PSMain(FFontVertex input) : SV_Target
{
    return input.Color * float4(1.0, 1.0, 1.0, IN_Texture.Sample(IN_FontSampler, input.UV).a);
}
)";

// Matches the declaration below: position at byte 0, packed colour at 12 and texture coordinates
// at 16, 24 bytes in all, which the static_assert holds.
struct FFontVertexData
{
    float X, Y, Z;
    uint32_t Color;
    float U, V;
};
static_assert(sizeof(FFontVertexData) == 24);
} // namespace

FDebugFontRenderer::FDebugFontRenderer(FRHIDevice* device) : ViewportKey(ComputeNameKey("IN_Viewport"))
{
    if (!device)
        return;
    Ring.Create(device, 4, VerticesPerBuffer * sizeof(FFontVertexData), sizeof(FFontVertexData), L"DebugFontVB");
    Declaration = device->CreateVertexDeclaration();
    Declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    Declaration->AddElement("COLOR", 0, FRHIPF_R8G8B8A8UNorm, 12, 0, false, 0);
    Declaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32Float, 16, 0, false, 0);
    State = CreateRenderer2DState(device, false);
    Program = CreateRenderer2DProgram(device, GFontSource, "PSMain");
    // The font is loaded before the bindings below so that Texture holds it. A failed load leaves
    // Texture null, and null is what gets bound.
    LoadFont("System/DebugFont.dds", "System/DebugFont.dat");
    if (Program)
    {
        Program->SetResource(ComputeNameKey("IN_Texture"), Texture.Get());
        Program->SetSampler(ComputeNameKey("IN_FontSampler"), device->GetDefaultSampler(1).Get());
    }
}

void FDebugFontRenderer::LoadFont(const char* texturePath, const char* widthsPath)
{
    Texture = FRenderer::LoadSystemTexture2D(texturePath, false, false, -1);
    // Without a texture, both sizes fall back to 256, which keeps the glyph math below from
    // dividing by zero.
    TextureWidth = Texture ? float(Texture->Width) : 256.0f;
    TextureHeight = Texture ? float(Texture->Height) : 256.0f;
    // If the widths file is missing or unreadable, the table stays all zero, so glyph and line
    // heights are 0 and DrawText emits nothing.
    memset(Glyphs, 0, sizeof(Glyphs));

    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    std::vector<uint8_t> widths;
    if (!files || !files->Exists(widthsPath) || !files->ReadWholeFile(widthsPath, widths))
        return;
    BuildGlyphTable(widths.data(), widths.size(), TextureWidth, TextureHeight, Glyphs);
}

void FDebugFontRenderer::BuildGlyphTable(const uint8_t* widths, size_t size, float textureWidth, float textureHeight, FGlyph glyphs[256])
{
    // Each code owns a 1/16 cell. Code 65 is column 1, row 4: ULeft 0.0625, URight 0.125, VTop
    // 0.25 plus 1.5 texels, VBottom 0.3125.
    for (uint32_t c = 0; c < 256; ++c)
    {
        FGlyph& glyph = glyphs[c];
        glyph.ULeft = float(c % 16) * 0.0625f;
        glyph.VTop = float(c / 16) * 0.0625f + 1.5f / textureHeight;
        glyph.URight = float(c % 16 + 1) * 0.0625f;
        glyph.VBottom = float(c / 16 + 1) * 0.0625f;
        // Widths are little-endian 16-bit pairs, one per code. Codes past the end of the data keep
        // the full cell width.
        if (widths && size_t(c) * 2 + 2 <= size)
        {
            const uint16_t width = uint16_t(widths[c * 2] | (widths[c * 2 + 1] << 8));
            // The width in texels is capped at one cell. With a 256-texel texture a cell is 16
            // texels, so width 10 gives URight = ULeft + 10/256, and width 40 is cut to 16.
            glyph.URight = glyph.ULeft + std::min(textureWidth * 0.0625f, float(width)) / textureWidth;
        }
    }
}

void FDebugFontRenderer::Begin(FRHIContext* context)
{
    Context = context;
    TriangleCount = 0;
    Mapped = Context ? static_cast<uint8_t*>(Ring.Map(Context)) : nullptr;
    if (Program)
        Program->SetVector(ViewportKey, GCanvasViewport);
}

void FDebugFontRenderer::Flush(bool ending)
{
    if (!Context || !Mapped)
        return;
    // An empty batch is neither drawn nor advanced. Its mapping is released only when ending.
    if (TriangleCount == 0)
    {
        if (ending)
        {
            Ring.Unmap(Context);
            Mapped = nullptr;
        }
        return;
    }
    // The buffer is unmapped before it is drawn from. The count resets and the ring advances even
    // when there is no program to draw with.
    Ring.Unmap(Context);
    Mapped = nullptr;
    FRHIVertexBuffer* buffers[1] = {Ring.GetCurrent()};
    if (Program)
        Context->Draw(FRHIPT_TriangleList, State.Get(), Program.Get(), Declaration.Get(), buffers, 1, TriangleCount * 3, 0);
    TriangleCount = 0;
    Ring.Advance();
    if (!ending)
        Mapped = static_cast<uint8_t*>(Ring.Map(Context));
}

void FDebugFontRenderer::DrawText(const FRendererIntRect& clip, uint32_t color, const char* text, const FRendererIntRect* start,
    float extra, const uint32_t* colors, float scale)
{
    if (!text || !*text)
        return;
    const FRendererIntRect& origin = start ? *start : clip;
    float penX = float(origin.Left) - float(Spacing) * scale;
    float penY = float(origin.Top);
    const float lineStart = penX;
    // One line is the glyph cell height in screen units. With a 256-texel texture, (0.0625 -
    // 1.5/256) x 256 = 14.5 texels, then divided by SizeDivisor and scaled.
    const float lineHeight = (Glyphs[0].VBottom - Glyphs[0].VTop) * TextureHeight / SizeDivisor * scale;
    for (size_t j = 0; text[j]; ++j)
    {
        const uint8_t c = uint8_t(text[j]);
        if (c == '\n')
        {
            penX = lineStart;
            penY += lineHeight;
            continue;
        }
        if (c == '\r')
            continue;
        // colors is indexed by byte position, newlines included, so it needs an entry for every
        // byte of text.
        const uint32_t glyphColor = colors ? colors[j] : color;
        const FGlyph& glyph = Glyphs[c];
        const float w = (glyph.URight - glyph.ULeft) * TextureWidth / SizeDivisor * scale;
        const float h = (glyph.VBottom - glyph.VTop) * TextureHeight / SizeDivisor * scale;
        const bool visible = penX + w >= float(clip.Left) && penY + h >= float(clip.Top) && penX < float(clip.Right) &&
                             penY < float(clip.Bottom);
        // Spaces, glyphs outside the clip rectangle and zero-sized glyphs emit nothing but still
        // advance the pen.
        if (c != ' ' && visible && w > 0.0f && h > 0.0f && Mapped)
        {
            // The box clipped to the rectangle, the texture coordinates cut in proportion.
            const float x0 = std::max(penX, float(clip.Left)), x1 = std::min(penX + w, float(clip.Right));
            const float y0 = std::max(penY, float(clip.Top)), y1 = std::min(penY + h, float(clip.Bottom));
            const float du = glyph.URight - glyph.ULeft, dv = glyph.VBottom - glyph.VTop;
            const float u0 = glyph.ULeft + (x0 - penX) / w * du, u1 = glyph.ULeft + (x1 - penX) / w * du;
            const float v0 = glyph.VTop + (y0 - penY) / h * dv, v1 = glyph.VTop + (y1 - penY) / h * dv;
            FFontVertexData* vertices = reinterpret_cast<FFontVertexData*>(Mapped) + TriangleCount * 3;
            vertices[0] = {x0, y0, 0.0f, glyphColor, u0, v0};
            vertices[1] = {x1, y0, 0.0f, glyphColor, u1, v0};
            vertices[2] = {x1, y1, 0.0f, glyphColor, u1, v1};
            vertices[3] = {x0, y0, 0.0f, glyphColor, u0, v0};
            vertices[4] = {x1, y1, 0.0f, glyphColor, u1, v1};
            vertices[5] = {x0, y1, 0.0f, glyphColor, u0, v1};
            TriangleCount += 2;
            // Once the vertices pass FlushThreshold, the batch is drawn and a fresh buffer is
            // mapped, so the next quad is written from that buffer's start.
            if (TriangleCount * 3 > FlushThreshold)
                Flush(false);
        }
        // Neighbouring glyph boxes overlap by twice Spacing, and extra widens the gap; both are
        // multiplied by scale.
        penX += w - 2.0f * float(Spacing) * scale + extra * scale;
    }
}

int32_t FDebugFontRenderer::MeasureText(const char* text, FRendererIntRect& rect, float scale) const
{
    // An empty string still measures one line high, while null measures nothing.
    rect = {0, 0, 0, 0};
    if (!text)
        return 0;
    const float lineHeight = (Glyphs[0].VBottom - Glyphs[0].VTop) * TextureHeight / SizeDivisor;
    float height = lineHeight, lineWidth = 0.0f, widest = 0.0f;
    for (const char* c = text; *c; ++c)
    {
        if (*c == '\n')
        {
            widest = std::max(widest, lineWidth);
            lineWidth = 0.0f;
            height += lineHeight;
            continue;
        }
        if (*c == '\r')
            continue;
        const FGlyph& glyph = Glyphs[uint8_t(*c)];
        lineWidth += (glyph.URight - glyph.ULeft) * TextureWidth / SizeDivisor - 2.0f * float(Spacing);
    }
    widest = std::max(widest, lineWidth);
    rect.Right = int32_t(widest * scale);
    rect.Bottom = int32_t(height * scale);
    return rect.Bottom;
}

void FDebugFontRenderer::End()
{
    Flush(true);
    Context.Reset();
}
