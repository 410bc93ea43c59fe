#pragma once

#include "Core/ComPointer.h"
#include "Core/Memory.h"
#include "RHI/RHIBuffer.h"
#include "SceneManager/SceneGizmo.h"

#include <cstdint>
#include <vector>

// A set of attraction points for particle systems (type "ParticleAttractor"): the points' bytes
// from the scene file in a GPU buffer that the particles' update pass reads, float4 (x, y, z, -)
// each in the attractor's space, which follows the gizmo's transform. It draws nothing.
//
// Its record: point count (u32), byte size (u32), then that many bytes of point data, saved as
// the GPU buffer holds them.
class FParticlesAttractor : public FSceneGizmo
{
public:
    FParticlesAttractor(FScene* scene, const std::string& name, uint32_t pointCount, const std::vector<uint8_t>& points);
    // A byte size beyond the rest of the record is refused (IsDamaged).
    FParticlesAttractor(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive);
    ~FParticlesAttractor() override;

    void Save(FArchiveWrite& archive, bool recursive) const override;
    const char* GetTypeName() const override { return "ParticleAttractor"; }

    // A new block of the buffer's bytes as the GPU holds them, copied out on the main thread:
    // from another thread the call waits until the main thread has drained its queue. Null
    // when the buffer cannot be read back.
    static FAlignedBlock ReadBackPoints(FRHIBuffer* buffer);

    const FComPointer<FRHIVertexBuffer>& GetPointBuffer() const { return PointBuffer; }
    uint32_t GetPointCount() const { return PointCount; }

private:
    void CreateBuffer();

    FComPointer<FRHIVertexBuffer> PointBuffer;
    uint32_t PointCount = 0;
    // The points as loaded: what the record gives back where there is no GPU buffer to read.
    std::vector<uint8_t> Points;
};
