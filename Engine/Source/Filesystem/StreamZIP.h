#pragma once

#include "Filesystem/StreamBase.h"

#include <string>

// An entry of the mounted ZIP archive. Complete after construction: a stored entry of an
// archive held in memory is read in place; any other entry below 64 MiB is decompressed
// whole into a block the stream owns. Either way the entry's bytes are checked against its
// CRC-32 first: a damaged entry (its bytes do not match, or its compressed data cannot be
// decoded) is reported ("Bad archive entry !", its name as the archive lists it and the
// archive on the line before) and the stream is left not open. Stored entries of 64 MiB or
// more in an archive file are read from the file on every read and are not checked.
class FStreamZIP : public FStreamSeekable
{
public:
    // Entries of this size or more are not decompressed when opened.
    static constexpr int64_t WholeDecodeLimit = 0x4000000;

    // entryName: the normalised name (GetName); listedName: the name as the archive lists it,
    // for messages. archiveBlock/archiveBlockSize: the archive when it is held in memory (null
    // for an archive file, which each entry stream then opens itself at archivePath).
    FStreamZIP(const char* archivePath, const char* entryName, const char* listedName, int64_t dataOffset,
               uint64_t compressedSizeAndFlags, uint64_t uncompressedSize, uint32_t crc32, const uint8_t* archiveBlock,
               uint64_t archiveBlockSize);

    const char* GetName() override { return Name.c_str(); }
    bool IsOpen() override { return Source && Source->IsOpen(); }
    // The entry's bytes did not match its CRC-32 (or could not be decoded): refused.
    bool IsDamaged() const { return Damaged != 0; }
    bool CanRead() override { return true; }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* data, int64_t count) override { return 0; }
    void ReadAsync(FComPointer<FIOAsyncOperation>& out, void* buffer, int64_t count, int64_t offset) override;

private:
    void Decompress();
    // Refuses the entry unless its bytes have the archive's CRC-32.
    void CheckCrc(const uint8_t* bytes);
    // An error line naming the entry, its archive and the cause, then the fatal text.
    void ReportDamage(int32_t line, const char* fatalText, const char* format, ...) __attribute__((format(printf, 4, 5)));

    std::string Name;
    std::string ListedName;
    std::string ArchivePath;
    bool ArchiveInMemory = false;
    FComPointer<FStreamBase> Source;
    int64_t DataOffset = 0;
    int64_t CompressedSize = 0;
    uint8_t Plain = 0;
    uint8_t LZMA = 0;
    uint8_t Damaged = 0;
    uint32_t Crc32 = 0;
};
