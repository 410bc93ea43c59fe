#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"

#include <cstdint>

class FRHIBaseShaderCB;
class FRHIBuffer;
class FRHIComputeShader;
class FRHIContext;
class FRHITexture3D;
class FRHITextureSampler;
class FRHIVertexBuffer;

// Turns a scalar field held in a 3D texture into a triangle soup on the GPU, without a
// read-back: a setup pass resets an indirect draw record (vertex count, instance count, first
// vertex, first instance) and an extraction pass appends the triangles of every cell as
// FVolumeVertex vertices while counting them in the record. The caller then draws with
// DrawIndirect. The renderer front end keeps one for the whole run.
class FMarchingCubesExtractor : public FComRefCounted
{
public:
    static constexpr const char* ExtractorShaderPath = "Shaders/SYSMarchingCubesExtractor.efo.dx11";
    static constexpr const char* SetupShaderPath = "Shaders/SYSMarchingCubesSetup.efo.dx11";

    // Loads both passes through the application's filesystem and device; without them
    // (IsReady false) Extract records nothing.
    FMarchingCubesExtractor();
    ~FMarchingCubesExtractor() override;

    bool IsReady() const { return ExtractorShader && SetupShader; }

    // Vertices a buffer of this many bytes takes whole triangles of: size / 16 rounded down to
    // a multiple of 3 (a triangle is only written when all three of its vertices fit).
    static uint32_t GetVertexLimit(uint32_t bufferBytes) { return bufferBytes / 16 / 3 * 3; }
    // Thread groups along an axis of n texels: every cell (n - 1 of them) gets a thread, the
    // last group partial when n is not a multiple of 8.
    static uint32_t GetGroupCount(uint32_t texels) { return texels / 8 + (texels % 8 != 0 ? 1 : 0); }

    // Records the two passes on the context. Cells whose corners lie at or below the iso level
    // count as inside. A surface that needs more vertices than the buffer takes loses its
    // excess triangles, and the record counts only the vertices written.
    void Extract(FRHIContext* context, FRHITexture3D* volume, FRHIVertexBuffer* vertexBuffer, FRHIBuffer* drawArguments,
        uint32_t requestedInstances, float isoLevel);

private:
    FComPointer<FRHIComputeShader> ExtractorShader;
    FComPointer<FRHIBaseShaderCB> ExtractorBindings;
    FComPointer<FRHIComputeShader> SetupShader;
    FComPointer<FRHIBaseShaderCB> SetupBindings;
    FComPointer<FRHITextureSampler> Sampler;
};
