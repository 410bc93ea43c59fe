#pragma once

// A particle fluid on a 3D grid of cells, stepped entirely in compute shaders. The state is
// double-buffered: position and velocity textures 0 and 1 of buffer 0 hold the current state,
// those of buffer 1 the advected one; each step runs advection (buffer 0 -> 1), densities
// (buffer 1 -> "Density") and integration (buffer 1 and "Density" -> buffer 0).

#include "Core/ComPointer.h"
#include "Core/NameKey.h"

#include <cstdint>
#include <string>

class FArchiveRead;
class FArchiveWrite;
class FRHIBaseShader;
class FRHIBaseShaderCB;
class FRHIComputeShader;
class FRHITexture3D;

class FFluidSim3D
{
public:
    static constexpr uint32_t ShaderCount = 4;
    static constexpr uint32_t MinSimSize = 32;
    static constexpr uint32_t MaxSimSize = 128;

    // Null or empty paths give the default shaders. Sizes are clamped to [32, 128] (0, what an
    // unreadable description value gives, is 32 too) and rounded up to a multiple of 4,
    // warm-up steps to [1, 256].
    FFluidSim3D(const char* initializator, const char* integrator, uint32_t sizeX, uint32_t sizeY, uint32_t sizeZ,
        uint32_t warmupSteps);
    // Reads the record; creates nothing. A record cut short leaves IsLoaded false.
    explicit FFluidSim3D(FArchiveRead& archive);
    ~FFluidSim3D();
    FFluidSim3D(const FFluidSim3D&) = delete;
    FFluidSim3D& operator=(const FFluidSim3D&) = delete;

    void Save(FArchiveWrite& archive) const;
    bool IsLoaded() const { return Loaded; }

    // Textures and shaders. Sizes and warm-up steps from a record are brought into range
    // first; a record that did not load creates nothing. False when the simulation cannot run.
    bool CreateResources();
    // Loads the compiled shader file into slot `index` with a fresh binding state; a file that
    // is missing or gives no compute shader empties the slot and is logged.
    bool LoadComputeShader(const char* path, uint32_t index);
    void ReloadShaders();
    bool ReplaceInitializationShader(const char* path);
    bool ReplaceIntegrationShader(const char* path);

    // One step on the primary context; the first one (StepCount 0) initialises and warms up.
    // Does nothing while a texture or shader is missing.
    void Simulate(float frameDelta, float time, bool preroll);
    // The initialisation and warm-up steps alone (StepCount 1 after them), so that they can
    // run while the demo loads and the next step only advances the state.
    void Initialise(float frameDelta = 0.0f, float time = 0.0f, bool preroll = true);
    bool IsReady() const { return true; }
    // Every texture and shader is there.
    bool CanRun() const;

    // Binds the current state (buffer 0) and the grid size (x, y, z, 0) to a pass of the
    // effect that draws the fluid.
    void BindTextures(const FRHIBaseShader* shader, FRHIBaseShaderCB* state, FNameKey densityKey, FNameKey position0Key,
        FNameKey position1Key, FNameKey velocity0Key, FNameKey velocity1Key, FNameKey simSizeKey) const;

    FComPointer<FRHITexture3D> Position00;
    FComPointer<FRHITexture3D> Position01;
    FComPointer<FRHITexture3D> Velocity00;
    FComPointer<FRHITexture3D> Velocity01;
    FComPointer<FRHITexture3D> Position10;
    FComPointer<FRHITexture3D> Position11;
    FComPointer<FRHITexture3D> Velocity10;
    FComPointer<FRHITexture3D> Velocity11;
    FComPointer<FRHITexture3D> Density;
    FComPointer<FRHIComputeShader> Shaders[ShaderCount];
    FComPointer<FRHIBaseShaderCB> BindingStates[ShaderCount];
    uint32_t StepCount = 0;
    uint32_t SimWarmupSteps = 1;
    float SurfaceTension = 0.5f;
    float SurfaceTensionRadius = 2.0f;
    float InitialParticleDensity = 1.0f;
    float RestDensity = 1.0f;
    float Gravity = 0.01f;
    float ForceK = 0.15f;
    float ForceCoefA = -4.0f;
    float ForceBoundary = 5.0f;
    float MaxVelocity = 2.0f;
    std::string SimInitializator;
    std::string SimIntegrator;
    uint32_t SimSizeX = MinSimSize;
    uint32_t SimSizeY = MinSimSize;
    uint32_t SimSizeZ = MinSimSize;

private:
    void SetShaderParameters(uint32_t pass, float frameDelta, float time, bool preroll);
    void Dispatch(uint32_t pass);
    const char* ShaderPath(uint32_t index) const;
    bool ReplaceShader(const char* path, uint32_t index, std::string& stored);

    bool Loaded = true;
};

// A grid size as the simulation takes it: [32, 128], rounded up to a multiple of 4.
uint32_t ClampFluidSimSize(uint32_t size);
