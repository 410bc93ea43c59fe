#include "Renderer/VertexBufferRing.h"

#include "RHI/RHIDevice.h"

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
