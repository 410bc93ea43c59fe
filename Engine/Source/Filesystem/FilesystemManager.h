#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "Core/NameKey.h"
#include "Filesystem/Archive.h"
#include "Filesystem/StreamBase.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// The virtual filesystem: the one place where a file name becomes a stream. A name is
// looked up in the mounted ZIP archive first and then among the files under the root
// directory on disk. Mount runs once, before other threads exist; everything else only
// reads the manager's state and may run on any thread.
class FFileSystemManager : public FComRefCounted
{
public:
    struct FArchiveEntry
    {
        std::string Name;
        // From the start of the archive to the entry's first data byte.
        int64_t DataOffset = 0;
        // Bits 0..31: compressed size; bit 63: stored; bit 62: LZMA; neither: deflate.
        uint64_t CompressedSizeAndFlags = 0;
        uint64_t UncompressedSize = 0;
        // The entry's name as the archive lists it (its prefix, case and separators kept), for
        // messages.
        std::string ListedName;
        // The CRC-32 of the uncompressed data, from the local header (or from the data
        // descriptor when the header leaves it 0); checked whenever the entry is opened.
        uint32_t Crc32 = 0;
    };

    static constexpr uint64_t EntryStored = uint64_t(1) << 63;
    static constexpr uint64_t EntryLZMA = uint64_t(1) << 62;
    static constexpr uint64_t EntryCompressedSizeMask = 0xFFFFFFFFu;

    FFileSystemManager();
    ~FFileSystemManager() override;

    // "exe": the archive linked into this executable; "zva": a ZIP file of that name;
    // anything else: a directory of loose files.
    bool Mount(const char* dataPath);
    // Mounts a ZIP archive held in memory as the one inside the executable is (messages call it
    // so): stored entries are read in place, so the block must outlive the manager and every
    // stream it opens. dataPath places the root directory, as for Mount.
    bool MountArchiveBlock(const char* dataPath, const void* block, uint64_t size);
    void Update(double frameTime) {}
    void Shutdown() {}

    FComPointer<FStreamBase> Open(const char* name);
    FComPointer<FStreamBase> OpenMemory(int64_t size, const void* data, bool ownsData, bool copy);
    bool ReadWholeFile(const char* name, std::vector<uint8_t>& data);
    FComPointer<FStreamBase> OpenWrite(const char* name);
    FComPointer<FArchiveRead> OpenArchiveRead(const char* name);
    FComPointer<FArchiveRead> OpenArchiveReadMemory(std::vector<uint8_t>& data);
    FComPointer<FArchiveWrite> OpenArchiveWrite(const char* name);
    FComPointer<FArchiveWrite> OpenArchiveWriteMemory(std::vector<uint8_t>& data);
    bool Exists(const char* name);
    bool Delete(const char* name);
    uint64_t GetSize(const char* name);

    // Where the mounted archive is, for messages: "the archive inside the executable <path>"
    // or "the archive file <path>".
    std::string DescribeArchive() const;
    static std::string DescribeArchive(bool embedded, const char* hostArchivePath);
    // Where a file that cannot be opened was looked for, for messages: "neither in <the
    // archive> nor at <host path>" ("empty in <the archive>" for an empty file there, which is
    // not mounted), or "not at <host path>" without an archive.
    std::string DescribeMissing(const char* name) const;

    // The root directory, a backslash and the name unchanged.
    std::string MakeDiskPath(const char* name);
    std::string MakeRelativePath(const char* path);
    bool IsUnderRoot(const char* path);

    const std::map<FNameKey, FArchiveEntry>& GetArchiveMap() const { return ArchiveMap; }
    const std::string& GetArchivePath() const { return ArchivePath; }
    const std::string& GetRootDirectory() const { return RootDirectory; }
    const uint8_t* GetArchiveBlock() const { return ArchiveBlock; }
    uint64_t GetArchiveBlockSize() const { return ArchiveBlockSize; }

    // Path utilities, all on the normalised form (see Core/PathNormalize.h).
    static int32_t NormalizePathToBuffer(const char* path, char* buffer, int32_t capacity);
    static std::string NormalizePath(const char* path);
    static std::string GetParentPath(const char* path);
    static std::string GetFileName(const char* path);
    static std::string GetExtension(const char* path);
    static bool HasExtension(const char* path, const char* extension);
    static bool ComparePaths(const char* a, const char* b);
    static std::string GetAbsolutePath(const char* path);

private:
    void SetArchivePath(const char* dataPath);
    bool MountArchive(const char* dataPath, bool embedded);
    bool ScanArchive(FStreamBase* source);
    // Logs why the archive is refused (an error line naming the archive), then the fatal
    // text when there is one.
    void ReportArchiveFault(int32_t line, const char* fatalText, const char* format, ...) const
        __attribute__((format(printf, 4, 5)));
    // The host path of a virtual name under the root directory. Names that could leave
    // the root (a ".." segment, a leading separator, a drive prefix) have none.
    bool MakeHostPath(const char* name, std::string& hostPath) const;
    const FArchiveEntry* FindEntry(const char* name) const;

    std::map<FNameKey, FArchiveEntry> ArchiveMap;
    // Keys of the archive's empty files, which are not mounted: only messages ask for them.
    std::set<FNameKey> EmptyEntries;
    std::string ArchivePath;
    std::string RootDirectory;
    const uint8_t* ArchiveBlock = nullptr;
    uint64_t ArchiveBlockSize = 0;
    // The same places in the host's own spelling (case kept, '/' separators), which the
    // normalised strings above cannot give back.
    std::string HostArchivePath;
    std::string HostRootDirectory;
};
