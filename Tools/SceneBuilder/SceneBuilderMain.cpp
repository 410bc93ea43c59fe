// Writes the demo's scenes from their text descriptions:
//   ToolSceneBuilder <output directory> <description.xml>...
// Each description becomes Scenes/<name>.zv under the directory, built through the engine's
// scene classes and saved by the scene itself. The directory holds the built shaders, whose
// effects and parameter descriptions the materials read.

#include "SceneBuilder/SceneAssembler.h"
#include "SceneBuilder/SceneBuilderApplication.h"
#include "SceneBuilder/SceneDescription.h"
#include "SceneManager/Scene.h"
#include "ToolCommandLine.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
const char* const Usage = "usage: ToolSceneBuilder <output directory> <description.xml>...\n"
                          "Writes each described scene as Scenes/<name>.zv into the directory, which must already hold\n"
                          "the built shaders; needs a Vulkan device (the software one will do).\n";
} // namespace

int main(int argc, char** argv)
{
    if (const int status = CheckToolCommandLine(argc, argv, "ToolSceneBuilder", Usage); status >= 0)
        return status;
    if (argc < 3)
    {
        fputs(Usage, stderr);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    std::error_code failure;
    std::filesystem::create_directories(root / "Scenes", failure);
    FSceneBuilderApplication application(root.string());
    if (!application.Ready)
    {
        fprintf(stderr, "ToolSceneBuilder: no device or no data at %s\n", argv[1]);
        return 1;
    }
    for (int index = 2; index < argc; ++index)
    {
        std::ifstream input(argv[index], std::ios::binary);
        std::stringstream text;
        text << input.rdbuf();
        FSceneDescription description;
        std::string error;
        FComPointer<FScene> scene = MakeComPointer<FScene>();
        if (!input || !ReadSceneDescription(text.str(), description, error) || !AssembleScene(description, *scene, error))
        {
            fprintf(stderr, "ToolSceneBuilder: %s: %s\n", argv[index], input ? error.c_str() : "cannot read");
            return 1;
        }
        const std::string path = "Scenes/" + description.Name + ".zv";
        std::filesystem::remove(root / path, failure);
        if (!scene->SaveToFile(path.c_str()))
        {
            // Nothing half-written is left for the build to take as this run's output.
            std::filesystem::remove(root / path, failure);
            fprintf(stderr, "ToolSceneBuilder: cannot write %s\n", (root / path).string().c_str());
            return 1;
        }
    }
    return 0;
}
