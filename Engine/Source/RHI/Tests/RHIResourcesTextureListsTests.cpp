// Array textures put together from lists of files: each file's slices (or cubes) in list
// order, one cached object per list, and the white default for lists whose files are missing,
// broken or disagree.

#include "RHITextureTestFiles.h"

#include "RHI/RHITexture.h"

#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr size_t Level0 = 4 * 4 * 4; // RGBA8 4 x 4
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

TEST_F(FRHITextureListsTest, ArrayStacksEverySliceOfEveryFileInListOrder)
{
    ASSERT_TRUE(Files.Mounted);
    const std::vector<uint8_t> first = Pattern(Level0 + Level1, 1);
    const std::vector<uint8_t> second = Pattern(2 * (Level0 + Level1), 2);
    const std::vector<uint8_t> third = Pattern(Level0 + Level1, 3);
    Files.Write("Arrays/first.dds", Plain(2, first));
    Files.Write("Arrays/second.dds", Array(2, 2, false, second));
    Files.Write("Arrays/third.dds", Array(1, 2, false, third));
    const std::vector<std::string> names = {"Arrays/first.dds", "Arrays/second.dds", "Arrays/third.dds"};

    FComPointer<FRHITexture2DArray> array = Device->CreateTexture2DArrayFromFileList(names, true, false, false);
    ASSERT_TRUE(array);
    EXPECT_TRUE(array->IsLoaded());
    EXPECT_EQ(array->GetFileNames(), names);
    ASSERT_NE(array->GetResource(), nullptr);
    EXPECT_NE(array->GetSRV(), 0u);
    EXPECT_EQ(array->Width, 4u);
    EXPECT_EQ(array->Height, 4u);
    EXPECT_EQ(array->ArraySize, 4u);
    EXPECT_EQ(array->MipLevels, 2u);
    EXPECT_EQ(array->Format, uint32_t(FRHIPF_R8G8B8A8UNorm));
    // Subresource = mip + slice * 2: slice 0 from the first file, 1 and 2 from the second, 3 from the third.
    EXPECT_EQ(Read(array.Get(), 0), Slice(first, 0, Level0));
    EXPECT_EQ(Read(array.Get(), 1), Slice(first, Level0, Level0 + Level1));
    EXPECT_EQ(Read(array.Get(), 2), Slice(second, 0, Level0));
    EXPECT_EQ(Read(array.Get(), 5), Slice(second, 2 * Level0 + Level1, 2 * (Level0 + Level1)));
    EXPECT_EQ(Read(array.Get(), 6), Slice(third, 0, Level0));

    // Without mips each file gives its top level only; sRGB makes the sRGB resource.
    FComPointer<FRHITexture2DArray> top = Device->CreateTexture2DArrayFromFileList(names, false, false, true);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->MipLevels, 1u);
    EXPECT_EQ(top->ArraySize, 4u);
    EXPECT_TRUE(top->SRGB);
    EXPECT_EQ(top->GetResource()->GetDesc().Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    EXPECT_EQ(Read(top.Get(), 2), Slice(second, Level0 + Level1, 2 * Level0 + Level1));

    // One name alone is loaded as that file.
    FComPointer<FRHITexture2DArray> single = Device->CreateTexture2DArrayFromFileList({"Arrays/second.dds"}, true, false, false);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->ArraySize, 2u);
    EXPECT_EQ(Read(single.Get(), 3), Slice(second, 2 * Level0 + Level1, 2 * (Level0 + Level1)));
}

TEST_F(FRHITextureListsTest, CubemapArrayStacksTheCubesOfEveryFile)
{
    ASSERT_TRUE(Files.Mounted);
    // A legacy cube map (one level, six faces) and a DX10 array of two cubes.
    FDDSBuilder legacy(4, 4, 1);
    legacy.RGBA8();
    legacy.Header.Caps2 = DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES;
    const std::vector<uint8_t> first = Pattern(6 * Level0, 4);
    const std::vector<uint8_t> second = Pattern(12 * Level0, 5);
    Files.Write("Cubes/sky.dds", legacy.Build(first));
    Files.Write("Cubes/rooms.dds", Array(2, 1, true, second));
    const char* names[] = {"Cubes/sky.dds", "Cubes/rooms.dds"};

    FComPointer<FRHITextureCubemapArray> cubes = Device->CreateTextureCubemapArrayFromFiles(names, 2, false, false, false);
    ASSERT_TRUE(cubes);
    ASSERT_NE(cubes->GetResource(), nullptr);
    EXPECT_EQ(cubes->ArraySize, 3u); // cubes
    EXPECT_EQ(cubes->Width, 4u);
    EXPECT_EQ(cubes->GetResource()->GetDesc().DepthOrArraySize, 18);
    EXPECT_EQ(cubes->GetFileNames(), (std::vector<std::string>{"Cubes/sky.dds", "Cubes/rooms.dds"}));
    EXPECT_EQ(Read(cubes.Get(), 5), Slice(first, 5 * Level0, 6 * Level0));
    EXPECT_EQ(Read(cubes.Get(), 6), Slice(second, 0, Level0));
    EXPECT_EQ(Read(cubes.Get(), 17), Slice(second, 11 * Level0, 12 * Level0));

    // The vector row keys and builds the same object.
    EXPECT_EQ(Device->CreateTextureCubemapArrayFromFileList({"Cubes/sky.dds", "Cubes/rooms.dds"}, false, false, false), cubes);

    // A view of the second and third cubes reads the second file's faces.
    FComPointer<FRHITextureCubemapArray> view = Device->CreateTextureCubemapArrayView(cubes.Get(), 0, 0, 1, 1, 3, false);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->FirstSlice, 1u);
    EXPECT_EQ(view->ArraySize, 2u);
}

TEST_F(FRHITextureListsTest, OneObjectPerListSpellingAndChoice)
{
    ASSERT_TRUE(Files.Mounted);
    Files.Write("a.dds", Plain(1, Pattern(Level0, 6)));
    Files.Write("b.dds", Plain(1, Pattern(Level0, 7)));
    const size_t before = Device->GetCachedFileTextureCount();
    FComPointer<FRHITexture2DArray> ab = Device->CreateTexture2DArrayFromFileList({"a.dds", "b.dds"}, false, false, false);
    ASSERT_TRUE(ab);
    EXPECT_EQ(ab->ArraySize, 2u);
    EXPECT_EQ(Device->GetCachedFileTextureCount(), before + 1);

    // Every spelling of the same paths is the same list.
    const char* spelled[] = {"/A.DDS", "B.dds\\"};
    EXPECT_EQ(Device->CreateTexture2DArrayFromFiles(spelled, 2, false, false, false), ab);
    // Order, mips, colour space and no-cache each give another object.
    FComPointer<FRHITexture2DArray> ba = Device->CreateTexture2DArrayFromFileList({"b.dds", "a.dds"}, false, false, false);
    EXPECT_NE(ba, ab);
    EXPECT_EQ(Read(ba.Get(), 0), Read(ab.Get(), 1));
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
    EXPECT_EQ(results[0]->ArraySize, 3u);
}

TEST_F(FRHITextureListsTest, MissingBrokenOrDisagreeingFilesGiveTheWhiteDefault)
{
    ASSERT_TRUE(Files.Mounted);
    Files.Write("ok.dds", Plain(2, Pattern(Level0 + Level1, 8)));
    Files.Write("ok-one-level.dds", Plain(1, Pattern(Level0, 9)));
    {
        FDDSBuilder large(8, 8, 2);
        large.RGBA8();
        Files.Write("larger.dds", large.Build(Pattern(256 + 64, 10)));
        FDDSBuilder bc1(4, 4, 2);
        bc1.FourCCFormat(FourCC("DXT1"));
        Files.Write("bc1.dds", bc1.Build(Pattern(16, 11)));
        FDDSBuilder cube(4, 4, 2);
        cube.RGBA8();
        cube.Header.Caps2 = DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES;
        Files.Write("cube.dds", cube.Build(Pattern(6 * (Level0 + Level1), 12)));
        FDDSBuilder volume(4, 4, 1);
        volume.RGBA8();
        volume.Header.Flags |= DDSD_DEPTH;
        volume.Header.Depth = 4;
        Files.Write("volume.dds", volume.Build(Pattern(4 * Level0, 13)));
    }
    Files.Write("cut.dds", Plain(2, Pattern(Level0 + Level1 - 1, 14)));
    Files.Write("image.png", WriteImage(0, 4, 4, 4, Pattern(Level0, 15).data()));
    Files.Write("tiny.dds", {'D', 'D', 'S'});
    // 1 x 1 slices: 1500 of them fit, another 1500 would pass the 2048 slices of a resource
    // (the second file claims them without holding their data).
    {
        FDDSBuilder many(1, 1, 1);
        many.Extension(DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 1500);
        Files.Write("many.dds", many.Build(Pattern(1500 * 4, 16)));
        Files.Write("many-claimed.dds", many.Build(Pattern(4, 17)));
    }
    FDDSBuilder rooms(4, 4, 2);
    rooms.Extension(DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0x4, 2);
    Files.Write("rooms.dds", rooms.Build(Pattern(12 * (Level0 + Level1), 18)));

    struct FCase
    {
        const char* What;
        std::vector<std::string> Names;
        bool Cubes;
    } cases[] = {
        {"missing second file", {"ok.dds", "nothing-here.dds"}, false},
        {"file of three bytes", {"ok.dds", "tiny.dds"}, false},
        {"levels cut short", {"ok.dds", "cut.dds"}, false},
        {"sizes disagree", {"ok.dds", "larger.dds"}, false},
        {"formats disagree", {"ok.dds", "bc1.dds"}, false},
        {"level counts disagree", {"ok.dds", "ok-one-level.dds"}, false},
        {"image in a list", {"ok.dds", "image.png"}, false},
        {"cube map in a 2D array", {"ok.dds", "cube.dds"}, false},
        {"volume in a 2D array", {"ok.dds", "volume.dds"}, false},
        {"more than 2048 slices", {"many.dds", "many-claimed.dds"}, false},
        {"empty list", {}, false},
        {"plain 2D file in a cube-map array", {"cube.dds", "ok.dds"}, true},
        {"cube sizes disagree", {"cube.dds", "rooms.dds", "larger.dds"}, true},
        {"missing cube file", {"nothing-here.dds"}, true},
        {"empty cube list", {}, true},
    };
    for (const FCase& c : cases)
    {
        if (c.Cubes)
            ExpectWhiteDefault(Device->CreateTextureCubemapArrayFromFileList(c.Names, true, true, false).Get(), true, c.What);
        else
            ExpectWhiteDefault(Device->CreateTexture2DArrayFromFileList(c.Names, true, true, false).Get(), false, c.What);
    }

    // Level counts that disagree agree once only the top levels are taken; the cube files
    // agree with each other.
    FComPointer<FRHITexture2DArray> tops = Device->CreateTexture2DArrayFromFileList({"ok.dds", "ok-one-level.dds"}, false, true, false);
    EXPECT_EQ(tops->ArraySize, 2u);
    FComPointer<FRHITextureCubemapArray> cubes = Device->CreateTextureCubemapArrayFromFileList({"cube.dds", "rooms.dds"}, true, true, false);
    EXPECT_EQ(cubes->ArraySize, 3u);
    EXPECT_EQ(cubes->MipLevels, 2u);
}
