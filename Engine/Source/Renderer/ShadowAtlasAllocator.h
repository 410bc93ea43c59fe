#pragma once

#include "Core/MathTypes.h"

#include <cstdint>
#include <vector>

// One requested shadow map: a whole cell of the atlas or a quarter of one.
struct FShadowAtlasRequest
{
    uint32_t Index = 0;
    // 0 to 1; lower values are placed first.
    float Priority = 0.0f;
    uint8_t bFullCell = 1;
    uint8_t bCanShrink = 0;
    uint8_t bPlaced = 0;
    // In cells for a whole-cell request, in quarter cells otherwise.
    uint32_t Column = 0;
    uint32_t Row = 0;
    // x offset, y offset, width, height as fractions of the atlas; zero until placed.
    FVector4DFloat Region{0.0f, 0.0f, 0.0f, 0.0f};
};

// Places the frame's shadow maps in the shadow atlas: a grid of equal cells, each given to one
// whole-cell request or to up to four quarter-cell requests, served by ascending priority.
// When whole-cell requests are left over, the first that may shrink becomes a quarter-cell
// request and the packing is redone (at most 16 times). Running out of room is not an error:
// a request that finds no place stays unplaced with a zero region.
class FShadowAtlasAllocator
{
public:
    // At most this many demotions in one Pack.
    static constexpr uint32_t MaxDemotions = 16;

    FShadowAtlasAllocator(uint32_t columns, uint32_t rows, uint32_t width, uint32_t height, uint32_t border);

    // Handles count the requests added since the last Clear.
    uint32_t AddRequest(float priority, bool canShrink);
    uint32_t AddSmallRequest(float priority);
    void Clear();
    void Pack();
    // A handle that is not current reads as unplaced with a zero region.
    bool IsPlaced(uint32_t handle) const;
    FVector4DFloat GetRegion(uint32_t handle) const;

    uint32_t GetRequestCount() const { return uint32_t(Requests.size()); }
    const FShadowAtlasRequest& GetRequest(uint32_t handle) const { return Requests[handle]; }

private:
    void PackAttempt(uint32_t attempt);
    uint32_t Append(float priority, bool fullCell, bool canShrink);

    uint32_t Columns;
    uint32_t Rows;
    uint32_t Width;
    uint32_t Height;
    uint32_t Border;
    std::vector<FShadowAtlasRequest> Requests;
    std::vector<FShadowAtlasRequest*> FullQueue;
    std::vector<FShadowAtlasRequest*> SmallQueue;
    std::vector<FShadowAtlasRequest*> Placed;
};
