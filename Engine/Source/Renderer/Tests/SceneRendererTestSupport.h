#pragma once

// The rasterising scene renderer on our Direct3D 12 layer (validation on) over the built data
// archive: a renderer front end with its effect manager, unlit materials and quads made by
// the scene model's own mesh data, a camera whose projection the tests redo in double
// precision, and read-back of the renderer's half-float targets.

#include "PostprocessingTestApplication.h"

#include "Core/MathRoutines.h"
#include "EffectSystem/Effect.h"
#include "EffectSystem/EffectManager.h"
#include "Renderer/RendererRRTI.h"
#include "Renderer/RendererSSRHistory.h"
#include "Renderer/SceneRenderer.h"
#include "Renderer/SSRSettings.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneManager.h"
#include "SceneManager/SceneMeshData.h"
#include "Threading/Scheduler.h"
#include "Threading/Thread.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The renderer front end over the built archive; with workers, a scheduler with its three
// threads records the depth pre-pass; with scenes, a scene manager loads the archive's scenes.
class FSceneRendererTestApplication : public FPostprocessingTestApplication
{
public:
    explicit FSceneRendererTestApplication(bool workers = false, const std::string& dataPath = "Data.exe", bool scenes = false)
        : FPostprocessingTestApplication(64, 64, dataPath)
    {
        MainThreadId.store(uint64_t(FThread::GetCurrentThreadId()), std::memory_order_release);
        if (workers)
        {
            Scheduler.Attach(new FScheduler);
            Scheduler->Init();
        }
        if (scenes)
        {
            SceneManager.Attach(new FSceneManager);
            ScenesReady = SceneManager->Init();
        }
    }
    // The frame timer's time (seconds since start) and delta.
    void SetClock(double time, float delta)
    {
        LastFrameTime = time;
        FrameDelta = delta;
    }
    ~FSceneRendererTestApplication() override
    {
        SceneManager.Reset();
        if (Scheduler)
            Scheduler->Shutdown();
        Scheduler.Reset();
        MainThreadId.store(0, std::memory_order_release);
    }

    bool ScenesReady = false;
};

inline uint16_t FloatToHalf(float value)
{
    uint32_t bits = 0;
    memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int32_t exponent = int32_t((bits >> 23) & 0xFF) - 127 + 15;
    const uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent <= 0)
        return uint16_t(sign); // the tests use no values this small
    if (exponent >= 31)
        return uint16_t(sign | 0x7C00u);
    return uint16_t(sign | (uint32_t(exponent) << 10) | (mantissa >> 13));
}

inline float HalfToFloat(uint16_t half)
{
    const uint32_t sign = uint32_t(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1F;
    const uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0)
        return (sign ? -1.0f : 1.0f) * std::ldexp(float(mantissa), -24);
    uint32_t bits = exponent == 31 ? (sign | 0x7F800000u | (mantissa << 13)) : (sign | ((exponent + 112) << 23) | (mantissa << 13));
    float value = 0.0f;
    memcpy(&value, &bits, 4);
    return value;
}

// The RGBA of every texel of a half-float texture, rows top to bottom.
inline std::vector<std::array<float, 4>> ReadHalfTexels(FRHIDevice* device, FRHITexture* texture)
{
    const std::vector<uint8_t> bytes = ReadTextureThrough(device, texture);
    std::vector<std::array<float, 4>> texels(bytes.size() / 8);
    for (size_t i = 0; i < texels.size(); ++i)
        for (int c = 0; c < 4; ++c)
        {
            uint16_t half = 0;
            memcpy(&half, bytes.data() + i * 8 + c * 2, 2);
            texels[i][c] = HalfToFloat(half);
        }
    return texels;
}

inline std::vector<float> ReadFloatTexels(FRHIDevice* device, FRHITexture* texture)
{
    const std::vector<uint8_t> bytes = ReadTextureThrough(device, texture);
    std::vector<float> values(bytes.size() / 4);
    memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

// A half-float texture holding the texels (rows top to bottom).
inline FComPointer<FRHITexture2D> MakeHalfTexture(FRHIDevice* device, uint32_t width, uint32_t height,
    const std::vector<std::array<float, 4>>& texels, bool renderTarget = false)
{
    std::vector<uint16_t> halves(texels.size() * 4);
    for (size_t i = 0; i < texels.size(); ++i)
        for (int c = 0; c < 4; ++c)
            halves[i * 4 + c] = FloatToHalf(texels[i][c]);
    return device->CreateTexture2D(width, height, FRHIPF_R16G16B16A16Float, 1, false, renderTarget, false, false, false, false, false, false,
        0, false, halves.data(), width * 8);
}

// A 1 x 1 RGBA8 texture of the texel (red in the low byte).
inline FComPointer<FRHITexture> MakeTexelTexture(FRHIDevice* device, uint32_t texel)
{
    return FComPointer<FRHITexture>(
        device->CreateTexture2D(1, 1, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, false, false, false, false, false, 0, false, &texel, 4)
            .Get());
}

// "FXUnlit" (or another unlit effect) with the emission colour over a white texture: covered
// pixels show the colour itself.
inline FComPointer<FSceneMaterial> MakeUnlitMaterial(FRHIDevice* device, FEffectManager* effects, float r, float g, float b, float a = 1.0f,
    const char* effect = "Shaders/FXUnlit.efo")
{
    FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("Unlit", effect, false, effects);
    const float emission[4] = {r, g, b, a};
    material->Tweakables->AddValue(ComputeNameKey("IN_SolidEmission"), FRHIVT_Float, 4, 1, 16, emission, nullptr);
    material->Tweakables->AddTexture(ComputeNameKey("IN_TextureSlot0"), MakeTexelTexture(device, 0xFFFFFFFFu), nullptr);
    return material;
}

inline FSceneMeshBuildVertex MakeVertex(float x, float y, float z)
{
    FSceneMeshBuildVertex vertex{};
    vertex.Position[0] = x;
    vertex.Position[1] = y;
    vertex.Position[2] = z;
    vertex.Normal[0] = -1.0f; // towards a camera on the negative x side
    vertex.Tangent[2] = 1.0f;
    vertex.Binormal[1] = 1.0f;
    return vertex;
}

// A square of the given half size in the plane x = 0 of its own space, facing -x (the tests'
// camera looks along +x with +z to the right and +y up). With bone, every vertex follows
// that bone fully.
inline FComPointer<FSceneMeshData> MakeSquareMesh(FRHIDevice* device, float halfSize, int bone = -1)
{
    std::vector<FSceneMeshBuildVertex> vertices = {MakeVertex(0, -halfSize, -halfSize), MakeVertex(0, halfSize, -halfSize),
        MakeVertex(0, -halfSize, halfSize), MakeVertex(0, halfSize, halfSize)};
    uint32_t request = 0x27;
    if (bone >= 0)
    {
        for (FSceneMeshBuildVertex& vertex : vertices)
        {
            vertex.BlendWeights[0] = 1.0f;
            vertex.BlendIndices[0] = uint8_t(bone);
        }
        request |= FSVR_Skinning;
    }
    // Clockwise on screen (y down): front faces.
    const uint32_t indices[6] = {0, 1, 3, 0, 3, 2};
    FComPointer<FSceneMeshData> mesh = MakeComPointer<FSceneMeshData>(device);
    EXPECT_TRUE(mesh->Build(vertices.data(), 0x7, 4, indices, 6, request, nullptr));
    return mesh;
}

inline FGenericMatrixXMV4x4 Translation(float x, float y, float z)
{
    FGenericMatrixXMV4x4 matrix = MatrixIdentity();
    matrix.Rows[3] = VectorSet(x, y, z, 1.0f);
    return matrix;
}

// A camera at the origin looking along +x, +y up and +z to the right (right-handed).
inline FRendererCamera MakeTestCamera(float fov, float aspect, float nearPlane = 0.5f, float farPlane = 200.0f)
{
    FRendererCamera camera;
    camera.SetCoordinateSystem(true);
    camera.FOV = fov;
    camera.Aspect = aspect;
    camera.NearPlane = nearPlane;
    camera.FarPlane = farPlane;
    camera.Transform = MatrixIdentity();
    camera.UpdateMatrices();
    return camera;
}

// Where a point in front of MakeTestCamera lands, in pixels from the top-left corner, computed
// from the lens alone.
struct FTestProjection
{
    double FOV, Aspect, Width, Height;

    double PixelX(double x, double z) const { return (z / x / (std::tan(FOV * M_PI / 360.0) * Aspect) + 1.0) * 0.5 * Width; }
    double PixelY(double x, double y) const { return (1.0 - y / x / std::tan(FOV * M_PI / 360.0)) * 0.5 * Height; }
};

// Adds a record of the mesh at the position (translation only) with the material's flags (a
// material whose effect asks for half resolution is drawn there when it is not opaque).
inline FRendererMeshInstance& AddTestInstance(FSceneRendererInterface& renderer, FSceneMeshData* mesh, FSceneMaterial* material, float x,
    float y, float z)
{
    FRendererMeshInstance& record = renderer.AddMeshInstance();
    record.ToWorld = Translation(x, y, z);
    record.ToWorldInverse = MatrixInverse(record.ToWorld);
    record.LocalBoundsMin = mesh->BoundsMin;
    record.LocalBoundsMax = mesh->BoundsMax;
    record.WorldBoundsMin = mesh->BoundsMin;
    record.WorldBoundsMax = mesh->BoundsMax;
    record.ToWorld.TransformAABB(record.WorldBoundsMin, record.WorldBoundsMax);
    record.Effect = material->Effect;
    record.Tweakables = FComPointer<FRendererFXParametersInterface>(material->Tweakables.Get());
    record.Mesh = FComPointer<FRendererMeshInterface>(mesh);
    record.WritesDepth = 1;
    record.Opaque = material->IsSolid;
    record.TwoSided = material->IsTwoSided;
    record.SortPriority = material->Priority;
    record.HalfResolution = material->NeedsHalfResolution;
    return record;
}

// One frame through the front end: camera, settings, the caller's submissions, RenderScene.
struct FTestFrame
{
    FVectorXMV ClearColor = VectorSet(0.0f, 0.0f, 0.0f, 0.0f);
    FComPointer<FRHITexture2D> BackgroundImage;
    float BackgroundRect[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    FComPointer<FRendererSSRHistory> History;
    FSSRSettings SSRSettings;

    void Render(FRenderer* frontEnd, FSceneRendererInterface* renderer)
    {
        FComPointer<FRendererRRTI> rrti;
        frontEnd->RenderScene(renderer, ClearColor, BackgroundImage, BackgroundRect, History, SSRSettings, rrti, 0);
    }
};
