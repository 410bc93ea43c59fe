/*
 * Turns an XML shader description into the engine's compiled form. Compile reads and parses the
 * file, then dispatches on the root: an "Effect" root is rebuilt as a new XML document in which
 * attributes are checked against fixed tables and rewritten in the engine's encoding, pass shaders
 * are compiled by FShaderSourceCompiler and embedded as base64, and parameters are checked against
 * the reflection of the compiled stages before the document is printed. A "ComputeShader" root
 * yields the raw bytecode of one stage. The first failure stops the run, and Fail stacks messages
 * in Error with the outermost first.
 */
#include "EffectCompiler/EffectCompiler.h"

#include "EffectCompiler/Base64.h"
#include "EffectCompiler/ShaderSourceCompiler.h"
#include "ShaderCompiler/ShaderContainer.h"

#include <tinyxml2.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace fs = std::filesystem;
using tinyxml2::XMLAttribute;
using tinyxml2::XMLElement;

namespace
{
// How an attribute of the effect file is read by the engine, and so how it is written.
enum class EValue
{
    Int,        // decimal integer
    Hex,        // "0x" followed by hexadecimal digits
    Float,
    Float4,     // "r g b a"
    Float4List, // "r, g, b, a"
};

using FAttributeTable = std::map<std::string, EValue>;

// Names are matched literally against the description's attributes and written back under the same
// name, so their spelling here is the spelling description files must use.
const FAttributeTable kSamplerAttributes = {
    {"DALMinFilter", EValue::Int}, {"DALMagFilter", EValue::Int}, {"DALMipFilter", EValue::Int},
    {"DALAddressU", EValue::Int}, {"DALAddressV", EValue::Int}, {"DALAddressW", EValue::Int},
    {"BorderColor", EValue::Float4}, {"SetMAXAnisotrophy", EValue::Int}, {"DALComparision", EValue::Int},
    {"DALLODMin", EValue::Float}, {"DALLODMax", EValue::Float}, {"DALLODBias", EValue::Float},
    {"AutoAniso", EValue::Int},
};

// MakeBlendAttributes allows each of these bare and with a suffix 0 to 7, e.g. "BlendEnable" and
// "BlendEnable0" to "BlendEnable7".
const char* const kPerTargetBlend[] = {
    "BlendEnable", "WriteMask", "ColorBlendSrc", "ColorBlendDst", "ColorBlendOp", "AlphaBlendSrc", "AlphaBlendDst", "AlphaBlendOp"};

// Holds 75 entries: 8 names times 9 forms each, plus the three shared attributes.
FAttributeTable MakeBlendAttributes()
{
    FAttributeTable table = {{"AlphaToCoverage", EValue::Int}, {"IndependentBlend", EValue::Int}, {"BlendFactor", EValue::Float4List}};
    for (const char* name : kPerTargetBlend)
    {
        table[name] = EValue::Int;
        for (int target = 0; target < 8; ++target)
            table[name + std::to_string(target)] = EValue::Int;
    }
    return table;
}
const FAttributeTable kBlendAttributes = MakeBlendAttributes();

const FAttributeTable kDepthStencilAttributes = {
    {"DepthEnable", EValue::Int}, {"DepthWriteEnable", EValue::Int}, {"DepthFunc", EValue::Int},
    {"StencilEnable", EValue::Int}, {"StencilReadMask", EValue::Hex}, {"StencilWriteMask", EValue::Hex},
    {"StencilRefValue", EValue::Hex}, {"StencilFrontFail", EValue::Int}, {"StencilFrontDepthFail", EValue::Int},
    {"StencilFrontPass", EValue::Int}, {"StencilFrontFunc", EValue::Int}, {"StencilBackFail", EValue::Int},
    {"StencilBackDepthFail", EValue::Int}, {"StencilBackPass", EValue::Int}, {"StencilBackFunc", EValue::Int},
};

const FAttributeTable kRasterizerAttributes = {
    {"FillMode", EValue::Int}, {"CullMode", EValue::Int}, {"ScisorEnable", EValue::Int},
    {"MultisampleEnable", EValue::Int}, {"DepthClipEnable", EValue::Int}, {"DepthBias", EValue::Int},
    {"DepthBiasClamp", EValue::Float}, {"DepthBiasSlope", EValue::Float},
};

// Pairs a pass child element with the first three characters its Profile must start with;
// CompileStage compares exactly that prefix.
struct FShaderKind
{
    const char* Element;
    const char* ProfilePrefix;
};
const FShaderKind kPassShaders[] = {
    {"VertexShader", "vs_"}, {"PixelShader", "ps_"}, {"GeometryShader", "gs_"}, {"HullShader", "hs_"}, {"DomainShader", "ds_"}};

// Value parameters (FRHIVarType 1 to 13) and their constant-buffer layout.
struct FValueType
{
    uint32_t VarType = 0;
    // For float4x4 this is 1 while ValuesPerElement is 16, so Default lists 16 values per matrix.
    uint32_t Components = 0;     // columns; 1 for a matrix
    uint32_t ComponentBytes = 0;
    // Bytes of one unpadded element; WriteParameter rounds this up to 16 for the array stride.
    uint32_t ElementBytes = 0;
    // How many Default values fill one element, e.g. 3 for float3.
    uint32_t ValuesPerElement = 0;
    char Base = 'f';             // 'b' bool, 'i' int, 'u' uint, 'f' float, 'd' double
};

// Accepts float4x4 or a scalar name followed by nothing or one digit 2 to 4; e.g. "float3" gives
// VarType 9, 3 components of 4 bytes, 12 element bytes and 3 values per element, while "float1"
// and "float5" fail.
bool ParseValueType(const std::string& name, FValueType& type)
{
    if (name == "float4x4")
    {
        type = {13, 1, 4, 64, 16, 'f'};
        return true;
    }
    static const struct
    {
        const char* Name;
        uint32_t VarType;
        uint32_t Bytes;
        char Base;
    } scalars[] = {{"bool", 1, 4, 'b'}, {"int", 7, 4, 'i'}, {"uint", 8, 4, 'u'}, {"float", 9, 4, 'f'}, {"double", 12, 8, 'd'}};
    for (const auto& scalar : scalars)
    {
        const size_t length = std::strlen(scalar.Name);
        if (name.compare(0, length, scalar.Name) != 0)
            continue;
        uint32_t components = 1;
        // A trailing digit outside 2 to 4, or more than one extra character, moves on to the next
        // scalar name, and after the last one the name is rejected.
        if (name.size() == length + 1 && name[length] >= '2' && name[length] <= '4')
            components = uint32_t(name[length] - '0');
        else if (name.size() != length)
            continue;
        type = {scalar.VarType, components, scalar.Bytes, components * scalar.Bytes, components, scalar.Base};
        return true;
    }
    return false;
}

// Resource and sampler parameters keep only their type.
bool ParseObjectType(const std::string& name, uint32_t& varType, bool& sampler)
{
    static const std::map<std::string, uint32_t> types = {
        {"Sampler", 40}, {"SamplerComparison", 40},
        {"Buffer", 50}, {"StructuredBuffer", 50}, {"ByteAddressBuffer", 50},
        {"Texture1D", 57}, {"Texture1DArray", 58}, {"Texture2D", 59}, {"Texture2DMS", 60},
        {"Texture2DArray", 61}, {"Texture2DMSArray", 62}, {"TextureCube", 63}, {"TextureCubeArray", 64},
        {"Texture3D", 65},
        {"RWBuffer", 72}, {"RWStructuredBuffer", 72}, {"RWByteAddressBuffer", 72}, {"RWTexture1D", 72},
        {"RWTexture1DArray", 72}, {"RWTexture2D", 72}, {"RWTexture2DArray", 72}, {"RWTexture3D", 72},
        {"AppendStructuredBuffer", 72}, {"ConsumeStructuredBuffer", 72},
    };
    auto found = types.find(name);
    if (found == types.end())
        return false;
    varType = found->second;
    // Only Sampler and SamplerComparison map into this range, and those parameters then accept the
    // sampler state attributes.
    sampler = varType >= 40 && varType <= 47;
    return true;
}

// Requires the whole text to be one number; a leading '+' is skipped because from_chars does not
// take it, so "+5" parses while "+", "" and "12abc" fail.
template <typename T>
bool ParseNumber(const std::string& text, T& value)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    return begin != end && result.ec == std::errc() && result.ptr == end;
}

// Space, comma, tab, CR and LF all separate, runs of them collapse, and empty pieces are dropped,
// so "1, 2,,3" gives three values.
std::vector<std::string> SplitValues(const std::string& text)
{
    std::vector<std::string> values;
    std::string current;
    for (char c : text)
    {
        if (c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r')
        {
            if (!current.empty())
                values.push_back(current);
            current.clear();
        }
        else
        {
            current += c;
        }
    }
    if (!current.empty())
        values.push_back(current);
    return values;
}

// Shortest text that reads back to the same float, e.g. 0.5f gives "0.5" and 1.0f gives "1".
std::string FloatText(float value)
{
    char buffer[64];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

// The FRHIVarType the engine's reflection gives a used constant-buffer variable (0 when
// it binds no value of that kind).
uint32_t ReflectedVariableType(const FShaderTypeInfo& type)
{
    // Vectors report the same type as their scalar; CheckDeclaredParameters tells float3 from
    // float by the byte size instead.
    if (type.Class == 0 || type.Class == 1) // D3D_SVC_SCALAR, D3D_SVC_VECTOR
    {
        switch (type.Type)
        {
        case 1: return 1;   // D3D_SVT_BOOL
        case 2: return 7;   // D3D_SVT_INT
        case 3: return 9;   // D3D_SVT_FLOAT
        case 19: return 8;  // D3D_SVT_UINT
        case 20: return 3;  // D3D_SVT_UINT8
        case 39: return 12; // D3D_SVT_DOUBLE
        default: return 0;
        }
    }
    const bool matrix = type.Class == 2 || type.Class == 3;
    // Only a 4x4 float matrix maps to 13; any other reflected kind gives a value that no declared
    // parameter carries, so a used variable of that kind is reported as a mismatch.
    return matrix && type.Rows == 4 && type.Columns == 4 && type.Type == 3 ? 13 : 0;
}

uint32_t ReflectedResourceType(const FShaderResourceInfo& resource)
{
    // Results use the numbers ParseObjectType gives declared types, so a matching declaration
    // compares equal; e.g. a texture of dimension 4 gives 59, the type of "Texture2D".
    switch (resource.InputType)
    {
    case 2: // D3D_SIT_TEXTURE, by D3D_SRV_DIMENSION
    {
        static const uint32_t byDimension[] = {0, 50, 57, 58, 59, 61, 60, 62, 65, 63, 64, 50};
        // Dimensions past the table give 0, which matches no declaration.
        return resource.Dimension < std::size(byDimension) ? byDimension[resource.Dimension] : 0;
    }
    case 3: return 40;
    case 5: case 7: case 12: return 50;
    case 4: case 6: case 8: case 9: case 10: case 11: return 72;
    default: return 0;
    }
}

// A declared parameter, checked against the compiled stages once they are known.
struct FDeclaredParameter
{
    std::string Name;
    std::string TypeName;
    // Line of the declaring element, so a mismatch found after all compiling still points at it.
    int Line = 0;
    uint32_t VarType = 0;
    // Bytes of the whole declared array as WriteParameter lays it out; 0 for resource and sampler
    // parameters.
    uint32_t ByteSize = 0; // value types only
};

struct FCompiledStage
{
    std::string Label; // "VSMain (vs_5_0) of Main.hlsl"
    // Filled by ParseShaderContainer from the stage bytecode and read only by
    // CheckDeclaredParameters.
    FShaderContainer Container;
};

// Declared and Stages grow during a run and are not cleared, so a second Run on the same object
// would also check against stages of the first.
class FDescriptionCompiler
{
public:
    explicit FDescriptionCompiler(const fs::path& description)
        : Description(description), Directory(description.parent_path())
    {
    }

    bool Run(std::vector<uint8_t>& output, std::string& error)
    {
        // Error is copied on success too, where it stays empty.
        const bool success = Compile(output);
        error = Error;
        return success;
    }

private:
    fs::path Description;
    fs::path Directory;
    FShaderSourceCompiler Compiler;
    std::string Error;
    std::vector<FDeclaredParameter> Declared;
    std::vector<FCompiledStage> Stages;

    bool Fail(int line, const std::string& message)
    {
        // Prepends, so the outermost context comes first; a failed compile reads "file(line):
        // error: cannot compile ..." followed by the compiler's own text. It returns false so
        // callers can return it directly.
        Error = Description.string() + "(" + std::to_string(line) + "): error: " + message + "\n" + Error;
        return false;
    }
    bool Fail(const XMLElement* element, const std::string& message)
    {
        return Fail(element->GetLineNum(), message);
    }

    bool Compile(std::vector<uint8_t>& output)
    {
        std::ifstream file(Description, std::ios::binary);
        if (!file)
        {
            Error = Description.string() + ": error: cannot read the description\n";
            return false;
        }
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        tinyxml2::XMLDocument document;
        // Parsing with an explicit length reads exactly the bytes of the file.
        if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
            return Fail(document.ErrorLineNum(), std::string("malformed XML: ") + document.ErrorStr());
        const XMLElement* root = document.RootElement();
        if (root == nullptr)
            return Fail(1, "the description has no root element");
        if (std::strcmp(root->Name(), "Effect") == 0)
            return CompileEffect(root, output);
        if (std::strcmp(root->Name(), "ComputeShader") == 0)
            return CompileCompute(root, output);
        return Fail(root, std::string("unknown root element \"") + root->Name() + "\" (expected \"Effect\" or \"ComputeShader\")");
    }

    // Only rejects unknown names; whether a required attribute is present is checked by
    // RequireText.
    bool CheckAttributes(const XMLElement* element, const std::set<std::string>& allowed)
    {
        for (const XMLAttribute* attribute = element->FirstAttribute(); attribute; attribute = attribute->Next())
            if (allowed.count(attribute->Name()) == 0)
                return Fail(element, std::string("unknown attribute \"") + attribute->Name() + "\" on \"" + element->Name() + "\"");
        return true;
    }

    bool RequireText(const XMLElement* element, const char* attribute, std::string& value)
    {
        const char* text = element->Attribute(attribute);
        // A missing attribute and an empty one fail alike.
        if (text == nullptr || *text == '\0')
            return Fail(element, std::string("\"") + element->Name() + "\" needs a non-empty \"" + attribute + "\"");
        value = text;
        return true;
    }

    bool ResolveSource(const XMLElement* element, const std::string& inherited, fs::path& source)
    {
        const char* own = element->Attribute("Source");
        // An element's own Source replaces the root's, even when empty: Source="" fails although
        // the root has one.
        const std::string name = own ? own : inherited;
        if (name.empty())
            return Fail(element, std::string("\"") + element->Name() + "\" has no \"Source\" (on it or on the root)");
        // Names that IsContainedRelativePath rejects fail before any path is built; accepted ones
        // are taken relative to the description's directory.
        if (!IsContainedRelativePath(name))
            return Fail(element, "source \"" + name + "\" must be a relative path inside the description's directory, without \"..\"");
        source = Directory / name;
        return true;
    }

    bool CompileStage(const XMLElement* element, const fs::path& source, const char* prefix, std::vector<uint8_t>& bytecode)
    {
        std::string entry, profile;
        if (!RequireText(element, "Entry", entry) || !RequireText(element, "Profile", profile))
            return false;
        // Compares the first three characters, e.g. "ps_5_0" passes for a PixelShader, while
        // "vs_5_0" or "ps" fails.
        if (profile.compare(0, 3, prefix) != 0)
            return Fail(element, "\"" + std::string(element->Name()) + "\" needs a \"" + prefix + "*\" profile, not \"" + profile + "\"");
        std::string compileError;
        if (!Compiler.Compile(source, entry, profile, bytecode, compileError))
        {
            // The compiler's message replaces Error, and Fail then puts the element's location in
            // front of it.
            Error = compileError;
            return Fail(element, std::string("cannot compile \"") + element->Name() + "\"");
        }
        FCompiledStage stage;
        stage.Label = entry + " (" + profile + ") of " + source.filename().string();
        ParseShaderContainer(bytecode.data(), bytecode.size(), stage.Container);
        // Every compiled stage is kept, compute included, so CheckDeclaredParameters sees the
        // reflection of each pass shader.
        Stages.push_back(std::move(stage));
        return true;
    }

    // Checks each attribute against the table and writes it in the engine's encoding.
    bool CopyAttributes(const XMLElement* from, XMLElement* to, const FAttributeTable& table, const std::set<std::string>& skip)
    {
        for (const XMLAttribute* attribute = from->FirstAttribute(); attribute; attribute = attribute->Next())
        {
            const std::string name = attribute->Name();
            // Skipped names are neither checked nor copied; WriteParameter writes Name itself.
            if (skip.count(name))
                continue;
            auto kind = table.find(name);
            if (kind == table.end())
                return Fail(from, "unknown attribute \"" + name + "\" on \"" + from->Name() + "\"");
            const std::string value = attribute->Value();
            std::string written;
            switch (kind->second)
            {
            case EValue::Int:
            {
                int32_t number = 0;
                if (!ParseNumber(value, number))
                    return Fail(from, "\"" + name + "\" needs a decimal integer, not \"" + value + "\"");
                // Rewritten from the parsed number, so "+7" and "007" both become "7".
                written = std::to_string(number);
                break;
            }
            case EValue::Hex:
            {
                uint32_t number = 0;
                // Needs "0x" or "0X" and at least one digit; "0x" alone, "255" and "0x1G" fail,
                // and values above 32 bits fail as out of range.
                const bool prefixed = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
                const char* digits = value.data() + 2;
                const std::from_chars_result result =
                    prefixed ? std::from_chars(digits, value.data() + value.size(), number, 16) : std::from_chars_result{};
                if (!prefixed || result.ec != std::errc() || result.ptr != value.data() + value.size())
                    return Fail(from, "\"" + name + "\" needs a hexadecimal value such as 0xFF, not \"" + value + "\"");
                char buffer[16];
                // Digits come out upper case after a lower-case "0x", e.g. "0Xff" becomes "0xFF";
                // 16 bytes hold "0x" plus eight digits and the terminator.
                std::snprintf(buffer, sizeof(buffer), "0x%X", number);
                written = buffer;
                break;
            }
            case EValue::Float:
            {
                float number = 0.0f;
                if (!ParseNumber(value, number))
                    return Fail(from, "\"" + name + "\" needs a number, not \"" + value + "\"");
                written = FloatText(number);
                break;
            }
            case EValue::Float4:
            case EValue::Float4List:
            {
                const std::vector<std::string> parts = SplitValues(value);
                float numbers[4] = {};
                bool valid = parts.size() == 4;
                for (size_t i = 0; valid && i < 4; ++i)
                    valid = ParseNumber(parts[i], numbers[i]);
                if (!valid)
                    return Fail(from, "\"" + name + "\" needs four numbers, not \"" + value + "\"");
                // Either separator is accepted on input, as SplitValues treats space and comma
                // alike, so "1,0,0,1" is written "1 0 0 1" for Float4 and "1, 0, 0, 1" for
                // Float4List.
                const char* separator = kind->second == EValue::Float4 ? " " : ", ";
                for (size_t i = 0; i < 4; ++i)
                    written += (i ? separator : "") + FloatText(numbers[i]);
                break;
            }
            }
            to->SetAttribute(name.c_str(), written.c_str());
        }
        return true;
    }

    // Value types get a layout, an optional array size and optional default bytes; resource types
    // keep only their type, with sampler state attributes allowed only for samplers.
    bool WriteParameter(const XMLElement* source, XMLElement* parameter)
    {
        std::string name, typeName;
        if (!RequireText(source, "Name", name) || !RequireText(source, "Type", typeName))
            return false;
        parameter->SetAttribute("Name", name.c_str());

        FValueType value;
        uint32_t varType = 0;
        bool sampler = false;
        if (!ParseValueType(typeName, value))
        {
            if (!ParseObjectType(typeName, varType, sampler))
                return Fail(source, "unknown parameter type \"" + typeName + "\"");
            parameter->SetAttribute("DALType", int(varType));
            // Recorded before the attribute check, which is harmless because a failed check ends
            // the run.
            Declared.push_back({name, typeName, source->GetLineNum(), varType, 0});
            if (!sampler)
                return CheckAttributes(source, {"Name", "Type"});
            return CopyAttributes(source, parameter, kSamplerAttributes, {"Name", "Type"});
        }

        if (!CheckAttributes(source, {"Name", "Type", "Array", "Default"}))
            return false;
        uint32_t arraySize = 1;
        if (const char* array = source->Attribute("Array"))
            if (!ParseNumber(std::string(array), arraySize) || arraySize == 0 || arraySize > 4096)
                return Fail(source, "\"Array\" needs an element count from 1 to 4096, not \"" + std::string(array) + "\"");
        // HLSL starts every array element on a 16-byte register; the last one is not padded.
        const uint32_t stride = (value.ElementBytes + 15) / 16 * 16;
        const uint32_t byteSize = stride * (arraySize - 1) + value.ElementBytes;
        parameter->SetAttribute("DALType", int(value.VarType));
        Declared.push_back({name, typeName, source->GetLineNum(), value.VarType, byteSize});
        parameter->SetAttribute("DALArray", int(arraySize));
        parameter->SetAttribute("DALElms", int(value.Components));
        parameter->SetAttribute("DALData", int(byteSize));

        const char* defaults = source->Attribute("Default");
        // Without Default no RAWValue is written, while DALData still gives the size.
        if (defaults == nullptr)
            return true;
        const std::vector<std::string> values = SplitValues(defaults);
        // Every element must be given in full, e.g. float3 with Array="2" needs 6 values.
        const size_t expected = size_t(value.ValuesPerElement) * arraySize;
        if (values.size() != expected)
            return Fail(source, "\"Default\" of \"" + name + "\" needs " + std::to_string(expected) + " values, not " +
                std::to_string(values.size()));
        std::vector<uint8_t> bytes(byteSize, 0);
        for (size_t i = 0; i < values.size(); ++i)
        {
            // Element index times stride plus component offset: value 4 of a float3 array lands at
            // 16 + 1 * 4 = 20, and value 17 of a float4x4 array at 64 + 1 * 4 = 68.
            const size_t offset = i / value.ValuesPerElement * stride + i % value.ValuesPerElement * value.ComponentBytes;
            const std::string& text = values[i];
            bool valid = true;
            switch (value.Base)
            {
            case 'b':
            {
                // Only "true", "1", "false" and "0" are valid, stored as a 4-byte 1 or 0.
                const uint32_t flag = text == "true" || text == "1" ? 1u : 0u;
                valid = flag == 1 || text == "false" || text == "0";
                // Values are copied in the host's byte order before validity is checked, and a
                // failed value ends the run anyway.
                std::memcpy(&bytes[offset], &flag, 4);
                break;
            }
            case 'i':
            {
                int32_t number = 0;
                valid = ParseNumber(text, number);
                std::memcpy(&bytes[offset], &number, 4);
                break;
            }
            case 'u':
            {
                uint32_t number = 0;
                valid = ParseNumber(text, number);
                std::memcpy(&bytes[offset], &number, 4);
                break;
            }
            case 'd':
            {
                double number = 0.0;
                valid = ParseNumber(text, number);
                std::memcpy(&bytes[offset], &number, 8);
                break;
            }
            default:
            {
                float number = 0.0f;
                valid = ParseNumber(text, number);
                std::memcpy(&bytes[offset], &number, 4);
                break;
            }
            }
            if (!valid)
                return Fail(source, "\"Default\" of \"" + name + "\": \"" + text + "\" is not a " + typeName + " value");
        }
        parameter->SetAttribute("RAWValue", Base64Encode(bytes.data(), bytes.size()).c_str());
        return true;
    }

    bool WritePass(const XMLElement* source, XMLElement* pass, const std::string& inheritedSource)
    {
        std::set<std::string> seen;
        for (const XMLElement* child = source->FirstChildElement(); child; child = child->NextSiblingElement())
        {
            const std::string kind = child->Name();
            // Each child kind may appear once, so a pass has at most one stage of each kind and
            // one of each state block.
            if (!seen.insert(kind).second)
                return Fail(child, "a pass holds at most one \"" + kind + "\"");
            // The output element is added before the child is checked; on failure the whole output
            // document is dropped.
            XMLElement* written = pass->InsertNewChildElement(kind.c_str());
            const FShaderKind* shader = nullptr;
            for (const FShaderKind& candidate : kPassShaders)
                if (kind == candidate.Element)
                    shader = &candidate;
            if (shader)
            {
                fs::path path;
                std::vector<uint8_t> bytecode;
                if (!CheckAttributes(child, {"Entry", "Profile", "Source"}) || !ResolveSource(child, inheritedSource, path) ||
                    !CompileStage(child, path, shader->ProfilePrefix, bytecode))
                    return false;
                // The size is written beside the base64 text so the byte count is known without
                // decoding.
                written->SetAttribute("BytecodeSize", int(bytecode.size()));
                written->SetAttribute("RAWValue", Base64Encode(bytecode.data(), bytecode.size()).c_str());
            }
            else if (kind == "BlendState")
            {
                if (!CopyAttributes(child, written, kBlendAttributes, {}))
                    return false;
                // With IndependentBlend absent or 0, any attribute whose name ends in a digit 0 to
                // 7 is one of the per-target forms and is refused, so only the bare names apply.
                if (child->IntAttribute("IndependentBlend", 0) == 0)
                    for (const XMLAttribute* attribute = child->FirstAttribute(); attribute; attribute = attribute->Next())
                    {
                        const std::string name = attribute->Name();
                        if (!name.empty() && name.back() >= '0' && name.back() <= '7')
                            return Fail(child, "\"" + name + "\" applies only with IndependentBlend=\"1\"");
                    }
            }
            else if (kind == "DepthStencilState")
            {
                if (!CopyAttributes(child, written, kDepthStencilAttributes, {}))
                    return false;
            }
            else if (kind == "RasterizerState")
            {
                if (!CopyAttributes(child, written, kRasterizerAttributes, {}))
                    return false;
            }
            else
            {
                return Fail(child, "unknown element \"" + kind + "\" in a pass");
            }
        }
        // The engine keeps no pass whose program cannot link, and none links without one.
        if (seen.count("VertexShader") == 0)
            return Fail(source, "the pass has no \"VertexShader\"");
        return true;
    }

    // A parameter that a stage reads must be declared as the stage reads it, or the engine
    // would not apply its default or sampler.
    bool CheckDeclaredParameters()
    {
        // For each pair of parameter and stage, the last used constant-buffer variable or non-'b'
        // resource of that name decides; a stage that does not read the parameter is not checked,
        // so a parameter no stage reads passes.
        for (const FDeclaredParameter& parameter : Declared)
            for (const FCompiledStage& stage : Stages)
            {
                uint32_t type = 0, size = 0;
                bool found = false;
                for (const FShaderConstantBufferInfo& buffer : stage.Container.ConstantBuffers)
                    for (const FShaderVariableInfo& variable : buffer.Variables)
                        if (variable.Name == parameter.Name && (variable.Flags & 2) != 0) // D3D_SVF_USED
                        {
                            found = true;
                            type = ReflectedVariableType(variable.Type);
                            size = variable.Size;
                        }
                for (const FShaderResourceInfo& resource : stage.Container.Resources)
                    if (resource.Name == parameter.Name && resource.RegisterClass != 'b')
                    {
                        found = true;
                        type = ReflectedResourceType(resource);
                    }
                // Value types also compare sizes, so a declared float against a read float3 fails
                // even though both report type 9.
                const bool value = parameter.VarType <= 13;
                if (found && (type != parameter.VarType || (value && size != parameter.ByteSize)))
                    return Fail(parameter.Line, "parameter \"" + parameter.Name + "\" is declared " + parameter.TypeName +
                        " (type " + std::to_string(parameter.VarType) + (value ? ", " + std::to_string(parameter.ByteSize) + " bytes" : "") +
                        ") but " + stage.Label + " reads type " + std::to_string(type) +
                        (value ? ", " + std::to_string(size) + " bytes" : ""));
            }
        return true;
    }

    bool CompileEffect(const XMLElement* root, std::vector<uint8_t>& output)
    {
        if (!CheckAttributes(root, {"Source"}))
            return false;
        // Pass shaders without their own Source use this; an empty string makes ResolveSource fail
        // for them.
        const std::string inheritedSource = root->Attribute("Source") ? root->Attribute("Source") : "";
        tinyxml2::XMLDocument document;
        document.InsertEndChild(document.NewDeclaration());
        XMLElement* effect = document.NewElement("Effect");
        document.InsertEndChild(effect);

        std::set<std::string> parameters, techniques;
        for (const XMLElement* child = root->FirstChildElement(); child; child = child->NextSiblingElement())
        {
            const std::string kind = child->Name();
            if (kind == "Parameter")
            {
                if (!WriteParameter(child, effect->InsertNewChildElement("Parameter")))
                    return false;
                // The name is present here because WriteParameter already required it.
                if (!parameters.insert(child->Attribute("Name")).second)
                    return Fail(child, "duplicated parameter \"" + std::string(child->Attribute("Name")) + "\"");
            }
            else if (kind == "Technique")
            {
                std::string name;
                if (!CheckAttributes(child, {"Name"}) || !RequireText(child, "Name", name))
                    return false;
                if (!techniques.insert(name).second)
                    return Fail(child, "duplicated technique \"" + name + "\"");
                XMLElement* technique = effect->InsertNewChildElement("Technique");
                technique->SetAttribute("Name", name.c_str());
                std::set<std::string> passes;
                for (const XMLElement* passSource = child->FirstChildElement(); passSource; passSource = passSource->NextSiblingElement())
                {
                    std::string passName;
                    if (std::strcmp(passSource->Name(), "Pass") != 0)
                        return Fail(passSource, std::string("unknown element \"") + passSource->Name() + "\" in a technique");
                    if (!CheckAttributes(passSource, {"Name"}) || !RequireText(passSource, "Name", passName))
                        return false;
                    if (!passes.insert(passName).second)
                        return Fail(passSource, "duplicated pass \"" + passName + "\" in technique \"" + name + "\"");
                    XMLElement* pass = technique->InsertNewChildElement("Pass");
                    pass->SetAttribute("Name", passName.c_str());
                    if (!WritePass(passSource, pass, inheritedSource))
                        return false;
                }
                // A technique without Pass children is refused.
                if (passes.empty())
                    return Fail(child, "technique \"" + name + "\" has no pass");
            }
            else
            {
                return Fail(child, "unknown element \"" + kind + "\" in an effect");
            }
        }

        // Runs only after every technique is compiled, so each declaration is checked against all
        // stages.
        if (!CheckDeclaredParameters())
            return false;

        tinyxml2::XMLPrinter printer;
        document.Print(&printer);
        const char* text = printer.CStr();
        // The printed text is copied without its terminating NUL.
        output.assign(text, text + std::strlen(text));
        return true;
    }

    bool CompileCompute(const XMLElement* root, std::vector<uint8_t>& output)
    {
        fs::path source;
        // The Source must be on the root itself; nothing is inherited here.
        if (!CheckAttributes(root, {"Source", "Entry", "Profile"}) || !ResolveSource(root, std::string(), source))
            return false;
        if (root->FirstChildElement())
            return Fail(root->FirstChildElement(), "\"ComputeShader\" has no child elements");
        // The bytecode itself is the output, not an XML document.
        return CompileStage(root, source, "cs_", output);
    }
};
} // namespace

bool CompileShaderDescription(const fs::path& description, std::vector<uint8_t>& output, std::string& error)
{
    output.clear();
    FDescriptionCompiler compiler(description);
    if (compiler.Run(output, error))
        return true;
    // Cleared again so a failed run leaves no partial data for the caller.
    output.clear();
    return false;
}

bool CompileShaderDescriptionToFile(const fs::path& description, const fs::path& output, std::string& error)
{
    std::error_code ignored;
    std::vector<uint8_t> bytes;
    if (!CompileShaderDescription(description, bytes, error))
    {
        // A failed compile removes any earlier output so no stale file remains.
        fs::remove(output, ignored);
        return false;
    }
    // Written beside the target and renamed, so a failed write leaves no partial file.
    if (output.has_parent_path())
        fs::create_directories(output.parent_path(), ignored);
    fs::path temporary = output;
    // E.g. "out.fx" is written first as "out.fx.tmp".
    temporary += ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Also false when the file could not be opened, since the write then fails the stream.
        if (!file.flush())
        {
            file.close();
            fs::remove(temporary, ignored);
            fs::remove(output, ignored);
            error = output.string() + ": error: cannot write the output\n";
            return false;
        }
    }
    std::error_code renameError;
    fs::rename(temporary, output, renameError);
    if (renameError)
    {
        fs::remove(temporary, ignored);
        fs::remove(output, ignored);
        error = output.string() + ": error: cannot write the output (" + renameError.message() + ")\n";
        return false;
    }
    return true;
}
