/*
 * Times frames on the GPU with a ring of timestamp-query slots, and on the main thread with
 * steady_clock. BeginFrame writes the frame's first stamp into the current slot. Each begin and
 * end event from the watched context adds a stamp to a scope, and each scope is filed under a
 * label tree keyed by name and parent. EndFrame writes the last stamp, resolves the stamps and
 * advances the ring. Later BeginFrame and Flush calls read finished slots through Collect, which
 * turns tick differences into milliseconds, adds per-label and per-frame samples, and calls the
 * frame callback. FormatTable reports those samples as medians and 95th percentiles.
 */
#include "Renderer/FrameProfiler.h"

#include "Core/NumberText.h"
#include "RHI/RHIDevice.h"

#include <algorithm>
#include <cstdio>

namespace
{
// One stamp opens the frame, one closes it, and each timed scope adds two: 2 + 2 * 254 = 510
// queries per slot.
constexpr uint32_t StampsPerSlot = 2 + 2 * FFrameProfiler::MaxScopesPerFrame;
// Room for a long run's samples, so that recording never grows a vector in a frame.
constexpr size_t ReservedSamples = 1 << 15;

double Milliseconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}
} // namespace

FFrameProfiler::FFrameProfiler(FRHIDevice* device, FRHIContext* context) : Context(context)
{
    if (!device || !context)
        return;
    // Valid needs the disjoint query and every slot's timestamp set. When it is false, BeginFrame
    // never sets InFrame, so no event is recorded.
    Disjoint = device->CreateDisjointQuery();
    Valid = Disjoint != nullptr;
    for (FSlot& slot : Slots)
    {
        slot.Stamps = MakeComPointer<FRHITimestampQueries>(device, StampsPerSlot);
        slot.Scopes.reserve(MaxScopesPerFrame);
        slot.Values.resize(StampsPerSlot);
        Valid = Valid && slot.Stamps->IsValid();
    }
    OpenScopes.reserve(MaxScopesPerFrame);
    OpenLabels.reserve(MaxScopesPerFrame);
    Delivery.Scopes.reserve(MaxScopesPerFrame);
    CPUSamples.reserve(ReservedSamples);
    GPUSamples.reserve(ReservedSamples);
    WallSamples.reserve(ReservedSamples);
    PresentSamples.reserve(ReservedSamples);
    if (Valid)
        Context->SetEventListener(this);
}

FFrameProfiler::~FFrameProfiler()
{
    // Clears the listener only while it is still this object, so a listener set by someone else is
    // left alone.
    if (Context && Context->GetEventListener() == this)
        Context->SetEventListener(nullptr);
}

uint32_t FFrameProfiler::AddLabel(std::string name, uint32_t parent)
{
    // Labels is a deque, so appending keeps Labels[...] references valid, and so the string_view
    // keys that point at their names.
    const uint32_t label = uint32_t(Labels.size());
    FLabel& entry = Labels.emplace_back();
    entry.Name = std::move(name);
    entry.Parent = parent;
    // A root label has depth 0; a child is one deeper than its parent.
    entry.Depth = parent == NoLabel ? 0 : Labels[parent].Depth + 1;
    entry.Samples.reserve(ReservedSamples);
    (parent == NoLabel ? RootLabels : Labels[parent].Children).push_back(label);
    // Grown with the labels so that Collect can index it by any label.
    LabelTotals.resize(Labels.size(), 0.0);
    return label;
}

void FFrameProfiler::OnBeginEvent(FRHIContext* context, std::string_view name)
{
    if (!InFrame || context != Context.Get())
        return;
    const uint32_t parent = CurrentParent();
    // The lookup is per parent, so the same name under two parents becomes two labels.
    auto& names = parent == NoLabel ? NarrowLabels : Labels[parent].NarrowChildren;
    auto found = names.find(name);
    if (found == names.end())
    {
        const uint32_t label = AddLabel(std::string(name), parent);
        // The key views the label's own copy of the name, because the caller's view may not
        // outlive the call.
        found = names.emplace(std::string_view(Labels[label].Name), label).first;
    }
    BeginScope(found->second);
}

void FFrameProfiler::OnBeginEvent(FRHIContext* context, const wchar_t* name)
{
    if (!InFrame || context != Context.Get() || !name)
        return;
    const std::wstring_view view(name);
    const uint32_t parent = CurrentParent();
    auto& names = parent == NoLabel ? WideLabels : Labels[parent].WideChildren;
    auto found = names.find(view);
    if (found == names.end())
    {
        // Event names are ASCII.
        std::string narrow;
        for (wchar_t c : view)
            narrow += c < 128 ? char(c) : '?';
        const uint32_t label = AddLabel(std::move(narrow), parent);
        // The wide text is stored in the WideNames deque, so the wstring_view key stays valid.
        found = names.emplace(std::wstring_view(WideNames.emplace_back(view)), label).first;
    }
    BeginScope(found->second);
}

void FFrameProfiler::BeginScope(uint32_t label)
{
    // The label is pushed even when the scope is untimed, so CurrentParent still nests later
    // scopes correctly.
    OpenLabels.push_back(label);
    FSlot& slot = Slots[Current];
    // In frames not picked by ScopeInterval, or after 254 scopes, the ~0 sentinel marks the scope
    // as untimed, and OnEndEvent then writes no stamp for it.
    if (!slot.bScopesTimed || slot.Scopes.size() >= MaxScopesPerFrame)
    {
        OpenScopes.push_back(~uint32_t(0));
        return;
    }
    FPendingScope& scope = slot.Scopes.emplace_back();
    scope.Label = label;
    // The number of scopes open around this one, timed or not.
    scope.Depth = uint32_t(OpenScopes.size());
    scope.BeginStamp = slot.StampCount++;
    scope.EndStamp = scope.BeginStamp;
    slot.Stamps->Write(Context, scope.BeginStamp);
    OpenScopes.push_back(uint32_t(slot.Scopes.size() - 1));
}

void FFrameProfiler::OnEndEvent(FRHIContext* context)
{
    if (!InFrame || context != Context.Get() || OpenScopes.empty())
        return;
    // Pops both stacks together; an end event with nothing open was already ignored above.
    const uint32_t index = OpenScopes.back();
    OpenScopes.pop_back();
    OpenLabels.pop_back();
    if (index == ~uint32_t(0))
        return;
    FSlot& slot = Slots[Current];
    FPendingScope& scope = slot.Scopes[index];
    scope.EndStamp = slot.StampCount++;
    slot.Stamps->Write(Context, scope.EndStamp);
}

void FFrameProfiler::BeginFrame()
{
    if (!Valid)
        return;
    // A frame left open is closed first, so its stamps are resolved before the ring moves.
    if (InFrame)
        EndFrame();
    const auto now = std::chrono::steady_clock::now();
    if (FrameCounter > 0)
        Slots[(Current + FramesInFlight - 1) % FramesInFlight].FrameMilliseconds = Milliseconds(now - PreviousFrameStart);
    PreviousFrameStart = now;

    // Deliver the frames the GPU has finished, oldest first; the slot about to be reused is
    // waited for only when the GPU is a whole ring behind.
    for (uint32_t age = 0; age < FramesInFlight; ++age)
    {
        FSlot& slot = Slots[(Current + age) % FramesInFlight];
        // Starting at Current, the oldest slot, delivery stops at the first slot whose stamps are
        // not back, so frames are delivered oldest first.
        if (slot.Pending && !Collect(slot, false))
            break;
    }
    FSlot& slot = Slots[Current];
    // This blocking read happens only if the slot about to be overwritten is still pending.
    if (slot.Pending)
        Collect(slot, true);

    slot.Scopes.clear();
    slot.StampCount = 0;
    slot.Frame = FrameCounter++;
    // With ScopeInterval 4, only frames 0, 4, 8 and so on stamp their scopes.
    slot.bScopesTimed = slot.Frame % ScopeInterval == 0;
    OpenScopes.clear();
    OpenLabels.clear();
    InFrame = true;
    FrameStart = std::chrono::steady_clock::now();
    // Stamp 0 starts the frame; GPUMilliseconds spans from it to the last stamp.
    slot.Stamps->Write(Context, slot.StampCount++);
}

void FFrameProfiler::EndFrame()
{
    if (!InFrame)
        return;
    // Closes any scopes left open, so every timed scope gets an end stamp before the resolve.
    while (!OpenScopes.empty())
        OnEndEvent(Context.Get());
    FSlot& slot = Slots[Current];
    slot.Stamps->Write(Context, slot.StampCount++);
    slot.Stamps->Resolve(Context, slot.StampCount);
    slot.CPUMilliseconds = Milliseconds(std::chrono::steady_clock::now() - FrameStart);
    // Filled in later: the wall time at the next BeginFrame, the present time by
    // SetPresentMilliseconds.
    slot.FrameMilliseconds = 0.0;
    slot.PresentMilliseconds = 0.0;
    slot.Pending = true;
    InFrame = false;
    Current = (Current + 1) % FramesInFlight;
}

void FFrameProfiler::SetPresentMilliseconds(double milliseconds)
{
    // The frame that just ended is the slot before Current; a call after that frame was delivered
    // is dropped.
    FSlot& slot = Slots[(Current + FramesInFlight - 1) % FramesInFlight];
    if (slot.Pending)
        slot.PresentMilliseconds = milliseconds;
}

bool FFrameProfiler::Collect(FSlot& slot, bool wait)
{
    // A read without waiting fails while the GPU still owes stamps; the slot then stays pending.
    if (!slot.Stamps->Read(Context, slot.Values.data(), slot.StampCount, wait))
        return false;
    slot.Pending = false;
    if (Frequency == 0)
    {
        // Asked once, with a wait; a ~0 answer leaves Frequency at 0, and the query is tried again
        // at the next Collect.
        const uint64_t frequency = Disjoint->GetFrequency(Context, true);
        Frequency = frequency == ~uint64_t(0) ? 0 : frequency;
    }
    // Without a frequency, or with fewer than two stamps, the slot is freed but yields no samples
    // and no callback.
    if (Frequency == 0 || slot.StampCount < 2)
        return true;
    const double toMilliseconds = 1000.0 / double(Frequency);
    auto span = [&](uint32_t begin, uint32_t end) {
        const uint64_t a = slot.Values[begin];
        const uint64_t b = slot.Values[end];
        // A pair of stamps that does not increase counts as 0 ms rather than wrapping around.
        return b > a ? double(b - a) * toMilliseconds : 0.0;
    };

    Delivery.Frame = slot.Frame;
    Delivery.CPUMilliseconds = slot.CPUMilliseconds;
    Delivery.FrameMilliseconds = slot.FrameMilliseconds;
    Delivery.PresentMilliseconds = slot.PresentMilliseconds;
    Delivery.bScopesTimed = slot.bScopesTimed;
    Delivery.GPUMilliseconds = span(0, slot.StampCount - 1);
    Delivery.Scopes.clear();
    // -1 marks labels that did not run this frame. A label with scopes of 0.3 and 0.5 ms gets one
    // sample of 0.8; a label with no scopes gets none.
    std::fill(LabelTotals.begin(), LabelTotals.end(), -1.0);
    for (const FPendingScope& scope : slot.Scopes)
    {
        const double milliseconds = span(scope.BeginStamp, scope.EndStamp);
        Delivery.Scopes.push_back({scope.Label, scope.Depth, milliseconds});
        double& total = LabelTotals[scope.Label];
        total = (total < 0.0 ? 0.0 : total) + milliseconds;
    }
    for (size_t label = 0; label < LabelTotals.size(); ++label)
        if (LabelTotals[label] >= 0.0)
        {
            Labels[label].Samples.push_back(float(LabelTotals[label]));
            Labels[label].Total += LabelTotals[label];
        }
    // Only frames with timed scopes add to the share's denominator.
    if (slot.bScopesTimed)
    {
        TimedGPUTotal += Delivery.GPUMilliseconds;
        ++TimedFrames;
    }
    CPUSamples.push_back(float(Delivery.CPUMilliseconds));
    GPUSamples.push_back(float(Delivery.GPUMilliseconds));
    // The frame still without a successor (FrameMilliseconds 0) gives no wall sample.
    if (Delivery.FrameMilliseconds > 0.0)
        WallSamples.push_back(float(Delivery.FrameMilliseconds));
    PresentSamples.push_back(float(Delivery.PresentMilliseconds));
    ++FramesDelivered;
    if (FrameCallback)
        FrameCallback(Delivery);
    return true;
}

void FFrameProfiler::Flush()
{
    if (!Valid)
        return;
    if (InFrame)
        EndFrame();
    // Submits the work before the blocking reads below, which go from oldest to newest.
    Context->Flush();
    for (uint32_t age = 0; age < FramesInFlight; ++age)
    {
        FSlot& slot = Slots[(Current + age) % FramesInFlight];
        if (slot.Pending)
            Collect(slot, true);
    }
}

// Takes the samples by value because nth_element reorders them. The index rounds to the nearest
// rank: with 10 samples, 0.5 gives rank 5 and 0.95 gives rank 9.
float FFrameProfiler::Percentile(std::vector<float> samples, double fraction)
{
    if (samples.empty())
        return 0.0f;
    const size_t index = std::min(samples.size() - 1, size_t(fraction * double(samples.size() - 1) + 0.5));
    std::nth_element(samples.begin(), samples.begin() + ptrdiff_t(index), samples.end());
    return samples[index];
}

void FFrameProfiler::FormatLabel(uint32_t index, double timedGPU, std::string& table) const
{
    const FLabel& label = Labels[index];
    char line[256];
    // Two spaces of indent per depth level; the format then pads or cuts the name to 40
    // characters.
    const std::string name = std::string(size_t(label.Depth) * 2, ' ') + label.Name;
    FormatNumbers(line, sizeof(line), "%-40.40s %7zu %10.2f %10.2f %6.1f%%\n", name.c_str(), label.Samples.size(),
                  double(Percentile(label.Samples, 0.5)), double(Percentile(label.Samples, 0.95)),
                  timedGPU > 0.0 ? 100.0 * label.Total / timedGPU : 0.0);
    table += line;
    // Depth-first walk, with children in first-seen order.
    for (uint32_t child : label.Children)
        FormatLabel(child, timedGPU, table);
}

std::string FFrameProfiler::FormatTable() const
{
    std::string table;
    char line[256];
    FormatNumbers(line, sizeof(line), "%-40s %7s %10s %10s %7s\n", "scope (GPU)", "frames", "median ms", "p95 ms", "share");
    table += line;
    // Only the roots are walked here, because FormatLabel recurses into each subtree.
    for (uint32_t label : RootLabels)
        FormatLabel(label, TimedGPUTotal, table);
    const struct
    {
        const char* Name;
        const std::vector<float>* Samples;
    } totals[] = {{"frame GPU", &GPUSamples}, {"frame CPU (main thread)", &CPUSamples}, {"present (main thread)", &PresentSamples},
        {"frame wall time", &WallSamples}};
    for (const auto& total : totals)
    {
        FormatNumbers(line, sizeof(line), "%-40s %7zu %10.2f %10.2f\n", total.Name, total.Samples->size(),
            double(Percentile(*total.Samples, 0.5)), double(Percentile(*total.Samples, 0.95)));
        table += line;
    }
    FormatNumbers(line, sizeof(line),
                  "frames: frames the scope ran in; median, p95: its GPU ms in those frames; share: its GPU time over\n"
                  "the run as a part of the GPU time of the %llu frames whose scopes were timed (nested scopes indented\n"
                  "under their parent, whose time holds theirs)\n",
                  (unsigned long long)TimedFrames);
    table += line;
    return table;
}
