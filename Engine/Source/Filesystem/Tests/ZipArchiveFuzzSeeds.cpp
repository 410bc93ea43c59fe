// Seeds for ZipArchiveFuzz: archives from the project's ZIP writer, one per entry method and
// one with every method and a directory.

#include "Core/Tests/FuzzTarget.h"
#include "ZipPacker/ZipWriter.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    const std::string directory = argv[1];
    std::vector<uint8_t> text;
    for (int i = 0; i < 600; ++i)
        text.push_back(uint8_t("fernwaystone data "[i % 18]));
    std::vector<uint8_t> noise(300);
    uint32_t x = 12345;
    for (uint8_t& b : noise)
        b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
    const struct
    {
        const char* Name;
        FZipMethod Method;
    } methods[] = {{"stored", FZM_Stored}, {"deflate", FZM_Deflate}, {"lzma", FZM_LZMA}};
    bool ok = true;
    for (const auto& method : methods)
    {
        FZipWriter writer;
        writer.AddEntry(std::string("Data/") + method.Name + ".txt", text.data(), text.size(), method.Method);
        ok &= WriteFuzzSeed(directory, std::string(method.Name) + ".zva", writer.Finish());
    }
    FZipWriter all;
    all.AddDirectory("Shaders/");
    all.AddEntry("Shaders/a.bin", noise.data(), noise.size(), FZM_Stored);
    all.AddEntry("Textures/b.txt", text.data(), text.size(), FZM_Deflate);
    all.AddEntry("Music/c.txt", text.data(), 100, FZM_LZMA);
    all.AddEntry("empty", nullptr, 0, FZM_Stored);
    ok &= WriteFuzzSeed(directory, "mixed.zva", all.Finish());
    return ok ? 0 : 1;
}
