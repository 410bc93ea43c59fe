#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIQuery.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class FRHIDevice;

// Where a frame's time goes: GPU timestamps around the named event scopes the context
// records (post-processing passes, effects, compositing, the end-of-frame pass, the
// present), read back a few frames late so nothing waits for the GPU, and the main thread's
// time per frame. A stamp ends the rasteriser's batch on a software device, so the profiler
// is made only when asked for. Main thread only; no allocation per frame once every label
// has been seen.
class FFrameProfiler : public FComRefCounted, public IRHIGPUEventListener
{
public:
    // Frames whose stamps may be outstanding; a frame is read back this many frames later.
    static constexpr uint32_t FramesInFlight = 4;
    // Scopes beyond this in one frame are not timed.
    static constexpr uint32_t MaxScopesPerFrame = 254;

    struct FScopeTime
    {
        uint32_t Label = 0;
        uint32_t Depth = 0;
        double Milliseconds = 0.0;
    };

    struct FFrameTimes
    {
        uint64_t Frame = 0;
        // Main-thread time from BeginFrame to EndFrame, and from this BeginFrame to the next.
        double CPUMilliseconds = 0.0;
        double FrameMilliseconds = 0.0;
        // GPU time from the frame's first stamp to its last.
        double GPUMilliseconds = 0.0;
        // Main-thread time of the present that followed EndFrame.
        double PresentMilliseconds = 0.0;
        // Whether the frame's scopes were stamped (see SetScopeInterval); Scopes is empty when not.
        bool bScopesTimed = true;
        std::vector<FScopeTime> Scopes;
    };

    // Listens to the context's events until destroyed.
    FFrameProfiler(FRHIDevice* device, FRHIContext* context);
    ~FFrameProfiler() override;

    bool IsValid() const { return Valid; }

    // Stamps the scopes of one frame in `frames` only (every frame by default); the other
    // frames carry the frame's own stamps alone. A stamp costs the rasteriser a batch, so a
    // run that measures whole frames keeps most of them free of it.
    void SetScopeInterval(uint32_t frames) { ScopeInterval = frames ? frames : 1; }

    void BeginFrame();
    void EndFrame();
    // The CPU time of the present after the last EndFrame.
    void SetPresentMilliseconds(double milliseconds);
    // Waits for the frames still outstanding and delivers them (at the end of a run).
    void Flush();

    // Scopes nest. A label is a name under its parent scope (the same name under two parents
    // is two labels); its text is copied the first time it is seen there.
    void OnBeginEvent(FRHIContext* context, const wchar_t* name) override;
    void OnBeginEvent(FRHIContext* context, std::string_view name) override;
    void OnEndEvent(FRHIContext* context) override;

    const std::string& GetLabel(uint32_t label) const { return Labels[label].Name; }
    uint32_t GetLabelCount() const { return uint32_t(Labels.size()); }
    uint64_t GetFramesDelivered() const { return FramesDelivered; }

    // Called with each frame once its stamps are back, oldest first.
    void SetFrameCallback(std::function<void(const FFrameTimes&)> callback) { FrameCallback = std::move(callback); }

    // The scopes as they nest, each under its parent (siblings in first-seen order): frames
    // it appeared in, median and 95th-percentile GPU milliseconds in those frames, and its
    // share: its GPU time over the run as a part of the GPU time of the frames whose scopes
    // were timed (a nested scope's share is part of its parent's). Then the frame's GPU,
    // main-thread and wall times, and a line saying what the columns are.
    std::string FormatTable() const;

private:
    struct FPendingScope
    {
        uint32_t Label = 0;
        uint32_t Depth = 0;
        uint32_t BeginStamp = 0;
        uint32_t EndStamp = 0;
    };

    struct FSlot
    {
        FComPointer<FRHITimestampQueries> Stamps;
        std::vector<FPendingScope> Scopes;
        std::vector<uint64_t> Values;
        uint32_t StampCount = 0;
        uint64_t Frame = 0;
        double CPUMilliseconds = 0.0;
        double FrameMilliseconds = 0.0;
        double PresentMilliseconds = 0.0;
        bool bScopesTimed = true;
        bool Pending = false;
    };

    // A node of the scope tree.
    struct FLabel
    {
        std::string Name;
        uint32_t Depth = 0;
        uint32_t Parent = NoLabel;
        std::vector<uint32_t> Children;
        std::unordered_map<std::string_view, uint32_t> NarrowChildren;
        std::unordered_map<std::wstring_view, uint32_t> WideChildren;
        std::vector<float> Samples;
        // Milliseconds over the run, for its share.
        double Total = 0.0;
    };
    static constexpr uint32_t NoLabel = ~uint32_t(0);

    uint32_t AddLabel(std::string name, uint32_t parent);
    // The open scope's label: the parent of a scope that begins now.
    uint32_t CurrentParent() const { return OpenLabels.empty() ? NoLabel : OpenLabels.back(); }
    void FormatLabel(uint32_t label, double timedGPU, std::string& table) const;
    void BeginScope(uint32_t label);
    // Reads the slot's stamps back (waiting when asked) and delivers the frame; false while
    // the GPU still has them.
    bool Collect(FSlot& slot, bool wait);
    static float Percentile(std::vector<float> samples, double fraction);

    FComPointer<FRHIContext> Context;
    FComPointer<FRHIDisjointQuery> Disjoint;
    bool Valid = false;
    uint64_t Frequency = 0;
    FSlot Slots[FramesInFlight];
    uint32_t Current = 0;
    uint64_t FrameCounter = 0;
    uint32_t ScopeInterval = 1;
    uint64_t FramesDelivered = 0;
    bool InFrame = false;
    std::vector<uint32_t> OpenScopes;
    // The labels of the open scopes, timed or not.
    std::vector<uint32_t> OpenLabels;
    std::chrono::steady_clock::time_point FrameStart{};
    std::chrono::steady_clock::time_point PreviousFrameStart{};

    std::deque<FLabel> Labels;
    // The top-level scopes.
    std::vector<uint32_t> RootLabels;
    std::unordered_map<std::string_view, uint32_t> NarrowLabels;
    std::unordered_map<std::wstring_view, uint32_t> WideLabels;
    std::deque<std::wstring> WideNames;
    std::vector<float> CPUSamples;
    std::vector<float> GPUSamples;
    std::vector<float> WallSamples;
    std::vector<float> PresentSamples;
    // GPU milliseconds of the frames whose scopes were timed, and how many there were.
    double TimedGPUTotal = 0.0;
    uint64_t TimedFrames = 0;
    std::vector<double> LabelTotals;
    FFrameTimes Delivery;
    std::function<void(const FFrameTimes&)> FrameCallback;
};
