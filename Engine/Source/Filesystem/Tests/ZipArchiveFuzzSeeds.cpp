// Seeds for ZipArchiveFuzz: archives from the project's ZIP writer, one per entry method, one
// with every method and a directory, and one whose entries give their CRC-32 only in the data
// descriptor after their data (the local header's field left 0, as streaming writers do).

#include "Core/Tests/FuzzTarget.h"
#include "ZipPacker/ZipWriter.h"

#include <algorithm>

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
    FZipWriter described;
    FZipWriter::FOptions descriptor;
    descriptor.DataDescriptor = true;
    std::vector<size_t> headers;
    for (const auto& method : methods)
        headers.push_back(size_t(described.AddEntry(std::string("Data/described-") + method.Name, text.data(), text.size(),
                                                    method.Method, descriptor)));
    std::vector<uint8_t> bytes = described.Finish();
    for (size_t header : headers)
        std::fill(bytes.begin() + ptrdiff_t(header + 14), bytes.begin() + ptrdiff_t(header + 18), uint8_t(0));
    ok &= WriteFuzzSeed(directory, "descriptor.zva", bytes);
    return ok ? 0 : 1;
}
