// Every row and every column of the picture reaches both blooms, and the large bloom's glow lies
// where its texel lies: bright texels spread over a few frames, each far enough from the others
// that the glow about it is its own.

#include "PostprocessingChainFixture.h"

#include <cstring>
#include <sstream>

namespace
{
struct FBrightTexel
{
    int32_t X, Y;
};

// Sets of texels, one a frame, that together lie on every row and every column of a w x h
// picture; within a set two texels are at least `apart` texels from each other along x or y.
std::vector<std::vector<FBrightTexel>> CoveringSets(int32_t w, int32_t h, int32_t apart)
{
    std::vector<bool> rowDone(size_t(h), false), columnDone(size_t(w), false);
    int32_t left = w + h;
    std::vector<std::vector<FBrightTexel>> sets;
    while (left > 0)
    {
        std::vector<bool> near(size_t(w) * h, false); // within `apart` of a texel of this set
        std::vector<FBrightTexel> set;
        auto place = [&](int32_t x, int32_t y) {
            set.push_back({x, y});
            left -= (rowDone[size_t(y)] ? 0 : 1) + (columnDone[size_t(x)] ? 0 : 1);
            rowDone[size_t(y)] = columnDone[size_t(x)] = true;
            for (int32_t ny = std::max(y - apart + 1, 0); ny < std::min(y + apart, h); ++ny)
                for (int32_t nx = std::max(x - apart + 1, 0); nx < std::min(x + apart, w); ++nx)
                    near[size_t(ny) * w + nx] = true;
        };
        // Each line not yet taken gets a free texel, on a line across not yet taken when it can.
        for (int32_t x = 0; x < w; ++x)
        {
            if (columnDone[size_t(x)])
                continue;
            int32_t found = -1;
            for (int32_t y = 0; y < h && (found < 0 || rowDone[size_t(found)]); ++y)
                if (!near[size_t(y) * w + x] && (found < 0 || !rowDone[size_t(y)]))
                    found = y;
            if (found >= 0)
                place(x, found);
        }
        for (int32_t y = 0; y < h; ++y)
        {
            if (rowDone[size_t(y)])
                continue;
            for (int32_t x = 0; x < w; ++x)
                if (!near[size_t(y) * w + x])
                {
                    place(x, y);
                    break;
                }
        }
        sets.push_back(std::move(set));
    }
    return sets;
}

float RedOrBlueAt(const std::vector<uint8_t>& rgba32f, int32_t w, int32_t x, int32_t y, int channel)
{
    float v;
    memcpy(&v, rgba32f.data() + ((size_t(y) * w + x) * 4 + channel) * 4, 4);
    return v;
}
} // namespace

TEST_F(FPostprocessingContentTest, EveryRowAndColumnReachesBothBloomsAndTheLargeOneFollowsItsTexel)
{
    Start({"System/DefaultLensDirt.jpg"});
    // The clamp operator and exposure 1 keep the glow as it is; without thresholds every texel
    // blooms, the large bloom in red, the small one in blue. A texel of 100 gives each bloom
    // about 0.1 beside it; texels 96 apart (more than either glow's reach, about 90 pixels for
    // the small one) leave each other's glow alone. The large bloom's glow is centred on the
    // centre of the quarter texel holding its texel: within 1.5 pixels of the texel's centre
    // where the picture halves exactly twice. 258 x 197 halves exactly nowhere but the eighth's
    // width. The chain reads the source straight into the quarter unless another stage reads the
    // half image: the directional bloom does, with a threshold that lets nothing through.
    constexpr int32_t Apart = 96, Beside = 3, Reach = 48;
    constexpr double Present = 0.01, Off = 1.5 + 0.1;
    struct FCase
    {
        int32_t W, H;
        bool Exact, HalfImage;
    };
    for (const FCase& k : {FCase{1600, 900, true, false}, FCase{1600, 900, true, true}, FCase{1280, 720, true, false},
             FCase{258, 197, false, false}})
    {
        SCOPED_TRACE(testing::Message() << k.W << " x " << k.H << (k.HalfImage ? " through the half image" : ""));
        FPostprocessingSettings settings = QuietSettings();
        settings.Tonemapper = 0;
        settings.ExposureCtrl = 1.0f;
        settings.BloomClamp = 128.0f;
        settings.BloomIntensity = 1.0f;
        settings.LargeBloomColor = FVector4DFloat(1.0f, 0.0f, 0.0f, 0.0f);
        settings.SmallBloomColor = FVector4DFloat(0.0f, 0.0f, 4.0f, 0.0f);
        if (k.HalfImage)
        {
            settings.DirectionalBloomIntensity = 1.0f;
            settings.DirectionalBloomColor = FVector4DFloat(1.0f, 1.0f, 1.0f, 1e6f);
        }
        std::vector<bool> rowLarge(size_t(k.H), false), rowSmall(size_t(k.H), false);
        std::vector<bool> columnLarge(size_t(k.W), false), columnSmall(size_t(k.W), false);
        std::ostringstream astray;
        int32_t followed = 0, strayed = 0;
        for (const std::vector<FBrightTexel>& set : CoveringSets(k.W, k.H, Apart))
        {
            std::vector<float> texels(size_t(k.W) * k.H * 4, 0.0f);
            for (size_t i = 0; i < size_t(k.W) * k.H; ++i)
                texels[i * 4 + 3] = 1.0f;
            for (const FBrightTexel& t : set)
                for (int c = 0; c < 3; ++c)
                    texels[(size_t(t.Y) * k.W + t.X) * 4 + c] = 100.0f;
            FComPointer<FRHITexture2D> source = MakeSource(uint32_t(k.W), uint32_t(k.H), texels);
            const std::vector<uint8_t> out = RunFloat(source.Get(), settings);
            for (const FBrightTexel& t : set)
            {
                // The brightest glow of each bloom beside the texel (the texel itself is white).
                double large = 0.0, small = 0.0;
                for (int32_t y = std::max(t.Y - Beside, 0); y <= std::min(t.Y + Beside, k.H - 1); ++y)
                    for (int32_t x = std::max(t.X - Beside, 0); x <= std::min(t.X + Beside, k.W - 1); ++x)
                        if (x != t.X || y != t.Y)
                        {
                            large = std::max(large, double(RedOrBlueAt(out, k.W, x, y, 0)));
                            small = std::max(small, double(RedOrBlueAt(out, k.W, x, y, 2)));
                        }
                if (large > Present)
                    rowLarge[size_t(t.Y)] = columnLarge[size_t(t.X)] = true;
                if (small > Present)
                    rowSmall[size_t(t.Y)] = columnSmall[size_t(t.X)] = true;
                if (!k.Exact || t.X < Reach || t.Y < Reach || t.X + Reach >= k.W || t.Y + Reach >= k.H)
                    continue;
                // The large bloom's centre, its texel's own pixel left out (a shift of a few
                // thousandths of a pixel at most).
                double sum = 0.0, sx = 0.0, sy = 0.0;
                for (int32_t y = t.Y - Reach; y <= t.Y + Reach; ++y)
                    for (int32_t x = t.X - Reach; x <= t.X + Reach; ++x)
                        if (x != t.X || y != t.Y)
                        {
                            const double v = RedOrBlueAt(out, k.W, x, y, 0);
                            sum += v, sx += v * (x + 0.5), sy += v * (y + 0.5);
                        }
                ++followed;
                const double dx = sx / sum - (t.X + 0.5), dy = sy / sum - (t.Y + 0.5);
                if (sum > 0.0 && std::abs(dx) <= Off && std::abs(dy) <= Off)
                    continue;
                if (strayed++ < 8)
                    astray << " (" << t.X << ", " << t.Y << ") by (" << dx << ", " << dy << ")";
            }
        }
        auto missing = [](const std::vector<bool>& reached) {
            std::ostringstream lines;
            size_t count = 0;
            for (size_t i = 0; i < reached.size(); ++i)
                if (!reached[i] && count++ < 8)
                    lines << " " << i;
            return count == 0 ? std::string() : std::to_string(count) + ":" + lines.str();
        };
        EXPECT_EQ(missing(rowLarge), "") << "rows without the large bloom";
        EXPECT_EQ(missing(columnLarge), "") << "columns without the large bloom";
        EXPECT_EQ(missing(rowSmall), "") << "rows without the small bloom";
        EXPECT_EQ(missing(columnSmall), "") << "columns without the small bloom";
        EXPECT_EQ(strayed, 0) << "large glows off their texels by more than " << Off << " pixels:" << astray.str();
        if (k.Exact)
            EXPECT_GT(followed, k.W / 2);
    }
}
