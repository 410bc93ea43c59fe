// Seeds for SceneEffectRecordsFuzz: each procedural scene object's record as its writer makes
// it, after the byte that chooses its type.

#include "Core/Tests/FuzzTarget.h"
#include "SceneEffects/RTProceduralEffect.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "RHI/RHIBaseShader.h"
#include "SceneEffects/AttractableParticles.h"
#include "SceneEffects/ParticlesAttractor.h"
#include "SceneEffects/SceneMetaBalls.h"
#include "SceneEffects/SceneSoftNoise.h"
#include "SceneEffects/ShaderBasedEffect.h"
#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/SceneMaterialTweakables.h"
#include "SceneEffects/Tests/SceneEffectRecordSupport.h"

namespace
{
// Writes the offset of the type from FSRT_Custom as the first byte and the saved record after it.
// The fuzz target keeps only the low three bits of that byte, so a type more than 7 past
// FSRT_Custom would be read back as a different type.
bool Seed(const char* directory, const char* name, uint32_t type, const FSceneResource& object)
{
    std::vector<uint8_t> bytes = {uint8_t(type - FSRT_Custom)};
    const std::vector<uint8_t> record = SaveObject(object);
    bytes.insert(bytes.end(), record.begin(), record.end());
    return WriteFuzzSeed(directory, name, bytes);
}
} // namespace

int main(int argc, char** argv)
{
    // argv[1] is the directory that receives the seeds. Without it nothing is written and the
    // program fails.
    if (argc < 2)
        return 1;
    // Each call is written as Seed(...) && ok, so Seed runs first and every seed is still
    // attempted after an earlier one fails.
    bool ok = true;
    FComPointer<FSceneSoftNoise> cloud;
    cloud.Attach(new FSceneSoftNoise(nullptr, "Cloud"));
    ok = Seed(argv[1], "soft-noise", FSRT_AerosolVolume, *cloud) && ok;
    // The same cloud is saved again with an empty gradient name, so the seed set also holds a
    // zero-length string (a u32 of 0 with no characters or NUL).
    cloud->GradientName.clear();
    ok = Seed(argv[1], "soft-noise-no-gradient", FSRT_AerosolVolume, *cloud) && ok;
    FComPointer<FRTProceduralEffect> orb;
    orb.Attach(new FRTProceduralEffect(nullptr, "Orb"));
    orb->AssignIntersectorName("Sphere");
    ok = Seed(argv[1], "rt-effect", FSRT_RTEffect, *orb) && ok;
    FComPointer<FSceneMetaBalls> blob;
    blob.Attach(new FSceneMetaBalls(nullptr, "Blob"));
    blob->SetBallCount(3);
    blob->SetBallGizmoName(1, "Hand");
    ok = Seed(argv[1], "metaballs", FSRT_MetaBalls, *blob) && ok;
    FComPointer<FParticlesAttractor> swarm;
    swarm.Attach(new FParticlesAttractor(nullptr, "Swarm", 2, std::vector<uint8_t>(32, 0x3F)));
    ok = Seed(argv[1], "attractor", FSRT_ParticleAttractor, *swarm) && ok;
    // A particle system comes only from a record: plain ones read (one past the editing limit),
    // and one edited as its editing operations allow, with overrides of its material.
    const auto particles = [](uint32_t count) {
        FParticleSystemFields fields;
        fields.Count = count;
        return LoadObject(ParticleSystemRecord(fields), FSRT_ParticleSystem);
    };
    const FComPointer<FSceneGizmo> dust = particles(500), many = particles(70000);
    // Both particle systems have to load from the hand-built record; otherwise no particle seeds
    // can be made and the program fails.
    if (!dust || !many)
        return 1;
    ok = Seed(argv[1], "particles", FSRT_ParticleSystem, *dust) && ok;
    ok = Seed(argv[1], "particles-many", FSRT_ParticleSystem, *many) && ok;
    // This cast relies on the factory building an FAttractableParticles for FSRT_ParticleSystem.
    // The plain "particles" seed was already written, so editing dust in place leaves that seed
    // unchanged.
    FAttractableParticles& edited = static_cast<FAttractableParticles&>(*dust);
    edited.SetAttraction(0.75f);
    edited.SetUpdateShader("\\shaders\\FXParticlesSwirl.efo.dx11");
    edited.SetPointSizeB(0.5f, 0.75f);
    const float glow = 2.0f;
    edited.GetTweakables()->SetProperty(ComputeNameKey("IN_Glow"), FRHIVT_Float, 1, 1, 4, &glow);
    ok = Seed(argv[1], "particles-edited", FSRT_ParticleSystem, edited) && ok;
    FComPointer<FShaderBasedEffect> disc;
    disc.Attach(new FShaderBasedEffect(nullptr, "Disc"));
    disc->SetEffectName("Shaders/FXShaderOrb.efs");
    disc->CastsShadows = 1;
    ok = Seed(argv[1], "shader-effect", FSRT_ShaderEffect, *disc) && ok;
    // The same with a parameter set, as the description reader makes it, in place of the last
    // byte (no parameters).
    const std::string text = "<Effect><Parameter Name=\"IN_Color\" Type=\"Color4\" Default=\"1,0.5,0,1\"/>"
                             "<Parameter Name=\"IN_Rings\" Type=\"Float\" VMin=\"0\" VMax=\"64\" Default=\"6\"/>"
                             "<Parameter Name=\"IN_Ramp\" Type=\"Texture2D\"/></Effect>";
    const FComPointer<FMaterialTweakables> parameters = FShaderBasedEffect::ParseTweakablesDescription(text.c_str(), text.size(), nullptr);
    // This seed is built by hand rather than through Seed. It uses the same type byte that Seed
    // would compute for the shader effect.
    std::vector<uint8_t> bytes = {uint8_t(uint32_t(FSRT_ShaderEffect) - uint32_t(FSRT_Custom))};
    const std::vector<uint8_t> record = SaveObject(*disc);
    // Copying up to end() - 1 drops only the record's final byte. This relies on the record ending
    // in that single flag byte.
    bytes.insert(bytes.end(), record.begin(), record.end() - 1);
    // The flag 1 is followed by the parameter set's own saved bytes. This has the same shape as
    // the particle record's tweakables flag followed by its bytes.
    bytes.push_back(1);
    const std::vector<uint8_t> set = WriteToBytes([&](FArchiveWrite& archive) { parameters->Save(archive); });
    bytes.insert(bytes.end(), set.begin(), set.end());
    ok = WriteFuzzSeed(argv[1], "shader-effect-parameters", bytes) && ok;
    // The exit code is 0 only if every seed was written.
    return ok ? 0 : 1;
}
