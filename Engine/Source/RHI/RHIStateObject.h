#pragma once

#include "Core/NameKey.h"
#include "RHI/RHIResource.h"

// A created ray-tracing state object with its properties interface, through which shader
// identifiers are read. Shared through the device's cache under the key of its description.
class FRHIStateObject : public FRHIResource
{
public:
    // Leaves both interfaces null when the device has no ray tracing or creation fails.
    FRHIStateObject(FRHIDevice* device, const D3D12_STATE_OBJECT_DESC* desc, FNameKey key);
    ~FRHIStateObject() override;

    FNameKey GetKey() const { return Key; }
    ID3D12StateObject* GetStateObject() const { return StateObject; }
    ID3D12StateObjectProperties* GetProperties() const { return Properties; }

private:
    FNameKey Key;
    ID3D12StateObject* StateObject = nullptr;
    ID3D12StateObjectProperties* Properties = nullptr;
};

// Key of a whole description: a pure function of its content, with root signatures taken by
// identity and library bytes hashed whole. Existing collections and unknown subobject types
// are fatal errors.
FNameKey ComputeStateObjectDescKey(const D3D12_STATE_OBJECT_DESC& desc);
// Feeds one subobject's type and content; nothing for null.
void HashStateSubobject(FMD5Context& context, const D3D12_STATE_SUBOBJECT* subobject);
// Debugging print of a description to the debug output.
void DumpStateObjectDesc(const D3D12_STATE_OBJECT_DESC& desc);
