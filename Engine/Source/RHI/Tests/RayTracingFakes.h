#pragma once

// Ray tracing cannot run on our Direct3D 12 layer, so the ray-tracing tests put recording
// fakes behind the device's ray-tracing seam: a fake ID3D12Device5 that forwards every
// ordinary device call to the layer's device and records (and answers) the ray-tracing
// ones, and a fake ID3D12GraphicsCommandList4 beside each command list that records the
// ray-tracing commands and forwards everything else to the real list.

#include "RHI/Tests/RHITestSupport.h"

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One BuildRaytracingAccelerationStructure call (or a prebuild query, where the
// destination, source and scratch stay 0), copied deeply.
struct FRecordedAccelerationBuild
{
    ID3D12GraphicsCommandList* List = nullptr; // the real list it was recorded beside
    D3D12_GPU_VIRTUAL_ADDRESS Destination = 0;
    D3D12_GPU_VIRTUAL_ADDRESS Source = 0;
    D3D12_GPU_VIRTUAL_ADDRESS Scratch = 0;
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_NONE;
    UINT NumDescs = 0;
    D3D12_ELEMENTS_LAYOUT Layout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    D3D12_GPU_VIRTUAL_ADDRESS InstanceDescs = 0;          // top level
    std::vector<D3D12_RAYTRACING_GEOMETRY_DESC> Geometry; // bottom level
    UINT PostbuildInfoCount = 0;
};

struct FRecordedExport
{
    std::wstring Name;
    std::optional<std::wstring> Rename;
    UINT Flags = 0;
};

// One state subobject as the fake device saw it; only the fields of its type are set.
struct FRecordedSubobject
{
    D3D12_STATE_SUBOBJECT_TYPE Type = D3D12_STATE_SUBOBJECT_TYPE_MAX_VALID;
    UINT Value = 0; // config flags, node mask or maximum recursion depth
    ID3D12RootSignature* RootSignature = nullptr;
    const void* LibraryBytes = nullptr;
    size_t LibrarySize = 0;
    std::vector<FRecordedExport> Exports;
    // Association: index of the associated subobject in the same description (-1 when it
    // points outside), or the DXIL subobject name, and the export names.
    int32_t AssociatedIndex = -1;
    std::wstring AssociatedName;
    std::vector<std::wstring> AssociatedExports;
    UINT MaxPayloadSize = 0;
    UINT MaxAttributeSize = 0;
    std::wstring HitGroupExport;
    D3D12_HIT_GROUP_TYPE HitGroupType = D3D12_HIT_GROUP_TYPE_TRIANGLES;
    std::optional<std::wstring> AnyHitImport;
    std::optional<std::wstring> ClosestHitImport;
    std::optional<std::wstring> IntersectionImport;
};

struct FRecordedStateObject
{
    D3D12_STATE_OBJECT_TYPE Type = D3D12_STATE_OBJECT_TYPE_COLLECTION;
    std::vector<FRecordedSubobject> Subobjects;
    ID3D12StateObject* Created = nullptr; // not referenced
};

struct FRecordedDispatch
{
    ID3D12GraphicsCommandList* List = nullptr;
    ID3D12StateObject* PipelineState = nullptr; // the last SetPipelineState1 on that list
    D3D12_DISPATCH_RAYS_DESC Desc{};
};

// Everything the fakes saw, shared by every fake of the process.
struct FRayTracingRecorder
{
    std::recursive_mutex Lock;
    std::vector<FRecordedAccelerationBuild> PrebuildQueries;
    std::vector<FRecordedAccelerationBuild> Builds;
    std::vector<FRecordedStateObject> StateObjects;
    std::vector<ID3D12StateObject*> PipelineStates; // SetPipelineState1 arguments
    std::vector<FRecordedDispatch> Dispatches;
    // Every method called on a fake list, by name, in order, with the real list it concerns.
    std::vector<std::pair<ID3D12GraphicsCommandList*, std::string>> ListCalls;

    // Answers.
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO Prebuild{4096, 2048, 0};
    bool FailCreateStateObject = false;

    void Clear();
    // Names of the calls recorded on the given real list (all lists when null).
    std::vector<std::string> CallsOn(ID3D12GraphicsCommandList* list = nullptr);
};

FRayTracingRecorder& GetRayTracingRecorder();

// The identifier the fake state objects give an export name: 32 bytes, a pure function of
// the name.
std::array<uint8_t, 32> FakeShaderIdentifier(const wchar_t* exportName);

// Hooks for FRHIDevice::SetRayTracingInterfaceHooks.
ID3D12Device5* CreateFakeRayTracingDevice(ID3D12Device* device);
ID3D12GraphicsCommandList4* CreateFakeRayTracingList(ID3D12GraphicsCommandList* list);

// A device test with the fakes installed before Init and removed after Shutdown.
class FRayTracingDeviceTest : public FRHIDeviceTest
{
protected:
    void SetUp() override
    {
        GetRayTracingRecorder().Clear();
        FRHIDevice::SetRayTracingInterfaceHooks(&CreateFakeRayTracingDevice, &CreateFakeRayTracingList);
        FRHIDeviceTest::SetUp();
    }

    void TearDown() override
    {
        FRHIDeviceTest::TearDown();
        FRHIDevice::SetRayTracingInterfaceHooks(nullptr, nullptr);
        GetRayTracingRecorder().Clear();
    }

    FRayTracingRecorder& Recorder() { return GetRayTracingRecorder(); }
};
