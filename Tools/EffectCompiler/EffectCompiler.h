#pragma once

// Turns a shader description under Data/Sources/Shaders into the file the engine loads
// from "Shaders/<Name>.efo.dx11".
//
// An effect description (root "Effect") lists parameters with their defaults and the
// techniques with their passes; every shader is compiled from HLSL and stored as Base64
// bytecode in the effect's XML:
//
//   <Effect Source="SYSCopy.hlsl">
//     <Parameter Name="Intensity" Type="float" Default="1"/>
//     <Parameter Name="Weights" Type="float4" Array="2" Default="1 0 0 0  0 1 0 0"/>
//     <Parameter Name="SourceTexture" Type="Texture2D"/>
//     <Parameter Name="SourceSampler" Type="Sampler" DALMinFilter="2" DALAddressU="3"/>
//     <Technique Name="Copy">
//       <Pass Name="Main">
//         <VertexShader Entry="VSMain" Profile="vs_5_0"/>
//         <PixelShader Entry="PSMain" Profile="ps_5_0" Source="Other.hlsl"/>
//         <BlendState BlendEnable="1" ColorBlendSrc="4"/>
//         <DepthStencilState DepthEnable="0" StencilReadMask="0xFF"/>
//         <RasterizerState CullMode="1" DepthBiasClamp="0.5"/>
//       </Pass>
//     </Technique>
//   </Effect>
//
// Parameter types: bool, int, uint, float, double with an optional 2, 3 or 4 (float3),
// float4x4, Sampler, SamplerComparison, Buffer, StructuredBuffer, ByteAddressBuffer,
// Texture1D, Texture1DArray, Texture2D, Texture2DMS, Texture2DArray, Texture2DMSArray,
// TextureCube, TextureCubeArray, Texture3D and the RW resources (RWTexture2D, RWBuffer, ...).
// "Default" lists the values of every element, separated by spaces or commas; arrays are
// laid out as HLSL lays out a constant buffer (elements on 16-byte registers). A parameter
// that a compiled stage reads must be declared with the type and byte size it reads.
// Sampler and render-state attributes are those of the effect file itself (integers in
// decimal, stencil masks as "0x" hexadecimal, floats); an attribute the engine would not
// read is an error, so a misspelling cannot go unnoticed.
//
// A compute description (root "ComputeShader") gives one entry point, stored as the raw
// bytecode container:
//
//   <ComputeShader Source="SYSClear.hlsl" Entry="CSMain" Profile="cs_5_0"/>
//
// "Source" paths and includes are relative to the description's directory and may not
// leave it. Errors name the description line ("file(12): error: ...") or carry the
// compiler's messages.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The output bytes of a description: effect XML or raw compute bytecode.
bool CompileShaderDescription(const std::filesystem::path& description, std::vector<uint8_t>& output, std::string& error);

// Compiles and writes the output file; on failure no file is left at 'output' (an older
// one is removed).
bool CompileShaderDescriptionToFile(
    const std::filesystem::path& description, const std::filesystem::path& output, std::string& error);
