// Writes the demo's composition and its pictures from a text description:
//   ToolCompositionBuilder <description.xml> <output directory>
// The pictures go to their files under the directory, the composition to
// Compositions/Demo.zvp there, saved by the player itself.

#include "CompositionBuilder/CompositionBuilderApplication.h"
#include "CompositionBuilder/CompositionDescription.h"
#include "CompositionBuilder/PictureMaker.h"
#include "EffectSystem/EffectManager.h"
#include "Filesystem/FilesystemManager.h"
#include "Player/DemoPlayer.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: ToolCompositionBuilder <description.xml> <output directory>\n");
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input)
    {
        fprintf(stderr, "ToolCompositionBuilder: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << input.rdbuf();

    const std::filesystem::path root = argv[2];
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
    std::string error;
    if (!ReadCompositionDescription(text.str(), player, pictures, error))
    {
        fprintf(stderr, "ToolCompositionBuilder: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    for (const FPictureRequest& picture : pictures)
    {
        const std::filesystem::path file = root / picture.File;
        std::filesystem::create_directories(file.parent_path(), failure);
        const std::vector<uint32_t> texels = MakePicture(picture);
        if (!stbi_write_png(file.string().c_str(), int(picture.Width), int(picture.Height), 4, texels.data(),
                            int(picture.Width * 4)))
        {
            fprintf(stderr, "ToolCompositionBuilder: cannot write %s\n", file.string().c_str());
            return 1;
        }
    }
    player.SaveCompositionToPath("Compositions/Demo.zvp");
    if (!std::filesystem::exists(root / "Compositions/Demo.zvp"))
    {
        fprintf(stderr, "ToolCompositionBuilder: cannot write Compositions/Demo.zvp\n");
        return 1;
    }
    return 0;
}
