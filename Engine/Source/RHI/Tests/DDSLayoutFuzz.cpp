// libFuzzer target: the input is a DDS file. Its header is read and laid out as the texture
// loader does before it creates a resource, and every subresource the table gives is read.

#include "Core/Tests/FuzzTarget.h"
#include "RHI/RHITextureLoader.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        uint8_t headerCopy[sizeof(FDDSHeader) + sizeof(FDDSHeaderDX10)];
        uint64_t offset = 0;
        if (!ReadDDSFileHeader(data, size, headerCopy, offset))
            return;
        const FDDSHeader* header = reinterpret_cast<const FDDSHeader*>(headerCopy);
        // Each requested dimension the loader's texture kinds ask for, with and without mips.
        for (uint32_t dimension : {0u, 2u, 3u, 4u})
            for (bool noMips : {false, true})
            {
                FDDSLayout layout;
                if (FAILED(ParseDDSLayout(header, noMips, dimension, layout)))
                    continue;
                std::unique_ptr<D3D12_SUBRESOURCE_DATA[]> table(new D3D12_SUBRESOURCE_DATA[size_t(layout.MipsToTake) * layout.ArraySize]);
                uint32_t w = 0, h = 0, d = 0, skipped = 0, entries = 0;
                for (uint32_t maximum : {0u, 8192u, 4u})
                {
                    if (FAILED(BuildDDSSubresourceTable(layout.Width, layout.Height, layout.Depth, layout.StoredMips, layout.MipsToTake,
                            layout.ArraySize, layout.Format, maximum, size - offset, data + offset, w, h, d, skipped, table.get(), entries)))
                        continue;
                    // The first and last byte of every subresource's first slice must lie in the file.
                    volatile uint8_t sink = 0;
                    for (uint32_t i = 0; i < entries; ++i)
                    {
                        const auto* bytes = static_cast<const uint8_t*>(table[i].pData);
                        if (table[i].SlicePitch > 0)
                            sink = sink + bytes[0] + bytes[table[i].SlicePitch - 1];
                    }
                }
            }
    });
}
