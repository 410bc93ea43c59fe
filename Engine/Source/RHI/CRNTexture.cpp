/*
 * Turns a whole CRN file into one buffer of BC1 or BC3 blocks covering every mip level. It checks
 * the header and builds a CRNUnpacker in decoder memory, held by a scope guard. For each level it
 * grows the output by that level's size and has the unpacker fill the new range from the level's
 * bytes. The result reaches the caller's buffer only on success.
 */
#include "RHI/CRNTexture.h"

#include "RHI/CRNFile.h"
#include "RHI/CRNFormat.h"
#include "RHI/CRNMemory.h"
#include "RHI/CRNUnpacker.h"

#include <new>

namespace
{
    // Destroys the unpacker on every way out.
    struct CRNUnpackerHolder
    {
        CRNUnpacker* unpacker = nullptr;
        ~CRNUnpackerHolder()
        {
            if (unpacker)
                CRNDestroyUnpacker(unpacker);
        }
    };
}

bool DecodeCRNTexture(const void* bytes, uint32_t size, uint32_t& width, uint32_t& height, uint32_t& levelCount,
                      bool& isBC3, std::vector<uint8_t>& blocks)
{
    CRNFileHeader header;
    if (!CRNReadFileHeader(bytes, size, header))
        return false;
    // Only single-face textures are accepted; cube maps and arrays are refused.
    if (header.faceCount > 1)
        return false;
    if (header.format != CRNF_DXT1 && header.format != CRNF_DXT5)
        return false;
    // A file without levels or sizes has nothing to give the texture; an oversized one would
    // make us allocate for data the file cannot hold.
    if (header.levelCount == 0 || header.width == 0 || header.height == 0)
        return false;
    if (header.width > CRNMaxTextureSize || header.height > CRNMaxTextureSize)
        return false;

    CRNUnpackerHolder holder;
    void* block = crnd_malloc(sizeof(CRNUnpacker));
    if (!block)
        return false;
    // Placement new on decoder memory, which CRNDestroyUnpacker undoes when the holder goes out of
    // scope.
    holder.unpacker = new (block) CRNUnpacker();
    if (!holder.unpacker->Init(bytes, size))
        return false;

    width = header.width;
    height = header.height;
    isBC3 = header.format != CRNF_DXT1;
    levelCount = 0;
    const uint32_t blockBytes = isBC3 ? 16 : 8;

    std::vector<uint8_t> output;
    uint32_t w = header.width;
    uint32_t h = header.height;
    for (uint32_t level = 0; level < header.levelCount; ++level)
    {
        ++levelCount;
        // Example: a 10 x 6 level is 3 x 2 blocks; for DXT1 that gives a pitch of 24 and 48 bytes.
        const uint32_t blocksX = (w + 3) / 4 > 1 ? (w + 3) / 4 : 1;
        const uint32_t blocksY = (h + 3) / 4 > 1 ? (h + 3) / 4 : 1;
        const uint32_t pitch = blocksX * blockBytes;
        const uint32_t levelBytes = blocksY * pitch;
        const size_t start = output.size();
        try
        {
            // resize zero-fills the new bytes, which is what leaves a failed level zeroed.
            output.resize(start + levelBytes);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }

        uint32_t offset = 0, length = 0;
        // The unpacker's result is ignored, so a damaged level does not stop decoding.
        if (level < CRNMaxLevelCount && CRNGetLevelRange(bytes, size, header, level, offset, length))
        {
            void* dst = output.data() + start;
            // A damaged level stays zero-filled.
            holder.unpacker->UnpackLevel(static_cast<const uint8_t*>(bytes) + offset, length, &dst, levelBytes, pitch, level);
        }

        // Example: a 16 x 8 texture decodes levels of 16 x 8 and 8 x 4, then h becomes 2 and the
        // loop stops with levelCount 2, even if the header lists more levels.
        w = w > 3 ? w / 2 : 1;
        if (w < 4)
            break;
        h = h > 3 ? h / 2 : 1;
        if (h < 4)
            break;
    }

    // Swapping only here means every earlier failure leaves blocks untouched.
    blocks.swap(output);
    return true;
}
