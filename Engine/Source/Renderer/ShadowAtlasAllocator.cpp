/*
 * Requests are stored by Append with a clamped priority and placed by Pack. Each PackAttempt pass
 * rebuilds queues of pointers into Requests, sorted by priority. It hands grid cells out in
 * row-major order to one whole-cell request or up to four quarter-cell requests. If whole-cell
 * requests are left over, it demotes the first shrinkable one and packs again. At the end, placed
 * requests get regions as fractions of the atlas. The queues and Placed are rebuilt from Requests
 * on every attempt, so adding requests between Pack calls leaves no stale pointers.
 */
#include "Renderer/ShadowAtlasAllocator.h"

#include <algorithm>
#include <cstddef>

namespace
{
// Above every clamped priority: marks an empty queue.
constexpr float EmptyQueuePriority = 10.0f;

// The comparator for std::sort, which is not stable, so requests with equal priority may be served
// in any order.
bool PriorityLess(const FShadowAtlasRequest* a, const FShadowAtlasRequest* b)
{
    return a->Priority < b->Priority;
}
} // namespace

FShadowAtlasAllocator::FShadowAtlasAllocator(uint32_t columns, uint32_t rows, uint32_t width, uint32_t height, uint32_t border)
    : Columns(columns), Rows(rows), Width(width), Height(height), Border(border)
{
    // Capacity for twice as many requests as cells; this is only a reservation and not a limit.
    const size_t reserve = size_t(columns) * rows * 2;
    Requests.reserve(reserve);
    FullQueue.reserve(reserve);
    SmallQueue.reserve(reserve);
    Placed.reserve(reserve);
}

uint32_t FShadowAtlasAllocator::Append(float priority, bool fullCell, bool canShrink)
{
    FShadowAtlasRequest request;
    request.Index = uint32_t(Requests.size());
    // NaN fails both comparisons and ends at 0.
    request.Priority = priority > 1.0f ? 1.0f : (priority >= 0.0f ? priority : 0.0f);
    request.bFullCell = fullCell ? 1 : 0;
    request.bCanShrink = canShrink ? 1 : 0;
    Requests.push_back(request);
    return request.Index;
}

uint32_t FShadowAtlasAllocator::AddRequest(float priority, bool canShrink)
{
    return Append(priority, true, canShrink);
}

uint32_t FShadowAtlasAllocator::AddSmallRequest(float priority)
{
    return Append(priority, false, false);
}

void FShadowAtlasAllocator::Clear()
{
    Requests.clear();
    FullQueue.clear();
    SmallQueue.clear();
    Placed.clear();
}

void FShadowAtlasAllocator::Pack()
{
    // With no requests there is nothing to place.
    if (!Requests.empty())
        PackAttempt(0);
}

bool FShadowAtlasAllocator::IsPlaced(uint32_t handle) const
{
    // A handle past the end reads as not placed.
    return handle < Requests.size() && Requests[handle].bPlaced != 0;
}

FVector4DFloat FShadowAtlasAllocator::GetRegion(uint32_t handle) const
{
    return handle < Requests.size() ? Requests[handle].Region : FVector4DFloat(0.0f, 0.0f, 0.0f, 0.0f);
}

void FShadowAtlasAllocator::PackAttempt(uint32_t attempt)
{
    for (;;)
    {
        FullQueue.clear();
        SmallQueue.clear();
        Placed.clear();
        for (FShadowAtlasRequest& request : Requests)
        {
            request.bPlaced = 0;
            request.Region = FVector4DFloat(0.0f, 0.0f, 0.0f, 0.0f);
            (request.bFullCell ? FullQueue : SmallQueue).push_back(&request);
        }
        std::sort(FullQueue.begin(), FullQueue.end(), PriorityLess);
        std::sort(SmallQueue.begin(), SmallQueue.end(), PriorityLess);

        // Heads are consumed by index; what is left of FullQueue afterwards found no cell.
        size_t fullHead = 0, smallHead = 0;
        // Each loop iteration consumes one cell, whether it holds one whole request or up to four
        // quarter requests.
        uint32_t freeCells = Columns * Rows;
        uint32_t x = 0, y = 0;
        while (freeCells > 0 && (fullHead < FullQueue.size() || smallHead < SmallQueue.size()))
        {
            const float a = fullHead < FullQueue.size() ? FullQueue[fullHead]->Priority : EmptyQueuePriority;
            const float b = smallHead < SmallQueue.size() ? SmallQueue[smallHead]->Priority : EmptyQueuePriority;
            // Ties go to the small queue: a whole request wins only with a strictly lower
            // priority. For example, 0.3 against 0.3 gives the cell to quarter requests.
            if (a < b && a < EmptyQueuePriority)
            {
                FShadowAtlasRequest* request = FullQueue[fullHead++];
                request->Column = x;
                request->Row = y;
                Placed.push_back(request);
            }
            else
                for (uint32_t quarter = 0; quarter < 4 && smallHead < SmallQueue.size(); ++quarter)
                {
                    FShadowAtlasRequest* request = SmallQueue[smallHead++];
                    // Quarter coordinates count in half-cells: cell (2, 1) with quarter 3 gives
                    // Column 5, Row 3.
                    request->Column = 2 * x + (quarter & 1);
                    request->Row = 2 * y + (quarter >> 1);
                    Placed.push_back(request);
                }
            // The loop breaks before advancing x, so the last cell ends the loop even if requests
            // remain.
            if (--freeCells == 0)
                break;
            if (++x >= Columns)
            {
                x = 0;
                ++y;
            }
        }
        // Dropping the consumed heads leaves FullQueue holding only the whole-cell requests that
        // found no cell.
        FullQueue.erase(FullQueue.begin(), FullQueue.begin() + std::ptrdiff_t(fullHead));
        SmallQueue.erase(SmallQueue.begin(), SmallQueue.begin() + std::ptrdiff_t(smallHead));

        // The attempt count is the number of demotions so far; the packing stops after
        // MaxDemotions.
        if (attempt >= MaxDemotions)
            break;
        // The first shrinkable leftover has the lowest priority value among the leftovers. It
        // becomes a quarter request that can no longer shrink, and the loop repacks everything.
        auto shrinkable = std::find_if(FullQueue.begin(), FullQueue.end(), [](const FShadowAtlasRequest* r) { return r->bCanShrink != 0; });
        if (shrinkable == FullQueue.end())
            break;
        (*shrinkable)->bCanShrink = 0;
        (*shrinkable)->bFullCell = 0;
        ++attempt;
    }

    // With a zero grid or size, every request stays unplaced with a zero region.
    if (Columns == 0 || Rows == 0 || Width == 0 || Height == 0)
        return;
    // Both divisions truncate: a width of 2050 over 4 columns gives cells of 512.
    const uint32_t cellWidth = Width / Columns, cellHeight = Height / Rows;
    for (FShadowAtlasRequest* request : Placed)
    {
        // Width 2048 over 4 columns gives 512 for a whole request and 256 for a quarter. Column
        // counts in those units, so quarter Column 5 starts at 1280.
        const uint32_t w = request->bFullCell ? cellWidth : cellWidth / 2;
        const uint32_t h = request->bFullCell ? cellHeight : cellHeight / 2;
        // A border that leaves no room inside the cell gives no region at all.
        if (w <= 2 * Border || h <= 2 * Border)
            continue;
        request->bPlaced = 1;
        const float x0 = float(request->Column * w + Border), y0 = float(request->Row * h + Border);
        const float width = float(int64_t(w) - 2 * int64_t(Border)), height = float(int64_t(h) - 2 * int64_t(Border));
        // With Border 2, a whole request in column 1 gets x0 = 514 and width 508, so the region is
        // (514/2048, ..., 508/2048, ...).
        request->Region = FVector4DFloat(x0 / float(Width), y0 / float(Height), width / float(Width), height / float(Height));
    }
}
