#include "Filesystem/FilesystemManager.h"

#include "Core/Log.h"
#include "Core/PathNormalize.h"
#include "Filesystem/StreamMEM.h"
#include "Filesystem/StreamRAW.h"
#include "Filesystem/StreamZIP.h"
#include "System/EmbeddedArchive.h"
#include "System/ExecutablePath.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>


namespace
{
constexpr uint32_t LocalHeaderSignature = 0x04034b50;
constexpr uint32_t CentralDirectorySignature = 0x02014b50;
constexpr uint32_t DataDescriptorSignature = 0x08074b50;
constexpr uint32_t EndRecordSignature = 0x06054b50;
constexpr int64_t EndRecordSize = 22;
constexpr int64_t LocalHeaderSize = 30;
constexpr int64_t DataDescriptorSize = 16;
constexpr uint16_t FlagDataDescriptor = 0x8;
constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflate = 8;
constexpr uint16_t MethodLZMA = 14;
// The entry names of the archive start with a directory prefix ("data/") that is dropped.
constexpr uint16_t EntryPrefixLength = 5;
constexpr uint16_t EntryNameCapacity = 256;
constexpr int64_t LZMAMinimumData = 9;
// The most output one byte of compressed data can yield. Deflate: a 258-byte match coded in
// two bits. LZMA: a 273-byte repeat match is 13 range-coded decisions, each costing at least
// log2(2048 / 2017) bits at the coder's most confident probability, about 7,636 bytes a byte.
constexpr uint64_t DeflateMaxRatio = 1032;
constexpr uint64_t LZMAMaxRatio = 7700;

// Whether the entry's compressed data can produce the size it claims, so that no block is
// ever sized after a claim its data cannot back.
bool SizesAreConsistent(uint16_t method, uint32_t compressedSize, uint32_t uncompressedSize)
{
    switch (method)
    {
    case MethodStored: return compressedSize == uncompressedSize;
    case MethodDeflate: return uint64_t(uncompressedSize) <= uint64_t(compressedSize) * DeflateMaxRatio;
    case MethodLZMA:
        return compressedSize >= LZMAMinimumData &&
               uint64_t(uncompressedSize) <= uint64_t(compressedSize - LZMAMinimumData) * LZMAMaxRatio;
    default: return false;
    }
}

uint16_t ReadU16(const uint8_t* bytes)
{
    return uint16_t(bytes[0] | (bytes[1] << 8));
}

uint32_t ReadU32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

// Whether a data descriptor starts at the stream's position (the position is kept). Only an
// entry with no data at all has its descriptor straight after the header.
bool DescriptorFollows(FStreamBase* source)
{
    uint8_t signature[4];
    const int64_t position = source->GetPosition();
    const bool found = source->Read(signature, 4) == 4 && ReadU32(signature) == DataDescriptorSignature;
    source->SeekFromStart(position);
    return found;
}

// Whether a whole end-of-central-directory record starts at the stream's position (the
// position is kept).
bool EndRecordFollows(FStreamBase* source)
{
    uint8_t signature[4];
    const int64_t position = source->GetPosition();
    const bool found = position + EndRecordSize <= source->GetSize() && source->Read(signature, 4) == 4 &&
                       ReadU32(signature) == EndRecordSignature;
    source->SeekFromStart(position);
    return found;
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

char FoldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

void ReportPathTooLong(int line)
{
    LogMessage(FLL_Fatal, LOG_SOURCE, line, "Path is to long !");
}

// Normalises for the utilities, which treat an empty result as too long as well.
bool NormalizeForUtility(const char* path, char* buffer, int32_t& length)
{
    length = 0;
    buffer[0] = 0;
    if (!path || !*path)
    {
        ReportPathTooLong(__LINE__);
        return false;
    }
    // The normaliser reports separator-only and over-long paths itself.
    length = ::NormalizePathToBuffer(path, buffer);
    return length > 0;
}

// The position of the last occurrence of c, scanning from the last character down to the
// second; the first character never counts. -1 when none.
int32_t FindFromEnd(const char* text, int32_t length, char c)
{
    for (int32_t i = length - 1; i >= 1; --i)
        if (text[i] == c)
            return i;
    return -1;
}

// The host's spelling of a data path: '\' becomes '/', case and a leading '/' are kept.
std::string ToHostPath(const char* path)
{
    std::string host = path ? path : "";
    for (char& c : host)
        if (c == '\\')
            c = '/';
    while (host.size() > 1 && host.back() == '/')
        host.pop_back();
    return host;
}

std::string HostParent(const std::string& hostPath)
{
    const size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    return hostPath.substr(0, slash);
}

bool StatRegularFile(const std::string& hostPath, uint64_t* size)
{
    struct stat info;
    if (stat(hostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (size)
        *size = uint64_t(info.st_size);
    return true;
}
} // namespace

FFileSystemManager::FFileSystemManager() = default;

FFileSystemManager::~FFileSystemManager() = default;

// Path utilities -------------------------------------------------------------------------

int32_t FFileSystemManager::NormalizePathToBuffer(const char* path, char* buffer, int32_t capacity)
{
    return ::NormalizePathToBuffer(path, buffer, capacity);
}

std::string FFileSystemManager::NormalizePath(const char* path)
{
    char buffer[MaxNormalizedPathLength + 1];
    const int32_t length = ::NormalizePathToBuffer(path, buffer);
    return std::string(buffer, size_t(length));
}

std::string FFileSystemManager::GetParentPath(const char* path)
{
    char buffer[MaxNormalizedPathLength + 1];
    int32_t length;
    if (!NormalizeForUtility(path, buffer, length))
        return std::string();
    const int32_t separator = FindFromEnd(buffer, length, '\\');
    return separator < 0 ? std::string() : std::string(buffer, size_t(separator));
}

std::string FFileSystemManager::GetFileName(const char* path)
{
    char buffer[MaxNormalizedPathLength + 1];
    int32_t length;
    if (!NormalizeForUtility(path, buffer, length))
        return std::string();
    const int32_t separator = FindFromEnd(buffer, length, '\\');
    // Parenthesised: without a separator (-1), buffer + separator would point before the array.
    return std::string(buffer + (separator + 1), size_t(length - separator - 1));
}

std::string FFileSystemManager::GetExtension(const char* path)
{
    char buffer[MaxNormalizedPathLength + 1];
    int32_t length;
    if (!NormalizeForUtility(path, buffer, length))
        return std::string();
    const int32_t dot = FindFromEnd(buffer, length, '.');
    return dot < 0 ? std::string() : std::string(buffer + dot + 1, size_t(length - dot - 1));
}

bool FFileSystemManager::HasExtension(const char* path, const char* extension)
{
    char buffer[MaxNormalizedPathLength + 1];
    int32_t length;
    if (!NormalizeForUtility(path, buffer, length))
        return false;
    const int32_t dot = FindFromEnd(buffer, length, '.');
    if (dot < 0)
        return false;
    const char* text = buffer + dot + 1;
    const char* wanted = extension ? extension : "";
    while (*text && *wanted)
    {
        if (FoldCase(*text) != FoldCase(*wanted))
            return false;
        ++text;
        ++wanted;
    }
    return *text == 0 && *wanted == 0;
}

bool FFileSystemManager::ComparePaths(const char* a, const char* b)
{
    if (a == b)
        return true;
    const bool emptyA = !a || !*a;
    const bool emptyB = !b || !*b;
    if (emptyA || emptyB)
        return emptyA == emptyB;
    char bufferA[MaxNormalizedPathLength + 1];
    char bufferB[MaxNormalizedPathLength + 1];
    ::NormalizePathToBuffer(a, bufferA);
    ::NormalizePathToBuffer(b, bufferB);
    return strcmp(bufferA, bufferB) == 0;
}

std::string FFileSystemManager::GetAbsolutePath(const char* path)
{
    if (!path || !*path)
        return std::string();
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
    return error ? std::string() : absolute.string();
}

// Mounting -------------------------------------------------------------------------------

std::string FFileSystemManager::DescribeArchive(bool embedded, const char* hostArchivePath)
{
    if (!embedded)
        return std::string("the archive file ") + (hostArchivePath ? hostArchivePath : "");
    char executable[4096];
    if (PlatformGetExecutablePath(executable, int32_t(sizeof(executable))) == 0)
        return "the archive inside this executable";
    return std::string("the archive inside the executable ") + executable;
}

std::string FFileSystemManager::DescribeArchive() const
{
    return DescribeArchive(ArchiveBlock != nullptr, HostArchivePath.c_str());
}

std::string FFileSystemManager::DescribeMissing(const char* name) const
{
    std::string hostPath;
    const std::string beside = MakeHostPath(name, hostPath) ? "at " + hostPath : "under " + HostRootDirectory;
    if (ArchivePath.empty())
        return "not " + beside;
    char buffer[MaxNormalizedPathLength + 1];
    // A name the normaliser would refuse has been reported by the open already.
    const bool normalisable = name && *name && strlen(name) <= size_t(MaxNormalizedPathLength) &&
                              strspn(name, "/\\") < strlen(name);
    const int32_t length = normalisable ? ::NormalizePathToBuffer(name, buffer) : 0;
    if (length > 0 && EmptyEntries.count(ComputePathKey(buffer)))
        return "empty in " + DescribeArchive() + " (empty files are not mounted) and not " + beside;
    return "neither in " + DescribeArchive() + " nor " + beside;
}

void FFileSystemManager::ReportArchiveFault(int32_t line, const char* fatalText, const char* format, ...) const
{
    char cause[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(cause, sizeof(cause), format, arguments);
    va_end(arguments);
    std::string archive = DescribeArchive();
    archive[0] = char(toupper(archive[0]));
    LogMessage(FLL_Error, LOG_SOURCE, line, "%s: %s", archive.c_str(), cause);
    if (fatalText)
        LogMessage(FLL_Fatal, LOG_SOURCE, line, "%s", fatalText);
}

bool FFileSystemManager::Mount(const char* dataPath)
{
    if (HasExtension(dataPath, "exe"))
        return MountArchive(dataPath, true);
    if (HasExtension(dataPath, "zva"))
        return MountArchive(dataPath, false);

    RootDirectory = NormalizePath(dataPath);
    HostRootDirectory = ToHostPath(dataPath);
    return true;
}

void FFileSystemManager::SetArchivePath(const char* dataPath)
{
    ArchivePath = NormalizePath(dataPath);
    RootDirectory = GetParentPath(dataPath);
    HostArchivePath = ToHostPath(dataPath);
    HostRootDirectory = HostParent(HostArchivePath);
}

bool FFileSystemManager::MountArchive(const char* dataPath, bool embedded)
{
    if (embedded)
    {
        // Only the extension matters: the archive is the one linked into this executable.
        const void* block = nullptr;
        size_t size = 0;
        if (!PlatformGetEmbeddedArchive(&block, &size))
        {
            SetArchivePath(dataPath);
            char executable[4096];
            if (PlatformGetExecutablePath(executable, int32_t(sizeof(executable))) == 0)
                executable[0] = 0;
            LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "The executable %s carries no data archive", executable);
            return false;
        }
        return MountArchiveBlock(dataPath, block, size);
    }

    SetArchivePath(dataPath);
    errno = 0;
    FComPointer<FStreamBase> source;
    source.Attach(new FStreamRAW(HostArchivePath.c_str(), false));
    if (!source->IsOpen())
    {
        ReportArchiveFault(__LINE__, "Cannot read resource file !", "cannot be opened (%s)",
                           errno ? strerror(errno) : "not a regular file");
        return false;
    }
    return ScanArchive(source.Get());
}

bool FFileSystemManager::MountArchiveBlock(const char* dataPath, const void* block, uint64_t size)
{
    SetArchivePath(dataPath);
    ArchiveBlock = static_cast<const uint8_t*>(block);
    ArchiveBlockSize = size;
    FComPointer<FStreamBase> source;
    source.Attach(new FStreamMemory(int64_t(size), block, false, false));
    return ScanArchive(source.Get());
}

// Walks the local file headers up to the central directory. Every size and offset comes
// from the file, so each is checked against the archive before it is used: an entry whose
// data does not lie inside the archive is refused rather than read out of bounds later.
bool FFileSystemManager::ScanArchive(FStreamBase* source)
{
    const int64_t sourceSize = source->GetSize();
    uint8_t header[LocalHeaderSize];
    if (source->Read(header, LocalHeaderSize) != LocalHeaderSize)
    {
        ReportArchiveFault(__LINE__, "Cannot read resource file !", "%lld bytes are too few for a ZIP archive",
                           (long long)sourceSize);
        return false;
    }

    // The last entry read, as the archive lists it, for the message of an archive cut short.
    std::string lastName;
    int64_t lastHeader = -1;
    for (;;)
    {
        const int64_t headerOffset = source->GetPosition() - LocalHeaderSize;
        const uint32_t signature = ReadU32(header);
        // The central directory, or the end record of an archive that lists no entry there.
        if (signature == CentralDirectorySignature || signature == EndRecordSignature)
            return true;
        if (signature != LocalHeaderSignature)
        {
            ReportArchiveFault(__LINE__, "Bad signature !", "no ZIP header at offset %lld (0x%08X found)",
                               (long long)headerOffset, signature);
            return false;
        }

        const uint16_t flags = ReadU16(header + 6);
        const uint16_t method = ReadU16(header + 8);
        const uint32_t headerCrc = ReadU32(header + 14);
        const uint32_t compressedSize = ReadU32(header + 18);
        const uint32_t uncompressedSize = ReadU32(header + 22);
        const uint16_t nameLength = ReadU16(header + 26);
        const uint16_t extraLength = ReadU16(header + 28);

        if (nameLength >= EntryNameCapacity)
        {
            ReportArchiveFault(__LINE__, "Path is to long !", "the entry at offset %lld has a name of %u bytes (at most %u)",
                               (long long)headerOffset, unsigned(nameLength), unsigned(EntryNameCapacity - 1));
            return false;
        }
        char name[EntryNameCapacity];
        if (source->Read(name, nameLength) != nameLength)
        {
            ReportArchiveFault(__LINE__, nullptr, "the archive ends inside the name of the entry at offset %lld",
                               (long long)headerOffset);
            return false;
        }
        name[nameLength] = 0;
        lastName.assign(name, nameLength);
        lastHeader = headerOffset;
        source->SeekFromCurrent(extraLength);

        // A writer that streams its output (reading from a pipe) leaves the sizes in the
        // header 0 and gives them only in the descriptor after the data; the scan needs them
        // up front to find the next header.
        if ((flags & FlagDataDescriptor) && compressedSize == 0 && uncompressedSize == 0 &&
            (method != MethodStored || !DescriptorFollows(source)))
        {
            ReportArchiveFault(__LINE__, "Streamed archive entries are not supported !",
                               "entry \"%s\" gives its sizes only after its data", name);
            return false;
        }

        if (uncompressedSize != 0)
        {
            if (method != MethodStored && method != MethodDeflate && method != MethodLZMA)
            {
                ReportArchiveFault(__LINE__, "Bad compression options !",
                                   "entry \"%s\" uses compression method %u (0 stored, 8 deflate and 14 LZMA are read)",
                                   name, unsigned(method));
                return false;
            }
            const int64_t dataOffset = source->GetPosition();
            // Stored data is served as uncompressed-size bytes from the data offset, so both
            // sizes must agree; compressed data must be able to yield its claimed size.
            if (int64_t(compressedSize) > sourceSize - dataOffset)
            {
                ReportArchiveFault(__LINE__, "Bad archive entry !",
                                   "entry \"%s\" claims %u bytes of data at offset %lld, but the archive ends %lld bytes "
                                   "after that offset (cut short?)",
                                   name, compressedSize, (long long)dataOffset,
                                   (long long)std::max<int64_t>(sourceSize - dataOffset, 0));
                return false;
            }
            if (!SizesAreConsistent(method, compressedSize, uncompressedSize))
            {
                ReportArchiveFault(__LINE__, "Bad archive entry !",
                                   "entry \"%s\" claims %u bytes from %u bytes of method-%u data, which cannot hold them",
                                   name, uncompressedSize, compressedSize, unsigned(method));
                return false;
            }

            // A name no longer than the prefix names nothing that could be asked for.
            if (nameLength > EntryPrefixLength)
            {
                if (strspn(name + EntryPrefixLength, "/\\") == size_t(nameLength - EntryPrefixLength))
                {
                    ReportArchiveFault(__LINE__, "Path is to long !", "entry \"%s\" names no file after its prefix", name);
                    return false;
                }
                char entryName[MaxNormalizedPathLength + 1];
                const int32_t entryLength = ::NormalizePathToBuffer(name + EntryPrefixLength, entryName);
                if (entryLength == 0)
                    return false;
                FArchiveEntry entry;
                entry.Name.assign(entryName, size_t(entryLength));
                entry.DataOffset = dataOffset;
                entry.CompressedSizeAndFlags = (method == MethodStored ? EntryStored : 0) |
                                               (method == MethodLZMA ? EntryLZMA : 0) | uint64_t(compressedSize);
                entry.UncompressedSize = uncompressedSize;
                entry.Crc32 = headerCrc;
                entry.ListedName.assign(name, nameLength);
                // With a data descriptor the header may leave the CRC 0; the descriptor has it.
                if ((flags & FlagDataDescriptor) && headerCrc == 0)
                {
                    uint8_t descriptor[DataDescriptorSize];
                    source->SeekFromStart(dataOffset + int64_t(compressedSize));
                    if (source->Read(descriptor, DataDescriptorSize) == DataDescriptorSize &&
                        ReadU32(descriptor) == DataDescriptorSignature)
                        entry.Crc32 = ReadU32(descriptor + 4);
                    source->SeekFromStart(dataOffset);
                }
                // The first entry with a key wins.
                ArchiveMap.emplace(ComputePathKey(entry.Name.c_str()), std::move(entry));
            }
        }

        if (uncompressedSize == 0 && nameLength > EntryPrefixLength)
        {
            char entryName[MaxNormalizedPathLength + 1];
            if (strspn(name + EntryPrefixLength, "/\\") < size_t(nameLength - EntryPrefixLength) &&
                ::NormalizePathToBuffer(name + EntryPrefixLength, entryName) > 0)
                EmptyEntries.insert(ComputePathKey(entryName));
        }

        source->SeekFromCurrent(int64_t(compressedSize));
        if (flags & FlagDataDescriptor)
            source->SeekFromCurrent(DataDescriptorSize);
        const int64_t nextHeader = source->GetPosition();
        if (nextHeader + LocalHeaderSize > sourceSize)
        {
            // Too few bytes for another header: only the end record may start here. Anything
            // else is an archive cut short at (or just after) an entry's end, whose central
            // directory, and perhaps more entries, are gone.
            if (EndRecordFollows(source))
                return true;
            ReportArchiveFault(__LINE__, "Bad archive entry !",
                               "it ends at offset %lld, %lld bytes after the end of its last entry read, \"%s\" (header at "
                               "offset %lld), where its central directory should begin (cut short?)",
                               (long long)sourceSize, (long long)(sourceSize - nextHeader), lastName.c_str(),
                               (long long)lastHeader);
            return false;
        }
        if (source->Read(header, LocalHeaderSize) != LocalHeaderSize)
        {
            ReportArchiveFault(__LINE__, "Cannot read resource file !", "the local header at offset %lld cannot be read",
                               (long long)nextHeader);
            return false;
        }
    }
}

// Lookup ---------------------------------------------------------------------------------

const FFileSystemManager::FArchiveEntry* FFileSystemManager::FindEntry(const char* name) const
{
    // No name names no file: that is a missing file, not a path error.
    if (ArchiveMap.empty() || !name || !*name)
        return nullptr;
    char buffer[MaxNormalizedPathLength + 1];
    int32_t length;
    // An over-long or empty name is reported, never looked up as the empty name.
    if (!NormalizeForUtility(name, buffer, length))
        return nullptr;
    auto found = ArchiveMap.find(ComputePathKey(buffer));
    return found == ArchiveMap.end() ? nullptr : &found->second;
}

bool FFileSystemManager::MakeHostPath(const char* name, std::string& hostPath) const
{
    if (!name || !*name)
        return false;
    char buffer[MaxNormalizedPathLength + 1];
    int32_t length;
    if (!NormalizeForUtility(name, buffer, length))
        return false;

    // Names are relative to the root: an absolute spelling or a ".." segment could reach
    // outside it and is refused. The host's spelling keeps the caller's letter case.
    if (IsSeparator(name[0]) || (((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':'))
        return false;

    std::string relative;
    relative.reserve(size_t(length));
    const char* segment = name;
    while (*segment)
    {
        const char* end = segment;
        while (*end && !IsSeparator(*end))
            ++end;
        const size_t segmentLength = size_t(end - segment);
        if (segmentLength == 2 && segment[0] == '.' && segment[1] == '.')
            return false;
        if (segmentLength > 0)
        {
            if (!relative.empty())
                relative += '/';
            relative.append(segment, segmentLength);
        }
        segment = *end ? end + 1 : end;
    }
    if (relative.empty())
        return false;

    if (HostRootDirectory.empty())
        hostPath = relative;
    else if (HostRootDirectory.back() == '/')
        hostPath = HostRootDirectory + relative;
    else
        hostPath = HostRootDirectory + '/' + relative;
    return true;
}

std::string FFileSystemManager::MakeDiskPath(const char* name)
{
    return RootDirectory + '\\' + (name ? name : "");
}

std::string FFileSystemManager::MakeRelativePath(const char* path)
{
    const std::string normalized = NormalizePath(path);
    if (!IsUnderRoot(path))
        return std::string();
    return normalized.substr(RootDirectory.size());
}

bool FFileSystemManager::IsUnderRoot(const char* path)
{
    const std::string normalized = NormalizePath(path);
    if (normalized.size() < RootDirectory.size())
        return false;
    for (size_t i = 0; i < RootDirectory.size(); ++i)
        if (FoldCase(normalized[i]) != FoldCase(RootDirectory[i]))
            return false;
    return true;
}

// Files ----------------------------------------------------------------------------------

FComPointer<FStreamBase> FFileSystemManager::Open(const char* name)
{
    if (const FArchiveEntry* entry = FindEntry(name))
    {
        FComPointer<FStreamBase> stream;
        FStreamZIP* zip = new FStreamZIP(HostArchivePath.c_str(), entry->Name.c_str(), entry->ListedName.c_str(),
                                         entry->DataOffset, entry->CompressedSizeAndFlags, entry->UncompressedSize,
                                         entry->Crc32, ArchiveBlock, ArchiveBlockSize);
        stream.Attach(zip);
        if (stream->IsOpen())
            return stream;
        // A damaged entry is refused (it has been reported), not replaced by a loose file.
        if (zip->IsDamaged())
            return nullptr;
    }

    std::string hostPath;
    if (!MakeHostPath(name, hostPath) || !StatRegularFile(hostPath, nullptr))
        return nullptr;
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamRAW(hostPath.c_str(), false));
    return stream->IsOpen() ? stream : nullptr;
}

FComPointer<FStreamBase> FFileSystemManager::OpenMemory(int64_t size, const void* data, bool ownsData, bool copy)
{
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemory(size, data, ownsData, copy));
    return stream->IsOpen() ? stream : nullptr;
}

bool FFileSystemManager::ReadWholeFile(const char* name, std::vector<uint8_t>& data)
{
    data.clear();
    FComPointer<FStreamBase> stream = Open(name);
    if (!stream)
        return false;
    const int64_t size = stream->GetSize();
    if (size == 0)
        return true;
    // A stream that cannot give its first byte (a compressed entry too large to be
    // decompressed when opened) is refused before a block of its size is allocated.
    uint8_t first = 0;
    if (stream->Read(&first, 1) != 1)
        return false;
    data.resize(size_t(size));
    data[0] = first;
    return stream->Read(data.data() + 1, size - 1) == size - 1;
}

FComPointer<FStreamBase> FFileSystemManager::OpenWrite(const char* name)
{
    std::string hostPath;
    if (!MakeHostPath(name, hostPath))
        return nullptr;
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamRAW(hostPath.c_str(), true));
    return stream->IsOpen() ? stream : nullptr;
}

FComPointer<FArchiveRead> FFileSystemManager::OpenArchiveRead(const char* name)
{
    FComPointer<FStreamBase> stream = Open(name);
    if (!stream)
        return nullptr;
    return MakeComPointer<FArchiveRead>(stream);
}

FComPointer<FArchiveRead> FFileSystemManager::OpenArchiveReadMemory(std::vector<uint8_t>& data)
{
    if (data.empty())
        return nullptr;
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemory(int64_t(data.size()), data.data(), false, false));
    return MakeComPointer<FArchiveRead>(stream);
}

FComPointer<FArchiveWrite> FFileSystemManager::OpenArchiveWrite(const char* name)
{
    FComPointer<FStreamBase> stream = OpenWrite(name);
    if (!stream)
        return nullptr;
    return MakeComPointer<FArchiveWrite>(stream);
}

FComPointer<FArchiveWrite> FFileSystemManager::OpenArchiveWriteMemory(std::vector<uint8_t>& data)
{
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemoryWrite(&data));
    return MakeComPointer<FArchiveWrite>(stream);
}

bool FFileSystemManager::Exists(const char* name)
{
    if (FindEntry(name))
        return true;
    std::string hostPath;
    return MakeHostPath(name, hostPath) && StatRegularFile(hostPath, nullptr);
}

bool FFileSystemManager::Delete(const char* name)
{
    std::string hostPath;
    if (!MakeHostPath(name, hostPath))
        return false;
    return unlink(hostPath.c_str()) == 0;
}

uint64_t FFileSystemManager::GetSize(const char* name)
{
    if (const FArchiveEntry* entry = FindEntry(name))
        return entry->UncompressedSize;
    std::string hostPath;
    uint64_t size = 0;
    if (!MakeHostPath(name, hostPath) || !StatRegularFile(hostPath, &size))
        return 0;
    return size;
}
