// Seeds for RendererRecordsFuzz: the three settings records as their writers save them, with
// their defaults and with changed values, and a widths file.

#include "Core/Tests/FuzzTarget.h"
#include "Filesystem/Archive.h"
#include "Filesystem/StreamMEM.h"
#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/SSRSettings.h"

#include <string>

int main(int argc, char** argv)
{
    // argv[1] is the directory the seeds are written to; without it the program exits with 1 and
    // writes nothing.
    if (argc < 2)
        return 1;
    bool ok = true;
    // Variant 0 saves the defaults and variant 1 changed values, giving settings0.bin and
    // settings1.bin.
    for (int variant = 0; variant < 2; ++variant)
    {
        FFogSettings fog;
        FAOSettings ao;
        FSSRSettings ssr;
        if (variant == 1)
        {
            fog.UseDirectionalInscattering = 1;
            fog.Density = 0.5f;
            ao.Intensity = 2.0f;
            ssr.IntegerParam = 7;
        }
        std::vector<uint8_t> bytes;
        FComPointer<FStreamBase> stream;
        stream.Attach(new FStreamMemoryWrite(&bytes));
        // The three records go into one stream in the order the fuzz target loads them.
        FArchiveWrite archive(stream);
        fog.Save(archive);
        ao.Save(archive);
        ssr.Save(archive);
        // Once any write fails, ok stays false, but the later seeds are still written.
        ok &= WriteFuzzSeed(argv[1], "settings" + std::to_string(variant) + ".bin", bytes);
    }
    std::vector<uint8_t> widths;
    // Two bytes per character code: the first is c % 17 (0 to 16), the second is zero.
    for (int c = 0; c < 256; ++c)
    {
        widths.push_back(uint8_t(c % 17));
        widths.push_back(0);
    }
    ok &= WriteFuzzSeed(argv[1], "widths.bin", widths);
    return ok ? 0 : 1;
}
