// libFuzzer target: the input is read as a composition description. What it accepts, the
// player saves, and the saved composition loads again.

#include "CompositionBuilder/CompositionDescription.h"
#include "Core/Tests/FuzzTarget.h"
#include "Player/DemoPlayer.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <cstdlib>

namespace
{
class FFuzzClock : public IDemoTimeProvider
{
public:
    float GetTime() override { return 0.0f; }
    bool IsPreroll(float) override { return false; }
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        FFuzzClock clock;
        FDemoPlayer player(&clock, 0);
        std::vector<FPictureRequest> pictures;
        std::string error;
        if (!ReadCompositionDescription(std::string(reinterpret_cast<const char*>(data), size), player, pictures, error))
            return;
        // Pictures are made only up to 256 x 256 here: the large ones take the time of many inputs.
        for (const FPictureRequest& picture : pictures)
            if (picture.Width <= 256 && picture.Height <= 256 &&
                MakePicture(picture).size() != size_t(picture.Width) * picture.Height)
                std::abort();
        const std::vector<uint8_t> saved = WriteToBytes([&](FArchiveWrite& archive) { player.SaveComposition(archive); });
        FDemoPlayer again(&clock, 0);
        again.LoadComposition(*MakeReader(saved));
        if (again.Effects.size() != player.Effects.size())
            std::abort();
    });
}
