#pragma once

#include "Renderer/SoftVolumeRenderer.h"

class FRHIComputeShader;

// A soft volume of animated fractal noise: its field is filled by the compute pass
// "Shaders/FXEvaluatePerlinNoise.efo.dx11" (R8 density, drawn by "Shaders/FXSoftVolumeLitS.efo")
// and, with normals, then turned into normals and density by "Shaders/FXEvaluateNormals.efo.dx11"
// (RGBA8, drawn by "Shaders/FXSoftVolumeDLitS.efo"). Changes below 2^-14 are ignored, so a
// still volume costs no compute work.
class FFXSoftNoise : public FSoftVolumeRenderer
{
public:
    static constexpr float Tolerance = 1.0f / 16384.0f;

    FFXSoftNoise(uint32_t width, uint32_t height, uint32_t depth, bool normals);
    ~FFXSoftNoise() override;

    void SetMonotonicTime(float time);
    void SetNoiseParameters(float frequency, float lacunarity, float gain);
    void SetOutputParameters(float scale, float bias);

    float GetMonotonicTime() const { return MonotonicTime; }
    bool HasNormals() const { return Normals; }
    // False while a pass's shader is missing: the volume then keeps what it holds.
    bool CanGenerate() const { return NoiseShader && (!Normals || (NormalsShader && Density)); }

protected:
    void GenerateVolume(const FComPointer<FRHIContext>& context, FRHITexture3D* volume) override;

private:
    FComPointer<FRHIComputeShader> NoiseShader;
    FComPointer<FRHIBaseShaderCB> NoiseBindings;
    FComPointer<FRHIComputeShader> NormalsShader;
    FComPointer<FRHIBaseShaderCB> NormalsBindings;
    FComPointer<FRHITexture3D> Density;
    float MonotonicTime = 0.0f;
    float Frequency = 1.0f;
    float Lacunarity = 0.5f;
    float Gain = 0.1f;
    float OutputScale = 1.0f;
    float OutputBias = 0.0f;
    bool Normals;
    bool MissingShaderReported = false;
};
