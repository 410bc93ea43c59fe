// libFuzzer target: the input is read as a fog, an ambient-occlusion and an SSR settings
// record in turn (each saved again), and as a debug-font widths file.

#include "Core/Tests/FuzzTarget.h"
#include "Filesystem/Archive.h"
#include "Filesystem/StreamMEM.h"
#include "Renderer/AOSettings.h"
#include "Renderer/DebugFontRenderer.h"
#include "Renderer/FogSettings.h"
#include "Renderer/SSRSettings.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        FComPointer<FStreamBase> stream;
        stream.Attach(new FStreamMemory(int64_t(size), data, false, false));
        FArchiveRead archive(stream);
        FFogSettings fog;
        FAOSettings ao;
        FSSRSettings ssr;
        fog.Load(archive);
        ao.Load(archive);
        ssr.Load(archive);
        std::vector<uint8_t> saved;
        FComPointer<FStreamBase> out;
        out.Attach(new FStreamMemoryWrite(&saved));
        FArchiveWrite writer(out);
        fog.Save(writer);
        ao.Save(writer);
        ssr.Save(writer);
        FDebugFontRenderer::FGlyph glyphs[256];
        FDebugFontRenderer::BuildGlyphTable(data, size, 256.0f, 256.0f, glyphs);
    });
}
