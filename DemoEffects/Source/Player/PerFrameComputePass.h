#pragma once

#include "Core/ComPointer.h"
#include "Core/NameKey.h"
#include "Renderer/PooledRendertarget.h"

#include <cstdint>
#include <string>

class FMaterialTweakables;
class FRHIBaseShaderCB;
class FRHIComputeShader;

// One compute shader that a scene player runs every frame before its scene is drawn: it writes
// a window-size (or fixed-size) pooled target, with ping-pong alternating between two so that
// it can read its previous result, and the player hands the target it wrote to its tweakables
// under ResultKey. Main thread only; records on the primary context.
class FPerFrameComputePass
{
public:
    // A side of a target as a record may ask for it: -1 is the output's, larger ones are
    // brought down to what a 2D texture can have.
    static constexpr int32_t MaxTargetSide = 16384;

    FPerFrameComputePass();
    ~FPerFrameComputePass();
    FPerFrameComputePass(FPerFrameComputePass&&) noexcept;
    FPerFrameComputePass& operator=(FPerFrameComputePass&&) noexcept;

    // Shader and binding state from ShaderPath, then the targets. A shader that is missing or
    // does not compile leaves the pass without one (it never runs).
    void Prepare();
    // The targets again at the current output size; current index 0.
    void Resize();
    // A new shader only when the file gives one; the old one stays otherwise.
    void ReloadShader();
    // Shader, binding state and both targets.
    void Release();
    // One dispatch over the target of this frame (index frameCounter & 1 with ping-pong), fed
    // with the tweakables (may be null), the time, randoms, samplers and the other target.
    void Run(uint32_t frameCounter, const float (&randoms)[4], const int32_t (&intRandoms)[4], FMaterialTweakables* tweakables,
        float sceneTime, float frameDelta, FComPointer<FPooledRendertarget>* auxOutput, FComPointer<FPooledRendertarget>* auxInput);
    FComPointer<FPooledRendertarget>& GetCurrentTarget() { return Targets[CurrentIndex & 1]; }

    FComPointer<FRHIComputeShader> Shader;
    FComPointer<FRHIBaseShaderCB> BindingState;
    FComPointer<FPooledRendertarget> Targets[2];
    uint32_t CurrentIndex = 0;
    std::string ShaderPath;
    uint32_t FormatCode = 0;
    int32_t Width = -1;
    int32_t Height = -1;
    uint32_t GroupSizeX = 8;
    uint32_t GroupSizeY = 8;
    uint64_t ResultKey = ComputeNameKey("IN_CSResult");
    uint8_t PingPong = 0;
};
