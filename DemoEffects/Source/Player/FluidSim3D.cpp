/*
 * Runs a 3D fluid simulation on the GPU over 3D textures with four compute passes. Two ping-pong
 * sets of position and velocity textures are used: set 0 is Position00, Position10, Velocity00 and
 * Velocity10, and set 1 is the matching 01 and 11 textures, beside one density texture. Each
 * Simulate step runs advection from set 0 into set 1, computes densities from set 1, then
 * integrates set 1 and the density back into set 0, which BindTextures hands to other shaders. The
 * constants, shader paths and sizes go through Save and the archive constructor. CreateResources
 * must run before a step can; it rounds the sizes to multiples of 4 and loads the shaders.
 */
#include "Player/FluidSim3D.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Filesystem/Archive.h"
#include "Player/DemoPlayerEffect.h"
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
// The initialisation and integration paths are defaults used when the constructor gets a null or
// empty path; the advection and density shaders are fixed and are not saved in the record.
const char* const FluidDefaultInitializator = "Shaders/FXFluidSim3D_Initialization.efo.dx11";
const char* const FluidDefaultIntegrator = "Shaders/FXFluidSim3D_Integration.efo.dx11";
const char* const AdvectionShader = "Shaders/FXFluidSim3D_Advection.efo.dx11";
const char* const DensitiesShader = "Shaders/FXFluidSim3D_Densities.efo.dx11";

// The nine constants, then the two sizes-and-steps block: the fixed parts of the record.
constexpr int64_t ConstantBytes = 9 * sizeof(float);
// Three sizes plus the warmup step count.
constexpr int64_t FluidSizeBytes = 4 * sizeof(uint32_t);

// Keys are computed once at static initialisation from the shader input names, which must match
// what the shaders declare.
const FNameKey FluidKeyTime = ComputeNameKey("IN_Time");
const FNameKey FluidKeyDeltaTime = ComputeNameKey("IN_DeltaTime");
const FNameKey FluidKeySimulationSize = ComputeNameKey("IN_SimulationSize");
const FNameKey FluidKeySimulationSizeInteger = ComputeNameKey("IN_SimulationSizeInteger");
const FNameKey KeySurfaceTension = ComputeNameKey("IN_SurfaceTension");
const FNameKey KeySurfaceTensionRadius = ComputeNameKey("IN_SurfaceTensionRadius");
const FNameKey KeyInitialParticleDensity = ComputeNameKey("IN_InitialParticleDensity");
const FNameKey KeyRestDensity = ComputeNameKey("IN_RestDensity");
const FNameKey FluidKeyGravity = ComputeNameKey("IN_Gravity");
const FNameKey KeyForceK = ComputeNameKey("IN_ForceK");
const FNameKey KeyForceCoefA = ComputeNameKey("IN_ForceCoefA");
const FNameKey KeyForceBoundary = ComputeNameKey("IN_ForceBoundary");
const FNameKey KeyMaxVelocity = ComputeNameKey("IN_MaxVelocity");
const FNameKey KeyInPosition0 = ComputeNameKey("IN_Position0");
const FNameKey KeyInPosition1 = ComputeNameKey("IN_Position1");
const FNameKey KeyInVelocity0 = ComputeNameKey("IN_Velocity0");
const FNameKey KeyInVelocity1 = ComputeNameKey("IN_Velocity1");
const FNameKey KeyInDensity = ComputeNameKey("IN_Density");
const FNameKey KeyOutPosition0 = ComputeNameKey("OUT_Position0");
const FNameKey KeyOutPosition1 = ComputeNameKey("OUT_Position1");
const FNameKey KeyOutVelocity0 = ComputeNameKey("OUT_Velocity0");
const FNameKey KeyOutVelocity1 = ComputeNameKey("OUT_Velocity1");
const FNameKey KeyOutDensity = ComputeNameKey("OUT_Density");

// A null or empty path gives the fallback.
const char* FluidOrDefault(const char* path, const char* fallback)
{
    return path && *path ? path : fallback;
}

// Returns null when there is no application or no device; Initialise and Simulate check this
// before any pass runs.
FRHIContextPrimary* PrimaryContext()
{
    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    return device ? device->GetPrimaryContext() : nullptr;
}
} // namespace

uint32_t ClampFluidSimSize(uint32_t size)
{
    // The size is clamped, then rounded up to a multiple of 4: 61 becomes (61 + 3) & ~3 = 64, and
    // 64 stays 64.
    return (std::clamp(size, FFluidSim3D::MinSimSize, FFluidSim3D::MaxSimSize) + 3) & ~3u;
}

FFluidSim3D::FFluidSim3D(const char* initializator, const char* integrator, uint32_t sizeX, uint32_t sizeY, uint32_t sizeZ,
    uint32_t warmupSteps)
    : SimWarmupSteps(ClampSimWarmupSteps(warmupSteps)), SimInitializator(FluidOrDefault(initializator, FluidDefaultInitializator)),
      SimIntegrator(FluidOrDefault(integrator, FluidDefaultIntegrator))
{
    SimSizeX = ClampFluidSimSize(sizeX);
    SimSizeY = ClampFluidSimSize(sizeY);
    SimSizeZ = ClampFluidSimSize(sizeZ);
    // Resources are built at once, so a new simulation is ready to run as soon as a device exists.
    CreateResources();
}

FFluidSim3D::FFluidSim3D(FArchiveRead& archive)
{
    // Loaded stays false on any short read, and CreateResources then builds nothing.
    Loaded = false;
    // All nine constants must be present before any is read.
    if (archive.GetRemaining() < ConstantBytes)
        return;
    archive.ReadValue(SurfaceTension).ReadValue(SurfaceTensionRadius).ReadValue(InitialParticleDensity).ReadValue(RestDensity);
    archive.ReadValue(Gravity).ReadValue(ForceK).ReadValue(ForceCoefA).ReadValue(ForceBoundary).ReadValue(MaxVelocity);
    // The two shader paths are read with the base effect's record-string helper; the size block
    // then needs 16 bytes.
    if (!FDemoPlayerEffect::ReadRecordString(archive, SimInitializator) ||
        !FDemoPlayerEffect::ReadRecordString(archive, SimIntegrator) || archive.GetRemaining() < FluidSizeBytes)
        return;
    // The sizes are taken as stored; CreateResources clamps them before use.
    archive.ReadValue(SimSizeX).ReadValue(SimSizeY).ReadValue(SimSizeZ).ReadValue(SimWarmupSteps);
    Loaded = true;
}

FFluidSim3D::~FFluidSim3D() = default;

void FFluidSim3D::Save(FArchiveWrite& archive) const
{
    archive.WriteValue(SurfaceTension).WriteValue(SurfaceTensionRadius).WriteValue(InitialParticleDensity).WriteValue(RestDensity);
    archive.WriteValue(Gravity).WriteValue(ForceK).WriteValue(ForceCoefA).WriteValue(ForceBoundary).WriteValue(MaxVelocity);
    // The write order is the same as the archive constructor's read order.
    archive.WriteString(SimInitializator).WriteString(SimIntegrator);
    archive.WriteValue(SimSizeX).WriteValue(SimSizeY).WriteValue(SimSizeZ).WriteValue(SimWarmupSteps);
}

bool FFluidSim3D::CreateResources()
{
    // These are the nine texture slots; their order matches names below and the position-index
    // test.
    FComPointer<FRHITexture3D>* textures[] = {
        &Position00, &Position01, &Velocity00, &Velocity01, &Position10, &Position11, &Velocity10, &Velocity11, &Density};
    // Everything is released first, so any failure that follows leaves CanRun false instead of
    // mixing old and new resources.
    for (FComPointer<FRHITexture3D>* texture : textures)
        texture->Reset();
    for (uint32_t i = 0; i < ShaderCount; ++i)
    {
        Shaders[i].Reset();
        BindingStates[i].Reset();
    }
    if (!Loaded)
        return false;
    // Records keep what they held; what runs is what the device and the shaders can take.
    SimSizeX = ClampFluidSimSize(SimSizeX);
    SimSizeY = ClampFluidSimSize(SimSizeY);
    SimSizeZ = ClampFluidSimSize(SimSizeZ);
    SimWarmupSteps = ClampSimWarmupSteps(SimWarmupSteps);
    // A zero step count makes the next Simulate run Initialise.
    StepCount = 0;

    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    if (!device)
        return false;
    static const wchar_t* const names[] = {L"Position00", L"Position01", L"Velocity00", L"Velocity01", L"Position10", L"Position11",
        L"Velocity10", L"Velocity11", L"Density"};
    for (size_t i = 0; i < std::size(textures); ++i)
    {
        // Slots 0, 1, 4 and 5 hold positions in R11G11B10 float; the velocities and the density
        // use RGBA16 float.
        const bool position = i == 0 || i == 1 || i == 4 || i == 5;
        *textures[i] = device->CreateTexture3D(SimSizeX, SimSizeY, SimSizeZ,
            position ? FRHIPF_R11G11B10Float : FRHIPF_R16G16B16A16Float, 1, false, false, false, true, false, false, false, false, 0);
        if (!*textures[i])
        {
            LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "FFluidSim3D: texture %ls could not be created; the simulation will not run",
                names[i]);
            // Creation stops at the first texture that fails; CanRun stays false because that slot
            // is null.
            return false;
        }
        (*textures[i])->SetName(names[i]);
    }
    bool loaded = true;
    for (uint32_t i = 0; i < ShaderCount; ++i)
        loaded = LoadComputeShader(ShaderPath(i), i) && loaded;
    return loaded;
}

const char* FFluidSim3D::ShaderPath(uint32_t index) const
{
    // Pass 0 is initialisation, 1 advection, 2 densities and 3 integration; any index above 3 also
    // gives the integrator.
    switch (index)
    {
    case 0:
        return SimInitializator.c_str();
    case 1:
        return AdvectionShader;
    case 2:
        return DensitiesShader;
    default:
        return SimIntegrator.c_str();
    }
}

bool FFluidSim3D::LoadComputeShader(const char* path, uint32_t index)
{
    // Indices outside the shader arrays are refused.
    if (index >= ShaderCount)
        return false;
    return LoadSimulationShader("FFluidSim3D", path, Shaders[index], BindingStates[index]);
}

void FFluidSim3D::ReloadShaders()
{
    // Load results are ignored here, and the step count is reset so the next Simulate starts again
    // from Initialise.
    for (uint32_t i = 0; i < ShaderCount; ++i)
        LoadComputeShader(ShaderPath(i), i);
    StepCount = 0;
}

bool FFluidSim3D::ReplaceInitializationShader(const char* path)
{
    // Works on slot 0 and the stored initialiser path.
    return ReplaceSimulationShader("FFluidSim3D", path, SimInitializator, Shaders[0], BindingStates[0]);
}

bool FFluidSim3D::ReplaceIntegrationShader(const char* path)
{
    // Works on slot 3 and the stored integrator path.
    return ReplaceSimulationShader("FFluidSim3D", path, SimIntegrator, Shaders[3], BindingStates[3]);
}

bool FFluidSim3D::CanRun() const
{
    // All four passes and all nine textures are needed before anything runs.
    for (uint32_t i = 0; i < ShaderCount; ++i)
        if (!Shaders[i] || !BindingStates[i])
            return false;
    return Position00 && Position01 && Velocity00 && Velocity01 && Position10 && Position11 && Velocity10 && Velocity11 && Density;
}

void FFluidSim3D::SetShaderParameters(uint32_t pass, float frameDelta, float time, bool preroll)
{
    const FRHIComputeShader* shader = Shaders[pass].Get();
    FRHIBaseShaderCB* state = BindingStates[pass].Get();
    shader->SetFloat(FluidKeyTime, state, time);
    // Delta is scaled and capped: 1/60 s gives about 0.555, 1/30 s gives 1.11 capped to 0.75, and
    // preroll gives 0, so the fluid does not move.
    shader->SetFloat(FluidKeyDeltaTime, state, preroll ? 0.0f : std::min(frameDelta * 33.3f, 0.75f));
    const float size[4] = {float(SimSizeX), float(SimSizeY), float(SimSizeZ), 0.0f};
    // The same size is also sent as integers; the fourth component is zero in both vectors.
    const int32_t sizeInteger[4] = {int32_t(SimSizeX), int32_t(SimSizeY), int32_t(SimSizeZ), 0};
    shader->SetVector(FluidKeySimulationSize, state, size);
    shader->SetIntVector(FluidKeySimulationSizeInteger, state, sizeInteger);
    shader->SetFloat(KeySurfaceTension, state, SurfaceTension);
    shader->SetFloat(KeySurfaceTensionRadius, state, SurfaceTensionRadius);
    shader->SetFloat(KeyInitialParticleDensity, state, InitialParticleDensity);
    shader->SetFloat(KeyRestDensity, state, RestDensity);
    shader->SetFloat(FluidKeyGravity, state, Gravity);
    shader->SetFloat(KeyForceK, state, ForceK);
    shader->SetFloat(KeyForceCoefA, state, ForceCoefA);
    shader->SetFloat(KeyForceBoundary, state, ForceBoundary);
    shader->SetFloat(KeyMaxVelocity, state, MaxVelocity);
}

void FFluidSim3D::Dispatch(uint32_t pass)
{
    FRHIContextPrimary* primary = PrimaryContext();
    // Thread groups of 8 per axis, rounded up: both 64 and 60 give 8 groups. The barrier makes
    // this pass's writes visible to the next pass.
    primary->Dispatch(Shaders[pass].Get(), BindingStates[pass].Get(), (SimSizeX + 7) / 8, (SimSizeY + 7) / 8, (SimSizeZ + 7) / 8);
    primary->UAVBarrier();
}

void FFluidSim3D::Initialise(float frameDelta, float time, bool preroll)
{
    FRHIContextPrimary* primary = PrimaryContext();
    if (!primary || !CanRun())
        return;
    // GPU event markers are scoped, so they close when the block ends.
    FRHIGPUEventScope init(primary, L"FFluidSim3D_Init");
    primary->UAVBarrier();
    FRHIComputeShader* shader = Shaders[0].Get();
    FRHIBaseShaderCB* state = BindingStates[0].Get();
    SetShaderParameters(0, frameDelta, time, preroll);
    // The initialiser runs twice, once with each set bound as output, so both ping-pong sets are
    // written; the density texture is bound both times.
    FRHITexture3D* const buffers[2][4] = {{Position00.Get(), Position10.Get(), Velocity00.Get(), Velocity10.Get()},
        {Position01.Get(), Position11.Get(), Velocity01.Get(), Velocity11.Get()}};
    for (const auto& buffer : buffers)
    {
        shader->SetResource(KeyOutPosition0, state, buffer[0]);
        shader->SetResource(KeyOutPosition1, state, buffer[1]);
        shader->SetResource(KeyOutVelocity0, state, buffer[2]);
        shader->SetResource(KeyOutVelocity1, state, buffer[3]);
        shader->SetResource(KeyOutDensity, state, Density.Get());
        primary->Dispatch(shader, state, (SimSizeX + 7) / 8, (SimSizeY + 7) / 8, (SimSizeZ + 7) / 8);
    }
    primary->UAVBarrier();
    // The step count is set to 1 before the warmup so the nested Simulate calls do not re-enter
    // Initialise. Warmup steps use 1/30 s at time 0 without preroll, and the count is reset
    // afterwards so warmup steps are not counted.
    StepCount = 1;
    for (uint32_t i = 0; i < SimWarmupSteps; ++i)
        Simulate(1.0f / 30.0f, 0.0f, false);
    StepCount = 1;
}

void FFluidSim3D::Simulate(float frameDelta, float time, bool preroll)
{
    FRHIContextPrimary* primary = PrimaryContext();
    if (!primary || !CanRun())
        return;
    FRHIGPUEventScope scope(primary, L"FFluidSim3D");
    primary->UAVBarrier();

    // The first step after a reset or reload initialises both sets first.
    if (StepCount == 0)
        Initialise(frameDelta, time, preroll);

    {
        FRHIGPUEventScope advection(primary, L"FFluidSim3D_Advec");
        FRHIComputeShader* shader = Shaders[1].Get();
        FRHIBaseShaderCB* state = BindingStates[1].Get();
        // Advection reads set 0 and writes set 1.
        shader->SetResource(KeyInPosition0, state, Position00.Get());
        shader->SetResource(KeyInPosition1, state, Position10.Get());
        shader->SetResource(KeyInVelocity0, state, Velocity00.Get());
        shader->SetResource(KeyInVelocity1, state, Velocity10.Get());
        shader->SetResource(KeyOutPosition0, state, Position01.Get());
        shader->SetResource(KeyOutPosition1, state, Position11.Get());
        shader->SetResource(KeyOutVelocity0, state, Velocity01.Get());
        shader->SetResource(KeyOutVelocity1, state, Velocity11.Get());
        SetShaderParameters(1, frameDelta, time, preroll);
        Dispatch(1);
    }
    {
        FRHIGPUEventScope densities(primary, L"FFluidSim3D_Density");
        FRHIComputeShader* shader = Shaders[2].Get();
        FRHIBaseShaderCB* state = BindingStates[2].Get();
        // Densities are computed from the freshly advected set 1.
        shader->SetResource(KeyInPosition0, state, Position01.Get());
        shader->SetResource(KeyInPosition1, state, Position11.Get());
        shader->SetResource(KeyInVelocity0, state, Velocity01.Get());
        shader->SetResource(KeyInVelocity1, state, Velocity11.Get());
        shader->SetResource(KeyOutDensity, state, Density.Get());
        SetShaderParameters(2, frameDelta, time, preroll);
        Dispatch(2);
    }
    {
        FRHIGPUEventScope integration(primary, L"FFluidSim3D_Integrate");
        FRHIComputeShader* shader = Shaders[3].Get();
        FRHIBaseShaderCB* state = BindingStates[3].Get();
        // Integration writes back into set 0, so set 0 always holds the latest finished step.
        shader->SetResource(KeyInPosition0, state, Position01.Get());
        shader->SetResource(KeyInPosition1, state, Position11.Get());
        shader->SetResource(KeyInVelocity0, state, Velocity01.Get());
        shader->SetResource(KeyInVelocity1, state, Velocity11.Get());
        shader->SetResource(KeyInDensity, state, Density.Get());
        shader->SetResource(KeyOutPosition0, state, Position00.Get());
        shader->SetResource(KeyOutPosition1, state, Position10.Get());
        shader->SetResource(KeyOutVelocity0, state, Velocity00.Get());
        shader->SetResource(KeyOutVelocity1, state, Velocity10.Get());
        SetShaderParameters(3, frameDelta, time, preroll);
        Dispatch(3);
    }
    // Preroll steps are not counted, and because their delta is 0 they leave the state in place.
    if (!preroll)
        ++StepCount;
}

void FFluidSim3D::BindTextures(const FRHIBaseShader* shader, FRHIBaseShaderCB* state, FNameKey densityKey, FNameKey position0Key,
    FNameKey position1Key, FNameKey velocity0Key, FNameKey velocity1Key, FNameKey simSizeKey) const
{
    // Nothing is bound before the textures exist.
    if (!shader || !state || !Density)
        return;
    shader->SetResource(densityKey, state, Density.Get());
    // Set 0 is handed out, which after each Simulate holds the integration result.
    shader->SetResource(position0Key, state, Position00.Get());
    shader->SetResource(position1Key, state, Position10.Get());
    shader->SetResource(velocity0Key, state, Velocity00.Get());
    shader->SetResource(velocity1Key, state, Velocity10.Get());
    const float size[4] = {float(SimSizeX), float(SimSizeY), float(SimSizeZ), 0.0f};
    shader->SetVector(simSizeKey, state, size);
}
