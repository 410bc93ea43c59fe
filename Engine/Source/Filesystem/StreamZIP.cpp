#include "Filesystem/StreamZIP.h"

#include "Core/Log.h"
#include "Core/Memory.h"
#include "Filesystem/FilesystemManager.h"
#include "Filesystem/StreamMEM.h"
#include "Filesystem/StreamRAW.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <lzma.h>
#include <zlib.h>


namespace
{
constexpr int64_t DeflateChunk = 65536;
constexpr int64_t LZMAHeaderBytes = 4;
constexpr int64_t LZMAPropertyBytes = 5;
constexpr int64_t LZMADataStart = LZMAHeaderBytes + LZMAPropertyBytes;

voidpf ZlibAlloc(voidpf, uInt items, uInt size)
{
    return AlignedAllocZeroedArray(items, size, 16);
}

void ZlibFree(voidpf, voidpf block)
{
    AlignedFree(block);
}

void* LZMAAlloc(void*, size_t count, size_t size)
{
    return AlignedAllocZeroedArray(count, size, 16);
}

void LZMAFree(void*, void* block)
{
    AlignedFree(block);
}

uint32_t ComputeCrc32(const uint8_t* bytes, int64_t size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0)
    {
        const uInt chunk = uInt(std::min<int64_t>(size, 0x40000000));
        crc = crc32(crc, bytes, chunk);
        bytes += chunk;
        size -= chunk;
    }
    return uint32_t(crc);
}

// How decoding an entry's compressed data went wrong: its data is damaged, or the decoder
// could not run at all (no memory), which says nothing about the archive.
enum class EDecodeFault
{
    None,
    Damaged,
    Internal,
};

// Inflates raw deflate data read from source in chunks into output. Returns the bytes
// produced, or -1 with the fault set when zlib reports an error (its message in error).
int64_t InflateEntry(FStreamBase* source, int64_t compressedSize, uint8_t* output, int64_t size, const char*& error,
                     EDecodeFault& fault)
{
    const int64_t chunk = std::min<int64_t>(compressedSize, DeflateChunk);
    if (chunk <= 0)
        return 0;
    uint8_t* input = new uint8_t[size_t(chunk)];

    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    stream.zalloc = ZlibAlloc;
    stream.zfree = ZlibFree;
    const int initialised = inflateInit2(&stream, -15);
    if (initialised != Z_OK)
    {
        delete[] input;
        error = zError(initialised);
        fault = EDecodeFault::Internal;
        return -1;
    }

    int64_t remaining = compressedSize;
    int64_t produced = 0;
    bool failed = false;
    bool finished = false;
    while (!finished && remaining > 0 && produced < size)
    {
        const int64_t n = source->Read(input, std::min(chunk, remaining));
        remaining -= std::min(chunk, remaining);
        if (n <= 0)
            break;
        stream.next_in = input;
        stream.avail_in = uInt(n);
        // One chunk may need several calls when the output room is split by uInt limits.
        while (stream.avail_in > 0 && produced < size)
        {
            const int64_t room = std::min<int64_t>(size - produced, 0x40000000);
            stream.next_out = output + produced;
            stream.avail_out = uInt(room);
            const int result = inflate(&stream, Z_NO_FLUSH);
            produced += room - int64_t(stream.avail_out);
            if (result == Z_STREAM_END)
            {
                finished = true;
                break;
            }
            if (result < 0 || result == Z_NEED_DICT)
            {
                error = stream.msg ? stream.msg : zError(result);
                // Only memory or zlib's own state can fail other than by the data.
                fault = result == Z_MEM_ERROR || result == Z_STREAM_ERROR ? EDecodeFault::Internal
                                                                           : EDecodeFault::Damaged;
                failed = true;
                finished = true;
                break;
            }
        }
    }
    inflateEnd(&stream);
    delete[] input;
    return failed ? -1 : produced;
}

// The fault of a failed liblzma call: refused properties and bad data are damage.
EDecodeFault LZMAFault(lzma_ret result)
{
    return result == LZMA_OPTIONS_ERROR || result == LZMA_DATA_ERROR || result == LZMA_FORMAT_ERROR
               ? EDecodeFault::Damaged
               : EDecodeFault::Internal;
}

// Decodes a raw LZMA1 stream (5 property bytes, then the data) into output of the known
// size; an end marker is accepted but not required. Returns the bytes produced, or -1 with
// the fault set when the properties are refused, the data is damaged or the decoder fails.
int64_t DecodeLZMAEntry(const uint8_t* properties, const uint8_t* input, int64_t inputSize, uint8_t* output,
                        int64_t size, EDecodeFault& fault)
{
    lzma_allocator allocator = {LZMAAlloc, LZMAFree, nullptr};
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret decoded = lzma_properties_decode(&filters[0], &allocator, properties, size_t(LZMAPropertyBytes));
    if (decoded != LZMA_OK)
    {
        fault = LZMAFault(decoded);
        return -1;
    }
    lzma_options_lzma* options = static_cast<lzma_options_lzma*>(filters[0].options);
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = uint32_t(uint64_t(size));
    options->ext_size_high = uint32_t(uint64_t(size) >> 32);
    // No match reaches further back than the entry's own output, so the dictionary never
    // needs to exceed it, whatever the properties ask for.
    options->dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, uint32_t(std::min<int64_t>(options->dict_size, size)));

    lzma_stream stream = LZMA_STREAM_INIT;
    stream.allocator = &allocator;
    lzma_ret result = lzma_raw_decoder(&stream, filters);
    LZMAFree(nullptr, options);
    if (result != LZMA_OK)
    {
        fault = LZMAFault(result);
        return -1;
    }

    stream.next_in = input;
    stream.avail_in = size_t(std::max<int64_t>(inputSize, 0));
    stream.next_out = output;
    stream.avail_out = size_t(size);
    result = lzma_code(&stream, LZMA_FINISH);
    const int64_t produced = size - int64_t(stream.avail_out);
    lzma_end(&stream);
    // The input may run out early (a short entry): what was decoded stands.
    if (result != LZMA_OK && result != LZMA_STREAM_END && result != LZMA_BUF_ERROR)
    {
        fault = LZMAFault(result);
        return -1;
    }
    return produced;
}
} // namespace

FStreamZIP::FStreamZIP(const char* archivePath, const char* entryName, const char* listedName, int64_t dataOffset,
                       uint64_t compressedSizeAndFlags, uint64_t uncompressedSize, uint32_t crc32,
                       const uint8_t* archiveBlock, uint64_t archiveBlockSize)
    : Name(entryName ? entryName : ""), ListedName(listedName && *listedName ? listedName : Name),
      ArchivePath(archivePath ? archivePath : ""), ArchiveInMemory(archiveBlock != nullptr),
      DataOffset(dataOffset), CompressedSize(int64_t(compressedSizeAndFlags & FFileSystemManager::EntryCompressedSizeMask)),
      Plain((compressedSizeAndFlags & FFileSystemManager::EntryStored) ? 1 : 0),
      LZMA((compressedSizeAndFlags & FFileSystemManager::EntryLZMA) ? 1 : 0), Crc32(crc32)
{
    Size = int64_t(uncompressedSize);
    if (Size < 0 || DataOffset < 0)
        return;

    bool complete = false;
    if (archiveBlock)
    {
        // The entry's bytes must lie inside the block (the mount checked this already).
        const uint64_t extent = Plain ? uint64_t(Size) : uint64_t(CompressedSize);
        if (uint64_t(DataOffset) > archiveBlockSize || extent > archiveBlockSize - uint64_t(DataOffset))
            return;
        if (Plain)
        {
            // Served in place from the block, without a copy, once its bytes are checked.
            Source.Attach(new FStreamMemory(Size, archiveBlock + DataOffset, false, false));
            CheckCrc(archiveBlock + DataOffset);
            DataOffset = 0;
            CompressedSize = Size;
            complete = true;
        }
        else
        {
            Source.Attach(new FStreamMemory(int64_t(archiveBlockSize), archiveBlock, false, false));
        }
    }
    else
    {
        Source.Attach(new FStreamRAW(archivePath, false));
    }

    if (!Source || !Source->IsOpen())
    {
        Source = nullptr;
        return;
    }
    if (!complete && Size > 0 && Size < WholeDecodeLimit)
        Decompress();
}

void FStreamZIP::ReportDamage(int32_t line, const char* fatalText, const char* format, ...)
{
    char cause[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(cause, sizeof(cause), format, arguments);
    va_end(arguments);
    LogMessage(FLL_Error, LOG_SOURCE, line, "Archive entry \"%s\" of %s: %s", ListedName.c_str(),
               FFileSystemManager::DescribeArchive(ArchiveInMemory, ArchivePath.c_str()).c_str(), cause);
    LogMessage(FLL_Fatal, LOG_SOURCE, line, "%s", fatalText);
}

void FStreamZIP::CheckCrc(const uint8_t* bytes)
{
    const uint32_t crc = ComputeCrc32(bytes, Size);
    if (crc == Crc32)
        return;
    Damaged = 1;
    Source = nullptr;
    ReportDamage(__LINE__, "Bad archive entry !", "its %lld bytes have the CRC-32 %08X where the archive says %08X (damaged)",
                 (long long)Size, crc, Crc32);
}

void FStreamZIP::Decompress()
{
    uint8_t* block = new uint8_t[size_t(Size)];
    int64_t produced = 0;
    Source->SeekFromStart(DataOffset);

    if (Plain)
    {
        produced = Source->Read(block, Size);
    }
    else if (LZMA)
    {
        uint8_t* input = new uint8_t[size_t(std::max<int64_t>(CompressedSize, 1))];
        const int64_t read = Source->Read(input, CompressedSize);
        EDecodeFault fault = EDecodeFault::Damaged;
        produced = read < LZMADataStart ? -1
                                        : DecodeLZMAEntry(input + LZMAHeaderBytes, input + LZMADataStart,
                                                          read - LZMADataStart, block, Size, fault);
        delete[] input;
        if (produced < 0)
        {
            Damaged = 1;
            ReportDamage(__LINE__, fault == EDecodeFault::Damaged ? "Bad archive entry !" : "Internal error !",
                         "its LZMA data cannot be decoded%s", fault == EDecodeFault::Damaged ? " (damaged)" : "");
        }
    }
    else
    {
        const char* error = "";
        EDecodeFault fault = EDecodeFault::None;
        produced = InflateEntry(Source.Get(), CompressedSize, block, Size, error, fault);
        if (produced < 0)
        {
            Damaged = 1;
            ReportDamage(__LINE__, fault == EDecodeFault::Damaged ? "Bad archive entry !" : "Internal error !",
                         "its deflate data cannot be decoded (%s%s)", error,
                         fault == EDecodeFault::Damaged ? ": damaged" : "");
        }
    }

    // A short or failed decode hands out zeros, never stale heap bytes.
    produced = std::clamp<int64_t>(produced, 0, Size);
    if (produced < Size)
        memset(block + produced, 0, size_t(Size - produced));

    Source.Attach(new FStreamMemory(Size, block, true, false));
    DataOffset = 0;
    CompressedSize = Size;
    Plain = 1;
    if (!Damaged)
        CheckCrc(block);
    else
        Source = nullptr;
}

int64_t FStreamZIP::Read(void* buffer, int64_t count)
{
    if (count <= 0 || !Source)
        return 0;
    const int64_t n = std::min(count, Size - Position);
    if (n <= 0)
        return 0;
    if (!Plain)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo! - In flight decompression (sync) !");
        return 0;
    }
    Source->SeekFromStart(DataOffset + Position);
    const int64_t read = Source->Read(buffer, n);
    if (read > 0)
        Position += read;
    return read > 0 ? read : 0;
}

void FStreamZIP::ReadAsync(FComPointer<FIOAsyncOperation>& out, void* buffer, int64_t count, int64_t offset)
{
    if (!Plain)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo! - In flight decompression (async) !");
        out = nullptr;
        return;
    }
    if (!Source || offset < 0)
    {
        out.Attach(new FIOAsyncOperationMemory(false, 0));
        return;
    }
    int64_t end;
    if (__builtin_add_overflow(offset, std::max<int64_t>(count, 0), &end) || end > Size)
        end = Size;
    const int64_t n = std::max<int64_t>(0, end - offset);
    Source->ReadAsync(out, buffer, n, DataOffset + offset);
}
