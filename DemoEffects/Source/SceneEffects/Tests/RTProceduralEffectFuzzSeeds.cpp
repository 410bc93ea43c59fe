// Seeds for RTProceduralEffectFuzz: ray-traced procedural effects as their writer saves them,
// named with default and changed parameters, unnamed, and with an inverted box.

#include "Core/Tests/FuzzTarget.h"
#include "SceneEffects/RTProceduralEffect.h"
#include "SceneEffects/Tests/SceneEffectRecordSupport.h"
#include "SceneManager/MaterialTweakables.h"

// Writes four seed records into the directory given as the first argument, each saved from one
// effect after the previous change. The seeds are unnamed with defaults, unnamed with an inverted
// box (minimum 1, 2, 3 above maximum -1, -2, -3), named "Sphere" with a regular box, shadows and
// material 12, and the same with its albedo tint set. Every write is attempted even after one
// fails, and the exit status is 1 if any failed or no directory was given.
int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    bool ok = true;
    FComPointer<FRTProceduralEffect> effect;
    effect.Attach(new FRTProceduralEffect(nullptr, "Orb"));
    ok = WriteFuzzSeed(argv[1], "unnamed", SaveObject(*effect)) && ok;
    const float inverted[6] = {1.0f, 2.0f, 3.0f, -1.0f, -2.0f, -3.0f};
    effect->SetBox(inverted);
    ok = WriteFuzzSeed(argv[1], "unnamed-inverted", SaveObject(*effect)) && ok;
    const float box[6] = {-2.0f, -0.5f, 0.0f, 2.0f, 0.5f, 3.25f};
    effect->SetBox(box);
    effect->AssignIntersectorName("Sphere");
    effect->CastsShadows = 1;
    effect->MaterialInstanceID = 12;
    ok = WriteFuzzSeed(argv[1], "sphere-defaults", SaveObject(*effect)) && ok;
    const float tint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    effect->GetTweakables()->SetValue(ComputeNameKey("IN_AlbedoTint"), FRHIVT_Float, 4, 1, 16, tint);
    ok = WriteFuzzSeed(argv[1], "sphere-tinted", SaveObject(*effect)) && ok;
    return ok ? 0 : 1;
}
