/*
 * Holds the point bytes of a particle attractor and mirrors them into a GPU vertex buffer that
 * particle systems read. Both constructors keep the bytes in Points and call CreateBuffer. Save
 * writes the buffer's current contents read back from the GPU, falling back to Points when there
 * is no buffer or it cannot be read.
 */
#include "SceneEffects/ParticlesAttractor.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "RHI/RHIDevice.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneManager/SceneMeshData.h"

FParticlesAttractor::FParticlesAttractor(FScene* scene, const std::string& name, uint32_t pointCount, const std::vector<uint8_t>& points)
    : FSceneGizmo(scene, name, FSRT_ParticleAttractor), PointCount(pointCount), Points(points)
{
    CreateBuffer();
}

FParticlesAttractor::FParticlesAttractor(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive)
    : FSceneGizmo(scene, archive, FSRT_ParticleAttractor, nameOverride, recursive)
{
    // A damaged gizmo record stops reading here, leaving no points and no buffer.
    if (Damaged)
        return;
    uint32_t size = 0;
    archive.ReadValue(PointCount);
    // A zero size leaves Points empty, so no buffer is created.
    if (archive.ReadCount(size, 1) && size)
    {
        Points.resize(size);
        archive.ReadBytes(Points.data(), size);
    }
    Damaged |= archive.IsDamaged();
    // The buffer is made only from a record that was read completely.
    if (!Damaged)
        CreateBuffer();
}

FParticlesAttractor::~FParticlesAttractor()
{
    PointBuffer.Reset();
}

void FParticlesAttractor::CreateBuffer()
{
    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    // With no device or no points, PointBuffer stays null and Save writes Points instead.
    if (!device || Points.empty())
        return;
    PointBuffer = device->CreateVertexBuffer(uint32_t(Points.size()), false, false, true, false, false, 0, Points.data());
    if (PointBuffer)
        PointBuffer->SetName(L"ParticlesAttractorVB");
}

FAlignedBlock FParticlesAttractor::ReadBackPoints(FRHIBuffer* buffer)
{
    return FSceneMeshData::ReadBackBuffer(buffer);
}

void FParticlesAttractor::Save(FArchiveWrite& archive, bool recursive) const
{
    FSceneGizmo::Save(archive, recursive);
    archive.WriteValue(PointCount);
    if (PointBuffer)
    {
        if (const FAlignedBlock block = ReadBackPoints(PointBuffer.Get()))
        {
            // The size comes from the buffer, so the record keeps what the GPU holds now rather
            // than the loaded bytes.
            const uint32_t size = PointBuffer->GetSize();
            archive.WriteValue(size).WriteBytes(block.get(), size);
            return;
        }
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Attractor \"%s\": its points cannot be read back; the loaded ones are saved !",
            Name.c_str());
    }
    // Without a device no buffer holds the points: the loaded bytes stand for them.
    archive.WriteValue(uint32_t(Points.size()));
    if (!Points.empty())
        archive.WriteBytes(Points.data(), int64_t(Points.size()));
}
