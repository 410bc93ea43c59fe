// The scene manager's system compute shaders on a device: Init from a directory holding the
// built shaders, a broken one or a missing one.

#include "Renderer/Tests/PostprocessingTestApplication.h"

#include "Core/Tests/LogCapture.h"
#include "Core/Tests/TestDirectory.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIComputeShader.h"
#include "SceneManager/SceneManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace
{
const char* const SystemShaders[] = {
    "Shaders/SYSComputeMorphs.efo.dx11", "Shaders/SYSExtractData.efo.dx11", "Shaders/SYSComputeSkin.efo.dx11"};

enum class EFile
{
    Built,
    Broken, // bytes that are no shader container: the device refuses to reflect them
    Missing,
};

// The directory (of the test's own) with the three files as asked, the built ones copied from
// the data archive.
void PrepareShaders(const std::filesystem::path& root, const EFile (&files)[3])
{
    std::filesystem::create_directories(root / "Shaders");
    FComPointer<FFileSystemManager> built = MakeComPointer<FFileSystemManager>();
    EXPECT_TRUE(built->Mount("Data.exe"));
    for (int i = 0; i < 3; ++i)
    {
        std::vector<uint8_t> bytes;
        if (files[i] == EFile::Missing)
            continue;
        if (files[i] == EFile::Built)
            EXPECT_TRUE(built->ReadWholeFile(SystemShaders[i], bytes)) << SystemShaders[i];
        else
            bytes.assign(256, 0xA5);
        std::ofstream(root / SystemShaders[i], std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
}
} // namespace

TEST(SceneManagerDevice, InitNeedsEveryShaderButNotTheirBindingStates)
{
    struct FCase
    {
        const char* What;
        EFile Files[3];
        bool ExpectInit;
        // Per shader: made, and with a binding state.
        bool Shader[3];
        bool Bindings[3];
        size_t ExpectFatals;
    };
    const FCase cases[] = {
        {"built", {EFile::Built, EFile::Built, EFile::Built}, true, {true, true, true}, {true, true, true}, 0},
        // A shader the device cannot reflect has no binding state; it still counts as made.
        {"morphs unreflectable", {EFile::Broken, EFile::Built, EFile::Built}, true, {true, true, true},
            {false, true, true}, 1},
        {"skin unreflectable", {EFile::Built, EFile::Built, EFile::Broken}, true, {true, true, true}, {true, true, false}, 1},
        // The first missing shader ends Init; the later ones are not made.
        {"extract missing", {EFile::Built, EFile::Missing, EFile::Built}, false, {true, false, false},
            {true, false, false}, 0},
    };
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(c.What);
        FTestDirectory root("scene-manager-init");
        PrepareShaders(root.Path(), c.Files);
        {
            FPostprocessingTestApplication app(64, 64, root.Get());
            ASSERT_TRUE(app.DeviceReady);
            ASSERT_TRUE(app.Mounted);
            FComPointer<FSceneManager> scenes = MakeComPointer<FSceneManager>();
            FLogCapture log;
            EXPECT_EQ(scenes->Init(), c.ExpectInit);
            EXPECT_EQ(FLogCapture::Fatals().size(), c.ExpectFatals);
            const bool shaders[3] = {bool(scenes->GetMorphShader()), bool(scenes->GetExtractShader()), bool(scenes->GetSkinShader())};
            const bool bindings[3] = {
                bool(scenes->GetMorphBindings()), bool(scenes->GetExtractBindings()), bool(scenes->GetSkinBindings())};
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_EQ(shaders[i], c.Shader[i]) << SystemShaders[i];
                EXPECT_EQ(bindings[i], c.Bindings[i]) << SystemShaders[i];
            }
            scenes->Shutdown();
            EXPECT_FALSE(scenes->GetMorphShader());
            EXPECT_FALSE(scenes->GetSkinBindings());
        }
    }
}
