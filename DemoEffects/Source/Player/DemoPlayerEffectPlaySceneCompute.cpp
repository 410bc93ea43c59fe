// The scene player's compute description (XML, root "Effect"): its "Parameter" elements become
// the effect's tweakables and its "PerFrameCompute" elements the per-frame compute passes.

#include "Application/Application.h"
#include "Core/NumberText.h"
#include "Filesystem/FilesystemManager.h"
#include "Player/DemoPlayerEffectPlayScene.h"
#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/TweakableParameterDeclaration.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
using tinyxml2::XMLElement;

// "%i" into the field; a text that does not parse keeps what it holds.
template <typename TInt>
void ComputeReadIntAttribute(const XMLElement& element, const char* name, TInt& field)
{
    // The value is read as an int whatever TInt is, then cast, so "-1" given for a uint32_t field
    // stores 4294967295. The scan must fill exactly one value; otherwise the field keeps its
    // default.
    const char* text = element.Attribute(name);
    int value = 0;
    if (text && ScanNumbers(text, "%i", &value) == 1)
        field = TInt(value);
}

// "true"/"True" set, "false"/"False" clear; any other text keeps the default.
void ComputeReadFlagAttribute(const XMLElement& element, const char* name, uint8_t& field)
{
    // A missing attribute leaves the field as it is.
    const char* text = element.Attribute(name);
    if (!text)
        return;
    if (!std::strcmp(text, "true") || !std::strcmp(text, "True"))
        field = 1;
    else if (!std::strcmp(text, "false") || !std::strcmp(text, "False"))
        field = 0;
}

// Sides of 0 or less become -1, the pass's default; a side of 20000 is capped at MaxTargetSide.
int32_t ComputeClampSide(int32_t side)
{
    return side <= 0 ? -1 : std::min(side, FPerFrameComputePass::MaxTargetSide);
}
}

// Without a file system, with a null path or when the read fails, the existing passes are released
// and dropped while the tweakables are left as they are.
void FDemoPlayerEffectPlayScene::ImportComputeDescription(const char* path)
{
    std::vector<uint8_t> text;
    FFileSystemManager* files = FApplication::CurrentFileSystem();
    if (!files || !path || !files->ReadWholeFile(path, text))
    {
        ReleaseComputePasses();
        ComputePasses.clear();
        return;
    }
    // The byte count bounds the parse, so the buffer needs no terminating zero.
    ImportComputeDescriptionText(reinterpret_cast<const char*>(text.data()), text.size());
}

// Existing passes are always dropped first, so text that fails to parse or has no "Effect" root
// leaves none. Tweakables are never cleared here: each accepted "Parameter" adds to what they
// already hold, and they are created on the first one.
void FDemoPlayerEffectPlayScene::ImportComputeDescriptionText(const char* text, size_t length)
{
    ReleaseComputePasses();
    ComputePasses.clear();
    tinyxml2::XMLDocument document;
    if (!text || document.Parse(text, length) != tinyxml2::XML_SUCCESS)
        return;
    const XMLElement* root = document.FirstChildElement("Effect");
    if (!root)
        return;
    FRHIDevice* device = FApplication::CurrentDevice();
    // Children are visited in document order; elements of any other name are ignored.
    for (const XMLElement* element = root->FirstChildElement(); element; element = element->NextSiblingElement())
    {
        const char* name = element->Name();
        if (!std::strcmp(name, "Parameter"))
        {
            FTweakableParameterDeclaration declaration;
            // Video textures belong to shader effects only.
            if (!declaration.Read(*element, false))
                continue;
            if (!Tweakables)
                Tweakables.Attach(new FMaterialTweakables(false));
            declaration.AddTo(*Tweakables, device);
        }
        else if (!std::strcmp(name, "PerFrameCompute"))
        {
            FPerFrameComputePass pass;
            const char* shader = element->Attribute("Name");
            pass.ShaderPath = shader ? shader : "";
            // A missing or unparsable attribute keeps the pass's default, such as 8 for each group
            // size.
            ComputeReadIntAttribute(*element, "UAVFormat", pass.FormatCode);
            ComputeReadIntAttribute(*element, "UAVSizeX", pass.Width);
            ComputeReadIntAttribute(*element, "UAVSizeY", pass.Height);
            ComputeReadIntAttribute(*element, "DispatchX", pass.GroupSizeX);
            ComputeReadIntAttribute(*element, "DispatchY", pass.GroupSizeY);
            ComputeReadFlagAttribute(*element, "PingPong", pass.PingPong);
            const char* parameter = element->Attribute("ParamName");
            // Without "ParamName" the result key is that of "IN_CSResult".
            pass.ResultKey = ComputeNameKey(parameter ? parameter : "IN_CSResult");
            pass.Width = ComputeClampSide(pass.Width);
            pass.Height = ComputeClampSide(pass.Height);
            // A group size of 0 would divide the dispatch by nothing: the pass is left out.
            if (pass.GroupSizeX == 0 || pass.GroupSizeY == 0)
                continue;
            ComputePasses.push_back(std::move(pass));
        }
    }
    // Passes are prepared only after the loop, once push_back can no longer move them within the
    // vector.
    for (FPerFrameComputePass& pass : ComputePasses)
        pass.Prepare();
}
