#pragma once

// A particle system stepped in compute shaders: one texel of "Position" and "Velocity" per
// particle, an integration pass per step and a pass that reduces the positions to their
// bounds in "MinMax" (texel 0 the minimum, texel 1 the maximum).

#include "Core/ComPointer.h"
#include "Core/NameKey.h"

#include <cstdint>
#include <string>

class FArchiveRead;
class FArchiveWrite;
class FRHIBaseShader;
class FRHIBaseShaderCB;
class FRHIComputeShader;
class FRHITexture2D;

class FAttractorSystem3D
{
public:
    static constexpr uint32_t ShaderCount = 3;
    // The texture side and the size of a resource every device can create.
    static constexpr uint32_t MaxSimSize = 16384;
    static constexpr uint64_t MaxTextureBytes = 128ull << 20;

    // Null or empty paths give the default shaders; warm-up steps are clamped to [1, 256].
    // A size of 0 is refused (the system stays inert); larger grids are brought within the
    // texture limits when the resources are made.
    FAttractorSystem3D(const char* initializator, const char* integrator, uint32_t sizeX, uint32_t sizeY, uint32_t warmupSteps,
        bool fullPrecision);
    // Reads the record; creates nothing. A record cut short leaves IsLoaded false.
    explicit FAttractorSystem3D(FArchiveRead& archive);
    ~FAttractorSystem3D();
    FAttractorSystem3D(const FAttractorSystem3D&) = delete;
    FAttractorSystem3D& operator=(const FAttractorSystem3D&) = delete;

    void Save(FArchiveWrite& archive) const;
    bool IsLoaded() const { return Loaded; }

    bool CreateResources();
    bool LoadComputeShader(const char* path, uint32_t index);
    void ReloadShaders();
    bool ReplaceInitializationShader(const char* path);
    bool ReplaceIntegrationShader(const char* path);

    // One step on the primary context; the first one (StepCount 0) initialises and warms up.
    // Does nothing while a texture or shader is missing.
    void Simulate(const float position[3], const float direction[3], float frameDelta, float time, bool preroll);
    // The initialisation and warm-up steps alone (StepCount 1 after them), so that they can
    // run while the demo loads and the next step only advances the state.
    void Initialise(const float position[3], const float direction[3], float frameDelta = 0.0f, float time = 0.0f,
        bool preroll = true);
    bool IsReady() const { return true; }
    bool CanRun() const;

    // Binds the positions, the bounds and the particle grid size (x, y, 0, 0) to a pass of the
    // effect that draws the particles.
    void BindTextures(const FRHIBaseShader* shader, FRHIBaseShaderCB* state, FNameKey positionKey, FNameKey minMaxKey,
        FNameKey simSizeKey) const;

    FComPointer<FRHITexture2D> Position;
    FComPointer<FRHITexture2D> Velocity;
    FComPointer<FRHITexture2D> MinMax;
    FComPointer<FRHIComputeShader> Shaders[ShaderCount];
    FComPointer<FRHIBaseShaderCB> BindingStates[ShaderCount];
    uint32_t StepCount = 0;
    uint32_t SimWarmupSteps = 1;
    uint8_t FullPrecision = 0;
    float LifeTime = 1.0f;
    float SpeedMin = 1.0f;
    float SpeedMax = 1.0f;
    float ConeSpread = 0.1f;
    float Gravity[3] = {0.0f, -1.0f, 0.0f};
    std::string SimInitializator;
    std::string SimIntegrator;
    uint32_t SimSizeX = 0;
    uint32_t SimSizeY = 0;

private:
    void SetShaderParameters(uint32_t pass, const float position[3], const float direction[3], float frameDelta, float time,
        bool preroll);
    const char* ShaderPath(uint32_t index) const;

    bool Loaded = true;
};
