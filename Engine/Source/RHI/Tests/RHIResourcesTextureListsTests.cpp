// Array textures from lists of files: a list of one file loads that file, one cached object
// per list, and loading longer lists (or any cube-map-array list) is refused with its fatal
// report, leaving the white default behind.

#include "RHITextureTestFiles.h"

#include "RHI/RHITexture.h"

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
constexpr size_t Level0 = 4 * 4 * 4; // RGBA8 4 x 4

// Fatal reports are collected and the run goes on, as loading happens inside the factory.
std::mutex GFatalLock;
std::vector<std::string> GFatalMessages;

int32_t CollectFatal(const char* message)
{
    std::lock_guard<std::mutex> lock(GFatalLock);
    GFatalMessages.emplace_back(message ? message : "");
    return 0;
}

struct FScopedFatalCollect
{
    FScopedFatalCollect()
    {
        GFatalMessages.clear();
        SetLogHooks(nullptr, &CollectFatal);
    }
    ~FScopedFatalCollect() { ClearLogHooks(); }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(GFatalLock);
        return std::exchange(GFatalMessages, {});
    }
};

const char* const ArrayListReport = "@todo! - Load FRHITexture2DArray from list of files !";
const char* const CubeListReport = "@todo! - Load FRHITextureCubemapArray from list of files !";
constexpr size_t Level1 = 2 * 2 * 4;

// A plain 4 x 4 RGBA8 file of the given levels.
std::vector<uint8_t> Plain(uint32_t mips, const std::vector<uint8_t>& payload)
{
    FDDSBuilder dds(4, 4, mips);
    dds.RGBA8();
    return dds.Build(payload);
}

// A DX10 4 x 4 RGBA8 file: slices of a 2D array, or cubes when cube is set.
std::vector<uint8_t> Array(uint32_t count, uint32_t mips, bool cube, const std::vector<uint8_t>& payload)
{
    FDDSBuilder dds(4, 4, mips);
    dds.Extension(DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_DIMENSION_TEXTURE2D, cube ? 0x4 : 0, count);
    return dds.Build(payload);
}
} // namespace

class FRHITextureListsTest : public FRHIDeviceTest
{
protected:
    std::vector<uint8_t> Read(FRHITexture* texture, uint32_t subresource)
    {
        return ReadSubresourceThrough(Device.Get(), texture->GetResource(), subresource);
    }

    // The 4 x 4 white default of one slice (six faces for cubes).
    void ExpectWhiteDefault(FRHITexture* texture, bool cubes, const std::string& what)
    {
        ASSERT_NE(texture, nullptr) << what;
        EXPECT_TRUE(texture->IsLoaded()) << what;
        ASSERT_NE(texture->GetResource(), nullptr) << what;
        EXPECT_NE(texture->GetSRV(), 0u) << what;
        const D3D12_RESOURCE_DESC desc = texture->GetResource()->GetDesc();
        EXPECT_EQ(desc.Width, 4u) << what;
        EXPECT_EQ(desc.DepthOrArraySize, cubes ? 6 : 1) << what;
        EXPECT_EQ(desc.MipLevels, 1) << what;
        EXPECT_EQ(texture->ArraySize, 1u) << what;
        EXPECT_EQ(Read(texture, cubes ? 5 : 0), std::vector<uint8_t>(64, 0xFF)) << what;
    }

    FLooseFilesApplication Files{"texture-lists"};
};

TEST_F(FRHITextureListsTest, ListOfOneFileLoadsItAndLongerListsAreRefused)
{
    ASSERT_TRUE(Files.Mounted);
    FScopedFatalCollect fatal;
    const std::vector<uint8_t> second = Pattern(2 * (Level0 + Level1), 2);
    Files.Write("Arrays/first.dds", Plain(2, Pattern(Level0 + Level1, 1)));
    Files.Write("Arrays/second.dds", Array(2, 2, false, second));

    // One name alone is loaded as that file, with every slice and level.
    FComPointer<FRHITexture2DArray> single = Device->CreateTexture2DArrayFromFileList({"Arrays/second.dds"}, true, false, false);
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->IsLoaded());
    EXPECT_EQ(single->ArraySize, 2u);
    EXPECT_EQ(single->MipLevels, 2u);
    EXPECT_EQ(Read(single.Get(), 0), Slice(second, 0, Level0));
    EXPECT_EQ(Read(single.Get(), 3), Slice(second, 2 * Level0 + Level1, 2 * (Level0 + Level1)));
    EXPECT_TRUE(fatal.Take().empty());

    // An empty list has nothing to load: the white default, no report.
    ExpectWhiteDefault(Device->CreateTexture2DArrayFromFileList({}, true, true, false).Get(), false, "empty list");
    EXPECT_TRUE(fatal.Take().empty());

    // Two readable files: loading several is refused; the object is still usable and white.
    const std::vector<std::string> names = {"Arrays/first.dds", "Arrays/second.dds"};
    FComPointer<FRHITexture2DArray> pair = Device->CreateTexture2DArrayFromFileList(names, true, false, false);
    EXPECT_EQ(fatal.Take(), std::vector<std::string>{ArrayListReport});
    ExpectWhiteDefault(pair.Get(), false, "two files");
    EXPECT_EQ(pair->GetFileNames(), names);

    // A cube-map array never reads its files, whatever the list holds.
    const char* cubes[] = {"Arrays/first.dds"};
    FComPointer<FRHITextureCubemapArray> cubeArray = Device->CreateTextureCubemapArrayFromFiles(cubes, 1, false, false, false);
    EXPECT_EQ(fatal.Take(), std::vector<std::string>{CubeListReport});
    ExpectWhiteDefault(cubeArray.Get(), true, "cube-map array");
    EXPECT_EQ(cubeArray->GetFileNames(), std::vector<std::string>{"Arrays/first.dds"});
}

TEST_F(FRHITextureListsTest, OneObjectPerListSpellingAndChoice)
{
    ASSERT_TRUE(Files.Mounted);
    FScopedFatalCollect fatal;
    Files.Write("a.dds", Plain(1, Pattern(Level0, 6)));
    Files.Write("b.dds", Plain(1, Pattern(Level0, 7)));
    const size_t before = Device->GetCachedFileTextureCount();
    FComPointer<FRHITexture2DArray> ab = Device->CreateTexture2DArrayFromFileList({"a.dds", "b.dds"}, false, false, false);
    ASSERT_TRUE(ab);
    EXPECT_EQ(Device->GetCachedFileTextureCount(), before + 1);

    // Every spelling of the same paths is the same list.
    const char* spelled[] = {"/A.DDS", "B.dds\\"};
    EXPECT_EQ(Device->CreateTexture2DArrayFromFiles(spelled, 2, false, false, false), ab);
    // Order, mips, colour space and no-cache each give another object.
    FComPointer<FRHITexture2DArray> ba = Device->CreateTexture2DArrayFromFileList({"b.dds", "a.dds"}, false, false, false);
    EXPECT_NE(ba, ab);
    EXPECT_NE(Device->CreateTexture2DArrayFromFileList({"a.dds", "b.dds"}, true, false, false), ab);
    EXPECT_NE(Device->CreateTexture2DArrayFromFileList({"a.dds", "b.dds"}, false, false, true), ab);
    EXPECT_NE(Device->CreateTexture2DArrayFromFileList({"a.dds", "b.dds"}, false, true, false), ab);
    EXPECT_EQ(Device->GetCachedFileTextureCount(), before + 4);
    // A list of one file is not that file's single-file entry, nor is a cube-map array the 2D array.
    EXPECT_NE(Device->CreateTexture2DArrayFromFileList({"a.dds"}, false, false, false), Device->CreateTexture2DArrayFromFile("b.dds", false, false, false));
    EXPECT_NE(static_cast<FRHITexture*>(Device->CreateTextureCubemapArrayFromFileList({"a.dds", "b.dds"}, false, false, false).Get()),
        static_cast<FRHITexture*>(ab.Get()));

    // Threads asking for one list at once share one loaded object.
    FComPointer<FRHITexture2DArray> results[4];
    std::vector<std::thread> threads;
    for (FComPointer<FRHITexture2DArray>& result : results)
        threads.emplace_back([&] { result = Device->CreateTexture2DArrayFromFileList({"a.dds", "b.dds", "a.dds"}, true, false, true); });
    for (std::thread& thread : threads)
        thread.join();
    for (const FComPointer<FRHITexture2DArray>& result : results)
    {
        ASSERT_TRUE(result);
        EXPECT_EQ(result, results[0]);
        EXPECT_TRUE(result->IsLoaded());
    }
    // Each list object reported its refused load once, when it was made.
    EXPECT_EQ(fatal.Take().size(), 7u);
}

