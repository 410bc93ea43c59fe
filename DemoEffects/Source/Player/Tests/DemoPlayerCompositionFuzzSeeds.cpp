// Seeds for DemoPlayerCompositionFuzz: compositions written by the player's own save, one of
// every effect type and an empty one, and the demo's composition when its path is given.

#include "Core/Tests/FuzzTarget.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffectImage.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Player/DemoPlayerEffectText.h"
#include "Player/DemoPlayerEffectVideo.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <fstream>
#include <iterator>

namespace
{
// A clock that stays at time 0 and never reports preroll, which is all the player needs in order
// to save.
class FSeedClock : public IDemoTimeProvider
{
public:
    float GetTime() override { return 0.0f; }
    bool IsPreroll(float) override { return false; }
};
}

// argv[1] is passed to WriteFuzzSeed along with each seed's name. The program returns 1 if it is
// missing or if any write fails.
int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    FSeedClock clock;
    FDemoPlayer player(&clock, 0);
    // The lambda captures the player by reference, so each call saves the effects present at that
    // moment. The first call runs before any effect exists.
    const auto save = [&] { return WriteToBytes([&](FArchiveWrite& archive) { player.SaveComposition(archive); }); };
    bool written = WriteFuzzSeed(argv[1], "empty.zvp", save());

    // Types 0 to 5 are appended in order, so Effects[i] has type i. The casts below depend on
    // that: 1 is the image, 4 the text and 5 the video.
    for (uint32_t type = 0; type < 6; ++type)
        player.CreateEffect(type, true, -1);
    auto* image = static_cast<FDemoPlayerEffectImage*>(player.Effects[1].get());
    image->Path = "Images/Dawn.png";
    const float key[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    // A single key at time 30 gives the seed a parameter that carries a key.
    image->FindParameter(0)->SetKey(30.0f, key);
    static_cast<FDemoPlayerEffectText*>(player.Effects[4].get())->Text = "Fernwaystone";
    static_cast<FDemoPlayerEffectVideo*>(player.Effects[5].get())->Speed = 2.0f;
    written = written && WriteFuzzSeed(argv[1], "every-type.zvp", save());

    if (argc > 2)
    {
        std::ifstream demo(argv[2], std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(demo), {}};
        // An unreadable demo file yields no bytes and counts as a failure. Once an earlier write
        // has failed, the && skips this seed.
        written = written && !bytes.empty() && WriteFuzzSeed(argv[1], "demo.zvp", bytes);
    }
    return written ? 0 : 1;
}
