// Seeds for DemoPlayerEffectShaderFuzz: the project's shader effect descriptions (".efx"
// under the directory given as the second argument) and the records the effect writes after
// reading each of them, plus a description with every element and its record.

#include "Core/Tests/FuzzTarget.h"
#include "Player/DemoPlayerEffectShader.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
// A seed in which each kind of element the effect reads appears once, with values inside their
// ranges.
const char* const EveryElement = R"(<Effect>
  <Camera Name="Orbit" PositionAndFOV="CamPos" TargetAndRotation="CamTarget" Sensitivity="0.5"/>
  <CustomPass Name="Blur" ParamName="IN_Blur" RTFormat="1" RTSizeX="256" RTSizeY="128" Persistent="true"/>
  <CustomInstances Name="Sprites" Count="4"/>
  <Parameter Name="IN_Speed" UIName="Speed" Type="Float" VMin="0" VMax="10" Default="2.5"/>
  <Parameter Name="IN_Steps" Type="Int" VMin="1" VMax="9" Default="3"/>
  <Parameter Name="IN_Tint" Type="Color4" Default="0.5,0.25,1,1"/>
  <Parameter Name="IN_Noise" Type="Texture2D" Default="System/FullBlack.dds"/>
  <Parameter Name="IN_Clip" Type="TextureVideo"/>
  <PerFrameCompute Name="Shaders/Feedback.efo.dx11" UAVFormat="1" UAVSizeX="128" UAVSizeY="64" DispatchX="16" DispatchY="4"
                   PreDraw="false" PingPong="true" ParamName="IN_Feedback"/>
  <FluidSim3D SimSizeX="32" SimSizeY="32" SimSizeZ="32" SurfaceTension="0.25"/>
  <AttractableSystem SimSizeX="16" SimSizeY="8" LifeTime="3" Gravity="0, -2, 0"/>
</Effect>)";

// Reads the text into a fresh effect and saves its record. The text is written as the seed "name"
// and the record as "name.record". It returns false if either write fails, and the record is not
// written if the text write fails.
bool WriteDescriptionSeeds(const std::string& directory, const std::string& name, const std::string& text)
{
    FDemoPlayerEffectShader effect(0, 300);
    effect.ReadDescriptionText(text.c_str(), text.size());
    // Assigned after reading, so the saved record carries the seed file's path.
    effect.EffectPath = "Shaders/" + name;
    const std::vector<uint8_t> record = WriteToBytes([&](FArchiveWrite& archive) { effect.Save(archive); });
    return WriteFuzzSeed(directory, name, text.data(), text.size()) && WriteFuzzSeed(directory, name + ".record", record);
}
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    // The built-in seed is always written, whether or not a directory of descriptions is given.
    bool written = WriteDescriptionSeeds(argv[1], "EveryElement.efx", EveryElement);
    // The optional second argument names a directory, and each ".efx" file directly inside it
    // becomes another pair of seeds.
    if (argc >= 3)
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(argv[2]))
        {
            if (entry.path().extension() != ".efx")
                continue;
            std::ifstream file(entry.path(), std::ios::binary);
            // The whole file is read through a binary stream, so its bytes reach the reader
            // unchanged.
            const std::string text{std::istreambuf_iterator<char>(file), {}};
            // The call comes before "&& written", so every file is still written after an earlier
            // failure, and any failure still makes main return 1.
            written = WriteDescriptionSeeds(argv[1], entry.path().filename().string(), text) && written;
        }
    // Returns 0 only if every seed pair was written.
    return written ? 0 : 1;
}
