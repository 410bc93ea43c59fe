// The shadow atlas allocator over tables of requests: placements by priority, quarter cells four
// to a cell, demotion of whole-cell requests that may shrink, and the regions, each computed
// here from the cell arithmetic of a 4 x 4 grid over 4096 x 4096 pixels with a 4-pixel border.

#include "Renderer/ShadowAtlasAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace
{
struct FPlacement
{
    bool Placed;
    bool FullCell;
    uint32_t Column, Row;
};

// The region of a placement: cell (or quarter cell) size, 4 pixels in, 8 pixels smaller.
void ExpectRegion(const FShadowAtlasAllocator& atlas, uint32_t handle, const FPlacement& p)
{
    const FVector4DFloat region = atlas.GetRegion(handle);
    if (!p.Placed)
    {
        EXPECT_EQ(region.x, 0.0f);
        EXPECT_EQ(region.y, 0.0f);
        EXPECT_EQ(region.z, 0.0f);
        EXPECT_EQ(region.w, 0.0f);
        return;
    }
    const double size = p.FullCell ? 1024.0 : 512.0;
    EXPECT_FLOAT_EQ(region.x, float((p.Column * size + 4.0) / 4096.0));
    EXPECT_FLOAT_EQ(region.y, float((p.Row * size + 4.0) / 4096.0));
    EXPECT_FLOAT_EQ(region.z, float((size - 8.0) / 4096.0));
    EXPECT_FLOAT_EQ(region.w, float((size - 8.0) / 4096.0));
}

void ExpectPlacements(const FShadowAtlasAllocator& atlas, const std::vector<FPlacement>& expected)
{
    ASSERT_EQ(atlas.GetRequestCount(), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(testing::Message() << "request " << i);
        const FShadowAtlasRequest& request = atlas.GetRequest(i);
        EXPECT_EQ(request.Index, i);
        EXPECT_EQ(atlas.IsPlaced(i), expected[i].Placed);
        EXPECT_EQ(request.bFullCell != 0, expected[i].FullCell);
        if (expected[i].Placed)
        {
            EXPECT_EQ(request.Column, expected[i].Column);
            EXPECT_EQ(request.Row, expected[i].Row);
        }
        ExpectRegion(atlas, i, expected[i]);
    }
}

FShadowAtlasAllocator MakeAtlas()
{
    return FShadowAtlasAllocator(4, 4, 4096, 4096, 4);
}
} // namespace

TEST(FShadowAtlasAllocatorTest, PackWithoutRequestsDoesNothing)
{
    FShadowAtlasAllocator atlas = MakeAtlas();
    atlas.Pack();
    EXPECT_EQ(atlas.GetRequestCount(), 0u);
    EXPECT_FALSE(atlas.IsPlaced(0));
}

TEST(FShadowAtlasAllocatorTest, QuarterCellsFillACellFourAtATimeInPriorityOrder)
{
    FShadowAtlasAllocator atlas = MakeAtlas();
    // Added out of order: 0.3, 0.1, 0.5, 0.2, 0.4.
    for (float priority : {0.3f, 0.1f, 0.5f, 0.2f, 0.4f})
        atlas.AddSmallRequest(priority);
    atlas.Pack();
    // Priority rank 0..3 in cell (0, 0) as (0,0), (1,0), (0,1), (1,1); rank 4 in cell (1, 0).
    ExpectPlacements(atlas, {{true, false, 0, 1}, {true, false, 0, 0}, {true, false, 2, 0}, {true, false, 1, 0}, {true, false, 1, 1}});
}

TEST(FShadowAtlasAllocatorTest, WholeAndQuarterCellsShareTheGridByPriority)
{
    struct FCase
    {
        const char* Name;
        std::vector<std::pair<float, int>> Requests; // priority, 0 quarter / 1 whole / 2 whole that may shrink
        std::vector<FPlacement> Expected;
    };
    const FCase cases[] = {
        {"a tie goes to the quarter cells", {{0.5f, 1}, {0.5f, 0}}, {{true, true, 1, 0}, {true, false, 0, 0}}},
        {"whole cells in row order", {{0.2f, 1}, {0.1f, 1}, {0.4f, 1}, {0.3f, 1}, {0.5f, 1}},
            {{true, true, 1, 0}, {true, true, 0, 0}, {true, true, 3, 0}, {true, true, 2, 0}, {true, true, 0, 1}}},
        {"a whole cell between quarter cells", {{0.1f, 0}, {0.2f, 1}, {0.3f, 0}},
            // The quarter group takes both quarter requests before the whole cell (0.3 < 10).
            {{true, false, 0, 0}, {true, true, 1, 0}, {true, false, 1, 0}}},
        {"priorities clamp to 0 and 1", {{1.7f, 1}, {-0.3f, 1}, {std::numeric_limits<float>::quiet_NaN(), 0}},
            // The NaN quarter request is 0 and ties with -0.3 (0): quarter first.
            {{true, true, 2, 0}, {true, true, 1, 0}, {true, false, 0, 0}}},
    };
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FShadowAtlasAllocator atlas = MakeAtlas();
        for (const auto& [priority, kind] : c.Requests)
            kind == 0 ? atlas.AddSmallRequest(priority) : atlas.AddRequest(priority, kind == 2);
        atlas.Pack();
        ExpectPlacements(atlas, c.Expected);
    }
}

TEST(FShadowAtlasAllocatorTest, StoredPrioritiesAreClamped)
{
    FShadowAtlasAllocator atlas = MakeAtlas();
    atlas.AddRequest(1.7f, false);
    atlas.AddRequest(-0.3f, false);
    atlas.AddSmallRequest(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(atlas.GetRequest(0).Priority, 1.0f);
    EXPECT_EQ(atlas.GetRequest(1).Priority, 0.0f);
    EXPECT_EQ(atlas.GetRequest(2).Priority, 0.0f);
}

TEST(FShadowAtlasAllocatorTest, ASeventeenthWholeCellIsDemotedButFindsNoRoom)
{
    for (bool canShrink : {false, true})
    {
        SCOPED_TRACE(canShrink ? "may shrink" : "may not shrink");
        FShadowAtlasAllocator atlas = MakeAtlas();
        std::vector<FPlacement> expected;
        // Priorities 0.85 down to 0.05: request i has rank 16 - i.
        for (uint32_t i = 0; i < 17; ++i)
        {
            atlas.AddRequest(0.85f - 0.05f * float(i), canShrink);
            const uint32_t rank = 16 - i;
            expected.push_back(rank < 16 ? FPlacement{true, true, rank % 4, rank / 4} : FPlacement{false, !canShrink, 0, 0});
        }
        atlas.Pack();
        ExpectPlacements(atlas, expected);
    }
}

TEST(FShadowAtlasAllocatorTest, ADemotedRequestJoinsTheQuarterCellsOfTheFirstCell)
{
    FShadowAtlasAllocator atlas = MakeAtlas();
    atlas.AddSmallRequest(0.2f);
    atlas.AddSmallRequest(0.9f);
    // Sixteen whole cells between 0.3 and 0.8, added highest first: request 2 + k has priority
    // 0.8 - k / 30 and rank 15 - k among them.
    for (uint32_t k = 0; k < 16; ++k)
        atlas.AddRequest(0.8f - float(k) / 30.0f, true);
    atlas.Pack();
    // The 0.8 request (the last of the fifteen that fit) was left over and is now a quarter
    // cell between 0.2 and 0.9; the fifteen others take cells 1 to 15 in priority order.
    std::vector<FPlacement> expected = {{true, false, 0, 0}, {true, false, 0, 1}};
    for (uint32_t k = 0; k < 16; ++k)
    {
        if (k == 0)
        {
            expected.push_back({true, false, 1, 0});
            continue;
        }
        const uint32_t cell = 1 + (15 - k);
        expected.push_back({true, true, cell % 4, cell / 4});
    }
    ExpectPlacements(atlas, expected);
}

TEST(FShadowAtlasAllocatorTest, RegionsOfPlacedRequestsNeverOverlap)
{
    FShadowAtlasAllocator atlas = MakeAtlas();
    uint32_t seed = 7;
    for (int i = 0; i < 40; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float priority = float(seed >> 8) / float(1u << 24);
        (seed & 1) ? atlas.AddSmallRequest(priority) : atlas.AddRequest(priority, (seed & 2) != 0);
    }
    atlas.Pack();
    // Paint every placed region's pixels on a 4096 x 4096 grid of cells of 4 pixels (regions are
    // multiples of 4 pixels): no cell is painted twice and none lies outside.
    std::vector<uint8_t> painted(1024 * 1024, 0);
    uint32_t placed = 0;
    for (uint32_t i = 0; i < atlas.GetRequestCount(); ++i)
    {
        if (!atlas.IsPlaced(i))
            continue;
        ++placed;
        const FVector4DFloat r = atlas.GetRegion(i);
        const long x0 = std::lround(r.x * 4096.0), y0 = std::lround(r.y * 4096.0);
        const long x1 = x0 + std::lround(r.z * 4096.0), y1 = y0 + std::lround(r.w * 4096.0);
        ASSERT_GE(x0, 4);
        ASSERT_GE(y0, 4);
        ASSERT_LE(x1, 4092);
        ASSERT_LE(y1, 4092);
        for (long y = y0 / 4; y < y1 / 4; ++y)
            for (long x = x0 / 4; x < x1 / 4; ++x)
                ASSERT_EQ(painted[size_t(y) * 1024 + size_t(x)]++, 0) << "request " << i << " at " << x * 4 << "," << y * 4;
    }
    EXPECT_GT(placed, 16u);
}

TEST(FShadowAtlasAllocatorTest, ClearForgetsTheRequestsAndUnknownHandlesAreUnplaced)
{
    FShadowAtlasAllocator atlas = MakeAtlas();
    atlas.AddRequest(0.5f, false);
    atlas.Pack();
    EXPECT_TRUE(atlas.IsPlaced(0));
    atlas.Clear();
    EXPECT_EQ(atlas.GetRequestCount(), 0u);
    EXPECT_FALSE(atlas.IsPlaced(0));
    EXPECT_EQ(atlas.GetRegion(0).z, 0.0f);
    EXPECT_EQ(atlas.AddSmallRequest(0.1f), 0u);
    EXPECT_FALSE(atlas.IsPlaced(12345));
}

// A grid whose cells are no larger than their borders has no room: nothing is placed, so
// nothing is drawn outside the texture.
TEST(FShadowAtlasAllocatorTest, CellsSmallerThanTheirBordersPlaceNothing)
{
    FShadowAtlasAllocator atlas(4, 4, 32, 32, 4); // 8-pixel cells, 4-pixel quarters
    atlas.AddRequest(0.1f, false);
    atlas.AddSmallRequest(0.2f);
    atlas.Pack();
    EXPECT_FALSE(atlas.IsPlaced(0));
    EXPECT_FALSE(atlas.IsPlaced(1));
    EXPECT_EQ(atlas.GetRegion(0).z, 0.0f);
    EXPECT_EQ(atlas.GetRegion(1).z, 0.0f);
}
