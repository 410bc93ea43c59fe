// Writes the demo's composition and its pictures from a text description:
//   ToolCompositionBuilder <description.xml> <output directory>
// The pictures go to their files under the directory, the composition to
// Compositions/Demo.zvp there, saved by the player itself.

#include "CompositionBuilder/CompositionBuilderApplication.h"
#include "CompositionBuilder/CompositionDescription.h"
#include "CompositionBuilder/CompositionWriter.h"
#include "Player/DemoPlayer.h"
#include "ToolCommandLine.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
const char* const Usage = "usage: ToolCompositionBuilder <description.xml> <output directory>\n"
                          "Writes the composition (Compositions/Demo.zvp) and its pictures into the directory, which\n"
                          "must already hold the built shaders, scripts and scenes.\n";
} // namespace

int main(int argc, char** argv)
{
    if (const int status = CheckToolCommandLine(argc, argv, "ToolCompositionBuilder", Usage); status >= 0)
        return status;
    if (argc != 3)
    {
        fputs(Usage, stderr);
        return 2;
    }
    // A run that fails anywhere must not leave an earlier composition looking current.
    const std::filesystem::path root = argv[2];
    std::string error;
    if (!RemoveOldOutput(root / CompositionOutputName, error))
    {
        fprintf(stderr, "ToolCompositionBuilder: %s\n", error.c_str());
        return 1;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input)
    {
        fprintf(stderr, "ToolCompositionBuilder: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << input.rdbuf();

    std::error_code failure;
    std::filesystem::create_directories(root / "Compositions", failure);
    FCompositionBuilderApplication application(root.string());
    if (!application.Mounted)
    {
        fprintf(stderr, "ToolCompositionBuilder: cannot use %s\n", argv[2]);
        return 1;
    }
    FStoppedClock clock;
    FDemoPlayer player(&clock, 0);
    std::vector<FPictureRequest> pictures;
    if (!ReadCompositionDescription(text.str(), player, pictures, error))
    {
        fprintf(stderr, "ToolCompositionBuilder: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (!WriteCompositionFiles(root, player, pictures, error))
    {
        fprintf(stderr, "ToolCompositionBuilder: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
