/*
 * Turns the XML composition description into effects created through the player, plus a list of
 * picture requests, and stops with a message at the first thing it cannot read.
 * ReadCompositionDescription walks the root's children in order. Picture elements go to
 * ReadPicture. Effect elements go to ReadEffect, which sets the shared fields, then the type's own
 * fields through the shader, scene or post-processing readers, and finally lets ReadParameters
 * apply the Value and Key children. Shader files, compute descriptions and scripts are checked as
 * their effects are read. Every other named file is checked only at the end by CheckReferences,
 * because a Picture may follow its effect.
 */
#include "CompositionBuilder/CompositionDescription.h"

#include "ASManager/ASManager.h"
#include "ASManager/ASModule.h"
#include "Application/Application.h"
#include "Filesystem/FilesystemManager.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffectGlobalPP.h"
#include "Player/DemoPlayerEffectImage.h"
#include "Player/DemoPlayerEffectPlayScene.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Player/DemoPlayerEffectShader.h"
#include "Player/DemoPlayerEffectText.h"
#include "Player/DemoPlayerEffectVideo.h"

#include <tinyxml2.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace
{
using tinyxml2::XMLElement;
using tinyxml2::XML_SUCCESS;

// Up to count numbers separated by spaces; how many were read, or -1 for anything else.
int ReadFloats(const char* text, float* values, int count)
{
    // A missing attribute counts as zero numbers, so callers that need an exact count compare the
    // result with it.
    if (!text)
        return 0;
    std::istringstream stream(text);
    std::string token;
    int read = 0;
    // Each token must be a whole number on its own. For example, with count 3, "0.5 0.6 0.1" gives
    // 3, "1 2 3 4" fails at the fourth token, "1x" fails because strtof stops before the end, and
    // "nan" or a value too large for a float fails the finiteness test.
    while (stream >> token)
    {
        char* end = nullptr;
        const float value = std::strtof(token.c_str(), &end);
        if (read >= count || end != token.c_str() + token.size() || !std::isfinite(value))
            return -1;
        values[read++] = value;
    }
    return read;
}

// One whole number of 32 bits, alone in the text.
bool ReadInteger(const char* text, int32_t& value)
{
    // A null attribute becomes an empty stream, so the first extraction fails. A second token such
    // as "5 6" is also rejected.
    std::istringstream stream(text ? text : "");
    std::string token, extra;
    if (!(stream >> token) || (stream >> extra))
        return false;
    errno = 0;
    char* end = nullptr;
    // errno catches values beyond long long. The explicit bounds catch the rest: "3000000000"
    // parses but is above INT32_MAX and is refused.
    const long long number = std::strtoll(token.c_str(), &end, 10);
    if (errno || end != token.c_str() + token.size() || number < INT32_MIN || number > INT32_MAX)
        return false;
    value = int32_t(number);
    return true;
}

// Hexadecimal RRGGBB or RRGGBBAA, packed red in the lowest byte.
bool ParseColor(const std::string& text, uint32_t& color)
{
    // Only exactly six or eight hex digits are accepted, which also keeps stoul from seeing a
    // sign, a prefix or spaces.
    if ((text.size() != 6 && text.size() != 8) || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    const uint32_t value = uint32_t(std::stoul(text, nullptr, 16));
    // Six digits get a full alpha byte appended. For example, "1A2A6C" becomes 0x1A2A6CFF.
    const uint32_t rgba = text.size() == 6 ? (value << 8) | 0xFFu : value;
    // The byte order is reversed, so red lands in the lowest byte. Tracing 0x1A2A6CFF gives
    // 0xFF6C2A1A.
    color = ((rgba >> 24) & 0xFFu) | (((rgba >> 16) & 0xFFu) << 8) | (((rgba >> 8) & 0xFFu) << 16) | ((rgba & 0xFFu) << 24);
    return true;
}

bool ReadPicture(const XMLElement& element, FPictureRequest& picture, std::string& error)
{
    const char* file = element.Attribute("file");
    const char* kind = element.Attribute("kind");
    // Width and height must parse as unsigned numbers. Whether the size is usable is left to
    // CanMakePicture below.
    if (!file || !kind || element.QueryUnsignedAttribute("width", &picture.Width) != XML_SUCCESS ||
        element.QueryUnsignedAttribute("height", &picture.Height) != XML_SUCCESS)
    {
        error = "a Picture needs file, kind, width and height";
        return false;
    }
    picture.File = file;
    picture.Kind = kind;
    std::istringstream colors(element.Attribute("colors") ? element.Attribute("colors") : "");
    std::string color;
    // Up to three colours are allowed, filling Colors from index 0. A fourth token, or any token
    // ParseColor refuses, ends the read with that token in the message. Colours not given keep
    // their FPictureRequest values.
    for (int index = 0; colors >> color; ++index)
        if (index >= 3 || !ParseColor(color, picture.Colors[index]))
        {
            error = "picture " + picture.File + ": bad colour \"" + color + "\"";
            return false;
        }
    // Anywhere from zero to three shape numbers are accepted. Only a bad token or a fourth number
    // fails.
    if (ReadFloats(element.Attribute("shape"), picture.Shape, 3) < 0)
    {
        error = "picture " + picture.File + ": bad shape";
        return false;
    }
    // Runs last, so the kind and size are judged with the colours and shape already filled in.
    if (!CanMakePicture(picture))
    {
        error = "picture " + picture.File + ": unknown kind or size";
        return false;
    }
    return true;
}

// Takes the first parameter whose Name matches, found by a linear scan. A null name (no
// "parameter" attribute) finds nothing.
FDemoPlayerEffectParam* FindParameterByName(FDemoPlayerEffect& effect, const char* name)
{
    for (const auto& [id, parameter] : effect.Parameters)
        if (name && parameter->Name == name)
            return parameter.get();
    return nullptr;
}

bool ReadParameters(const XMLElement& element, FDemoPlayerEffect& effect, std::string& error)
{
    for (const XMLElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement())
    {
        const bool isKey = std::strcmp(child->Name(), "Key") == 0;
        if (!isKey && std::strcmp(child->Name(), "Value") != 0)
        {
            error = std::string("unknown element <") + child->Name() + "> in an effect";
            return false;
        }
        // The parameter is looked up before its value is read, because its curve type decides how
        // the value text is parsed.
        FDemoPlayerEffectParam* parameter = FindParameterByName(effect, child->Attribute("parameter"));
        const char* name = child->Attribute("parameter") ? child->Attribute("parameter") : "";
        const bool integer = parameter && parameter->GetCurveType() == FSAVT_Int;
        float values[4] = {};
        int32_t number = 0;
        // Vector parameters take exactly four numbers, and every other non-integer parameter takes
        // exactly one. A short or long list makes ReadFloats return a count other than components,
        // or -1.
        const int components = parameter && parameter->GetCurveType() == FSAVT_Vector ? 4 : 1;
        // An unknown parameter and a badly formed value share one message. The message names the
        // parameter and the expected shape.
        if (!parameter || (integer ? !ReadInteger(child->Attribute("value"), number)
                                   : ReadFloats(child->Attribute("value"), values, components) != components))
        {
            error = std::string("effect parameter \"") + name + "\": unknown, or not " +
                    (integer ? std::string("one integer") : std::to_string(components) + " numbers");
            return false;
        }
        if (isKey)
        {
            float frame = 0.0f;
            // The frame is only required for Key. Its value is checked after the parameter's, so a
            // bad value is reported first.
            if (child->QueryFloatAttribute("frame", &frame) != XML_SUCCESS || !std::isfinite(frame))
            {
                error = "a Key needs a frame";
                return false;
            }
            if (integer)
                parameter->SetKeyInt(frame, &number);
            else
                parameter->SetKey(frame, values);
        }
        else if (integer)
            parameter->IntValue[0] = parameter->DefaultIntValue[0] = number;
        else
            for (int index = 0; index < components; ++index)
                parameter->Value[index] = parameter->DefaultValue[index] = values[index];
    }
    return true;
}

// The settings that are not animated parameters; the animated ones are set by Value and Key.
bool ReadPostprocessingFields(const XMLElement& element, FPostprocessingSettings& settings, std::string& error)
{
    // Each setting starts from the current value and is overwritten only when its attribute is
    // present. QueryBoolAttribute, QueryIntAttribute and QueryFloatAttribute leave the target
    // unchanged when the attribute is missing.
    bool passThru = settings.PassThruOnly != 0, fftBloom = settings.FFTBloom != 0;
    element.QueryBoolAttribute("passThru", &passThru);
    element.QueryBoolAttribute("fftBloom", &fftBloom);
    element.QueryIntAttribute("tonemapper", &settings.Tonemapper);
    element.QueryFloatAttribute("bloomClamp", &settings.BloomClamp);
    // The negated comparison also rejects NaN. A bloom clamp of 0 or below is refused.
    if (settings.Tonemapper < 0 || settings.Tonemapper > 6 || !(settings.BloomClamp > 0.0f) || !std::isfinite(settings.BloomClamp))
    {
        error = "tonemapper outside 0 to 6 or bloom clamp not above 0";
        return false;
    }
    settings.PassThruOnly = passThru ? 1 : 0;
    settings.FFTBloom = fftBloom ? 1 : 0;
    // A missing colorLUT keeps the current table path. CheckReferences later checks a non-empty
    // one.
    if (const char* lookup = element.Attribute("colorLUT"))
        settings.ColorLUT = lookup;
    return true;
}

// The description is read through the effect itself, from the application's file system,
// where the compiled effect must be too.
bool ReadShaderEffect(const XMLElement& element, FDemoPlayerEffectShader& shader, std::string& error)
{
    // The path must carry the "efx" extension, because the compiled file's name is derived from it
    // below.
    const char* path = element.Attribute("path");
    if (!path || !FFileSystemManager::HasExtension(path, "efx"))
    {
        error = "a Shader effect needs the path of its \".efx\" description";
        return false;
    }
    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    std::vector<uint8_t> text;
    // The description is read only to prove it exists in the mounted directory. Its bytes are not
    // used here.
    if (!files || !files->ReadWholeFile(path, text))
    {
        error = std::string("shader effect description \"") + path + "\" not found";
        return false;
    }
    // The builder has no device to make passes on, so the compiled file is only looked for.
    const std::string compiled = std::string(path, std::strlen(path) - 4) + ".efo.dx11";
    std::vector<uint8_t> effectFile;
    if (!files->ReadWholeFile(compiled.c_str(), effectFile))
    {
        error = "compiled effect \"" + compiled + "\" not found";
        return false;
    }
    shader.SetEffectPath(path);
    // SetEffectPath leaves Effect null when it cannot load the effect, which this tool reports as
    // a missing effect manager.
    if (!shader.Effect)
    {
        error = "no effect manager to load \"" + compiled + "\"";
        return false;
    }
    bool postprocessing = shader.PostprocessingEnabled != 0, clearCustomTargets = shader.ClearCustomTargets != 0,
         depthOfField = shader.DepthOfFieldEnabled != 0, fxaa = shader.FXAAEnabled != 0, fxaaLuma = shader.FXAALuma != 0;
    element.QueryBoolAttribute("postprocessing", &postprocessing);
    element.QueryBoolAttribute("clearCustomTargets", &clearCustomTargets);
    element.QueryBoolAttribute("depthOfField", &depthOfField);
    element.QueryBoolAttribute("fxaa", &fxaa);
    element.QueryBoolAttribute("fxaaLuma", &fxaaLuma);
    shader.PostprocessingEnabled = postprocessing ? 1 : 0;
    shader.ClearCustomTargets = clearCustomTargets ? 1 : 0;
    shader.DepthOfFieldEnabled = depthOfField ? 1 : 0;
    shader.FXAAEnabled = fxaa ? 1 : 0;
    shader.FXAALuma = fxaaLuma ? 1 : 0;
    // The shader's flags are set first. The shared post-processing attributes on the same element
    // are read last.
    return ReadPostprocessingFields(element, shader.PostprocessingSettings, error);
}

// A scene player: its scene file, camera, time mapping, background colour and compute
// description (read now, so that its passes and tweakables go into the record), then its
// post-processing settings.
bool ReadSceneEffect(const XMLElement& element, FDemoPlayerEffectPlayScene& scene, std::string& error)
{
    const char* path = element.Attribute("scene");
    // An empty scene attribute is refused like a missing one. The scene file itself is checked
    // later by CheckReferences.
    if (!path || !*path)
    {
        error = "a Scene effect needs its scene";
        return false;
    }
    scene.ScenePath = path;
    if (const char* camera = element.Attribute("camera"))
        scene.CameraName = camera;
    // A missing timeScale or timeOffset keeps the effect's current value.
    element.QueryFloatAttribute("timeScale", &scene.TimeScale);
    element.QueryFloatAttribute("timeOffset", &scene.TimeOffset);
    // A background is optional, but when given it must be exactly four numbers.
    if (const char* background = element.Attribute("background"); background && ReadFloats(background, scene.BackgroundColor, 4) != 4)
    {
        error = "a Scene effect's background is four numbers";
        return false;
    }
    if (const char* compute = element.Attribute("compute"))
    {
        scene.ComputeDescriptionPath = compute;
        // The compute description is rebuilt here so its passes and tweakables exist before the
        // composition is saved. A result with neither counts as a failure.
        scene.RebuildTweakableParameters(false);
        if (scene.ComputePasses.empty() && !scene.Tweakables)
        {
            error = std::string("compute description \"") + compute + "\" is missing or makes nothing";
            return false;
        }
    }
    // The script is compiled now: one that is missing or does not build would leave the scene
    // playing without it, with only a warning in the log.
    if (const char* script = element.Attribute("script"))
    {
        FASManager** manager = FASManager::GetInstance();
        // GetModule builds the script. A null manager, or a module that does not build, stops the
        // read instead of leaving the scene to run without it.
        if (!manager || !*manager || !(*manager)->GetModule(script))
        {
            error = std::string("script \"") + script + "\" is missing or does not build";
            return false;
        }
        // ScriptPath is set only after the script has built.
        scene.ScriptPath = script;
    }
    return ReadPostprocessingFields(element, scene.PostprocessingSettings, error);
}

// Whether a file the composition names will be there when the demo plays: a picture the
// description makes, or a file of the application's file system (the output directory, where
// the other tools have written the shaders, scenes and scripts before).
bool CheckReference(const char* what, const std::string& path, size_t effectIndex,
                    const std::vector<FPictureRequest>& pictures, std::string& error)
{
    // A Picture request counts first, because its file is written only later, after this check.
    for (const FPictureRequest& picture : pictures)
        if (FFileSystemManager::ComparePaths(picture.File.c_str(), path.c_str()))
            return true;
    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    if (files && files->Exists(path.c_str()))
        return true;
    // The message names the effect by its index in the player's list and the directory searched.
    error = std::string(what) + " \"" + path + "\" of effect " + std::to_string(effectIndex) + " not found" +
            (files ? " under " + files->GetRootDirectory() : std::string(" (no file system to look in)"));
    if (std::strcmp(what, "image") == 0)
        error += " nor made by a Picture of the description";
    return false;
}

// Every file an effect names, once the whole description is read (a Picture may come after
// the effect that shows it). The shaders, compute descriptions and scripts are checked as
// their effects are read.
bool CheckReferences(const FDemoPlayer& player, const std::vector<FPictureRequest>& pictures, std::string& error)
{
    for (size_t index = 0; index < player.Effects.size(); ++index)
    {
        const FDemoPlayerEffect* effect = player.Effects[index].get();
        const FPostprocessingSettings* settings = nullptr;
        switch (effect->TypeId)
        {
        case FDPET_Image:
            // An image effect without a path draws its colour alone.
            if (const std::string& path = static_cast<const FDemoPlayerEffectImage*>(effect)->Path;
                !path.empty() && !CheckReference("image", path, index, pictures, error))
                return false;
            break;
        case FDPET_Video:
            if (const std::string& path = static_cast<const FDemoPlayerEffectVideo*>(effect)->Path;
                !path.empty() && !CheckReference("video", path, index, pictures, error))
                return false;
            break;
        case FDPET_PlayScene:
        {
            const auto* scene = static_cast<const FDemoPlayerEffectPlayScene*>(effect);
            if (!CheckReference("scene", scene->ScenePath, index, pictures, error))
                return false;
            settings = &scene->PostprocessingSettings;
            break;
        }
        // Shader and global post-processing effects have no file of their own to check here, since
        // a shader's files were checked as it was read. Only their lookup table is checked below.
        case FDPET_Shader: settings = &static_cast<const FDemoPlayerEffectShader*>(effect)->PostprocessingSettings; break;
        case FDPET_GlobalPP: settings = &static_cast<const FDemoPlayerEffectGlobalPP*>(effect)->PostprocessingSettings; break;
        // Text effects, and any other type, name no file and are not checked.
        default: break;
        }
        // The identity lookup is the renderer's own, loaded before any effect.
        if (settings && !settings->ColorLUT.empty() &&
            !FFileSystemManager::ComparePaths(settings->ColorLUT.c_str(), FPostprocessingSettings::DefaultColorLUTPath) &&
            !CheckReference("colour lookup table", settings->ColorLUT, index, pictures, error))
            return false;
    }
    return true;
}

bool ReadEffect(const XMLElement& element, FDemoPlayer& player, std::string& error)
{
    const char* type = element.Attribute("type");
    uint32_t typeId = 0;
    // Type names are matched case-sensitively. A missing type attribute falls through to the
    // unknown-type error with an empty name.
    if (type && std::strcmp(type, "Image") == 0)
        typeId = FDPET_Image;
    else if (type && std::strcmp(type, "Text") == 0)
        typeId = FDPET_Text;
    else if (type && std::strcmp(type, "Video") == 0)
        typeId = FDPET_Video;
    else if (type && std::strcmp(type, "GlobalPostprocess") == 0)
        typeId = FDPET_GlobalPP;
    else if (type && std::strcmp(type, "Shader") == 0)
        typeId = FDPET_Shader;
    else if (type && std::strcmp(type, "Scene") == 0)
        typeId = FDPET_PlayScene;
    else
    {
        error = std::string("unknown effect type \"") + (type ? type : "") + "\"";
        return false;
    }
    // The effect is created inside the player before its attributes are validated. A failure
    // further down still leaves it in the list, but the whole read then fails.
    FDemoPlayerEffect* effect = player.CreateEffect(typeId, true, -1);
    if (!effect)
    {
        error = "the player made no effect of that type";
        return false;
    }
    unsigned route = 0, fadeInEasing = 0, fadeOutEasing = 0;
    bool enabled = true;
    // Start and end are required: start must not be negative, and end may equal start but not come
    // before it.
    if (element.QueryIntAttribute("start", &effect->StartFrame) != XML_SUCCESS ||
        element.QueryIntAttribute("end", &effect->EndFrame) != XML_SUCCESS || effect->StartFrame < 0 ||
        effect->EndFrame < effect->StartFrame)
    {
        error = "an Effect needs start and end frames, start not after end";
        return false;
    }
    // Optional attributes left out keep the defaults above or the values the player gave the new
    // effect.
    element.QueryUnsignedAttribute("route", &route);
    element.QueryUnsignedAttribute("fadeInEasing", &fadeInEasing);
    element.QueryUnsignedAttribute("fadeOutEasing", &fadeOutEasing);
    element.QueryFloatAttribute("fadeIn", &effect->FadeInSeconds);
    element.QueryFloatAttribute("fadeOut", &effect->FadeOutSeconds);
    element.QueryBoolAttribute("enabled", &enabled);
    // Route and easings are checked against their limits before being narrowed to uint8_t. For
    // example, an easing of 300 is refused instead of wrapping to 44.
    if (route > 7 || fadeInEasing > 255 || fadeOutEasing > 255)
    {
        error = "route mode above 7 or easing above 255";
        return false;
    }
    effect->RouteMode = uint8_t(route);
    effect->FadeInEasing = uint8_t(fadeInEasing);
    effect->FadeOutEasing = uint8_t(fadeOutEasing);
    effect->Enabled = enabled ? 1 : 0;

    if (typeId == FDPET_Image)
        static_cast<FDemoPlayerEffectImage*>(effect)->Path = element.Attribute("path") ? element.Attribute("path") : "";
    else if (typeId == FDPET_Video)
    {
        auto* video = static_cast<FDemoPlayerEffectVideo*>(effect);
        video->Path = element.Attribute("path") ? element.Attribute("path") : "";
        element.QueryFloatAttribute("speed", &video->Speed);
    }
    else if (typeId == FDPET_Shader)
    {
        if (!ReadShaderEffect(element, *static_cast<FDemoPlayerEffectShader*>(effect), error))
            return false;
    }
    else if (typeId == FDPET_PlayScene)
    {
        if (!ReadSceneEffect(element, *static_cast<FDemoPlayerEffectPlayScene*>(effect), error))
            return false;
    }
    else if (typeId == FDPET_GlobalPP)
    {
        if (!ReadPostprocessingFields(element, static_cast<FDemoPlayerEffectGlobalPP*>(effect)->PostprocessingSettings, error))
            return false;
    }
    else
    {
        auto* text = static_cast<FDemoPlayerEffectText*>(effect);
        if (const char* value = element.Attribute("text"))
            text->SetText(value);
        // Size and font family default to the text effect's current values, and italic and bold
        // default to off. SetFont is then called in every case, with or without font attributes.
        int size = text->FontSize;
        bool italic = false, bold = false;
        element.QueryIntAttribute("size", &size);
        element.QueryBoolAttribute("italic", &italic);
        element.QueryBoolAttribute("bold", &bold);
        text->SetFont(element.Attribute("font") ? element.Attribute("font") : text->FontFamily, size, italic, bold);
    }
    // Parameters are read last, after the type's own fields, including a shader's description and
    // a scene's compute description, have been set.
    return ReadParameters(element, *effect, error);
}
}

bool ReadCompositionDescription(const std::string& text, FDemoPlayer& player, std::vector<FPictureRequest>& pictures,
                                std::string& error)
{
    tinyxml2::XMLDocument document;
    // The length is passed in, so the parse covers the whole string.
    if (document.Parse(text.c_str(), text.size()) != XML_SUCCESS)
    {
        error = std::string("not XML: ") + (document.ErrorStr() ? document.ErrorStr() : "");
        return false;
    }
    const XMLElement* root = document.RootElement();
    if (!root || std::strcmp(root->Name(), "Composition") != 0)
    {
        error = "the root element is not <Composition>";
        return false;
    }
    // Existing effects are cleared, but pictures is only appended to, so the caller should pass it
    // empty.
    player.ClearEffects();
    float headerWord = 0.0f;
    root->QueryFloatAttribute("headerWord", &headerWord);
    // The float's bytes are copied unchanged into HeaderWord, not converted. A missing attribute
    // leaves 0.0f.
    std::memcpy(&player.HeaderWord, &headerWord, sizeof(headerWord));
    // Pictures and effects are taken in document order, so effects enter the player in the order
    // they appear.
    for (const XMLElement* element = root->FirstChildElement(); element; element = element->NextSiblingElement())
    {
        if (std::strcmp(element->Name(), "Picture") == 0)
        {
            FPictureRequest picture;
            if (!ReadPicture(*element, picture, error))
                return false;
            pictures.push_back(picture);
        }
        else if (std::strcmp(element->Name(), "Effect") == 0)
        {
            if (!ReadEffect(*element, player, error))
                return false;
        }
        else
        {
            error = std::string("unknown element <") + element->Name() + ">";
            return false;
        }
    }
    // The builder prepares nothing.
    player.EffectsToPrepare.clear();
    // Runs only after every element is read, so an image effect can name a Picture declared after
    // it.
    return CheckReferences(player, pictures, error);
}
