/*
 * Builds effects from XML effect documents. FEffect reads the document through its sources'
 * ReadFile callback and parses it with tinyxml2. Each Parameter element becomes an
 * FEffectParameter, and each Technique element an FEffectTechnique that owns FEffectPass objects,
 * which create shader stages, render states and a linked program through the RHI device. After
 * loading, the parameters are sorted by name key for FindParameter's binary search. Every pass is
 * then prepared: its render-state variants are derived from the state it read, and each
 * parameter's default value, sampler or cleared resource slot is pushed into the program's binding
 * states. Reload re-reads techniques and passes in place by name key, and is refused while
 * BeginUse/EndUse hold the effect's use counter above zero.
 */
#include "EffectSystem/Effect.h"

#include "Core/Log.h"
#include "Core/NumberText.h"
#include "EffectSystem/EffectFile.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHILinkedProgram.h"
#include "RHI/RHIRenderstate.h"
#include "RHI/RHITextureSampler.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using tinyxml2::XMLElement;

namespace
{
// QueryIntAttribute leaves value untouched when the attribute is missing or not an integer, so the
// fallback is returned in both cases.
int32_t ReadInt(const XMLElement* element, const char* name, int32_t fallback)
{
    int value = fallback;
    element->QueryIntAttribute(name, &value);
    return value;
}

// tinyxml2 reads its float attributes in the process's locale: the engine's own reader instead.
float ReadFloat(const XMLElement* element, const char* name, float fallback)
{
    const char* text = element->Attribute(name);
    float value = fallback;
    // A present but unreadable attribute falls back as well, rather than keeping a partly scanned
    // value.
    if (text && ScanNumbers(text, "%f", &value) != 1)
        value = fallback;
    return value;
}

uint32_t ReadHex(const XMLElement* element, const char* name, uint32_t fallback)
{
    // The value starts at the fallback, so whatever QueryHexValue does not store comes back as the
    // fallback.
    uint32_t value = fallback;
    QueryHexValue(element, name, &value);
    return value;
}

std::string ReadName(const XMLElement* element)
{
    const char* name = element->Attribute("Name");
    // A missing Name attribute yields an empty name.
    return name ? name : "";
}


void ReadBlendState(FRHIRenderstate* state, const XMLElement* element)
{
    state->SetAlphaToCoverage(ReadInt(element, "AlphaToCoverage", 0) != 0);
    const bool independent = ReadInt(element, "IndependentBlend", 0) != 0;
    state->SetIndependentBlend(independent);
    // The components start at 1.0, which stays for any component the text does not supply.
    if (const char* factor = element->Attribute("BlendFactor"))
    {
        float values[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        ScanNumbers(factor, "%f, %f, %f, %f", &values[0], &values[1], &values[2], &values[3]);
        state->SetBlendFactor(values);
    }
    struct FTargetBlend
    {
        int32_t Enable, WriteMask, ColourSrc, ColourDst, ColourOp, AlphaSrc, AlphaDst, AlphaOp;
    };
    // Each field is read with its current value as the fallback, so a per-target attribute that is
    // absent inherits the shared one. Names are the base plus the suffix, for example
    // "BlendEnable3" for target 3.
    auto readTarget = [&](const char* suffix, FTargetBlend& b) {
        auto name = [&](const char* base) { return std::string(base) + suffix; };
        b.Enable = ReadInt(element, name("BlendEnable").c_str(), b.Enable);
        b.WriteMask = ReadInt(element, name("WriteMask").c_str(), b.WriteMask);
        b.ColourSrc = ReadInt(element, name("ColorBlendSrc").c_str(), b.ColourSrc);
        b.ColourDst = ReadInt(element, name("ColorBlendDst").c_str(), b.ColourDst);
        b.ColourOp = ReadInt(element, name("ColorBlendOp").c_str(), b.ColourOp);
        b.AlphaSrc = ReadInt(element, name("AlphaBlendSrc").c_str(), b.AlphaSrc);
        b.AlphaDst = ReadInt(element, name("AlphaBlendDst").c_str(), b.AlphaDst);
        b.AlphaOp = ReadInt(element, name("AlphaBlendOp").c_str(), b.AlphaOp);
    };
    const FTargetBlend defaults{0, 15, 4, 5, 0, 1, 0, 0};
    FTargetBlend shared = defaults;
    readTarget("", shared);
    // All eight targets are always set. Without IndependentBlend every target gets the unsuffixed
    // settings; with it, target N reads attributes suffixed N over them.
    for (uint32_t target = 0; target < 8; ++target)
    {
        FTargetBlend b = shared;
        if (independent)
        {
            const std::string suffix = std::to_string(target);
            readTarget(suffix.c_str(), b);
        }
        // The write mask is cut to its low 8 bits.
        state->SetBlend(target, b.Enable != 0, uint32_t(b.ColourSrc), uint32_t(b.ColourDst), uint32_t(b.ColourOp),
            uint32_t(b.AlphaSrc), uint32_t(b.AlphaDst), uint32_t(b.AlphaOp), uint8_t(b.WriteMask));
    }
}

void ReadDepthStencilState(FRHIRenderstate* state, const XMLElement* element)
{
    state->SetDepthEnable(ReadInt(element, "DepthEnable", 0) != 0);
    state->SetDepthWriteEnable(ReadInt(element, "DepthWriteEnable", 0) != 0);
    state->SetDepthFunc(uint32_t(ReadInt(element, "DepthFunc", 1)));
    state->SetStencilEnable(ReadInt(element, "StencilEnable", 0) != 0);
    // The masks and the reference value are read as hex and cut to 8 bits, so for example 0x1FF
    // becomes 0xFF.
    state->SetStencilMasks(uint8_t(ReadHex(element, "StencilReadMask", 0xFF)), uint8_t(ReadHex(element, "StencilWriteMask", 0xFF)));
    state->SetStencilRef(uint8_t(ReadHex(element, "StencilRefValue", 0)));
    // Reads the four operations of one face in the order fail, depth-fail, pass, function, from
    // attributes such as "StencilFrontDepthFail"; the function defaults to 1, the others to 0.
    auto face = [&](const char* side, uint32_t ops[4]) {
        const std::string prefix = std::string("Stencil") + side;
        ops[0] = uint32_t(ReadInt(element, (prefix + "Fail").c_str(), 0));
        ops[1] = uint32_t(ReadInt(element, (prefix + "DepthFail").c_str(), 0));
        ops[2] = uint32_t(ReadInt(element, (prefix + "Pass").c_str(), 0));
        ops[3] = uint32_t(ReadInt(element, (prefix + "Func").c_str(), 1));
    };
    uint32_t front[4], back[4];
    face("Front", front);
    face("Back", back);
    state->SetStencilFront(front[0], front[1], front[2], front[3]);
    state->SetStencilBack(back[0], back[1], back[2], back[3]);
}

void ReadRasterizerState(FRHIRenderstate* state, const XMLElement* element)
{
    state->SetFillMode(uint32_t(ReadInt(element, "FillMode", 1)));
    state->SetCullMode(uint32_t(ReadInt(element, "CullMode", 0)));
    state->SetScissorEnable(ReadInt(element, "ScisorEnable", 0) != 0);
    state->SetMultisampleEnable(ReadInt(element, "MultisampleEnable", 0) != 0);
    state->SetDepthClipEnable(ReadInt(element, "DepthClipEnable", 1) != 0);
    // The bias is an integer, while the clamp and the slope go through the locale-independent
    // float reader.
    state->SetDepthBias(ReadInt(element, "DepthBias", 0), ReadFloat(element, "DepthBiasClamp", 0.0f),
        ReadFloat(element, "DepthBiasSlope", 0.0f));
}

// Decoded shader bytes of a stage element, or empty.
std::vector<uint8_t> DecodeShader(const XMLElement* element)
{
    std::vector<uint8_t> bytes;
    const int32_t declared = ReadInt(element, "BytecodeSize", 0);
    const char* text = element->Attribute("RAWValue");
    // The pass treats an empty result as no shader for that stage.
    if (declared <= 0 || !text || !*text)
        return bytes; // a negative size is no bytecode
    // The storage is the declared size + 16, but never more than the text can decode to.
    const size_t decodable = strlen(text) / 4 * 3 + 3;
    // For example, a 100-character text can decode to at most 100 / 4 * 3 + 3 = 78 bytes, so a
    // declared size of 1000 gets 78 + 16 = 94 bytes of storage. The result is then cut to the
    // count that Base64Decode reports.
    bytes.assign(std::min(size_t(declared), decodable) + 16, 0);
    size_t count = 0;
    Base64Decode(text, bytes.data(), bytes.size(), &count, 0);
    bytes.resize(count);
    return bytes;
}
} // namespace

// ---- Parameters ----

FEffectParameter::~FEffectParameter()
{
    // DefaultValue either points into InlineStorage or was allocated with calloc, and only the
    // allocated case is freed.
    if (DefaultValue && DefaultValue != InlineStorage)
        free(DefaultValue);
}

void FEffectParameter::Read(FEffect* effect, const XMLElement* element)
{
    // Read may run again on an existing parameter, so the old heap default is freed and the old
    // sampler dropped first.
    if (DefaultValue && DefaultValue != InlineStorage)
        free(DefaultValue);
    DefaultValue = nullptr;
    Sampler = nullptr;
    Name = ReadName(element);
    // The key, not the name, is what SortParameters orders by and what the passes look up in their
    // programs.
    Key = ComputeNameKey(Name.c_str());
    Type = uint32_t(ReadInt(element, "DALType", 0));
    // Types 1 to 13 carry default bytes and types 40 to 47 are samplers. Other types, such as the
    // 50 to 75 resources cleared in Prepare, keep only their name, key and type here.
    if (Type >= 1 && Type <= 13)
    {
        ArraySize = uint16_t(ReadInt(element, "DALArray", 1));
        ElementCount = uint8_t(ReadInt(element, "DALElms", 0));
        const int32_t size = ReadInt(element, "DALData", 0);
        const char* raw = element->Attribute("RAWValue");
        // A negative size, or one beyond any constant buffer (64 KiB), is treated as absent.
        ByteSize = size > 0 && size <= 0x10000 ? uint32_t(size) : 0;
        if (ByteSize && raw && *raw)
        {
            // Small defaults live in InlineStorage; larger ones are allocated. A DALData of
            // 0x10001 gives a ByteSize of 0, so there is no default at all.
            DefaultValue = ByteSize <= sizeof(InlineStorage) ? InlineStorage : static_cast<uint8_t*>(calloc(ByteSize, 1));
            // The storage is zeroed because inline storage may still hold an earlier value and
            // decoding may fill fewer than ByteSize bytes.
            memset(DefaultValue, 0, ByteSize);
            size_t count = 0;
            Base64Decode(raw, DefaultValue, ByteSize, &count, 0); // bounded by the storage
        }
    }
    else if (Type >= 40 && Type <= 47)
    {
        // Without an effect or a device the parameter keeps a null Sampler.
        FRHIDevice* device = effect ? effect->GetDevice() : nullptr;
        Sampler = device ? device->CreateTextureSampler() : nullptr;
        if (Sampler)
        {
            auto filter = [&](const char* name) {
                const int32_t value = ReadInt(element, name, 2);
                // A missing filter attribute gives 2, and an explicit 0 is turned into 1.
                return uint32_t(value == 0 ? 1 : value);
            };
            const uint32_t minFilter = filter("DALMinFilter");
            const uint32_t magFilter = filter("DALMagFilter");
            const uint32_t mipFilter = filter("DALMipFilter");
            Sampler->SetFilter(minFilter, magFilter, mipFilter);
            // The sampler's setters convert the engine's address modes and comparison function.
            Sampler->SetAddressMode(uint32_t(ReadInt(element, "DALAddressU", 0)), uint32_t(ReadInt(element, "DALAddressV", 0)),
                uint32_t(ReadInt(element, "DALAddressW", 0)));
            const char* border = element->Attribute("BorderColor");
            float colour[4] = {};
            // The border colour is set only when all four numbers are read; otherwise the sampler
            // keeps its own.
            if (border && *border && ScanNumbers(border, "%f %f %f %f", &colour[0], &colour[1], &colour[2], &colour[3]) == 4)
                Sampler->SetBorderColor(colour[0], colour[1], colour[2], colour[3]);
            Sampler->SetMaxAnisotropy(uint32_t(ReadInt(element, "SetMAXAnisotrophy", 1)));
            Sampler->SetComparisonFunction(uint32_t(ReadInt(element, "DALComparision", 1)));
            // The defaults are a bias of 0 and a level range of -1024 to 1024.
            Sampler->SetLOD(ReadFloat(element, "DALLODBias", 0.0f), ReadFloat(element, "DALLODMin", -1024.0f),
                ReadFloat(element, "DALLODMax", 1024.0f));
            Sampler->SetAutoAnisotropy(ReadInt(element, "AutoAniso", 0) != 0);
        }
    }
}

// ---- Passes ----

FEffectPass::FEffectPass(FEffect* effect, const XMLElement* element) : Effect(effect)
{
    // The name and key are set only here, never by Read, so a reload keeps finding the pass under
    // the same key.
    Name = ReadName(element);
    Key = ComputeNameKey(Name.c_str());
    Read(element);
}

void FEffectPass::Read(const XMLElement* element)
{
    FRHIDevice* device = Effect ? Effect->GetDevice() : nullptr;
    // Everything is dropped first, so a pass re-read without a device ends invalid instead of
    // keeping its old objects.
    Program = nullptr;
    ReadState = nullptr;
    for (FComPointer<FRHIRenderstate>& variant : Variants)
        variant = nullptr;
    if (!device)
        return;
    for (FComPointer<FRHIRenderstate>& variant : Variants)
        variant = device->CreateRenderstate();
    ReadState = device->CreateRenderstate();
    Program = device->CreateLinkedProgram();
    if (!Program || !ReadState)
        return;
    FComPointer<FRHIBaseShader> stages[5]; // vertex, fragment, geometry, hull, domain
    // Children are handled in document order, so a later shader element of the same stage replaces
    // an earlier one.
    for (const XMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
    {
        const char* kind = child->Name();
        int32_t stage = -1;
        if (strcmp(kind, "VertexShader") == 0)
            stage = 0;
        else if (strcmp(kind, "PixelShader") == 0)
            stage = 1;
        else if (strcmp(kind, "GeometryShader") == 0)
            stage = 2;
        else if (strcmp(kind, "HullShader") == 0)
            stage = 3;
        else if (strcmp(kind, "DomainShader") == 0)
            stage = 4;
        else if (strcmp(kind, "BlendState") == 0)
            ReadBlendState(ReadState.Get(), child);
        else if (strcmp(kind, "DepthStencilState") == 0)
            ReadDepthStencilState(ReadState.Get(), child);
        else if (strcmp(kind, "RasterizerState") == 0)
            ReadRasterizerState(ReadState.Get(), child);
        if (stage < 0)
            continue;
        const std::vector<uint8_t> bytes = DecodeShader(child);
        // An undecodable stage element leaves that stage null, as if it were absent.
        if (bytes.empty())
            continue;
        switch (stage)
        {
        case 0: stages[0] = device->CreateVertexShaderFromBytecode(bytes.data(), bytes.size()); break;
        case 1: stages[1] = device->CreateFragmentShaderFromBytecode(bytes.data(), bytes.size()); break;
        case 2: stages[2] = device->CreateGeometryShaderFromBytecode(bytes.data(), bytes.size()); break;
        case 3: stages[3] = device->CreateHullShaderFromBytecode(bytes.data(), bytes.size()); break;
        case 4: stages[4] = device->CreateDomainShaderFromBytecode(bytes.data(), bytes.size()); break;
        default: break;
        }
    }
    // Null stages are passed on unchanged; whether the result links is left to Link.
    Program->SetVertexShader(stages[0].Get());
    Program->SetFragmentShader(stages[1].Get());
    Program->SetGeometryShader(stages[2].Get());
    Program->SetHullShader(stages[3].Get());
    Program->SetDomainShader(stages[4].Get());
    Program->Link();
}

bool FEffectPass::IsValid() const
{
    // AddPass discards any pass that fails this test, so a kept pass always has a linked program
    // and its first variant.
    return Program && Program->IsLinked() && Variants[0];
}

void FEffectPass::Prepare()
{
    if (!Program || !ReadState)
        return;
    Program->ResetBindings();
    // Every variant starts as a copy of the read state. Variants 1 and 4 flip the front face, and
    // 2 and 5 disable culling. Multisampling is forced on for 3 and above and off below, whatever
    // the document said; variant 4, for example, is the read state with a counter-clockwise front
    // face and multisampling.
    for (uint32_t i = 0; i < VariantCount; ++i)
    {
        FRHIRenderstate* variant = Variants[i].Get();
        if (!variant)
            continue;
        // Blend, rasterizer and depth-stencil parts; the scissor switch stays out.
        variant->CopyFrom(*ReadState, true, true, true);
        if (i == 1 || i == 4)
            variant->SetFrontCounterClockwise(true);
        if (i == 2 || i == 5)
            variant->SetCullMode(FRHICM_None);
        variant->SetMultisampleEnable(i >= 3);
    }
    // A program that no longer links has no binding states to fill.
    if (!Program->IsLinked() || !Effect)
        return;
    // The stages visited for each parameter; the entries are indices into the program's per-stage
    // arrays.
    static constexpr uint32_t stages[5] = {FRHILinkedProgram::Vertex, FRHILinkedProgram::Hull, FRHILinkedProgram::Domain,
        FRHILinkedProgram::Geometry, FRHILinkedProgram::Fragment};
    for (const std::unique_ptr<FEffectParameter>& parameter : Effect->GetParameters())
    {
        FRHILinkedProgramParameter indices;
        // FindParameter fills one index per stage, negative where that stage has no such
        // parameter; a parameter that no stage uses is skipped.
        Program->FindParameter(indices, parameter->Key);
        bool any = false;
        for (int32_t index : indices.Index)
            any |= index >= 0;
        if (!any)
            continue;
        // Resource parameters have no default, so their slots are cleared by register. Registers
        // beyond the binding state's arrays are ignored.
        if (parameter->Type >= 50 && parameter->Type <= 75)
        {
            for (uint32_t stage : stages)
            {
                const int32_t index = indices.Index[stage];
                if (index < 0)
                    continue;
                const FRHIShaderParameter& shaderParameter = Program->GetShader(stage)->GetParameters()[index];
                FRHIBaseShaderCB* state = Program->GetBindingState(stage);
                const uint32_t reg = shaderParameter.OffsetOrRegister;
                if (IsShaderResourceType(shaderParameter.Type))
                {
                    if (reg < FRHIBaseShaderCB::MaxResources)
                        state->Resources[reg] = nullptr;
                }
                else if (reg < FRHIBaseShaderCB::MaxUAVs)
                    state->UAVs[reg] = nullptr;
            }
        }
        else if (parameter->Type >= 40 && parameter->Type <= 47)
        {
            // Every stage that uses the sampler gets it at its own index, even when the parameter
            // has no sampler.
            for (uint32_t stage : stages)
                if (indices.Index[stage] >= 0)
                    Program->GetShader(stage)->SetSamplerAt(indices.Index[stage], Program->GetBindingState(stage),
                        parameter->Sampler.Get());
        }
        else
            Program->SetParameterValue(indices, parameter->Type, parameter->ArraySize, parameter->ElementCount,
                parameter->ByteSize, parameter->DefaultValue);
    }
}

// Each BeginUse must be paired with EndUse, because Reload is refused while the effect's use
// counter is not zero.
void FEffectPass::BeginUse(bool prepare)
{
    if (Effect)
        Effect->AddUse();
    if (prepare)
        Prepare();
}

void FEffectPass::EndUse()
{
    if (Effect)
        Effect->RemoveUse();
}

// ---- Techniques ----

FEffectTechnique::FEffectTechnique(FEffect* effect, const XMLElement* element)
{
    Name = ReadName(element);
    Key = ComputeNameKey(Name.c_str());
    // A fatal report may unwind out of here (tests make it throw): the destructor then never
    // runs, so the passes read so far go with the report.
    try
    {
        for (const XMLElement* child = element->FirstChildElement("Pass"); child; child = child->NextSiblingElement("Pass"))
            AddPass(effect, new FEffectPass(effect, child));
    }
    catch (...)
    {
        for (FEffectPass* pass : Passes)
            delete pass;
        throw;
    }
}

FEffectTechnique::~FEffectTechnique()
{
    for (FEffectPass* pass : Passes)
        delete pass;
}

void FEffectTechnique::AddPass(FEffect* effect, FEffectPass* pass)
{
    // Invalid passes are deleted without a report.
    if (!pass->IsValid())
    {
        delete pass;
        return;
    }
    // A pass whose key is already taken is deleted and reported as fatal; its name is copied first
    // because the message is written after the delete.
    if (FindPass(pass->GetKey()))
    {
        const std::string passName = pass->GetName();
        delete pass;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Duplicated pass: [%s][%s][%s] !", effect->GetName().c_str(), Name.c_str(),
            passName.c_str());
        return;
    }
    Passes.push_back(pass);
}

void FEffectTechnique::Reload(FEffect* effect, const XMLElement* element)
{
    // Existing passes are re-read in place by key and new ones are added; passes missing from the
    // new document are kept.
    for (const XMLElement* child = element->FirstChildElement("Pass"); child; child = child->NextSiblingElement("Pass"))
    {
        if (FEffectPass* existing = FindPass(ComputeNameKey(ReadName(child).c_str())))
            existing->Read(child);
        else
            AddPass(effect, new FEffectPass(effect, child));
    }
}

void FEffectTechnique::PreparePasses()
{
    for (FEffectPass* pass : Passes)
        pass->Prepare();
}

void FEffectTechnique::ReleasePasses()
{
    for (FEffectPass* pass : Passes)
        pass->ReleaseEffect();
}

FEffectPass* FEffectTechnique::FindPass(FNameKey key) const
{
    for (FEffectPass* pass : Passes)
        if (pass->GetKey() == key)
            return pass;
    return nullptr;
}

// ---- Effects ----

FEffect::FEffect(const std::string& name, bool hsVariant, FNameKey key, const FEffectSources& sources)
    : Name(name), Key(key), HSVariant(hsVariant ? 1 : 0), Sources(sources)
{
}

FEffect::~FEffect()
{
    for (FEffectTechnique* technique : Techniques)
        delete technique;
}

std::string FEffect::GetFileName() const
{
    return GetEffectFileName(Name, HSVariant != 0);
}

bool FEffect::ReadDocument(std::vector<uint8_t>& text)
{
    // The text is NUL-terminated for the parser, and the parse calls pass size - 1 so that the
    // terminator is not counted.
    text.clear();
    const std::string file = GetFileName();
    if (!Sources.ReadFile || !Sources.ReadFile(file.c_str(), text))
        return false;
    text.push_back(0);
    return true;
}

void FEffect::Load()
{
    std::vector<uint8_t> text;
    if (ReadDocument(text))
    {
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        const XMLElement* root = nullptr;
        if (document.Parse(reinterpret_cast<const char*>(text.data()), text.size() - 1) == tinyxml2::XML_SUCCESS)
            root = document.FirstChildElement("Effect");
        // tinyxml2 parses into its own buffer, so the text is no longer needed.
        text.clear();
        if (root)
        {
            // Parameters is sized to the number of Parameter elements, creating objects only for
            // empty slots; on a repeated Load the surviving parameters are reused and re-read.
            size_t count = 0;
            for (const XMLElement* child = root->FirstChildElement("Parameter"); child; child = child->NextSiblingElement("Parameter"))
                ++count;
            Parameters.resize(count);
            for (std::unique_ptr<FEffectParameter>& parameter : Parameters)
                if (!parameter)
                    parameter = std::make_unique<FEffectParameter>();
            size_t next = 0;
            // next counts the Parameter elements again in the same order as the counting loop, so
            // the index stays within the vector.
            for (const XMLElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement())
            {
                if (strcmp(child->Name(), "Parameter") == 0)
                    Parameters[next++]->Read(this, child);
                else if (strcmp(child->Name(), "Technique") == 0)
                {
                    FEffectTechnique* technique = new FEffectTechnique(this, child);
                    // A technique with no valid pass is discarded.
                    if (technique->HasPasses())
                        AddTechnique(technique);
                    else
                        delete technique;
                }
            }
            // Sorting must come after all parameters are read, because FindParameter's binary
            // search relies on key order.
            SortParameters();
            for (FEffectTechnique* technique : Techniques)
                technique->PreparePasses();
        }
    }
    // Loaded is set whether or not the document could be read and parsed.
    Loaded.exchange(1);
}

void FEffect::Reload()
{
    // A reload while any pass is in use is reported as fatal and skipped.
    if (UseCounter.load() != 0)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot reload while effect is in use: [%s] !", GetFileName().c_str());
        return;
    }
    std::vector<uint8_t> text;
    if (!ReadDocument(text))
    {
        Loaded.exchange(1);
        return;
    }
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const XMLElement* root = nullptr;
    if (document.Parse(reinterpret_cast<const char*>(text.data()), text.size() - 1) == tinyxml2::XML_SUCCESS)
        root = document.FirstChildElement("Effect");
    if (!root)
    {
        Loaded.exchange(1);
        return;
    }
    // Only Technique elements are re-read: parameters keep their values, and techniques missing
    // from the document stay.
    for (const XMLElement* child = root->FirstChildElement("Technique"); child; child = child->NextSiblingElement("Technique"))
    {
        if (FEffectTechnique* existing = FindTechnique(ComputeNameKey(ReadName(child).c_str())))
            existing->Reload(this, child);
        else
        {
            FEffectTechnique* technique = new FEffectTechnique(this, child);
            if (technique->HasPasses())
                AddTechnique(technique);
            else
                delete technique;
        }
    }
    // Every technique is prepared again, including those the document no longer mentions.
    for (FEffectTechnique* technique : Techniques)
        technique->PreparePasses();
}

void FEffect::Unload()
{
    for (FEffectTechnique* technique : Techniques)
        technique->ReleasePasses();
}

void FEffect::AddTechnique(FEffectTechnique* technique)
{
    // A duplicate key deletes the new technique and reports it as fatal; the name is copied before
    // the delete for the message.
    if (FindTechnique(technique->GetKey()))
    {
        const std::string name = technique->GetName();
        delete technique;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Duplicated technique: [%s][%s] !", Name.c_str(), name.c_str());
        return;
    }
    Techniques.push_back(technique);
}

FEffectTechnique* FEffect::FindTechnique(FNameKey key) const
{
    for (FEffectTechnique* technique : Techniques)
        if (technique->GetKey() == key)
            return technique;
    return nullptr;
}

FEffectParameter* FEffect::FindParameter(FNameKey key)
{
    // Sorted by key: the same search as the shaders' parameter tables.
    auto it = std::lower_bound(Parameters.begin(), Parameters.end(), key,
        [](const std::unique_ptr<FEffectParameter>& parameter, FNameKey value) { return parameter->Key < value; });
    return it != Parameters.end() && (*it)->Key == key ? it->get() : nullptr;
}

void FEffect::SortParameters()
{
    // Parameters are ordered by key alone, so two parameters with the same key keep no particular
    // order.
    if (Parameters.size() >= 2)
        std::sort(Parameters.begin(), Parameters.end(),
            [](const std::unique_ptr<FEffectParameter>& a, const std::unique_ptr<FEffectParameter>& b) { return a->Key < b->Key; });
}
