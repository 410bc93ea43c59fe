// The tool as the build runs it: its exit status and what it leaves in the output directory.

#include "Core/Tests/TestDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace
{
const char* const GTinyScene = R"(<Scene name="Tiny" start="0" end="1"><Gizmo name="Pivot" position="1 2 3"/></Scene>)";

class FSceneBuilderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(Root / "Out");
        std::ofstream(Root / "Tiny.xml") << GTinyScene;
    }

    // The tool's exit status; what it printed lands in Printed.
    int Run(const char* description = "Tiny.xml")
    {
        const fs::path log = Root / "log.txt";
        const std::string command = std::string("\"") + FWS_SCENE_BUILDER_EXE + "\" \"" + (Root / "Out").string() + "\" \"" +
                                    (Root / description).string() + "\" > \"" + log.string() + "\" 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream input(log);
        Printed.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
        return status;
    }

    FTestDirectory Directory{"scene-builder"};
    fs::path Root = Directory.Path();
    std::string Printed;
};

TEST_F(FSceneBuilderTool, WritesTheSceneAndSucceeds)
{
    ASSERT_EQ(Run(), 0) << Printed;
    const fs::path scene = Root / "Out" / "Scenes" / "Tiny.zv";
    ASSERT_TRUE(fs::is_regular_file(scene));
    EXPECT_GT(fs::file_size(scene), 0u);
}

// A scene file that cannot be written (a directory stands where it goes) fails the tool with
// a message naming it, instead of passing for a written scene.
TEST_F(FSceneBuilderTool, ASaveThatFailsFailsTheTool)
{
    const fs::path blocked = Root / "Out" / "Scenes" / "Tiny.zv";
    fs::create_directories(blocked);
    std::ofstream(blocked / "keep") << "x";
    EXPECT_NE(Run(), 0);
    EXPECT_NE(Printed.find("cannot write"), std::string::npos) << Printed;
    EXPECT_NE(Printed.find("Tiny.zv"), std::string::npos) << Printed;
    EXPECT_TRUE(fs::is_directory(blocked));
}
// Pointed at a directory without the built shaders, the tool says that the material's effect
// file is missing and where it was looked for.
TEST_F(FSceneBuilderTool, AMaterialWhoseEffectIsMissingSaysSo)
{
    std::ofstream(Root / "Brass.xml")
        << R"(<Scene name="Brass" start="0" end="1"><Material name="Brass" effect="Shaders/FXDefault.efo"/></Scene>)";
    EXPECT_NE(Run("Brass.xml"), 0);
    const std::string expected = "material Brass: effect \"Shaders/FXDefault.efo\" not found (not at " +
                                 (Root / "Out" / "Shaders" / "FXDefault.efo.dx11").string() +
                                 "; the output directory must hold the built shaders)";
    EXPECT_NE(Printed.find(expected), std::string::npos) << Printed;
    EXPECT_FALSE(fs::exists(Root / "Out" / "Scenes" / "Brass.zv"));
}
} // namespace
