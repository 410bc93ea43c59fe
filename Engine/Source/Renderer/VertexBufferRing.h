#pragma once

#include "Core/ComPointer.h"
#include "RHI/RHIBuffer.h"

#include <cstdint>
#include <string>
#include <vector>

class FRHIContext;
class FRHIDevice;
class FRHILinkedProgram;
class FRHIRenderstate;
class FRHIVertexDeclaration;

// CPU-writable vertex buffers that the 2D renderers map, fill and draw in turn, so that the
// CPU rarely waits for a buffer the GPU still reads.
class FVertexBufferRing
{
public:
    // The ring grows to at most this many times the buffers it was created with.
    static constexpr uint32_t GrowthLimit = 4;

    // False when a buffer could not be made; the ring then stays empty and maps nothing.
    bool Create(FRHIDevice* device, uint32_t count, uint32_t bufferBytes, uint32_t stride, const wchar_t* name);

    // The current buffer's staging copy; null for an empty ring. When the GPU may still read
    // the current buffer (a frame in flight, or this frame's own commands once the ring has
    // come round), a new buffer takes its turn while the ring is below its limit; at the limit
    // the map waits for the GPU.
    void* Map(FComPointer<FRHIContext>& context);
    // Ends the mapping and writes the staging copy back to the buffer.
    void Unmap(FComPointer<FRHIContext>& context);
    // Draws count vertices of the given stride in chunks of one buffer each: map, copy,
    // write back, draw, next buffer.
    void DrawChunked(FComPointer<FRHIContext>& context, uint32_t topology, FRHIRenderstate* state, FRHILinkedProgram* program,
        FRHIVertexDeclaration* declaration, const void* vertices, uint32_t count, uint32_t stride);
    FRHIVertexBuffer* GetCurrent() const { return Buffers.empty() ? nullptr : Buffers[Index].Get(); }
    void Advance() { Index = Buffers.empty() ? 0 : (Index + 1) % uint32_t(Buffers.size()); }
    uint32_t GetIndex() const { return Index; }
    uint32_t GetBufferBytes() const { return BufferBytes; }
    uint32_t GetBufferCount() const { return uint32_t(Buffers.size()); }

private:
    FComPointer<FRHIVertexBuffer> CreateBuffer() const;

    FRHIDevice* Device = nullptr;
    std::vector<FComPointer<FRHIVertexBuffer>> Buffers;
    uint32_t Index = 0;
    uint32_t BufferBytes = 0;
    uint32_t Stride = 0;
    uint32_t MaxBuffers = 0;
    std::wstring Name;
};
