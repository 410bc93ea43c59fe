// The shader effect's description (".efx"): the records it makes and the resources of its
// compute passes and video textures.

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/NumberText.h"
#include "Filesystem/FilesystemManager.h"
#include "Player/AttractorSystem3D.h"
#include "Player/DemoPlayerEffectShader.h"
#include "Player/FluidSim3D.h"
#include "Player/VideoDecoder.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIDevice.h"
#include "Renderer/ComputeShaderFile.h"
#include "Renderer/Renderer.h"
#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/TweakableParameterDeclaration.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

namespace
{
using tinyxml2::XMLElement;

// Lowest camera Sensitivity that ReadDescriptionText keeps: a value read at or below it, or the
// camera's own value when nothing parses, is raised to it.
constexpr float MinCameraSensitivity = 0.00006103515625f; // 2^-14

// "%i" into the field; a text that does not parse keeps what it holds.
template <typename TInt>
bool ReadIntAttribute(const XMLElement& element, const char* name, TInt& field)
{
    // The field changes only when the attribute exists and ScanNumbers fills exactly one value.
    // The int that was read is then converted with TInt(value), so uint8_t, int32_t and uint32_t
    // fields share this path.
    const char* text = element.Attribute(name);
    int value = 0;
    if (!text || ScanNumbers(text, "%i", &value) != 1)
        return false;
    field = TInt(value);
    return true;
}

// Same rule as ReadIntAttribute for a float, with no result: a missing or unparsed attribute
// leaves the field as it was.
void ReadFloatAttribute(const XMLElement& element, const char* name, float& field)
{
    const char* text = element.Attribute(name);
    float value = 0.0f;
    if (text && ScanNumbers(text, "%f", &value) == 1)
        field = value;
}

// Settings of the simulations: a value that starts at 0, read when the attribute is there.
template <typename TValue>
bool ReadSetting(const XMLElement& element, const char* name, TValue& field)
{
    // Unlike ReadIntAttribute, a present attribute always writes the field, and the scan count is
    // not checked. If the scan leaves the value unset, the 0 it started with is stored; for
    // example, SimSizeX="abc" could give 0 rather than the caller's default of 64.
    const char* text = element.Attribute(name);
    if (!text)
        return false;
    TValue value = 0;
    // Chosen at compile time: float fields scan "%f" and every other type scans "%i", so the same
    // template serves both the simulation sizes and their float settings.
    if constexpr (std::is_same_v<TValue, float>)
        ScanNumbers(text, "%f", &value);
    else
        ScanNumbers(text, "%i", &value);
    field = value;
    return true;
}

// "true"/"True" set, "false"/"False" clear; any other text keeps the default.
void ReadFlagAttribute(const XMLElement& element, const char* name, uint8_t& field)
{
    const char* text = element.Attribute(name);
    if (!text)
        return;
    // The comparison is exact, so "TRUE", "1" or "yes" fall through both branches and the field
    // keeps what it held.
    if (!std::strcmp(text, "true") || !std::strcmp(text, "True"))
        field = 1;
    else if (!std::strcmp(text, "false") || !std::strcmp(text, "False"))
        field = 0;
}

std::string StringAttribute(const XMLElement& element, const char* name, const char* fallback)
{
    const char* text = element.Attribute(name);
    return text ? text : fallback;
}

// The key of the attribute's text, else of the fallback; 0 without either.
uint64_t KeyAttribute(const XMLElement& element, const char* name, const char* fallback)
{
    // Example: a PerFrameCompute element without ParamName takes the key of "IN_CSResult".
    // ReadCustomPass passes a null fallback, so a pass with no Name gets PassKey 0.
    const char* text = element.Attribute(name);
    if (!text)
        text = fallback;
    return text ? ComputeNameKey(text) : 0;
}

// A target side as the effect uses it: -1 (the window's side) for anything not positive,
// and at most what a 2D texture can have.
int32_t ClampTargetSide(int32_t side)
{
    // Example: RTSizeX="0" or "-5" becomes -1, which MakeComputeTarget and DrawCustomPass later
    // replace with the output or draw width. A side above MaxTargetSide is cut down to it.
    return side <= 0 ? -1 : std::min(side, FDemoPlayerEffectShader::MaxTargetSide);
}

uint32_t ClampInstanceCount(int32_t count)
{
    // The cast to uint32_t happens only after the positive check, so the min compares a true
    // count. For example, -3 gives 0 and 5 gives 5.
    return count <= 0 ? 0u : std::min(uint32_t(count), FDemoPlayerEffectShader::MaxInstanceCount);
}

// The "Effect" root of a description text; null when the text is not XML or has no root.
const XMLElement* ParseDescription(tinyxml2::XMLDocument& document, const char* text, size_t length)
{
    // The length is passed on, so the text does not have to end in a null byte, which suits the
    // raw file bytes from ReadDescriptionFile. A document whose root is not named "Effect" also
    // yields null.
    if (!text || document.Parse(text, length) != tinyxml2::XML_SUCCESS)
        return nullptr;
    return document.FirstChildElement("Effect");
}

// Attributes that are missing keep FCustomPass's defaults. The sides are clamped after reading, so
// even a default side goes through ClampTargetSide. Both ReadDescriptionText and
// RefreshDescriptionText build records here, which lets the refresh compare them field by field.
FDemoPlayerEffectShader::FCustomPass ReadCustomPass(const XMLElement& element)
{
    FDemoPlayerEffectShader::FCustomPass pass;
    pass.PassKey = KeyAttribute(element, "Name", nullptr);
    pass.ParamKey = KeyAttribute(element, "ParamName", nullptr);
    ReadIntAttribute(element, "RTFormat", pass.FormatCode);
    ReadIntAttribute(element, "RTSizeX", pass.Width);
    ReadIntAttribute(element, "RTSizeY", pass.Height);
    pass.Width = ClampTargetSide(pass.Width);
    pass.Height = ClampTargetSide(pass.Height);
    ReadFlagAttribute(element, "Persistent", pass.Persistent);
    return pass;
}

// A CustomInstances element without Count yields 0 instances after clamping.
FDemoPlayerEffectShader::FInstanceCount ReadInstanceCount(const XMLElement& element)
{
    FDemoPlayerEffectShader::FInstanceCount count;
    count.PassKey = KeyAttribute(element, "Name", nullptr);
    int32_t instances = 0;
    ReadIntAttribute(element, "Count", instances);
    count.Count = ClampInstanceCount(instances);
    return count;
}

// Returns an empty pointer when there is no renderer or when a resolved side is not positive. A
// side of -1 means the renderer's output side; for example, Width -1 on a 1280x720 output gives
// 1280. The format code is mapped once and passed as both format arguments.
FComPointer<FPooledRendertarget> MakeComputeTarget(int32_t width, int32_t height, uint32_t formatCode)
{
    FRenderer* renderer = FApplication::CurrentRenderer();
    if (!renderer)
        return {};
    const int32_t w = width == -1 ? int32_t(renderer->GetOutputWidth()) : width;
    const int32_t h = height == -1 ? int32_t(renderer->GetOutputHeight()) : height;
    if (w <= 0 || h <= 0)
        return {};
    const int32_t format = int32_t(MapPassFormatCode(formatCode));
    return renderer->GetPooledRendertarget(w, h, 1, format, 0, format, 0, 1, 0, 0, 0, 0);
}
}

// Codes 1 to 6 pick the listed formats, and 0 or any other code gives 8-bit RGBA UNorm. Custom
// passes and compute passes share this mapping.
FRHIPixelFormat MapPassFormatCode(uint32_t code)
{
    switch (code)
    {
    case 1:
        return FRHIPF_R16G16B16A16Float;
    case 2:
        return FRHIPF_R16Float;
    case 3:
        return FRHIPF_R32Float;
    case 4:
        return FRHIPF_R32UInt;
    case 5:
        return FRHIPF_R32G32B32A32Float;
    case 6:
        return FRHIPF_R32G32B32A32UInt;
    default:
        return FRHIPF_R8G8B8A8UNorm;
    }
}

// Because it releases first, calling Prepare again rebuilds the pass. Targets are made only after
// the shader has loaded, through Resize. A failed load leaves Shader empty, so Resize makes no
// targets and Run returns early.
void FDemoPlayerEffectShader::FComputePass::Prepare()
{
    Release();
    if (!FApplication::CurrentDevice())
        return; // nothing to make the shader on (a tool reading descriptions)
    if (!LoadComputeShaderFile(ShaderPath.c_str(), Shader, BindingState))
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__,
            "FDemoPlayerEffectShader: compute shader \"%s\" is missing or does not compile; the compute pass is left out",
            ShaderPath.c_str());
        return;
    }
    Resize();
}

// CurrentIndex goes back to 0 because the targets it pointed into are gone. The second target
// exists only for ping-pong passes, which alternate between the two.
void FDemoPlayerEffectShader::FComputePass::Resize()
{
    Targets[0].Reset();
    Targets[1].Reset();
    CurrentIndex = 0;
    if (!Shader)
        return; // a pass left out needs no targets
    Targets[0] = MakeComputeTarget(Width, Height, FormatCode);
    if (PingPong)
        Targets[1] = MakeComputeTarget(Width, Height, FormatCode);
}

// The shader is loaded into locals first, so a failed load keeps the previous shader and binding
// state. Targets are made only when the pass had no shader before, which is the case for a pass
// left out at Prepare; an existing pass keeps its targets. CurrentIndex returns to 0 whether or
// not the load succeeded.
void FDemoPlayerEffectShader::FComputePass::ReloadShader()
{
    FComPointer<FRHIComputeShader> shader;
    FComPointer<FRHIBaseShaderCB> bindings;
    if (LoadComputeShaderFile(ShaderPath.c_str(), shader, bindings))
    {
        const bool hadShader = Shader.Get() != nullptr;
        Shader = shader;
        BindingState = bindings;
        if (!hadShader)
            Resize();
    }
    else
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__,
            "FDemoPlayerEffectShader: compute shader \"%s\" is missing or does not compile; the old one stays", ShaderPath.c_str());
    CurrentIndex = 0;
}

// Afterwards Run returns early, because Shader and Targets are empty, until Prepare is called
// again.
void FDemoPlayerEffectShader::FComputePass::Release()
{
    Shader.Reset();
    BindingState.Reset();
    Targets[0].Reset();
    Targets[1].Reset();
}

// These members are defined out of line here, where FVideoDecoder is a complete type, which
// std::unique_ptr's destructor and move assignment need.
FDemoPlayerEffectShader::FVideoTexture::FVideoTexture() = default;
FDemoPlayerEffectShader::FVideoTexture::~FVideoTexture() = default;
FDemoPlayerEffectShader::FVideoTexture::FVideoTexture(FVideoTexture&&) noexcept = default;
FDemoPlayerEffectShader::FVideoTexture& FDemoPlayerEffectShader::FVideoTexture::operator=(FVideoTexture&&) noexcept = default;

void FDemoPlayerEffectShader::FVideoTexture::Release()
{
    for (FComPointer<FRHITexture2D>& texture : Textures)
        texture.Reset();
    Decoder.reset();
}

// An empty path leaves the texture without a decoder. A decoder that fails to open is dropped, so
// ApplyParameters and Update see null and skip the texture.
void FDemoPlayerEffectShader::FVideoTexture::Open()
{
    Release();
    if (Path.empty())
        return;
    Decoder = std::make_unique<FVideoDecoder>(Path.c_str());
    if (!Decoder->IsOpen())
        Decoder.reset();
}

// A null path becomes an empty one, so Open leaves the texture closed.
void FDemoPlayerEffectShader::FVideoTexture::SetPath(const char* path)
{
    Release();
    Path = path ? path : "";
    Open();
}

// The tweakables are created on first need. Both reading paths and AddDeclaredParameter reach them
// through here, so they exist once any slot or parameter is added.
FMaterialTweakables& FDemoPlayerEffectShader::EnsureTweakables()
{
    if (!Tweakables)
        Tweakables.Attach(new FMaterialTweakables(false));
    return *Tweakables;
}

// Videos and compute passes release their GPU objects before their vectors are cleared, and
// ReleaseCustomTargets runs while CustomPasses still holds the targets. The fluid keys are set to
// 0 together with FluidSim.
void FDemoPlayerEffectShader::ClearDescriptionRecords()
{
    RemoveSavedParameters();
    for (FVideoTexture& texture : VideoTextures)
        texture.Release();
    for (FComputePass& pass : ComputePasses)
        pass.Release();
    Cameras.clear();
    VideoTextures.clear();
    ComputePasses.clear();
    ReleaseCustomTargets();
    CustomPasses.clear();
    InstanceCounts.clear();
    FluidSim.reset();
    FluidDensityKey = FluidPosition0Key = FluidPosition1Key = FluidVelocity0Key = FluidVelocity1Key = FluidSimSizeKey = 0;
    Attractors.clear();
    AttractorPositionKeys.clear();
    AttractorMinMaxKeys.clear();
    AttractorSimSizeKeys.clear();
    AttractorBindKeys.clear();
    TweakableBindings.clear();
    // The keys belong to the tweakables that the new path released; stale ones would be saved.
    DeclaredTweakableKeys.clear();
}

namespace
{
// Returns false for a null path, when there is no application or file manager, or when the read
// fails.
bool ReadDescriptionFile(const char* path, std::vector<uint8_t>& text)
{
    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    return path && files && files->ReadWholeFile(path, text);
}
}

// The records are cleared before the read, so a missing file leaves the effect with no cameras,
// passes or parameters.
void FDemoPlayerEffectShader::ReadDescription(const char* path)
{
    ClearDescriptionRecords();
    std::vector<uint8_t> text;
    if (!ReadDescriptionFile(path, text))
        return;
    ReadDescriptionText(reinterpret_cast<const char*>(text.data()), text.size());
}

// A video parameter also gets a companion key made from its name plus "Size"; for example,
// "IN_Tex" gives "IN_TexSize". It starts as four zero floats until ApplyParameters writes width,
// height, 1/width and 1/height. The video is not opened here, because each caller opens it later.
// The key is recorded so that RefreshDescriptionText can compare it with the next file.
void FDemoPlayerEffectShader::AddDeclaredParameter(const FTweakableParameterDeclaration& declaration, FRHIDevice* device)
{
    FMaterialTweakables& tweakables = EnsureTweakables();
    if (declaration.UIType == FTUT_TextureVideo)
    {
        FVideoTexture video;
        video.Name = declaration.Name;
        video.NameKey = declaration.Key;
        video.SizeKey = ComputeNameKey((declaration.Name + "Size").c_str());
        const float zeros[4] = {};
        tweakables.AddValue(video.SizeKey, FRHIVT_Float, 4, 1, sizeof(zeros), zeros, nullptr);
        VideoTextures.push_back(std::move(video));
    }
    declaration.AddTo(tweakables, device);
    DeclaredTweakableKeys.push_back(declaration.Key);
}

// Every binding and every video with the key is removed; the loops advance only when nothing is
// erased. DeclaredTweakableKeys is left alone, because RefreshDescriptionText rebuilds that list
// itself.
void FDemoPlayerEffectShader::RemoveDeclaredParameter(uint64_t key)
{
    if (Tweakables)
        Tweakables->RemoveParameter(key);
    for (auto binding = TweakableBindings.begin(); binding != TweakableBindings.end();)
    {
        if (binding->Key != key)
        {
            ++binding;
            continue;
        }
        RemoveParameter(binding->ParameterId);
        binding = TweakableBindings.erase(binding);
    }
    for (auto video = VideoTextures.begin(); video != VideoTextures.end();)
    {
        if (video->NameKey != key)
        {
            ++video;
            continue;
        }
        video->Release();
        if (Tweakables)
            Tweakables->RemoveParameter(video->SizeKey);
        video = VideoTextures.erase(video);
    }
}

// Returns 0 when the key has no binding, and the refresh's renumbering treats 0 as unbound.
uint32_t FDemoPlayerEffectShader::FindBoundParameterId(uint64_t key) const
{
    for (const FTweakableBinding& binding : TweakableBindings)
        if (binding.Key == key)
            return binding.ParameterId;
    return 0;
}

// True when a's id is the larger one; an unbound key counts as id 0.
bool FDemoPlayerEffectShader::CompareBoundParameterIds(uint64_t a, uint64_t b) const
{
    return FindBoundParameterId(a) > FindBoundParameterId(b);
}

// Unlike ReadDescription, a file that cannot be read keeps every record the effect already has.
void FDemoPlayerEffectShader::RefreshDescription()
{
    std::vector<uint8_t> text;
    if (!ReadDescriptionFile(EffectPath.c_str(), text))
        return;
    RefreshDescriptionText(reinterpret_cast<const char*>(text.data()), text.size());
}

// Only CustomPass, CustomInstances and Parameter elements are read again. Cameras, compute passes,
// the fluid simulation and the attractors keep what ReadDescriptionText made.
void FDemoPlayerEffectShader::RefreshDescriptionText(const char* text, size_t length)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const XMLElement* root = ParseDescription(document, text, length);
    if (!root)
        return; // an edit that does not parse yet keeps what the effect has
    std::vector<FCustomPass> filePasses;
    std::vector<FInstanceCount> fileCounts;
    std::vector<FTweakableParameterDeclaration> declarations;
    for (const XMLElement* element = root->FirstChildElement(); element; element = element->NextSiblingElement())
    {
        const char* name = element->Name();
        if (!std::strcmp(name, "CustomPass"))
            filePasses.push_back(ReadCustomPass(*element));
        else if (!std::strcmp(name, "CustomInstances"))
            fileCounts.push_back(ReadInstanceCount(*element));
        else if (!std::strcmp(name, "Parameter"))
        {
            FTweakableParameterDeclaration declaration;
            if (declaration.Read(*element, true))
                declarations.push_back(std::move(declaration));
        }
    }

    // An unchanged pass keeps its record and target; the others are made anew.
    std::vector<FCustomPass> passes;
    // A pass counts as unchanged only when all six fields match. Its old record, target included,
    // is moved out of CustomPasses, so a second identical file entry cannot match the same record.
    // For example, changing only RTSizeX gives a fresh record that has no target.
    for (const FCustomPass& filePass : filePasses)
    {
        auto same = std::find_if(CustomPasses.begin(), CustomPasses.end(), [&](const FCustomPass& pass) {
            return pass.PassKey == filePass.PassKey && pass.ParamKey == filePass.ParamKey && pass.FormatCode == filePass.FormatCode &&
                   pass.Width == filePass.Width && pass.Height == filePass.Height && pass.Persistent == filePass.Persistent;
        });
        if (same != CustomPasses.end())
        {
            passes.push_back(std::move(*same));
            CustomPasses.erase(same);
        }
        else
            passes.push_back(filePass);
    }
    // A pass that is no longer in the file loses its target. Its texture slot is removed only when
    // no remaining pass uses the same ParamKey.
    for (FCustomPass& gone : CustomPasses)
    {
        gone.Target.Reset();
        const bool slotUsed = std::any_of(passes.begin(), passes.end(), [&](const FCustomPass& pass) { return pass.ParamKey == gone.ParamKey; });
        if (!slotUsed && Tweakables)
            Tweakables->RemoveParameter(gone.ParamKey);
    }
    CustomPasses = std::move(passes);
    // New passes get an empty texture slot; kept passes already have one.
    for (const FCustomPass& pass : CustomPasses)
        if (!EnsureTweakables().HasParameter(pass.ParamKey))
            Tweakables->AddTexture(pass.ParamKey, FComPointer<FRHITexture>(), nullptr);
    // Instance counts carry no GPU state, so the file's list simply replaces the old one.
    InstanceCounts = std::move(fileCounts);

    // A declaration is kept, with its value and parameter, while its name and UI type stay.
    const std::vector<uint64_t> oldKeys = std::move(DeclaredTweakableKeys);
    DeclaredTweakableKeys.clear();
    auto declaredBefore = [&](uint64_t key) { return std::find(oldKeys.begin(), oldKeys.end(), key) != oldKeys.end(); };
    for (uint64_t key : oldKeys)
        if (std::none_of(declarations.begin(), declarations.end(), [&](const auto& declaration) { return declaration.Key == key; }))
            RemoveDeclaredParameter(key);
    // Counted before any declaration is added. The loop after this one opens the videos from this
    // index onward, while earlier ones keep their decoders.
    const size_t keptVideos = VideoTextures.size();
    FRHIDevice* device = FApplication::CurrentDevice();
    for (const FTweakableParameterDeclaration& declaration : declarations)
    {
        const FTweakableParameterInfo* info = Tweakables ? Tweakables->FindParameterInfo(declaration.Key) : nullptr;
        // A redeclared parameter keeps its value only when its UI type is unchanged. For example,
        // changing a Parameter's UI type removes it and adds it again with the new declaration.
        if (declaredBefore(declaration.Key) && info && info->UIType == declaration.UIType)
        {
            DeclaredTweakableKeys.push_back(declaration.Key);
            continue;
        }
        if (declaredBefore(declaration.Key))
            RemoveDeclaredParameter(declaration.Key);
        AddDeclaredParameter(declaration, device);
    }
    for (size_t index = keptVideos; index < VideoTextures.size(); ++index)
        VideoTextures[index].Open();
    Rebind();

    // Parameters follow the file's order, so that a parameter list shows them as declared.
    std::vector<uint64_t> bound;
    for (uint64_t key : DeclaredTweakableKeys)
        if (FindBoundParameterId(key) && std::find(bound.begin(), bound.end(), key) == bound.end())
            bound.push_back(key);
    // The comparator is reversed, so is_sorted checks that ids rise in file order. For example, if
    // keys A then B hold ids 7 and 3, the check fails and both take fresh ids in the order A, B.
    if (bound.size() > 1 &&
        !std::is_sorted(bound.begin(), bound.end(), [&](uint64_t a, uint64_t b) { return CompareBoundParameterIds(b, a); }))
    {
        std::vector<decltype(Parameters)::node_type> renumbered;
        for (uint64_t key : bound)
            for (FTweakableBinding& binding : TweakableBindings)
                if (binding.Key == key)
                {
                    // The node leaves the map with its value and is held aside. The nodes are
                    // inserted again only after the loop, under their new ids. A binding that has
                    // no node still takes a new id.
                    auto node = Parameters.extract(binding.ParameterId);
                    binding.ParameterId = TakeParameterId();
                    if (!node.empty())
                    {
                        node.key() = binding.ParameterId;
                        renumbered.push_back(std::move(node));
                    }
                    break;
                }
        for (auto& node : renumbered)
            Parameters.insert(std::move(node));
    }
    if (Tweakables)
        Tweakables->SortParameterInfos(DeclaredTweakableKeys);
}

// A full rebuild: every record is cleared and then made again from the file's elements, in file
// order. The device may be null, as in a tool that only reads descriptions.
void FDemoPlayerEffectShader::ReadDescriptionText(const char* text, size_t length)
{
    ClearDescriptionRecords();
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const XMLElement* root = ParseDescription(document, text, length);
    if (!root)
        return;
    FRHIDevice* device = FApplication::CurrentDevice();
    for (const XMLElement* element = root->FirstChildElement(); element; element = element->NextSiblingElement())
    {
        const char* name = element->Name();
        // Sensitivity is read and raised to the floor first. The camera is dropped unless it has a
        // name and both key names; it stores the keys of those names, not their text.
        if (!std::strcmp(name, "Camera"))
        {
            FCamera camera;
            camera.Name = StringAttribute(*element, "Name", "");
            const std::string positionAndFOV = StringAttribute(*element, "PositionAndFOV", "");
            const std::string targetAndRotation = StringAttribute(*element, "TargetAndRotation", "");
            ReadFloatAttribute(*element, "Sensitivity", camera.Sensitivity);
            // Written as a negated comparison so that a NaN read from the text also fails it and
            // is replaced by the floor.
            if (!(camera.Sensitivity > MinCameraSensitivity))
                camera.Sensitivity = MinCameraSensitivity;
            if (camera.Name.empty() || positionAndFOV.empty() || targetAndRotation.empty())
                continue;
            camera.PositionAndFOVKey = ComputeNameKey(positionAndFOV.c_str());
            camera.TargetAndRotationKey = ComputeNameKey(targetAndRotation.c_str());
            Cameras.push_back(std::move(camera));
        }
        else if (!std::strcmp(name, "CustomPass"))
        {
            // Each custom pass gets a texture slot in the tweakables under its ParamKey; it starts
            // empty.
            const FCustomPass pass = ReadCustomPass(*element);
            CustomPasses.push_back(pass);
            EnsureTweakables().AddTexture(pass.ParamKey, FComPointer<FRHITexture>(), nullptr);
        }
        else if (!std::strcmp(name, "CustomInstances"))
        {
            InstanceCounts.push_back(ReadInstanceCount(*element));
        }
        else if (!std::strcmp(name, "Parameter"))
        {
            FTweakableParameterDeclaration declaration;
            if (declaration.Read(*element, true))
                AddDeclaredParameter(declaration, device);
        }
        else if (!std::strcmp(name, "PerFrameCompute"))
        {
            // The group size defaults to 8x8. A non-positive size drops the pass with a warning,
            // which keeps the division in Run away from zero.
            FComputePass pass;
            pass.ShaderPath = StringAttribute(*element, "Name", "");
            ReadIntAttribute(*element, "UAVFormat", pass.FormatCode);
            ReadIntAttribute(*element, "UAVSizeX", pass.Width);
            ReadIntAttribute(*element, "UAVSizeY", pass.Height);
            pass.Width = ClampTargetSide(pass.Width);
            pass.Height = ClampTargetSide(pass.Height);
            int32_t groupSizeX = 8, groupSizeY = 8;
            ReadIntAttribute(*element, "DispatchX", groupSizeX);
            ReadIntAttribute(*element, "DispatchY", groupSizeY);
            if (groupSizeX <= 0 || groupSizeY <= 0)
            {
                // The group size divides the target's size.
                LogMessage(FLL_Warning, LOG_SOURCE, __LINE__,
                    "FDemoPlayerEffectShader: compute pass \"%s\" has a group size of %i x %i; the pass is left out",
                    pass.ShaderPath.c_str(), groupSizeX, groupSizeY);
                continue;
            }
            pass.GroupSizeX = uint32_t(groupSizeX);
            pass.GroupSizeY = uint32_t(groupSizeY);
            ReadFlagAttribute(*element, "PreDraw", pass.PreDraw);
            ReadFlagAttribute(*element, "PingPong", pass.PingPong);
            // Without ParamName, DrawPasses binds the result under the key of "IN_CSResult".
            pass.ResultKey = KeyAttribute(*element, "ParamName", "IN_CSResult");
            ComputePasses.push_back(std::move(pass));
        }
        else if (!std::strcmp(name, "FluidSim3D"))
        {
            // Each FluidSim3D element resets FluidSim, so only the last one in the file remains,
            // with its keys. Sizes default to 64x64x64 with 8 warm-up steps. ReadSetting writes
            // only attributes that are present, so the others keep FFluidSim3D's own values.
            FluidDensityKey = KeyAttribute(*element, "DensityName", "IN_FS3DDensities");
            FluidPosition0Key = KeyAttribute(*element, "Position0Name", "IN_FS3DPosition0");
            FluidPosition1Key = KeyAttribute(*element, "Position1Name", "IN_FS3DPosition1");
            FluidVelocity0Key = KeyAttribute(*element, "Velocity0Name", "IN_FS3DVelocity0");
            FluidVelocity1Key = KeyAttribute(*element, "Velocity1Name", "IN_FS3DVelocity1");
            FluidSimSizeKey = KeyAttribute(*element, "SimSizeName", "IN_FS3DSimSize");
            int32_t size[3] = {64, 64, 64}, warmupSteps = 8;
            ReadSetting(*element, "SimSizeX", size[0]);
            ReadSetting(*element, "SimSizeY", size[1]);
            ReadSetting(*element, "SimSizeZ", size[2]);
            ReadSetting(*element, "SimWarmupSteps", warmupSteps);
            FluidSim.reset();
            FluidSim = std::make_unique<FFluidSim3D>(element->Attribute("SimInitializator"), element->Attribute("SimIntegrator"),
                uint32_t(size[0]), uint32_t(size[1]), uint32_t(size[2]), uint32_t(warmupSteps));
            ReadSetting(*element, "SurfaceTension", FluidSim->SurfaceTension);
            ReadSetting(*element, "SurfaceTensionRadius", FluidSim->SurfaceTensionRadius);
            ReadSetting(*element, "InitialParticleDensity", FluidSim->InitialParticleDensity);
            ReadSetting(*element, "RestDensity", FluidSim->RestDensity);
            ReadSetting(*element, "Gravity", FluidSim->Gravity);
            ReadSetting(*element, "ForceK", FluidSim->ForceK);
            ReadSetting(*element, "ForceCoefA", FluidSim->ForceCoefA);
            ReadSetting(*element, "ForceBoundary", FluidSim->ForceBoundary);
            ReadSetting(*element, "MaxVelocity", FluidSim->MaxVelocity);
        }
        else if (!std::strcmp(name, "AttractableSystem"))
        {
            // Each system's four keys are pushed onto parallel vectors at the same index as the
            // system in Attractors. DrawPasses and Render index all of them with one l.
            const std::string positionCurve = StringAttribute(*element, "PositionCurve", "Attr0Pos");
            const std::string positionCurveBind = StringAttribute(*element, "PositionCurveBind", "IN_Attr0Pos");
            const uint64_t positionKey = KeyAttribute(*element, "PositionName", "IN_Attractable0Positions");
            const uint64_t minMaxKey = KeyAttribute(*element, "MinMaxName", "IN_Attractable0MinMax");
            const uint64_t simSizeKey = KeyAttribute(*element, "SimSizeName", "IN_Attractable0SimSize");
            int32_t sizeX = 32, sizeY = 32, warmupSteps = 8;
            ReadSetting(*element, "SimSizeX", sizeX);
            ReadSetting(*element, "SimSizeY", sizeY);
            ReadSetting(*element, "SimWarmupSteps", warmupSteps);
            // Only "true" or "True" turn full precision on; any other text leaves it off.
            uint8_t fullPrecision = 0;
            const char* precisionText = element->Attribute("FullPrecision");
            if (precisionText && (!std::strcmp(precisionText, "true") || !std::strcmp(precisionText, "True")))
                fullPrecision = 1;
            const uint64_t bindKey = ComputeNameKey(positionCurveBind.c_str());
            auto attractor = std::make_unique<FAttractorSystem3D>(element->Attribute("SimInitializator"),
                element->Attribute("SimIntegrator"), uint32_t(sizeX), uint32_t(sizeY), uint32_t(warmupSteps), fullPrecision != 0);
            ReadSetting(*element, "LifeTime", attractor->LifeTime);
            ReadSetting(*element, "SpeedMin", attractor->SpeedMin);
            ReadSetting(*element, "SpeedMax", attractor->SpeedMax);
            ReadSetting(*element, "ConeSpread", attractor->ConeSpread);
            // The three values start at 0, so a position the scan does not fill gives a zero
            // gravity component.
            if (const char* gravity = element->Attribute("Gravity"))
            {
                float values[3] = {};
                ScanNumbers(gravity, "%f, %f, %f", &values[0], &values[1], &values[2]);
                std::copy(values, values + 3, attractor->Gravity);
            }
            Attractors.push_back(std::move(attractor));
            AttractorPositionKeys.push_back(positionKey);
            AttractorMinMaxKeys.push_back(minMaxKey);
            AttractorSimSizeKeys.push_back(simSizeKey);
            AttractorBindKeys.push_back(bindKey);
            // One steering parameter exists per bind name. A second system with the same
            // PositionCurveBind reuses the first binding, and in Render both read the same
            // parameter.
            const bool bound = std::any_of(TweakableBindings.begin(), TweakableBindings.end(),
                [&](const FTweakableBinding& binding) { return binding.Key == bindKey; });
            if (!bound)
            {
                const uint32_t id = TakeParameterId();
                TweakableBindings.push_back({id, bindKey});
                // The vector parameter and its four-float tweakable both start at zero with a
                // range of -100 to 100.
                const float range[2] = {-100.0f, 100.0f};
                const float zeros[4] = {};
                CreateVectorParameter(id, positionCurve.c_str(), range, zeros, 1, true);
                const FTweakableParameterInfo info(positionCurveBind, positionCurve, FTUT_Float4, -100.0f, 100.0f);
                EnsureTweakables().AddValue(bindKey, FRHIVT_Float, 4, 1, sizeof(zeros), zeros, &info);
            }
        }
    }
    // Runs after every element has been read, so each compute pass has its format, sizes and
    // PingPong flag before Prepare makes its targets.
    for (FVideoTexture& texture : VideoTextures)
        texture.Open();
    for (FComputePass& pass : ComputePasses)
        pass.Prepare();
}
