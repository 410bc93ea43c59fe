#pragma once

// Shaders of the RHI draw tests, compiled from source through the shader compiler bridge.

#include "RHITestSupport.h"

#include "ShaderCompiler/D3DCompiler.h"

#include <cstring>
#include <vector>

// Passes a 2D position through at depth 0.
inline const char* GPositionVertexShader = "float4 main(float2 position : POSITION) : SV_Position { return float4(position, 0.0, 1.0); }";
// Opaque green everywhere.
inline const char* GGreenPixelShader = "float4 main() : SV_Target { return float4(0.0, 1.0, 0.0, 1.0); }";

// The bytecode of `main` in `source` for `target`; a compile error fails the test with its message.
inline std::vector<uint8_t> CompileShaderBytes(const char* source, const char* target)
{
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT result = D3DCompile(source, strlen(source), "MEMORYFILE", nullptr, nullptr, "main", target, 0, 0, &code, &errors);
    EXPECT_EQ(result, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    std::vector<uint8_t> bytes;
    if (code)
    {
        bytes.assign(static_cast<const uint8_t*>(code->GetBufferPointer()),
            static_cast<const uint8_t*>(code->GetBufferPointer()) + code->GetBufferSize());
        code->Release();
    }
    if (errors)
        errors->Release();
    return bytes;
}

// A program of a vs_5_0 and a ps_5_0 shader compiled from source, left for the test to link.
inline FComPointer<FRHILinkedProgram> MakeProgram(FRHIDevice* device, const char* vertexSource, const char* pixelSource)
{
    const std::vector<uint8_t> vs = CompileShaderBytes(vertexSource, "vs_5_0");
    const std::vector<uint8_t> ps = CompileShaderBytes(pixelSource, "ps_5_0");
    FComPointer<FRHILinkedProgram> program = device->CreateLinkedProgram();
    program->SetVertexShader(MakeComPointer<FRHIVertexShader>(device, vs.data(), vs.size()).Get());
    program->SetFragmentShader(MakeComPointer<FRHIFragmentShader>(device, ps.data(), ps.size()).Get());
    return program;
}

// One float2 "POSITION" element in stream 0.
inline FComPointer<FRHIVertexDeclaration> MakePositionDeclaration(FRHIDevice* device)
{
    FComPointer<FRHIVertexDeclaration> declaration = device->CreateVertexDeclaration();
    declaration->AddElement("POSITION", 0, FRHIPF_R32G32Float, 0, 0, false, 0);
    return declaration;
}

// The bits of a float, as a shader's asuint gives them.
inline uint32_t FloatBits(float value)
{
    uint32_t bits = 0;
    memcpy(&bits, &value, 4);
    return bits;
}

// Draws one full-screen triangle with the program into a width × 1 target of four 32-bit
// unsigned integers per pixel and returns the target's words, pixel after pixel: a pixel
// shader that returns the bits of its constants shows exactly what it read.
inline std::vector<uint32_t> DrawWordRow(FRHIDevice* device, FRHILinkedProgram* program, FRHIRenderstate* renderstate, uint32_t width)
{
    FComPointer<FRHITexture2D> target = device->CreateTexture2D(width, 1, FRHIPF_R32G32B32A32UInt, 1, false, true, false, false,
        false, false, false, false, 0, false);
    FComPointer<FRHIFramebuffer> framebuffer = device->CreateFramebuffer("Words");
    framebuffer->SetColorAttachment(0, target.Get());
    EXPECT_TRUE(framebuffer->Finalize());
    const float triangle[6] = {-1, -1, -1, 3, 3, -1};
    FComPointer<FRHIVertexBuffer> vertices =
        device->CreateVertexBuffer(sizeof(triangle), false, false, false, false, false, 8, triangle);
    FComPointer<FRHIVertexDeclaration> declaration = MakePositionDeclaration(device);
    FRHIVertexBuffer* buffers[1] = {vertices.Get()};
    FRHIContextPrimary* primary = device->GetPrimaryContext();
    primary->BindFramebuffer(framebuffer.Get());
    primary->Draw(FRHIPT_TriangleList, renderstate, program, declaration.Get(), buffers, 1, 3, 0);
    primary->UnbindFramebuffer();
    const std::vector<uint8_t> bytes = ReadTextureThrough(device, target.Get());
    std::vector<uint32_t> words(bytes.size() / 4);
    memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}
