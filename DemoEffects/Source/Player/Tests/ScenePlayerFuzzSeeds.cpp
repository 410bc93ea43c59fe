// Seeds for ScenePlayerFuzz: a compute description and the records the effect's own writer
// makes from it, with bindings, a keyed tweakable parameter and settings, and one whose next
// parameter id is already taken.

#include "Core/Tests/FuzzTarget.h"
#include "Player/DemoPlayerEffectPlayScene.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    const char* const description = R"(<Effect>
  <Parameter Name="IN_Speed" UIName="Speed" Type="Float" VMin="0" VMax="10" Default="2.5"/>
  <Parameter Name="IN_Tint" UIName="Tint" Type="Color4" Default="0.5,0.25,1,1"/>
  <Parameter Name="IN_Offset" UIName="Offset" Type="Float4" Default="1,2,3,4"/>
  <Parameter Name="IN_Feedback" UIName="Feedback" Type="Texture2D"/>
  <PerFrameCompute Name="Shaders/Ripples.efo.dx11" ParamName="IN_Feedback" UAVFormat="1" UAVSizeX="128" UAVSizeY="64" PingPong="true"/>
  <PerFrameCompute Name="Shaders/Noise.efo.dx11" DispatchX="16" DispatchY="4"/>
</Effect>)";
    FDemoPlayerEffectPlayScene plain(0, 100);
    FDemoPlayerEffectPlayScene effect(30, 400);
    effect.ScenePath = "Scenes/Orbits.zv";
    effect.CameraName = "Observer";
    effect.TimeScale = 2.0f;
    effect.SkyBoxPath = "System/DefaultEnv.dds";
    effect.ImportComputeDescriptionText(description, std::strlen(description));
    effect.RebuildTweakableParameters(true);
    const float range[2] = {0, 10};
    effect.AddScalarPropertyBinding(ComputeNameKey("Key"), ComputeNameKey("Intensity"), "KeyIntensity", range, 1,
        [](float* value) { value[0] = 3.0f; });
    effect.TransformBindings[ComputeNameKey("Moon")] = {0xEFF01, 0xEFF02, 0xEFF03};
    const float one = 1.0f, nine = 9.0f;
    effect.FindParameter(FDemoPlayerEffectPlayScene::FirstParameterId)->SetKey(30.0f, &one);
    effect.FindParameter(FDemoPlayerEffectPlayScene::FirstParameterId)->SetKey(90.0f, &nine);
    // A record whose next parameter id is that of its property binding's parameter, with a
    // tweakable that gets a parameter when the record loads.
    FDemoPlayerEffectPlayScene clash(0, 100);
    clash.ImportComputeDescriptionText(description, std::strlen(description));
    clash.AddScalarPropertyBinding(ComputeNameKey("Key"), ComputeNameKey("Intensity"), "KeyIntensity", range, 1,
        [](float* value) { value[0] = 3.0f; });
    clash.NextParameterId = FDemoPlayerEffectPlayScene::FirstParameterId;
    const auto save = [](const FDemoPlayerEffectPlayScene& e) { return WriteToBytes([&](FArchiveWrite& archive) { e.Save(archive); }); };
    return WriteFuzzSeed(argv[1], "description.xml", std::vector<uint8_t>(description, description + std::strlen(description))) &&
                   WriteFuzzSeed(argv[1], "plain.bin", save(plain)) && WriteFuzzSeed(argv[1], "full.bin", save(effect)) &&
                   WriteFuzzSeed(argv[1], "clash.bin", save(clash))
               ? 0
               : 1;
}
