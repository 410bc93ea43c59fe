/*
 * Builds and drives the GPU mesh of a particle system that draws one quad per particle. The
 * constructor creates the index buffer, a stream of fixed per-vertex data filled on the CPU, and a
 * second stream that the compute passes bind as their output, then loads the setup and update
 * passes with their textures. Each setter stores one input (clock, attraction, opacity, user data
 * or attraction inputs) and marks the object dirty only when the value really changed.
 * UpdateGeometry runs the setup pass once and then the update pass after any dirtying call, both
 * through RunPass; Draw and DrawInstanced read both streams through one vertex declaration.
 */
#include "SceneEffects/ParticleMeshData.h"

#include "Application/Application.h"
#include "Core/MathRoutines.h"
#include "Core/NameKey.h"
#include "Filesystem/FilesystemManager.h"
#include "Renderer/ComputeShaderFile.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererRandom15.h"
#include "Renderer/VolumeVertex.h"
#include "RHI/RHIBaseShader.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIFormats.h"
#include "RHI/RHIVertexDeclaration.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// The parameter keys that the compute passes are addressed by, each hashed once.
struct FParticleKeys
{
    FNameKey Result = ComputeNameKey("Result");
    FNameKey NumberOfVertices = ComputeNameKey("NumberOfVertices");
    FNameKey NumberOfPoints = ComputeNameKey("NumberOfPoints");
    FNameKey VolumeMin = ComputeNameKey("VolumeMin");
    FNameKey VolumeMax = ComputeNameKey("VolumeMax");
    FNameKey PrevTime = ComputeNameKey("PrevTime");
    FNameKey Time = ComputeNameKey("Time");
    FNameKey DeltaTime = ComputeNameKey("DeltaTime");
    FNameKey PointSize = ComputeNameKey("PointSize");
    FNameKey Attraction = ComputeNameKey("Attraction");
    FNameKey Opacity = ComputeNameKey("Opacity");
    FNameKey AttractionBuffer = ComputeNameKey("AttractionBuffer");
    FNameKey AttractionCount = ComputeNameKey("AttractionCount");
    FNameKey AttractionTransform = ComputeNameKey("AttractionTransform");
    FNameKey UserData = ComputeNameKey("UserData");
    FNameKey UserTextures[4] = {ComputeNameKey("UserTexture0"), ComputeNameKey("UserTexture1"), ComputeNameKey("UserTexture2"),
        ComputeNameKey("UserTexture3")};
    FNameKey NoisePermTable2D = ComputeNameKey("NoisePermTable2D");
};

// A function-local static, so the keys are hashed on first use and shared by every instance.
const FParticleKeys& ParticleKeys()
{
    static const FParticleKeys keys;
    return keys;
}

// True when a and b differ by at least Tolerance. A NaN on either side also counts as moved,
// because the comparison then fails. Example: 1.0 and 1.00005 differ by less than 1/16384 (about
// 0.000061), so they have not moved.
bool Moved(float a, float b)
{
    return !(std::fabs(a - b) < FParticleMeshData::Tolerance);
}
} // namespace

// The result depends only on the count. Count 10 gives 40 vertices and 20 triangles, so the seed
// is 40 XOR 20 = 60, and a system rebuilt at the same size gets the same bytes.
std::vector<uint8_t> FParticleMeshData::MakeSeeds(uint32_t vertexCount, uint32_t triangleCount)
{
    FRendererRandom15 random(vertexCount ^ triangleCount);
    std::vector<uint8_t> seeds(size_t(vertexCount) * 4);
    for (uint8_t& seed : seeds)
        seed = uint8_t(random.Next() % 256);
    return seeds;
}

FParticleMeshData::FParticleMeshData(uint32_t count, const float pointSizeA[2], const float pointSizeB[2],
    const FVector4DFloat& volumeMin, const FVector4DFloat& volumeMax, const char* setupShader, const char* updateShader,
    const FComPointer<FRHITexture> textures[4])
    : VolumeMin(volumeMin), VolumeMax(volumeMax), PointSize(pointSizeA[0], pointSizeA[1], pointSizeB[0], pointSizeB[1]),
      AttractionTransform(MatrixIdentity())
{
    // Set before the early return below, so even an object without a device carries it.
    NeedsGeometryUpdate = 1;
    // The count is clamped first so that every size below comes from a bounded count; a count of 0
    // becomes 1 particle.
    count = std::clamp(count, 1u, MaxParticles);
    VertexCount = count * 4;
    TriangleCount = count * 2;
    // The largest index is VertexCount - 1, so 16-bit indices reach 65535 at most. 16383 particles
    // give 65532 vertices and stay narrow; 16384 particles give 65536 and go wide.
    const bool wide = VertexCount > 0xFFFF;
    IndexFormat = wide ? FRHIPF_R32UInt : FRHIPF_R16UInt;
    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    // Without a device only the counts and the index format are set. Every buffer and pass stays
    // null, so UpdateGeometry runs no pass and Draw returns at once.
    if (!device)
        return;

    // Triangles 0-2-1 and 0-3-2 of each quad.
    static const uint32_t corners[6] = {0, 2, 1, 0, 3, 2};
    // Raw bytes sized for the chosen width: 6 indices per quad at 2 or 4 bytes each.
    std::vector<uint8_t> indices(size_t(count) * 6 * (wide ? 4 : 2));
    for (uint32_t p = 0; p < count; ++p)
        for (uint32_t i = 0; i < 6; ++i)
        {
            // Quad p owns vertices p*4 to p*4+3, so for p = 1 the six indices are 4, 6, 5, 4, 7,
            // 6.
            const uint32_t index = p * 4 + corners[i];
            if (wide)
                memcpy(&indices[(size_t(p) * 6 + i) * 4], &index, 4);
            else
            {
                const uint16_t narrow = uint16_t(index);
                memcpy(&indices[(size_t(p) * 6 + i) * 2], &narrow, 2);
            }
        }
    IndexBuffer = device->CreateIndexBuffer(uint32_t(indices.size()), false, false, false, true, 0, indices.data());
    if (IndexBuffer)
        IndexBuffer->SetName(L"ParticleMeshDataIB");

    // Both streams start zeroed, so the position and colour in stream 1 stay zero until a compute
    // pass writes them.
    std::vector<uint8_t> fixed(size_t(VertexCount) * StaticStride, 0), moving(size_t(VertexCount) * DynamicStride, 0);
    // The per-vertex frame for stream 0 at offsets 0, 4 and 8, matching NORMAL, TANGENT and
    // BINORMAL below: the normal lies along z, the tangent along y and the binormal along x.
    const uint32_t frame[3] = {PackVolumeNormal(0.0f, 0.0f, 1.0f), PackVolumeNormal(0.0f, 1.0f, 0.0f), PackVolumeNormal(1.0f, 0.0f, 0.0f)};
    const std::vector<uint8_t> seeds = MakeSeeds(VertexCount, TriangleCount);
    // v & 3 is the vertex's corner within its quad; for example, vertex 5 is corner 1, with (u, v)
    // = (1, 0).
    static const float uv[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    for (uint32_t v = 0; v < VertexCount; ++v)
    {
        memcpy(&fixed[size_t(v) * StaticStride], frame, 12);
        memcpy(&fixed[size_t(v) * StaticStride + 12], uv[v & 3], 8);
        // Stream 1 holds its own copy of the corner at offset 20 (TEXCOORD 0) and the seed bytes
        // at 28. Bytes 32 to 47 are left zero.
        memcpy(&moving[size_t(v) * DynamicStride + 20], uv[v & 3], 8);
        memcpy(&moving[size_t(v) * DynamicStride + 28], &seeds[size_t(v) * 4], 4);
    }
    VertexBuffer = device->CreateVertexBuffer(uint32_t(fixed.size()), false, false, false, true, false, 0, fixed.data());
    VertexBufferEx = device->CreateVertexBuffer(uint32_t(moving.size()), false, false, true, false, false, 0, moving.data());
    if (VertexBuffer)
        VertexBuffer->SetName(L"ParticleMeshDataVB");
    if (VertexBufferEx)
        VertexBufferEx->SetName(L"ParticleMeshDataVBEx");
    // Slot 1 gives POSITION at 0, COLOR at 16 and TEXCOORD 0 at 20; slot 0 gives the frame and
    // TEXCOORD 1 at 12. The seed bytes at 28 belong to no element of this declaration.
    VertexDeclaration = device->CreateVertexDeclaration();
    if (VertexDeclaration)
    {
        VertexDeclaration->AddElement("POSITION", 0, FRHIPF_R32G32B32A32Float, 0, 1, false, 0);
        VertexDeclaration->AddElement("COLOR", 0, FRHIPF_R8G8B8A8UNorm, 16, 1, false, 0);
        VertexDeclaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32Float, 20, 1, false, 0);
        VertexDeclaration->AddElement("NORMAL", 0, FRHIPF_R10G10B10A2UNorm, 0, 0, false, 0);
        VertexDeclaration->AddElement("TANGENT", 0, FRHIPF_R10G10B10A2UNorm, 4, 0, false, 0);
        VertexDeclaration->AddElement("BINORMAL", 0, FRHIPF_R10G10B10A2UNorm, 8, 0, false, 0);
        VertexDeclaration->AddElement("TEXCOORD", 1, FRHIPF_R32G32Float, 12, 0, false, 0);
        VertexDeclaration->SetStride(1, int32_t(0x80000000u | DynamicStride));
    }
    // Each pass loads on its own, so a missing file leaves only that pass null.
    LoadPass(updateShader, UpdateShader, UpdateBindings, textures);
    LoadPass(setupShader, SetupShader, SetupBindings, textures);
}

// Releases every GPU reference explicitly, the attraction buffer and the passes before the vertex
// and index buffers.
FParticleMeshData::~FParticleMeshData()
{
    AttractionBuffer.Reset();
    SetupBindings.Reset();
    SetupShader.Reset();
    UpdateBindings.Reset();
    UpdateShader.Reset();
    VertexDeclaration.Reset();
    IndexBuffer.Reset();
    VertexBufferEx.Reset();
    VertexBuffer.Reset();
}

// Returns false and leaves shader null for a null or empty name, a missing file manager or file,
// or a failed load. On success it binds the four user textures (nulls when textures is null) and,
// when a renderer exists, its noise permutation table, once into bindings, so RunPass only sets
// the values that change per dispatch.
bool FParticleMeshData::LoadPass(const char* name, FComPointer<FRHIComputeShader>& shader, FComPointer<FRHIBaseShaderCB>& bindings,
    const FComPointer<FRHITexture> textures[4])
{
    if (!name || !*name)
        return false;
    // For example, the name "Flow" gives "Shaders/Flow.efo.dx11".
    const std::string path = std::string("Shaders/") + name + ".efo.dx11";
    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    if (!files || !files->Exists(path.c_str()) || !LoadComputeShaderFile(path.c_str(), shader, bindings))
        return false;
    const FParticleKeys& keys = ParticleKeys();
    for (int slot = 0; slot < 4; ++slot)
        shader->SetResource(keys.UserTextures[slot], bindings.Get(), textures ? textures[slot].Get() : nullptr);
    if (FRenderer* renderer = application->GetRenderer())
        shader->SetResource(keys.NoisePermTable2D, bindings.Get(), renderer->GetPermutationTable().Get());
    return true;
}

void FParticleMeshData::SetTime(float time)
{
    // A time that is not a finite number would poison the clock and every later step.
    if (!std::isfinite(time) || !Moved(Time, time))
        return;
    // Until the setup pass has run, PrevTime follows time, so the first step is zero. For example,
    // SetTime(2) gives PrevTime 2 and Time 2; after setup, SetTime(2.5) gives PrevTime 2 and Time
    // 2.5, a step of 0.5.
    PrevTime = SetupDone ? Time : time;
    Time = time;
    Dirty = 1;
}

// Unlike SetTime, it marks the object dirty and takes previousTime without condition or finite
// check. Time changes only when it moved by at least Tolerance, so the carried step matches time -
// previousTime to within that tolerance.
void FParticleMeshData::CarryClock(float time, float previousTime)
{
    Dirty = 1;
    PrevTime = previousTime;
    if (Moved(Time, time))
        Time = time;
}

void FParticleMeshData::SetAttraction(float attraction)
{
    if (!Moved(Attraction, attraction))
        return;
    Attraction = attraction;
    Dirty = 1;
}

void FParticleMeshData::SetOpacity(float opacity)
{
    if (!Moved(Opacity, opacity))
        return;
    Opacity = opacity;
    Dirty = 1;
}

void FParticleMeshData::SetUserData(const FVector4DFloat& data)
{
    const float a[4] = {UserData.x, UserData.y, UserData.z, UserData.w}, b[4] = {data.x, data.y, data.z, data.w};
    bool changed = false;
    // Changed when any component differs by more than Tolerance; a NaN component also counts as a
    // change.
    for (int c = 0; c < 4; ++c)
        changed |= !(std::fabs(a[c] - b[c]) <= Tolerance);
    if (!changed)
        return;
    UserData = data;
    Dirty = 1;
}

void FParticleMeshData::SetAttractionBuffer(const FComPointer<FRHIVertexBuffer>& buffer, uint32_t count)
{
    // Compared by pointer and count only, so new contents written into the same buffer do not mark
    // the object dirty.
    if (buffer == AttractionBuffer && count == AttractionCount)
        return;
    AttractionBuffer = buffer;
    AttractionCount = count;
    Dirty = 1;
}

void FParticleMeshData::SetAttractionTransform(const FGenericMatrixXMV4x4& transform)
{
    // A bytewise comparison with no tolerance, so any bit change, even 0.0 to -0.0, marks the
    // object dirty.
    if (memcmp(&transform, &AttractionTransform, sizeof(transform)) == 0)
        return;
    AttractionTransform = transform;
    Dirty = 1;
}

// Shared by both passes. The setup pass gets update = false and so receives no attraction inputs;
// both passes write to VertexBufferEx, bound as "Result".
void FParticleMeshData::RunPass(FRHIContext* context, FRHIComputeShader* shader, FRHIBaseShaderCB* bindings, bool update)
{
    const FParticleKeys& keys = ParticleKeys();
    shader->SetResource(keys.Result, bindings, VertexBufferEx.Get());
    shader->SetInt(keys.NumberOfVertices, bindings, int32_t(VertexCount));
    // One point per quad, so VertexCount >> 2 is the particle count.
    shader->SetInt(keys.NumberOfPoints, bindings, int32_t(VertexCount >> 2));
    shader->SetVector(keys.VolumeMin, bindings, &VolumeMin.x);
    shader->SetVector(keys.VolumeMax, bindings, &VolumeMax.x);
    shader->SetFloat(keys.PrevTime, bindings, PrevTime);
    shader->SetFloat(keys.Time, bindings, Time);
    // The pass integrates in at most 30 steps a second over at most one second: the step is
    // brought into 0..1 here (backwards or undefined: 0), so the count it makes stays bounded.
    const float delta = Time - PrevTime;
    // For example, Time 3 and PrevTime 1 give a step of 1; Time 1 and PrevTime 3 give 0; a NaN
    // difference fails the comparison and also gives 0.
    shader->SetFloat(keys.DeltaTime, bindings, delta >= 0.0f ? std::min(delta, 1.0f) : 0.0f);
    shader->SetVector(keys.PointSize, bindings, &PointSize.x);
    shader->SetFloat(keys.Attraction, bindings, Attraction);
    shader->SetFloat(keys.Opacity, bindings, Opacity);
    if (update)
    {
        // The points are read in whole float4s: a buffer that holds fewer than the count
        // announces is read only as far as it goes.
        const uint32_t held = AttractionBuffer ? AttractionBuffer->GetSize() / 16 : 0;
        shader->SetResource(keys.AttractionBuffer, bindings, AttractionBuffer.Get());
        shader->SetInt(keys.AttractionCount, bindings, int32_t(std::min(AttractionCount, held)));
        // The transform is looked up by index and written as 64 raw bytes; a pass without this
        // parameter skips it.
        const int32_t at = shader->FindParameter(keys.AttractionTransform);
        if (at >= 0)
            shader->SetValueAt(at, bindings, &AttractionTransform, 64);
    }
    shader->SetVector(keys.UserData, bindings, &UserData.x);
    // Groups of 128 particles: 1000 particles dispatch (1000 + 127) >> 7 = 8 groups. The barrier
    // makes these writes visible to the next pass or draw.
    context->Dispatch(shader, bindings, GetGroupCount(VertexCount >> 2), 1, 1);
    context->UAVBarrier();
}

// The blend weights and the ray-tracing flag are ignored. With a null context nothing changes, not
// even SetupDone. The first call runs setup and then update, since Dirty starts at 1; SetupDone is
// set and Dirty cleared even when the matching pass is missing.
void FParticleMeshData::UpdateGeometry(const FComPointer<FRHIContext>& context, const FRendererBlendWeights&, bool)
{
    if (!context)
        return;
    FRHIGPUEventScope event(context.Get(), L"Particles");
    if (!SetupDone)
    {
        SetupDone = 1;
        if (SetupShader && VertexBufferEx)
            RunPass(context.Get(), SetupShader.Get(), SetupBindings.Get(), false);
    }
    if (Dirty)
    {
        Dirty = 0;
        if (UpdateShader && VertexBufferEx)
            RunPass(context.Get(), UpdateShader.Get(), UpdateBindings.Get(), true);
    }
}

// Draws every quad with one indexed call over both streams: TriangleCount * 3 indices, which is 6
// per particle. It returns without drawing when any buffer or the declaration is missing.
void FParticleMeshData::Draw(FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program, const FRendererBlendWeights&)
{
    if (!context || !VertexBuffer || !VertexBufferEx || !IndexBuffer || !VertexDeclaration)
        return;
    FRHIVertexBuffer* buffers[2] = {VertexBuffer.Get(), VertexBufferEx.Get()};
    context->DrawIndexed(FRHIPT_TriangleList, renderstate, program, VertexDeclaration.Get(), buffers, 2, IndexBuffer.Get(), IndexFormat,
        0, TriangleCount * 3, 0, 0);
}

// The same call as Draw, repeated instanceCount times.
void FParticleMeshData::DrawInstanced(uint32_t instanceCount, FRHIContext* context, FRHIRenderstate* renderstate,
    FRHILinkedProgram* program, const FRendererBlendWeights&)
{
    if (!context || !VertexBuffer || !VertexBufferEx || !IndexBuffer || !VertexDeclaration)
        return;
    FRHIVertexBuffer* buffers[2] = {VertexBuffer.Get(), VertexBufferEx.Get()};
    context->DrawIndexedInstanced(FRHIPT_TriangleList, renderstate, program, VertexDeclaration.Get(), buffers, 2, IndexBuffer.Get(),
        IndexFormat, 0, TriangleCount * 3, instanceCount, 0, 0, 0);
}
