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
