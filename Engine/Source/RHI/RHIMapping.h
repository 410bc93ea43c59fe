#pragma once

#include "RHI/RHIResource.h"

#include <cstddef>
#include <cstdint>

class FRHIContext;
class FRHIContextPrimary;
class FRHIDevice;

// Mapping of buffers and textures through their staging copy. GPU-written resources mapped
// for reading are first copied into their read-back copy on the primary context, which then
// waits for the GPU, and the bytes are copied on into the staging copy that the caller is
// handed. Unmapping with write-back copies the staging copy into the resource.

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
// Maps the staging copy, first waiting until the GPU no longer uses it for the modes that
// need that; null when it cannot be mapped.
uint8_t* MapStagingCopy(FRHIDevice& device, FRHIGPUUploadBuffer& stagingCopy, uint32_t mode, bool gpuWritten);
// Unmaps the staging copy; true when its bytes are to be copied back, which only the primary
// context does (fatal report for any other).
bool EndStagingMap(FRHIGPUUploadBuffer& stagingCopy, FRHIContext& context, bool writeBack);
// After the write-back copy has been recorded: keeps the resource and its staging copy alive.
void FinishWriteBackCopy(FRHIContext& context, FRHIResource* resource, FRHIGPUUploadBuffer* stagingCopy);
