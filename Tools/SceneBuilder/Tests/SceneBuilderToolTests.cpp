// The tool as the build runs it: its exit status and what it leaves in the output directory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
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
        Root = fs::temp_directory_path() / ("fws_scene_builder_" + std::to_string(std::random_device()()));
        fs::create_directories(Root / "Out");
        std::ofstream(Root / "Tiny.xml") << GTinyScene;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(Root, ignored);
    }

    // The tool's exit status; what it printed lands in Printed.
    int Run()
    {
        const fs::path log = Root / "log.txt";
        const std::string command = std::string("\"") + FWS_SCENE_BUILDER_EXE + "\" \"" + (Root / "Out").string() + "\" \"" +
                                    (Root / "Tiny.xml").string() + "\" > \"" + log.string() + "\" 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream input(log);
        Printed.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
        return status;
    }

    fs::path Root;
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
} // namespace
