// File textures end to end: files written into a directory, mounted as the application's file
// system, loaded through the factory and read back texel for texel; and what a texture adds to
// a content hash.

#include "RHITextureTestFiles.h"

#include "Core/NameKey.h"
#include "RHI/RHITexture.h"

#include <string>
#include <vector>

class FRHITextureMountTest : public FRHIDeviceTest
{
protected:
    std::vector<uint8_t> Read(FRHITexture* texture, uint32_t subresource)
    {
        return ReadSubresourceThrough(Device.Get(), texture->GetResource(), subresource);
    }

    static std::wstring NameOf(ID3D12Resource* resource)
    {
        wchar_t name[128] = {};
        UINT size = sizeof(name) - sizeof(wchar_t);
        if (FAILED(resource->GetPrivateData(WKPDID_D3DDebugObjectNameW, &size, name)))
            return L"";
        return std::wstring(name, size / sizeof(wchar_t));
    }

    static uint64_t HashOf(const FRHITexture* texture)
    {
        FMD5Context context;
        FMD5Context::Begin(&context);
        texture->AppendToHash(context);
        return context.FinishKey();
    }

    FLooseFilesApplication Files{"texture-mount"};
};

TEST_F(FRHITextureMountTest, ImagesAndDDSFilesLoadFromTheMountedDirectory)
{
    ASSERT_TRUE(Files.Mounted);
    // A 16 x 16 RGBA PNG, a 4 x 2 DDS with two levels, a DDS cube map and a DDS volume.
    const std::vector<uint8_t> texels = Pattern(16 * 16 * 4, 21);
    Files.Write("Textures/Logo.png", WriteImage(0, 16, 16, 4, texels.data()));
    FDDSBuilder flat(4, 2, 2);
    flat.RGBA8();
    const std::vector<uint8_t> flatLevels = Pattern(4 * 2 * 4 + 2 * 1 * 4, 22);
    Files.Write("Textures/Flat.dds", flat.Build(flatLevels));
    FDDSBuilder cube(4, 4, 1);
    cube.FourCCFormat(FourCC("DXT1"));
    cube.Header.Caps2 = DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES;
    const std::vector<uint8_t> faces = Pattern(6 * 8, 23);
    Files.Write("Textures/Sky.dds", cube.Build(faces));
    FDDSBuilder volume(2, 2, 1);
    volume.RGBA8();
    volume.Header.Flags |= DDSD_DEPTH;
    volume.Header.Depth = 3;
    const std::vector<uint8_t> voxels = Pattern(2 * 2 * 3 * 4, 24);
    Files.Write("Textures/Fog.dds", volume.Build(voxels));

    // The PNG: its texels at the top, the box-filtered 8 x 8 level below, the file's name on the resource.
    FComPointer<FRHITexture2D> logo = Device->CreateTexture2DFromFile("Textures/Logo.png", true, false, false, -1);
    ASSERT_TRUE(logo);
    ASSERT_NE(logo->GetResource(), nullptr);
    EXPECT_EQ(logo->Width, 16u);
    EXPECT_EQ(logo->MipLevels, 2u);
    EXPECT_EQ(Read(logo.Get(), 0), texels);
    std::vector<uint32_t> chain(256);
    memcpy(chain.data(), texels.data(), texels.size());
    AppendBoxFilterMips(chain, 16, 16);
    const std::vector<uint8_t> level1 = Read(logo.Get(), 1);
    ASSERT_EQ(level1.size(), 8u * 8 * 4);
    EXPECT_EQ(memcmp(level1.data(), chain.data() + 256, level1.size()), 0);
    EXPECT_EQ(NameOf(logo->GetResource()), L"Textures/Logo.png");
    // Compressed on request: BC3 blocks (the PNG has alpha) of the same two levels.
    FComPointer<FRHITexture2D> packed = Device->CreateTexture2DFromFile("Textures/Logo.png", true, true, false, 1);
    EXPECT_EQ(packed->GetResource()->GetDesc().Format, DXGI_FORMAT_BC3_UNORM);
    EXPECT_EQ(Read(packed.Get(), 0).size(), 16u * 16);

    // The DDS file, asked for with backslashes, as a 2D texture with both levels.
    FComPointer<FRHITexture2D> flatTexture = Device->CreateTexture2DFromFile("Textures\\Flat.dds", true, false, false, -1);
    ASSERT_NE(flatTexture->GetResource(), nullptr);
    EXPECT_EQ(flatTexture->Width, 4u);
    EXPECT_EQ(flatTexture->Height, 2u);
    EXPECT_EQ(Read(flatTexture.Get(), 0), Slice(flatLevels, 0, 32));
    EXPECT_EQ(Read(flatTexture.Get(), 1), Slice(flatLevels, 32, 40));

    FComPointer<FRHITextureCubemap> sky = Device->CreateTextureCubemapFromFile("Textures/Sky.dds", false, false, false);
    ASSERT_NE(sky->GetResource(), nullptr);
    EXPECT_EQ(sky->Width, 4u);
    EXPECT_EQ(sky->Format, uint32_t(FRHIPF_BC1UNorm));
    EXPECT_EQ(Read(sky.Get(), 4), Slice(faces, 32, 40));

    FComPointer<FRHITexture3D> fog = Device->CreateTexture3DFromFile("Textures/Fog.dds", false, false, false);
    ASSERT_NE(fog->GetResource(), nullptr);
    EXPECT_EQ(fog->Depth, 3u);
    EXPECT_EQ(Read(fog.Get(), 0), voxels);

    // A file the directory lacks, and a PNG asked for as a cube map, give the white default.
    FComPointer<FRHITexture2D> missing = Device->CreateTexture2DFromFile("Textures/Gone.png", true, false, false, -1);
    EXPECT_EQ(Read(missing.Get(), 0), std::vector<uint8_t>(64, 0xFF));
    FComPointer<FRHITextureCubemap> wrongKind = Device->CreateTextureCubemapFromFile("Textures/Logo.png", false, false, false);
    EXPECT_EQ(wrongKind->Width, 4u);
    EXPECT_EQ(Read(wrongKind.Get(), 3), std::vector<uint8_t>(64, 0xFF));
}

TEST_F(FRHITextureMountTest, FileNamesAndContentHashes)
{
    // No files are needed: names and hashes do not depend on the contents.
    FComPointer<FRHITexture2D> linear = Device->CreateTexture2DFromFile("Textures/Stone.png", true, false, false, -1);
    FComPointer<FRHITexture2D> srgb = Device->CreateTexture2DFromFile("Textures/Stone.png", true, false, true, -1);
    FComPointer<FRHITexture2D> flat = Device->CreateTexture2DFromFile("/TEXTURES/stone.png", false, false, false, -1);
    FComPointer<FRHITexture2D> other = Device->CreateTexture2DFromFile("Textures/Moss.png", true, false, false, -1);
    FComPointer<FRHITexture1D> line = Device->CreateTexture1DFromFile("Textures/Ramp.dds", false, false);
    FComPointer<FRHITextureCubemap> cube = Device->CreateTextureCubemapFromFile("Textures/Sky.dds", false, false, false);
    FComPointer<FRHITexture3D> volume = Device->CreateTexture3DFromFile("Textures/Fog.dds", false, false, false);
    FComPointer<FRHITexture2DArray> array = Device->CreateTexture2DArrayFromFile("Textures/Layers.dds", false, false, false);
    // Loading a cube-map array from files is a fatal report; the object stays, white.
    SetLogHooks(nullptr, [](const char*) -> int32_t { return 0; });
    FComPointer<FRHITextureCubemapArray> cubes = Device->CreateTextureCubemapArrayFromFileList({"Textures/Sky.dds"}, false,
        false, false);
    ClearLogHooks();
    FComPointer<FRHITexture2DMS> multisampled = Device->CreateTexture2DMS(8, 8, 1, 0, FRHIPF_R8G8B8A8UNorm, true, false, true,
        false, 0);
    FComPointer<FRHITexture2D> described = Device->CreateTexture2D(8, 8, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, false,
        false, false, false, false, 0, false);
    ASSERT_TRUE(multisampled && described);

    struct FCase
    {
        const FRHITexture* Texture;
        const char* FileName;
    } names[] = {{linear.Get(), "Textures/Stone.png"}, {flat.Get(), "/TEXTURES/stone.png"}, {line.Get(), "Textures/Ramp.dds"},
        {cube.Get(), "Textures/Sky.dds"}, {volume.Get(), "Textures/Fog.dds"}, {array.Get(), ""}, {cubes.Get(), ""},
        {multisampled.Get(), ""}, {described.Get(), ""}};
    for (const FCase& c : names)
        EXPECT_STREQ(c.Texture->GetFileName(), c.FileName) << c.FileName;

    // One file in one colour space hashes alike however it is spelled and whatever its mips.
    EXPECT_EQ(HashOf(linear.Get()), HashOf(flat.Get()));
    EXPECT_NE(HashOf(linear.Get()), HashOf(srgb.Get()));
    EXPECT_NE(HashOf(linear.Get()), HashOf(other.Get()));
    // The kind counts: a cube map and a volume of one name differ.
    FComPointer<FRHITexture3D> skyVolume = Device->CreateTexture3DFromFile("Textures/Sky.dds", false, false, false);
    EXPECT_NE(HashOf(cube.Get()), HashOf(skyVolume.Get()));
    // Without a file name only the kind and the sRGB byte are fed.
    FMD5Context expected;
    FMD5Context::Begin(&expected);
    const uint8_t kindAndSRGB[5] = {uint8_t(FRHIRT_Texture2DMS), 0, 0, 0, 1};
    expected.UpdateBytes(kindAndSRGB, sizeof(kindAndSRGB));
    EXPECT_EQ(HashOf(multisampled.Get()), expected.FinishKey());
    // Hashes extend what was fed before.
    FMD5Context a, b;
    FMD5Context::Begin(&a);
    FMD5Context::Begin(&b);
    a.UpdateString("material");
    b.UpdateString("material");
    linear->AppendToHash(a);
    flat->AppendToHash(b);
    EXPECT_EQ(a.FinishKey(), b.FinishKey());
}
