#pragma once

#include "Renderer/HardVolumeRenderer.h"

class FRHIComputeShader;

// A hard volume of up to 16 metaballs: "Shaders/FXEvaluateMetaballs.efo.dx11" writes their field
// (R8) and the marching-cubes surface at 0.5 is drawn with "Shaders/FXDefaultMarchingCubes.efo".
// Balls are (centre x, y, z, 1 / radius) in the volume's local cube; a ball that moves by no
// more than 0.001 in that form does not regenerate the surface.
class FFXMetaBalls : public FHardVolumeRenderer
{
public:
    static constexpr int32_t MaxBalls = 16;
    static constexpr float Tolerance = 0.001f;

    FFXMetaBalls(uint32_t width, uint32_t height, uint32_t depth, int32_t maxVertices);
    ~FFXMetaBalls() override;

    // Clamped to 0..16.
    void SetNumberOfBalls(int32_t count);
    // centre x, y, z and radius; an index outside 0..15 changes nothing.
    void SetBall(int32_t index, const FVector4DFloat& ball);
    // Stores the ball in its compared form (x, y, z, 1 / radius) as it is.
    void SetBallInverse(int32_t index, const FVector4DFloat& ball);

    int32_t GetNumberOfBalls() const { return NumberOfBalls; }
    const FVector4DFloat& GetBall(int32_t index) const { return Balls[index]; }
    bool CanGenerate() const { return bool(Shader); }

protected:
    void GenerateVolume(const FComPointer<FRHIContext>& context, FRHITexture3D* volume) override;

private:
    FComPointer<FRHIComputeShader> Shader;
    FComPointer<FRHIBaseShaderCB> Bindings;
    FVector4DFloat Balls[MaxBalls];
    int32_t NumberOfBalls = 1;
    bool MissingShaderReported = false;
};
