// Seeds for ArchiveReadFuzz, written by the project's archive writer in the order the target
// reads them back (each item after the byte that selects it).

#include "Core/Tests/FuzzTarget.h"
#include "Filesystem/Archive.h"
#include "Filesystem/StreamMEM.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    std::vector<uint8_t> bytes;
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemoryWrite(&bytes));
    FArchiveWrite archive(stream);
    archive.WriteValue(uint8_t(0)).WriteString("Shaders/Copy.efo.dx11");
    archive.WriteValue(uint8_t(1)).WriteVector(std::vector<uint8_t>{1, 2, 3, 4, 5});
    archive.WriteValue(uint8_t(2)).WriteVector(std::vector<uint32_t>{0x07230203u, 0x00010000u});
    archive.WriteValue(uint8_t(3)).WriteVector(std::vector<double>{1.5, -2.25});
    archive.WriteValue(uint8_t(4)).WriteValue(uint64_t(0x1122334455667788ull));
    archive.WriteValue(uint8_t(0)).WriteString("");
    return WriteFuzzSeed(argv[1], "items.bin", bytes) ? 0 : 1;
}
