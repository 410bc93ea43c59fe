/*
 * Checks how the device exposes ray tracing. A device created over the plain layer offers neither
 * the ray-tracing device nor the command list with ray-tracing calls. The ray-tracing fixture
 * supplies both: ordinary calls pass through to the layer's device, and ray-tracing calls are
 * recorded in Recorder() and answered there. The second test follows one path from end to end: a
 * prebuild query, then state object creation and shader identifiers, then a pipeline bind and
 * DispatchRays on the primary context's list.
 */
#include "RHI/Tests/RayTracingFakes.h"

#include <cstring>

// Our layer has no ray tracing: the device's probe finds none and no list offers it.
TEST_F(FRHIDeviceTest, LayerDeviceHasNoRayTracingInterfaces)
{
    EXPECT_EQ(Device->GetRayTracingDevice(), nullptr);
    // Asserted first so that a null list fails here instead of crashing on the GetList4 call
    // below.
    ASSERT_NE(Primary->GetCommandList(), nullptr);
    EXPECT_EQ(Primary->GetCommandList()->GetList4(), nullptr);
}

using FRayTracingSeamTest = FRayTracingDeviceTest;

TEST_F(FRayTracingSeamTest, HooksSupplyTheRayTracingInterfaces)
{
    ID3D12Device5* rayDevice = Device->GetRayTracingDevice();
    ASSERT_NE(rayDevice, nullptr);
    ID3D12GraphicsCommandList4* list4 = Primary->GetCommandList()->GetList4();
    ASSERT_NE(list4, nullptr);

    // Ordinary device calls reach the layer's device.
    ID3D12Device* d3d = Device->GetD3DDevice();
    // For both heap types, the descriptor increment sizes must match those of the plain device,
    // because these calls go through to it.
    for (D3D12_DESCRIPTOR_HEAP_TYPE type : {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER})
        EXPECT_EQ(rayDevice->GetDescriptorHandleIncrementSize(type), d3d->GetDescriptorHandleIncrementSize(type));
    const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_UPLOAD);
    const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(256);
    ID3D12Resource* buffer = nullptr;
    ASSERT_EQ(rayDevice->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                  IID_ID3D12Resource, reinterpret_cast<void**>(&buffer)),
        S_OK);
    // A nonzero GPU address shows that the buffer was really created on the device.
    EXPECT_NE(buffer->GetGPUVirtualAddress(), 0u);
    buffer->Release();

    // Ray-tracing calls are recorded and answered.
    Recorder().Prebuild = {1000, 300, 0};
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs{};
    inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    inputs.NumDescs = 7;
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{};
    rayDevice->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &info);
    EXPECT_EQ(info.ResultDataMaxSizeInBytes, 1000u);
    EXPECT_EQ(info.ScratchDataSizeInBytes, 300u);
    ASSERT_EQ(Recorder().PrebuildQueries.size(), 1u);
    EXPECT_EQ(Recorder().PrebuildQueries[0].NumDescs, 7u);

    D3D12_HIT_GROUP_DESC group{L"Hit_1", D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE, nullptr, L"Closest", L"Isect"};
    const D3D12_STATE_SUBOBJECT subobject{D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &group};
    const D3D12_STATE_OBJECT_DESC objectDesc{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, 1, &subobject};
    ID3D12StateObject* stateObject = nullptr;
    ASSERT_EQ(rayDevice->CreateStateObject(&objectDesc, IID_ID3D12StateObject, reinterpret_cast<void**>(&stateObject)), S_OK);
    ID3D12StateObjectProperties* properties = nullptr;
    ASSERT_EQ(stateObject->QueryInterface(IID_ID3D12StateObjectProperties, reinterpret_cast<void**>(&properties)), S_OK);
    const auto expected = FakeShaderIdentifier(L"Hit_1");
    // Identifiers are 32 bytes long and derived from the export name, so a different name must
    // give different bytes.
    EXPECT_EQ(memcmp(properties->GetShaderIdentifier(L"Hit_1"), expected.data(), 32), 0);
    EXPECT_NE(memcmp(properties->GetShaderIdentifier(L"Hit_2"), expected.data(), 32), 0);
    ASSERT_EQ(Recorder().StateObjects.size(), 1u);
    const FRecordedSubobject& recorded = Recorder().StateObjects[0].Subobjects.at(0);
    EXPECT_EQ(recorded.HitGroupExport, L"Hit_1");
    // A null any-hit import is recorded as absent rather than as an empty string; the intersection
    // import is recorded as its text.
    EXPECT_FALSE(recorded.AnyHitImport.has_value());
    EXPECT_EQ(recorded.IntersectionImport.value_or(L""), L"Isect");

    // The dispatch record keeps the pipeline last set on the list, so this bind has to come before
    // DispatchRays.
    list4->SetPipelineState1(stateObject);
    D3D12_DISPATCH_RAYS_DESC rays{};
    rays.Width = 5;
    list4->DispatchRays(&rays);
    ASSERT_EQ(Recorder().Dispatches.size(), 1u);
    EXPECT_EQ(Recorder().Dispatches[0].PipelineState, stateObject);
    EXPECT_EQ(Recorder().Dispatches[0].Desc.Width, 5u);
    // The dispatch is recorded against the primary context's ordinary command list, which the
    // ray-tracing list wraps.
    EXPECT_EQ(Recorder().Dispatches[0].List, Primary->GetCommandList()->GetList());
    properties->Release();
    stateObject->Release();
}
