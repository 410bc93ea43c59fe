/*
 * Runs a particle simulation on the GPU, with one texel per particle in the position and velocity
 * textures and three compute shaders held in slots 0 to 2: initialisation, integration, and a pass
 * that reduces positions to bounds. CreateResources builds the textures and shaders from the
 * constructor's arguments, or after a record has been read from an archive, which creates nothing
 * itself. Simulate dispatches integration and then the bounds pass each step, and runs Initialise
 * first while StepCount is 0. Save and the archive constructor share one field order, and
 * BindTextures hands the results to a drawing pass.
 */
#include "Player/AttractorSystem3D.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Filesystem/Archive.h"
#include "Player/DemoPlayerRandom.h"
#include "Player/GPUSimulation.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIFormats.h"
#include "RHI/RHITexture.h"

#include <algorithm>

namespace
{
const char* const DefaultInitializator = "Shaders/FXAttractor_Initialization.efo.dx11";
const char* const DefaultIntegrator = "Shaders/FXAttractor_Integration.efo.dx11";
const char* const MinMaxShader = "Shaders/FXAttractor_MinMax.efo.dx11";

// Seven floats: LifeTime, SpeedMin, SpeedMax, ConeSpread and the three Gravity components, all
// read at once after this check.
constexpr int64_t ParameterBytes = 7 * sizeof(float);
// Three uint32_t values (SimSizeX, SimSizeY, SimWarmupSteps) and the one byte of FullPrecision, 13
// bytes in all.
constexpr int64_t SizeBytes = 3 * sizeof(uint32_t) + 1;

const FNameKey AttractorKeyTime = ComputeNameKey("IN_Time");
const FNameKey KeyDeltaTime = ComputeNameKey("IN_DeltaTime");
const FNameKey KeySimulationSize = ComputeNameKey("IN_SimulationSize");
const FNameKey KeySimulationSizeInteger = ComputeNameKey("IN_SimulationSizeInteger");
const FNameKey KeyParameters = ComputeNameKey("IN_Parameters");
const FNameKey KeyGravity = ComputeNameKey("IN_Gravity");
const FNameKey KeyPosition = ComputeNameKey("IN_Position");
const FNameKey KeyDirection = ComputeNameKey("IN_Direction");
const FNameKey AttractorKeyRandoms = ComputeNameKey("IN_Randoms");
const FNameKey KeyPositions = ComputeNameKey("INOUT_Positions");
const FNameKey KeyVelocities = ComputeNameKey("INOUT_Velocities");
const FNameKey KeyInPositions = ComputeNameKey("IN_Positions");
const FNameKey KeyOutMinMax = ComputeNameKey("OUT_MinMax");

// A null path and an empty path both give the fallback.
const char* OrDefault(const char* path, const char* fallback)
{
    return path && *path ? path : fallback;
}

} // namespace

// Loaded keeps its default of true here, so CreateResources goes on to build everything.
FAttractorSystem3D::FAttractorSystem3D(const char* initializator, const char* integrator, uint32_t sizeX, uint32_t sizeY,
    uint32_t warmupSteps, bool fullPrecision)
    : SimWarmupSteps(ClampSimWarmupSteps(warmupSteps)), FullPrecision(fullPrecision ? 1 : 0),
      SimInitializator(OrDefault(initializator, DefaultInitializator)), SimIntegrator(OrDefault(integrator, DefaultIntegrator)),
      SimSizeX(sizeX), SimSizeY(sizeY)
{
    CreateResources();
}

FAttractorSystem3D::FAttractorSystem3D(FArchiveRead& archive)
{
    // Stays false until the whole record is read; any field not reached keeps its default value
    // from the header.
    Loaded = false;
    if (archive.GetRemaining() < ParameterBytes)
        return;
    archive.ReadValue(LifeTime).ReadValue(SpeedMin).ReadValue(SpeedMax).ReadValue(ConeSpread).ReadValue(Gravity);
    // The string lengths are not covered by the earlier size check, so the damaged flag is tested
    // before the size fields are read.
    if (archive.ReadString(SimInitializator).ReadString(SimIntegrator).IsDamaged() || archive.GetRemaining() < SizeBytes)
        return;
    archive.ReadValue(SimSizeX).ReadValue(SimSizeY).ReadValue(SimWarmupSteps).ReadValue(FullPrecision);
    Loaded = true;
}

FAttractorSystem3D::~FAttractorSystem3D() = default;

// Must keep the order the archive constructor reads in; changing one without the other misreads
// every later field.
void FAttractorSystem3D::Save(FArchiveWrite& archive) const
{
    archive.WriteValue(LifeTime).WriteValue(SpeedMin).WriteValue(SpeedMax).WriteValue(ConeSpread).WriteValue(Gravity);
    archive.WriteString(SimInitializator).WriteString(SimIntegrator);
    archive.WriteValue(SimSizeX).WriteValue(SimSizeY).WriteValue(SimWarmupSteps).WriteValue(FullPrecision);
}

bool FAttractorSystem3D::CreateResources()
{
    // Everything is released first, so any failure below leaves CanRun false instead of mixing old
    // and new resources.
    Position.Reset();
    Velocity.Reset();
    MinMax.Reset();
    for (uint32_t i = 0; i < ShaderCount; ++i)
    {
        Shaders[i].Reset();
        BindingStates[i].Reset();
    }
    if (!Loaded)
        return false;
    if (SimSizeX == 0 || SimSizeY == 0)
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "FAttractorSystem3D: %u x %u particles refused; the system will not run",
            SimSizeX, SimSizeY);
        return false;
    }
    // Within the texture side, and the rows cut so the 32-bit texture stays a size every
    // device can create.
    SimSizeX = std::min(SimSizeX, MaxSimSize);
    // Sixteen bytes per texel (four 32-bit floats) bound the rows. For example, SimSizeX 16384
    // gives 134217728 / 16 / 16384 = 512 rows. SimSizeX is already known to be nonzero, so the
    // division is defined.
    SimSizeY = std::min({SimSizeY, MaxSimSize, uint32_t(MaxTextureBytes / 16 / SimSizeX)});
    SimWarmupSteps = ClampSimWarmupSteps(SimWarmupSteps);
    // Forces the next Simulate to initialise against the new textures.
    StepCount = 0;

    FRHIDevice* device = FApplication::CurrentDevice();
    if (!device)
        return false;
    // One format serves all three textures, MinMax included.
    const uint32_t format = FullPrecision ? FRHIPF_R32G32B32A32Float : FRHIPF_R16G16B16A16Float;
    struct FMade
    {
        FComPointer<FRHITexture2D>* Texture;
        const wchar_t* Name;
        uint32_t Width, Height;
    };
    const FMade made[] = {{&Position, L"Position", SimSizeX, SimSizeY}, {&Velocity, L"Velocity", SimSizeX, SimSizeY},
        {&MinMax, L"MinMax", 2, 1}};
    // Stops at the first texture that cannot be made; the textures made before it stay held, but
    // the missing one keeps CanRun false.
    for (const FMade& entry : made)
    {
        *entry.Texture = device->CreateTexture2D(entry.Width, entry.Height, format, 1, false, false, false, true, false, false, false,
            false, 0, false);
        if (!*entry.Texture)
        {
            LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "FAttractorSystem3D: texture %ls could not be created; the system will not run",
                entry.Name);
            return false;
        }
        (*entry.Texture)->SetName(entry.Name);
    }
    bool loaded = true;
    for (uint32_t i = 0; i < ShaderCount; ++i)
        loaded = LoadComputeShader(ShaderPath(i), i) && loaded;
    return loaded;
}

const char* FAttractorSystem3D::ShaderPath(uint32_t index) const
{
    // Slot 0 is the initialiser and slot 1 the integrator; any other index gives the fixed bounds
    // shader.
    return index == 0 ? SimInitializator.c_str() : index == 1 ? SimIntegrator.c_str() : MinMaxShader;
}

bool FAttractorSystem3D::LoadComputeShader(const char* path, uint32_t index)
{
    if (index >= ShaderCount)
        return false;
    return LoadSimulationShader("FAttractorSystem3D", path, Shaders[index], BindingStates[index]);
}

void FAttractorSystem3D::ReloadShaders()
{
    // Failures are ignored here; CanRun reports a missing shader later.
    for (uint32_t i = 0; i < ShaderCount; ++i)
        LoadComputeShader(ShaderPath(i), i);
    // Makes the next Simulate initialise again with the reloaded shaders.
    StepCount = 0;
}

bool FAttractorSystem3D::ReplaceInitializationShader(const char* path)
{
    // Unlike ReloadShaders, leaves StepCount as it is, so a new initialiser takes effect only once
    // StepCount returns to 0.
    return ReplaceSimulationShader("FAttractorSystem3D", path, SimInitializator, Shaders[0], BindingStates[0]);
}

bool FAttractorSystem3D::ReplaceIntegrationShader(const char* path)
{
    return ReplaceSimulationShader("FAttractorSystem3D", path, SimIntegrator, Shaders[1], BindingStates[1]);
}

bool FAttractorSystem3D::CanRun() const
{
    for (uint32_t i = 0; i < ShaderCount; ++i)
        if (!Shaders[i] || !BindingStates[i])
            return false;
    // Needs all three shader slots and all three textures.
    return Position && Velocity && MinMax;
}

void FAttractorSystem3D::SetShaderParameters(uint32_t pass, const float position[3], const float direction[3], float frameDelta,
    float time, bool preroll)
{
    const FRHIComputeShader* shader = Shaders[pass].Get();
    FRHIBaseShaderCB* state = BindingStates[pass].Get();
    shader->SetFloat(AttractorKeyTime, state, time);
    // A preroll step advances with a delta of 0.
    shader->SetFloat(KeyDeltaTime, state, preroll ? 0.0f : frameDelta);
    const float size[4] = {float(SimSizeX), float(SimSizeY), 0.0f, 0.0f};
    const int32_t sizeInteger[4] = {int32_t(SimSizeX), int32_t(SimSizeY), 0, 0};
    shader->SetVector(KeySimulationSize, state, size);
    shader->SetIntVector(KeySimulationSizeInteger, state, sizeInteger);
    const float parameters[4] = {LifeTime, SpeedMin, SpeedMax, ConeSpread};
    shader->SetVector(KeyParameters, state, parameters);
    const float gravity[4] = {Gravity[0], Gravity[1], Gravity[2], 0.0f};
    const float at[4] = {position[0], position[1], position[2], 0.0f};
    const float towards[4] = {direction[0], direction[1], direction[2], 0.0f};
    shader->SetVector(KeyGravity, state, gravity);
    shader->SetVector(KeyPosition, state, at);
    shader->SetVector(KeyDirection, state, towards);
    float randoms[4];
    // Every call draws four values from the player's shared random sequence, the first draw going
    // to component 3. Reversing the loop changes which component gets which value.
    for (int i = 3; i >= 0; --i)
        randoms[i] = float(GetDemoPlayerRandom().Next()) * 6.103702e-5f - 1.0f;
    shader->SetVector(AttractorKeyRandoms, state, randoms);
}

void FAttractorSystem3D::Initialise(const float position[3], const float direction[3], float frameDelta, float time, bool preroll)
{
    FRHIDevice* device = FApplication::CurrentDevice();
    FRHIContextPrimary* primary = device ? device->GetPrimaryContext() : nullptr;
    if (!primary || !CanRun())
        return;
    FRHIGPUEventScope init(primary, L"FAttractorSystem3D_Init");
    primary->UAVBarrier();
    // Rounds up to whole groups of 8, so 100 particles across give (100 + 7) / 8 = 13 groups.
    const uint32_t groupsX = (SimSizeX + 7) / 8;
    const uint32_t groupsY = (SimSizeY + 7) / 8;
    SetShaderParameters(0, position, direction, frameDelta, time, preroll);
    Shaders[0]->SetResource(KeyPositions, BindingStates[0].Get(), Position.Get());
    Shaders[0]->SetResource(KeyVelocities, BindingStates[0].Get(), Velocity.Get());
    primary->Dispatch(Shaders[0].Get(), BindingStates[0].Get(), groupsX, groupsY, 1);
    primary->UAVBarrier();
    // Set before the warm-up so that Simulate does not call Initialise again. The warm-up steps
    // (fixed 1/30 delta, time 0, not preroll) each increment StepCount, so it is set back to 1
    // after them.
    StepCount = 1;
    for (uint32_t i = 0; i < SimWarmupSteps; ++i)
        Simulate(position, direction, 1.0f / 30.0f, 0.0f, false);
    StepCount = 1;
}

void FAttractorSystem3D::Simulate(const float position[3], const float direction[3], float frameDelta, float time, bool preroll)
{
    FRHIDevice* device = FApplication::CurrentDevice();
    FRHIContextPrimary* primary = device ? device->GetPrimaryContext() : nullptr;
    if (!primary || !CanRun())
        return;
    FRHIGPUEventScope scope(primary, L"FAttractorSystem3D");
    primary->UAVBarrier();
    const uint32_t groupsX = (SimSizeX + 7) / 8;
    const uint32_t groupsY = (SimSizeY + 7) / 8;

    // The step that initialises still integrates once afterwards; Initialise's event scope nests
    // inside this one.
    if (StepCount == 0)
        Initialise(position, direction, frameDelta, time, preroll);
    {
        FRHIGPUEventScope integration(primary, L"FAttractorSystem3D_Advec");
        SetShaderParameters(1, position, direction, frameDelta, time, preroll);
        Shaders[1]->SetResource(KeyPositions, BindingStates[1].Get(), Position.Get());
        Shaders[1]->SetResource(KeyVelocities, BindingStates[1].Get(), Velocity.Get());
        primary->Dispatch(Shaders[1].Get(), BindingStates[1].Get(), groupsX, groupsY, 1);
        primary->UAVBarrier();
    }
    {
        FRHIGPUEventScope bounds(primary, L"FAttractorSystem3D_MinMax");
        SetShaderParameters(2, position, direction, frameDelta, time, preroll);
        Shaders[2]->SetResource(KeyInPositions, BindingStates[2].Get(), Position.Get());
        Shaders[2]->SetResource(KeyOutMinMax, BindingStates[2].Get(), MinMax.Get());
        // A single group reduces every position into the two texels of MinMax.
        primary->Dispatch(Shaders[2].Get(), BindingStates[2].Get(), 1, 1, 1);
        primary->UAVBarrier();
    }
    // Preroll steps leave StepCount unchanged, so an initialised system stays at 1 through a
    // preroll.
    if (!preroll)
        ++StepCount;
}

void FAttractorSystem3D::BindTextures(const FRHIBaseShader* shader, FRHIBaseShaderCB* state, FNameKey positionKey, FNameKey minMaxKey,
    FNameKey simSizeKey) const
{
    // Without a shader, a state or the position texture, nothing is bound.
    if (!shader || !state || !Position)
        return;
    shader->SetResource(positionKey, state, Position.Get());
    shader->SetResource(minMaxKey, state, MinMax.Get());
    // The grid size is taken from the texture, which holds the clamped SimSizeX and SimSizeY.
    const float size[4] = {float(Position->Width), float(Position->Height), 0.0f, 0.0f};
    shader->SetVector(simSizeKey, state, size);
}
