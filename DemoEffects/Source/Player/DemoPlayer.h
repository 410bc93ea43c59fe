#pragma once

#include "Core/ComPointer.h"
#include "Player/DemoFramePlan.h"
#include "Player/DemoTimeProvider.h"
#include "Renderer/PooledRendertarget.h"
#include "Renderer/SceneRendererInterface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class FArchiveRead;
class FArchiveWrite;
class FDemoPlayerEffect;

// Plays a composition: reads the time from its provider, renders every active effect into
// one of six window-size targets, composites them onto the accumulation target by route mode
// and fade opacity, and hands the result to the last active global post-process effect or
// queues it for the end of the frame. Owns its effects. Main thread only.
class FDemoPlayer
{
public:
    // Loads the composition at the path; a path that does not open leaves an empty player, and
    // GetCompositionProblem says why.
    FDemoPlayer(IDemoTimeProvider* timeProvider, const char* compositionPath);
    FDemoPlayer(IDemoTimeProvider* timeProvider, int32_t userValue);
    ~FDemoPlayer();
    FDemoPlayer(const FDemoPlayer&) = delete;
    FDemoPlayer& operator=(const FDemoPlayer&) = delete;

    void Init(FComPointer<FSceneRendererInterface>& sceneRenderer);
    bool IsPrepared() const;
    // One preparation step for the head of the queue; whether work remains.
    bool PrepareNext();
    void OnPlaybackStart();
    // Effects that wait for their preparation are left out of the frame.
    void Render(float frameDelta);
    // The steps the last Render took.
    const FDemoFramePlan& GetFramePlan() const { return FramePlan; }
    void Shutdown();

    void ClearEffects();
    void ReloadAllEffects();
    void RemoveEffect(int index);
    void Resize(FComPointer<FSceneRendererInterface>& sceneRenderer);

    // Composition files. A file whose magic is wrong changes nothing; one that is cut short,
    // announces more entries than its bytes can hold or holds an unknown type is refused with
    // a fatal report (after an error line naming the file, when it came from a path, the
    // reason and where the reader stopped) and leaves the player empty. True when a composition with at least one
    // effect was read; otherwise problem (when given) says what was wrong, for the caller to
    // report: the player reports nothing of its own for a file it was not given.
    bool LoadComposition(FArchiveRead& archive, std::string* problem = nullptr);
    bool LoadCompositionFromPath(const char* path, std::string* problem = nullptr);
    // Why the composition named to the constructor did not give the player any effect (a
    // missing, empty or foreign file, a composition without effects); empty when it did.
    const std::string& GetCompositionProblem() const { return CompositionProblem; }
    // False when the new effects have the old ones' types, in order (their user flags carried
    // over); true when the types changed, or when the file was not taken (wrong magic, or
    // refused: the running effects then stay, with their preparation queue).
    bool ReloadComposition(FArchiveRead& archive);
    void SaveComposition(FArchiveWrite& archive) const;
    void SaveCompositionToPath(const char* path) const;

    // A new effect of the registered type; null for an unknown one. With addToList it goes
    // into Effects (appended, or after insertAfter; its position through outIndex) and into
    // the preparation queue, and the player owns it. Without, it is the caller's alone: in no
    // list of the player, so deleting it leaves nothing behind.
    FDemoPlayerEffect* CreateEffect(uint32_t typeId, bool addToList, int insertAfter, int* outIndex = nullptr);
    FDemoPlayerEffect* InsertEffect(uint32_t typeId, int insertAfter, int* outIndex);
    void SaveEffectFile(const FDemoPlayerEffect* effect, const char* path) const;
    void ReplaceEffectFromFile(FDemoPlayerEffect* effect, const char* path);

    static constexpr uint32_t CompositionMagic = 0x00F3A9C5u;
    static constexpr uint32_t EntryTag = 0x00BAADADu;
    static constexpr uint32_t EffectFileMagic = 0x00B00DAAu;

    std::vector<std::unique_ptr<FDemoPlayerEffect>> Effects;
    std::vector<FDemoPlayerEffect*> EffectsToPrepare;
    std::vector<std::unique_ptr<FDemoPlayerEffect>> EffectsToDelete;
    IDemoTimeProvider* TimeProvider = nullptr;
    uint32_t HeaderWord = 0;
    int32_t UserValue = 0;
    FComPointer<FSceneRendererInterface> SceneRenderer;
    FComPointer<FPooledRendertarget> AuxTarget0;
    FComPointer<FPooledRendertarget> AuxTarget1;
    FComPointer<FPooledRendertarget> EffectTarget;
    FComPointer<FPooledRendertarget> AccumulationTarget;
    FComPointer<FPooledRendertarget> ScratchTarget0;
    FComPointer<FPooledRendertarget> ScratchTarget1;

private:
    // "Effect <index> (<type>)": the name a frame profiler shows for the effect; made once.
    std::string_view EventName(size_t index);
    void AcquireTargets(FComPointer<FSceneRendererInterface>& sceneRenderer);
    // path: the file being read, for the report of a refusal (null when not known).
    bool LoadNamedComposition(FArchiveRead& archive, const char* path, std::string* problem);
    // Header word, count and entries into Effects and EffectsToPrepare; false when refused.
    bool ReadEntries(FArchiveRead& archive, const char* path);
    void DestroyEffects(std::vector<std::unique_ptr<FDemoPlayerEffect>>& effects);
    // Whether the effect waits in the preparation queue.
    bool IsQueued(const FDemoPlayerEffect* effect) const;
    void Unqueue(FDemoPlayerEffect* effect);

    // Carries out FramePlan at the time.
    void CarryOut(float frameDelta, float time, bool preroll);
    // The player's target in that part; `none` for FDFT_None.
    FComPointer<FPooledRendertarget>& TargetOf(FDemoFrameTarget target, FComPointer<FPooledRendertarget>& none);

    // What the frame knows of each effect, and its plan: kept from frame to frame.
    std::vector<FDemoFrameEffect> FrameEffects;
    FDemoFramePlan FramePlan;
    std::vector<std::string> EventNames;
    std::vector<uint32_t> EventNameTypes;
    std::string CompositionProblem;
};
