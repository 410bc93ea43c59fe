/*
 * Keeps a list of equally sized CPU-writable vertex buffers used in turn: a caller Maps the
 * current buffer, fills it, Unmaps it, draws from GetCurrent and then calls Advance. When the
 * current buffer is still busy, Map may insert a fresh one at the current slot, up to GrowthLimit
 * times the created count, so Index keeps naming the buffer being written. DrawChunked runs that
 * whole sequence once per buffer-sized piece of a vertex array.
 */
#include "Renderer/VertexBufferRing.h"

#include "RHI/RHIDevice.h"

#include <algorithm>
#include <cstring>

bool FVertexBufferRing::Create(FRHIDevice* device, uint32_t count, uint32_t bufferBytes, uint32_t stride, const wchar_t* name)
{
    Buffers.clear();
    Index = 0;
    Device = device;
    BufferBytes = bufferBytes;
    Stride = stride;
    // For example, 8 initial buffers allow growth up to 32.
    MaxBuffers = count * GrowthLimit;
    Name = name ? name : L"";
    if (!device)
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        FComPointer<FRHIVertexBuffer> buffer = CreateBuffer();
        if (!buffer)
        {
            // Creation is all or nothing: a failed buffer leaves an empty ring.
            Buffers.clear();
            return false;
        }
        Buffers.push_back(buffer);
    }
    return true;
}

FComPointer<FRHIVertexBuffer> FVertexBufferRing::CreateBuffer() const
{
    FComPointer<FRHIVertexBuffer> buffer = Device->CreateVertexBuffer(BufferBytes, true, false, false, false, false, Stride, nullptr);
    if (buffer)
        buffer->SetName(Name.c_str());
    return buffer;
}

void* FVertexBufferRing::Map(FComPointer<FRHIContext>& context)
{
    if (Buffers.empty())
        return nullptr;
    // Waiting here would stall the recording of the frame on the GPU's progress (and, for a
    // buffer of the frame being recorded, submit that frame half-way): a fresh buffer is cheap.
    if (Buffers.size() < MaxBuffers &&
        !Device->WaitForResourceIdle(FComPointer<FRHIGPUResource>(Buffers[Index].Get()), false))
        if (FComPointer<FRHIVertexBuffer> buffer = CreateBuffer())
            Buffers.insert(Buffers.begin() + ptrdiff_t(Index), buffer);
    return Buffers[Index]->Map(FRHIMM_SyncWaitWrite, context);
}

void FVertexBufferRing::Unmap(FComPointer<FRHIContext>& context)
{
    if (FRHIVertexBuffer* buffer = GetCurrent())
        buffer->Unmap(context, true);
}

void FVertexBufferRing::DrawChunked(FComPointer<FRHIContext>& context, uint32_t topology, FRHIRenderstate* state,
    FRHILinkedProgram* program, FRHIVertexDeclaration* declaration, const void* vertices, uint32_t count, uint32_t stride)
{
    // A zero stride gives zero vertices per buffer, so nothing is drawn.
    const uint32_t perBuffer = stride ? BufferBytes / stride : 0;
    if (!context || !program || !vertices || perBuffer == 0)
        return;
    for (uint32_t first = 0; first < count; first += perBuffer)
    {
        // The last chunk takes the remainder, and a count of 0 skips the loop.
        const uint32_t chunk = std::min(perBuffer, count - first);
        void* mapped = Map(context);
        if (!mapped)
            return;
        // The size_t arithmetic keeps the byte offset from wrapping at 32 bits.
        memcpy(mapped, static_cast<const uint8_t*>(vertices) + size_t(first) * stride, size_t(chunk) * stride);
        Unmap(context);
        FRHIVertexBuffer* buffers[1] = {GetCurrent()};
        context->Draw(topology, state, program, declaration, buffers, 1, chunk, 0);
        Advance();
    }
}
