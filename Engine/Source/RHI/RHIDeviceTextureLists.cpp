/*
 * Builds array textures from lists of image files and caches them by a key of the file paths and
 * load flags. The list variants collect each string's pointer and forward to the pointer variants.
 * Those hand the key, the noCache flag and a constructing lambda to FindOrLoadFileTexture together
 * with CacheLock and FileTextureCache.
 */
#include "RHI/RHIDevice.h"
#include "RHI/RHIDeviceFileCache.h"

#include "Core/NameKey.h"

// Paths are hashed in order, so the same files listed in another order give another key, and a
// null fileNames hashes no path at all. Each flag flips the key by its own constant, so one list
// loaded with and without mips, or as sRGB and linear, maps to separate entries.
uint64_t FRHIDevice::ComputeFileListTextureKey(const char* const* fileNames, uint32_t count, bool generateMips, bool sRGB)
{
    FMD5Context context;
    FMD5Context::Begin(&context);
    for (uint32_t i = 0; fileNames && i < count; ++i)
        context.UpdatePath(fileNames[i]);
    uint64_t key = context.FinishKey();
    if (!generateMips)
        key ^= 0xDEADBEEFBAADDEADull;
    if (sRGB)
        key ^= 0xC84ACEBEE77DBCDCull;
    return key;
}

namespace
{
// The returned pointers point into names and stay valid only while that vector lives unchanged;
// both callers use them within the same call.
std::vector<const char*> PointersOf(const std::vector<std::string>& names)
{
    std::vector<const char*> pointers;
    pointers.reserve(names.size());
    for (const std::string& name : names)
        pointers.push_back(name.c_str());
    return pointers;
}
} // namespace

FComPointer<FRHITexture2DArray> FRHIDevice::CreateTexture2DArrayFromFiles(const char* const* fileNames, uint32_t count,
    bool generateMips, bool noCache, bool sRGB)
{
    if (!Device)
        return nullptr;
    // The lambda runs only when FindOrLoadFileTexture decides to build, and it reads the caller's
    // fileNames during that call.
    return FindOrLoadFileTexture<FRHITexture2DArray>(CacheLock, FileTextureCache, FRHIRT_Texture2DArray,
        ComputeFileListTextureKey(fileNames, count, generateMips, sRGB), noCache,
        [&] { return new FRHITexture2DArray(this, fileNames, count, generateMips, sRGB); });
}

FComPointer<FRHITexture2DArray> FRHIDevice::CreateTexture2DArrayFromFileList(const std::vector<std::string>& fileNames,
    bool generateMips, bool noCache, bool sRGB)
{
    const std::vector<const char*> pointers = PointersOf(fileNames);
    return CreateTexture2DArrayFromFiles(pointers.data(), uint32_t(pointers.size()), generateMips, noCache, sRGB);
}

FComPointer<FRHITextureCubemapArray> FRHIDevice::CreateTextureCubemapArrayFromFiles(const char* const* fileNames, uint32_t count,
    bool generateMips, bool noCache, bool sRGB)
{
    if (!Device)
        return nullptr;
    return FindOrLoadFileTexture<FRHITextureCubemapArray>(CacheLock, FileTextureCache, FRHIRT_TextureCubemapArray,
        ComputeFileListTextureKey(fileNames, count, generateMips, sRGB), noCache,
        [&] { return new FRHITextureCubemapArray(this, fileNames, count, generateMips, sRGB); });
}

FComPointer<FRHITextureCubemapArray> FRHIDevice::CreateTextureCubemapArrayFromFileList(const std::vector<std::string>& fileNames,
    bool generateMips, bool noCache, bool sRGB)
{
    const std::vector<const char*> pointers = PointersOf(fileNames);
    return CreateTextureCubemapArrayFromFiles(pointers.data(), uint32_t(pointers.size()), generateMips, noCache, sRGB);
}
