#pragma once

#include "RHI/RHIResource.h"

#include <cstddef>
#include <cstdint>

class FRHIContext;
class FRHIContextPrimary;

// Mapping of GPU-written buffers and textures for reading: the resource is copied into its
// read-back copy on the primary context, which then waits for the GPU, and the bytes are
// copied on into the staging copy that the caller is handed.

// FRHIMM_Read, FRHIMM_ReadWrite and FRHIMM_SyncWaitReadWrite read the resource.
bool IsReadingMapMode(uint32_t mode);
// The primary context, or null after the fatal report when the context is another one.
FRHIContextPrimary* GetReadbackContext(FRHIContext& context);
// After the copy has been recorded: keeps the resource alive with the list, submits and waits.
void SubmitReadbackCopy(FRHIContextPrimary& primary, FRHIResource* resource);
// Maps the whole staging copy and the first bytes of the read-back copy; false, with nothing
// left mapped, when either cannot be mapped.
bool MapReadbackPair(FRHIGPUUploadBuffer& stagingCopy, FRHIGPUUploadBuffer& readbackCopy, size_t bytes, uint8_t*& staging,
    uint8_t*& readback);
