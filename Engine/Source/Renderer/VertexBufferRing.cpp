#include "Renderer/VertexBufferRing.h"

#include "RHI/RHIDevice.h"

#include <algorithm>
#include <cstring>

bool FVertexBufferRing::Create(FRHIDevice* device, uint32_t count, uint32_t bufferBytes, uint32_t stride, const wchar_t* name)
{
    Buffers.clear();
    Index = 0;
    BufferBytes = bufferBytes;
    if (!device)
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        FComPointer<FRHIVertexBuffer> buffer = device->CreateVertexBuffer(bufferBytes, true, false, false, false, false, stride, nullptr);
        if (!buffer)
        {
            Buffers.clear();
            return false;
        }
        buffer->SetName(name);
        Buffers.push_back(buffer);
    }
    return true;
}

void* FVertexBufferRing::Map(FComPointer<FRHIContext>& context)
{
    FRHIVertexBuffer* buffer = GetCurrent();
    return buffer ? buffer->Map(FRHIMM_SyncWaitWrite, context) : nullptr;
}

void FVertexBufferRing::Unmap(FComPointer<FRHIContext>& context)
{
    if (FRHIVertexBuffer* buffer = GetCurrent())
        buffer->Unmap(context, true);
}

void FVertexBufferRing::DrawChunked(FComPointer<FRHIContext>& context, uint32_t topology, FRHIRenderstate* state,
    FRHILinkedProgram* program, FRHIVertexDeclaration* declaration, const void* vertices, uint32_t count, uint32_t stride)
{
    const uint32_t perBuffer = stride ? BufferBytes / stride : 0;
    if (!context || !program || !vertices || perBuffer == 0)
        return;
    for (uint32_t first = 0; first < count; first += perBuffer)
    {
        const uint32_t chunk = std::min(perBuffer, count - first);
        void* mapped = Map(context);
        if (!mapped)
            return;
        memcpy(mapped, static_cast<const uint8_t*>(vertices) + size_t(first) * stride, size_t(chunk) * stride);
        Unmap(context);
        FRHIVertexBuffer* buffers[1] = {GetCurrent()};
        context->Draw(topology, state, program, declaration, buffers, 1, chunk, 0);
        Advance();
    }
}
