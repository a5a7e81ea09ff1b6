/*
 * Checks the skin toolkit by drawing into small 32-bit DIBs and reading pixels back: frame strips,
 * three-part and nine-grid slicing, tiling, alpha fills, text in one or several faces, face
 * choice, the resource manager, the embedded artwork and the row-by-row PNG decoder. Most tests
 * build an image with MakeImage in which each source column (or row) gets its own colour, draw it
 * with one skin call, then map each destination pixel back to the source column it shows; a zero
 * pixel counts as untouched. GetSkin() and CDefaultFace::Instance() are shared across tests, so
 * fonts registered and plans chosen by one test stay for the next unless a fixture puts them back.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <shlwapi.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "tests/ui/toolkit_test_support.h"
#include "ui/toolkit/png_decode.h"
#include "ui/toolkit/skin.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;
using toolkit_test::Dib;
using toolkit_test::MakeImage;
using toolkit_test::Opaque;
using toolkit_test::Pixel;

namespace {

// Every column of the image in its own colour, so a read-back pixel names its source column.
Pixel ColumnColour(int x) { return Opaque(static_cast<BYTE>(x & 0xFF), static_cast<BYTE>(x >> 8), 0x5A); }

// ---- DrawFrame ----

struct FrameCase {
    const char* name;
    // The frame index handed to DrawFrame; indices outside the strip's frames are expected to draw
    // frame zero.
    int frame;
    Pixel expected;
};

class DrawFrameOfStrip : public ::testing::TestWithParam<FrameCase> {};

// The 10 x 10 frame goes at (1, 1) on a 12 x 12 canvas, so the one-pixel ring around it must stay
// empty; any spill or stretch would ink it.
TEST_P(DrawFrameOfStrip, ShowsTheFrameAndFallsBackToFrameZero) {
    // Three 10 x 10 frames: red, green, blue.
    CImage strip;
    // 30 pixels wide with 3 frames gives 10-pixel frames: columns 0-9 are frame 0, 10-19 frame 1
    // and 20-29 frame 2.
    MakeImage(strip, 30, 10, 3, [](int x, int) {
        return x < 10 ? Opaque(255, 0, 0) : x < 20 ? Opaque(0, 255, 0) : Opaque(0, 0, 255);
    });
    Dib dib(12, 12);
    strip.DrawFrame(dib.dc(), 1, 1, 10, 10, GetParam().frame);
    // The destination's four corners and its middle; a frame scaled or shifted by even one pixel
    // would put another frame's colour or nothing at a corner.
    for (POINT p : {POINT{1, 1}, POINT{10, 1}, POINT{5, 5}, POINT{1, 10}, POINT{10, 10}})
        EXPECT_EQ(dib.at(p.x, p.y), GetParam().expected) << "at " << p.x << "," << p.y;
    EXPECT_EQ(dib.at(0, 0), 0u);
    EXPECT_EQ(dib.at(11, 11), 0u);
}

// Index 3 is one past the last of three frames and -1 is below the first; both expect red, frame
// zero's colour.
INSTANTIATE_TEST_SUITE_P(Skin, DrawFrameOfStrip,
                         ::testing::Values(FrameCase{"first", 0, Opaque(255, 0, 0)},
                                           FrameCase{"last", 2, Opaque(0, 0, 255)},
                                           FrameCase{"disabledStateOnThreeFrames", 3, Opaque(255, 0, 0)},
                                           FrameCase{"negative", -1, Opaque(255, 0, 0)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Skin, DrawFrameOfAWideSingleBackgroundCopiesEveryColumn) {
    // A 542-pixel background registered with 3 frames, drawn at its own width: the source slice is
    // as wide as the destination, so the whole picture arrives unchanged.
    CImage image;
    // With 3 frames an integer frame width would be 542 / 3 = 180, leaving columns 540 and 541
    // over; checking every column proves each of the 542 lands at its own x.
    MakeImage(image, 542, 4, 3, [](int x, int) { return ColumnColour(x); });
    Dib dib(542, 4);
    image.DrawFrame(dib.dc(), 0, 0, 542, 4, 0);
    for (int x = 0; x < 542; ++x) ASSERT_EQ(dib.at(x, 2), ColumnColour(x)) << "column " << x;
}

TEST(Skin, DrawFrameScalesOnlyTheHeight) {
    CImage image;
    // 20 wide with 2 frames makes frame 1 columns 10-19; drawing it 10 wide and 20 high keeps the
    // width and scales the height by 4.
    MakeImage(image, 20, 5, 2, [](int x, int) { return ColumnColour(x); });
    Dib dib(10, 20);
    image.DrawFrame(dib.dc(), 0, 0, 10, 20, 1);
    // Only columns 1-8 of row 10 are checked, away from the edges where resampling could blend
    // with a neighbour; column x must show source column 10 + x.
    for (int x = 1; x < 9; ++x) EXPECT_EQ(dib.at(x, 10), ColumnColour(10 + x)) << "column " << x;
}

// A button's picture drawn narrower or wider than its frame keeps both of its ends: the left and
// right edges of the frame land on the destination's edges (the height scaled as usual).
struct FrameThreePartCase {
    const char* name;
    // The size of the rectangle the frame is drawn into, at offset (1, 1).
    int destWidth, destHeight;
};

class DrawFrameThreePart : public ::testing::TestWithParam<FrameThreePartCase> {};

TEST_P(DrawFrameThreePart, KeepsBothEndsOfTheFrame) {
    // Three 40 x 10 frames; the second frame's columns each in their own colour.
    CImage strip;
    // 120 wide with 3 frames gives 40-pixel frames, so frame 1 is source columns 40-79.
    MakeImage(strip, 120, 10, 3, [](int x, int) { return ColumnColour(x); });
    const int w = GetParam().destWidth, h = GetParam().destHeight;
    Dib dib(w + 2, h + 2);
    strip.DrawFrameThreePart(dib.dc(), 1, 1, w, h, 1);
    // The destination's middle row; for the 30 x 8 case it is 1 + 4 = 5.
    const int mid = 1 + h / 2;
    auto columnAt = [&](int x) {
        const Pixel p = dib.at(x, mid);
        // Inverts ColumnColour: red holds the column's low byte and green its high byte, in bits
        // 16-23 and 8-15 of the pixel.
        return static_cast<int>((p >> 16) & 0xFF) | static_cast<int>((p >> 8) & 0xFF) << 8;
    };
    // Scaled ends are resampled: within a column of the frame's edges.
    EXPECT_NEAR(columnAt(1), 40, 1) << "the frame's left edge";
    // The destination spans columns 1 to w, so column w must show source column 79, the frame's
    // last; for the 70-wide case that is column 70.
    EXPECT_NEAR(columnAt(w), 79, 1) << "the frame's right edge";
    EXPECT_EQ(dib.at(0, mid), 0u);
    EXPECT_EQ(dib.at(w + 1, mid), 0u);
    // Opaque all along, no seam, and nothing of the neighbouring frames.
    for (int x = 1; x <= w; ++x) {
        // The top byte is alpha; a gap between the stretched ends and the middle would show as a
        // column below 0xFF.
        ASSERT_EQ(dib.at(x, mid) >> 24, 0xFFu) << "column " << x << " is not opaque";
        ASSERT_TRUE(columnAt(x) >= 40 && columnAt(x) < 80) << "column " << x << " shows source column " << columnAt(x);
    }
}

// Narrower and lower (30 x 8), wider at the frame's height (70 x 10), and the frame's own size (40
// x 10).
INSTANTIATE_TEST_SUITE_P(Skin, DrawFrameThreePart,
                         ::testing::Values(FrameThreePartCase{"narrowerAndLower", 30, 8},
                                           FrameThreePartCase{"wider", 70, 10},
                                           FrameThreePartCase{"ownWidth", 40, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// The removal animation's strip (50 square frames) is held as the runs of its frames' visible
// pixels; every frame drawn from them is the frame drawn from the whole strip, pixel for pixel.
TEST(Skin, LargeStripHeldAsRunsDrawsEachFrameAsTheWholeStripDoes) {
    CImage runs, whole;
    // The same strip twice: on demand (held as runs once drawn) and decoded whole at load, so each
    // frame can be compared pixel for pixel.
    ASSERT_TRUE(runs.LoadFromResourceOnDemand(263, nullptr, L"PNG"));
    ASSERT_TRUE(whole.LoadFromResource(263, nullptr, L"PNG"));
    // The strip's frames are square, so its height is a frame's side and its width must be 50
    // sides.
    const int frames = 50, side = runs.GetHeight();
    ASSERT_EQ(runs.GetWidth(), frames * side);
    // Both images need the frame count before drawing so DrawFrame picks the same 50 slices.
    runs.SetFrameCount(frames);
    whole.SetFrameCount(frames);
    // Frame 50 is one past the last and must fall back to frame 0 in both forms alike.
    for (int frame : {0, 1, 24, 49, 50 /* out of range: frame 0 */}) {
        Dib a(side, side), b(side, side);
        runs.DrawFrame(a.dc(), 0, 0, side, side, frame);
        whole.DrawFrame(b.dc(), 0, 0, side, side, frame);
        int inked = 0, differ = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // Counting inked pixels stops two blank frames from passing as equal.
                inked += a.at(x, y) != 0;
                differ += a.at(x, y) != b.at(x, y);
            }
        EXPECT_GT(inked, 0) << "frame " << frame;
        EXPECT_EQ(differ, 0) << "frame " << frame;
    }
    // After drawing, the on-demand image holds runs and is not purged; Purge then drops them,
    // which is what IsPurged and HoldsSparseFrames report.
    EXPECT_TRUE(runs.HoldsSparseFrames());
    EXPECT_FALSE(runs.IsPurged());
    EXPECT_FALSE(whole.HoldsSparseFrames()) << "an image decoded whole stays whole";
    runs.Purge();
    EXPECT_TRUE(runs.IsPurged());
    EXPECT_FALSE(runs.HoldsSparseFrames());
}

TEST(Skin, ImageFromAResourceIsDecodedOnDemandAndAfterAPurge) {
    // The skin's button strip embedded in this program: its size comes from the header alone.
    CImage image;
    // The on-demand load reads only the size: 474 x 45 with 3 frames means 158-pixel frames, which
    // the 158 x 45 canvases below match.
    ASSERT_TRUE(image.LoadFromResourceOnDemand(237, nullptr, L"PNG"));
    image.SetFrameCount(3);
    EXPECT_TRUE(image.IsPurged()) << "decoded before anything draws it";
    EXPECT_EQ(image.GetWidth(), 474);
    EXPECT_EQ(image.GetHeight(), 45);
    Dib first(158, 45);
    // The first draw is what decodes the image, so IsPurged turns false only after it.
    image.DrawFrame(first.dc(), 0, 0, 158, 45, 0);
    EXPECT_FALSE(image.IsPurged());
    // Purge drops the pixels but not the image: it stays valid and the next draw decodes it again.
    image.Purge();
    EXPECT_TRUE(image.IsPurged());
    EXPECT_TRUE(image.IsValid());
    Dib again(158, 45);
    image.DrawFrame(again.dc(), 0, 0, 158, 45, 0);
    int inked = 0;
    for (int y = 0; y < 45; ++y)
        for (int x = 0; x < 158; ++x) {
            // The redraw after a purge must equal the first draw at every pixel.
            ASSERT_EQ(again.at(x, y), first.at(x, y)) << x << "," << y;
            inked += (first.at(x, y) >> 24) != 0;
        }
    // More than half of the 158 x 45 = 7110 pixels, 3555, must carry alpha, so two empty draws
    // cannot pass the comparison above.
    EXPECT_GT(inked, 158 * 45 / 2);

    // Not a PNG (a missing resource, or a header that is not one): invalid at once.
    CImage missing;
    // A resource that cannot be found fails the load at once rather than at the first draw.
    EXPECT_FALSE(missing.LoadFromResourceOnDemand(4243, nullptr, L"PNG"));
    EXPECT_FALSE(missing.IsValid());
}

// A default-constructed CImage is invalid; each call below, including the nine-grid with null
// rectangles and three-part with a null image, must leave the canvas blank.
TEST(Skin, InvalidImageDrawsNothing) {
    CImage image;
    EXPECT_FALSE(image.IsValid());
    Dib dib(8, 8);
    image.DrawFrame(dib.dc(), 0, 0, 8, 8, 0);
    DrawNineGrid(dib.dc(), &image, nullptr, nullptr);
    RECT r{0, 0, 8, 8};
    DrawThreePartH(dib.dc(), &image, &r, 2, 4);
    DrawThreePartH(dib.dc(), nullptr, &r, 2, 4);
    EXPECT_EQ(dib.at(4, 4), 0u);
}

// ---- nine-grid ----

TEST(Skin, NineGridKeepsTheCornersUnscaled) {
    // 20 x 20, centre (5, 5, 15, 15): four corners in four colours, borders grey, centre white.
    const Pixel tl = Opaque(200, 30, 30), tr = Opaque(30, 200, 30), bl = Opaque(30, 30, 200), br = Opaque(200, 200, 30);
    CImage image;
    // 20 x 20 with the centre rectangle (5, 5, 15, 15): the 5-pixel bands at each edge are border,
    // the four 5 x 5 squares are corners.
    MakeImage(image, 20, 20, 1, [&](int x, int y) {
        bool left = x < 5, right = x >= 15, top = y < 5, bottom = y >= 15;
        if (top && left) return tl;
        if (top && right) return tr;
        if (bottom && left) return bl;
        if (bottom && right) return br;
        if (left || right || top || bottom) return Opaque(128, 128, 128);
        return Opaque(255, 255, 255);
    });
    // On a 100 x 40 destination the corners must come through 5 x 5 and unscaled: top-right at
    // columns 95-99, bottom ones at rows 35-39.
    Dib dib(100, 40);
    RECT dest{0, 0, 100, 40}, centre{5, 5, 15, 15};
    DrawNineGrid(dib.dc(), &image, &dest, &centre);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            ASSERT_EQ(dib.at(x, y), tl) << x << "," << y;
            ASSERT_EQ(dib.at(95 + x, y), tr) << 95 + x << "," << y;
            ASSERT_EQ(dib.at(x, 35 + y), bl) << x << "," << 35 + y;
            ASSERT_EQ(dib.at(95 + x, 35 + y), br) << 95 + x << "," << 35 + y;
        }
    // Column 50 of row 2 lies in the top band between the corners, which is stretched from 10
    // source columns to 90.
    EXPECT_EQ(dib.at(50, 2), Opaque(128, 128, 128));  // top border stretched along
    EXPECT_EQ(dib.at(2, 20), Opaque(128, 128, 128));  // left border stretched down
    EXPECT_EQ(dib.at(50, 20), Opaque(255, 255, 255));
}

// ---- three-part ----

struct ThreePartCase {
    const char* name;
    // Source columns [0, a) are the left end, [a, b) the middle that repeats and [b, imageWidth)
    // the right end.
    int imageWidth, a, b, destWidth;
    // The source column expected at each destination column; -1: nothing drawn there.
    std::vector<int> columns;
};

class ThreePartH : public ::testing::TestWithParam<ThreePartCase> {};

// The destination starts at x = 1 on a canvas one pixel wider on each side, so columns 0 and
// destWidth + 1 must stay blank.
TEST_P(ThreePartH, PlacesLeftMiddleAndRightSlices) {
    const ThreePartCase& c = GetParam();
    CImage image;
    MakeImage(image, c.imageWidth, 3, 1, [](int x, int) { return ColumnColour(x); });
    Dib dib(c.destWidth + 2, 3);
    RECT dest{1, 0, 1 + c.destWidth, 3};
    DrawThreePartH(dib.dc(), &image, &dest, c.a, c.b);
    // Guards the case table itself: one expected source column for each destination column.
    ASSERT_EQ(static_cast<int>(c.columns.size()), c.destWidth);
    for (int x = 0; x < c.destWidth; ++x) {
        // A -1 in the table means nothing drawn there, so the pixel must be zero.
        Pixel expected = c.columns[x] < 0 ? 0u : ColumnColour(c.columns[x]);
        ASSERT_EQ(dib.at(1 + x, 1), expected) << "destination column " << x;
    }
    EXPECT_EQ(dib.at(0, 1), 0u);
    EXPECT_EQ(dib.at(c.destWidth + 1, 1), 0u);
}

std::vector<int> ProgressTrackColumns() {
    // 309 x 6 with a = b = 3 into 308: the left 3 columns, then [3, 309) ending at the right edge,
    // so the right part starts at column 2 and covers the left part's last column.
    std::vector<int> columns{0, 1};
    for (int x = 3; x < 309; ++x) columns.push_back(x);
    return columns;
}

// middleRepeatedLastCopyCut traced: width 6, a = 2, b = 4 into 11 puts 0, 1 at the left, 4, 5 at
// columns 9-10, and repeats 2, 3 over columns 2-8, the last copy cut to its first column.
INSTANTIATE_TEST_SUITE_P(
    Skin, ThreePartH,
    ::testing::Values(
        ThreePartCase{"middleRepeatedLastCopyCut", 6, 2, 4, 11, {0, 1, 2, 3, 2, 3, 2, 3, 2, 4, 5}},
        ThreePartCase{"exactFit", 6, 2, 4, 6, {0, 1, 2, 3, 4, 5}},
        ThreePartCase{"progressTrackNarrowerThanImage", 309, 3, 3, 308, ProgressTrackColumns()},
        // An empty middle slice cannot fill a wider rectangle: the ends are drawn, the gap stays.
        ThreePartCase{"emptyMiddleIntoWiderRect", 6, 3, 3, 10, {0, 1, 2, -1, -1, -1, -1, 3, 4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Skin, ThreePartVerticalPlacesTheBottomAtTheEdge) {
    CImage image;
    // 3 x 6 coloured by row, so the same split a = 2, b = 4 over 11 rows gives the pattern of the
    // horizontal case, bottom rows 4 and 5 at the edge.
    MakeImage(image, 3, 6, 1, [](int, int y) { return ColumnColour(y); });
    Dib dib(3, 11);
    RECT dest{0, 0, 3, 11};
    DrawThreePartV(dib.dc(), &image, &dest, 2, 4);
    const int rows[] = {0, 1, 2, 3, 2, 3, 2, 3, 2, 4, 5};
    for (int y = 0; y < 11; ++y) EXPECT_EQ(dib.at(1, y), ColumnColour(rows[y])) << "row " << y;
}

TEST(Skin, TiledHorizontallyRepeatsWithTheGap) {
    CImage image;
    // A 3-column tile with columns 10-12 and a gap of 1 repeats every 4 pixels.
    MakeImage(image, 3, 2, 1, [](int x, int) { return ColumnColour(10 + x); });
    Dib dib(12, 2);
    RECT dest{0, 0, 9, 2};
    DrawTiledH(dib.dc(), &image, &dest, 1);
    // Copies at 0, 4 and 8; the last one runs past the rectangle.
    const int columns[] = {10, 11, 12, -1, 10, 11, 12, -1, 10, 11, 12, -1};
    for (int x = 0; x < 12; ++x)
        EXPECT_EQ(dib.at(x, 1), columns[x] < 0 ? 0u : ColumnColour(columns[x])) << "column " << x;
}

// ---- fills and text ----

TEST(Skin, FillCarriesItsAlphaIntoTheCanvas) {
    Dib dib(10, 10);
    RECT r{2, 2, 8, 8};
    // Alpha 0xFE is 254; premultiplying 0x20 (32) by 254/255 gives 31.87, so the channel reads 31
    // or 32, within one of the plain value.
    FillRectAlpha(dib.dc(), &r, RGB(0x20, 0x80, 0xF0), 0xFE);
    Pixel p = dib.at(4, 4);
    EXPECT_EQ(p >> 24, 0xFEu);
    // Premultiplied by 254/255: within one step of the plain colour.
    EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 0x20, 1);
    EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 0x80, 1);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 0xF0, 1);
    // The rectangle's right edge is exclusive: columns 1 and 8 lie outside it and must stay zero.
    EXPECT_EQ(dib.at(1, 4), 0u);
    EXPECT_EQ(dib.at(8, 4), 0u);
}

// Counts pixels with any alpha inside r; text is drawn with alpha, so this is its ink.
int CountInked(const Dib& dib, const RECT& r) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (dib.at(x, y) >> 24) ++n;
    return n;
}

// The texts a screen draws: Chinese, digits, ASCII and full-width punctuation.
constexpr wchar_t kScreenTexts[] = L"立即卸载保留壁纸数据正在卸载.. 期待下次再会~0123456789%确定取消"
                                   L"安装或卸载程序已经在运行,点击“确定”退出卸载程序已被破坏，请重新下载…";

TEST(Skin, ChineseTextDrawsInTheDefaultFaceWithAlpha) {
    // Selects the default face for the screens' texts and registers font 4300 in it, at 14, for
    // the checks below.
    CDefaultFace::Instance()->Select(kScreenTexts);
    GetSkin()->RegisterFont(4300, CDefaultFace::Instance()->GetFaceName(), 14, 0);
    GpFont* font = GetSkin()->GetFont(4300);
    ASSERT_NE(font, nullptr) << "the default face must exist for GDI+";

    Dib dib(120, 40);
    RECT r{10, 5, 110, 35};
    // The text must ink more than 60 pixels, and nothing may land in the top three rows, above the
    // rectangle that starts at y = 5.
    DrawTextAlpha(dib.dc(), L"保留壁纸数据", &r, font, RGB(0, 0, 0), kTextHCenter | kTextVCenter | kTextNoWrap, 0xFE);
    EXPECT_GT(CountInked(dib, r), 60);
    EXPECT_EQ(CountInked(dib, RECT{0, 0, 120, 3}), 0);

    // Alpha 0 and a missing font draw nothing at all.
    Dib none(120, 40);
    // Alpha 0 with a valid font, then a null font with alpha 0xFE: both calls must draw nothing.
    DrawTextAlpha(none.dc(), L"保留壁纸数据", &r, font, RGB(0, 0, 0), 0, 0);
    DrawTextAlpha(none.dc(), L"保留壁纸数据", &r, nullptr, RGB(0, 0, 0), 0, 0xFE);
    EXPECT_EQ(CountInked(none, RECT{0, 0, 120, 40}), 0);
}

// ---- default face ----

struct FaceCase {
    const char* name;
    std::vector<std::wstring> families;
    // The face FaceFromBits must return for the listed installed families.
    const wchar_t* chosen;
};

class FaceSelection : public ::testing::TestWithParam<FaceCase> {};

TEST_P(FaceSelection, PicksTheMostPreferredFaceFound) {
    DWORD bits = 0;
    // Each installed family contributes its bit; a family with no bit, such as Arial or Microsoft
    // YaHei Light, adds nothing.
    for (const std::wstring& f : GetParam().families) bits |= FaceBitOf(f.c_str());
    EXPECT_STREQ(FaceFromBits(bits), GetParam().chosen);
}

// The cases fix the preference: the Chinese YaHei name before Microsoft YaHei, YaHei UI before 宋体,
// 新細明體 before Tahoma, and 宋体 when no known face is present.
INSTANTIATE_TEST_SUITE_P(
    Skin, FaceSelection,
    ::testing::Values(
        FaceCase{"tahomaAndYaHei", {L"Tahoma", L"Arial", L"Microsoft YaHei"}, L"Microsoft YaHei"},
        FaceCase{"chineseNameFirst", {L"Tahoma", L"Microsoft YaHei", L"微软雅黑", L"宋体"}, L"微软雅黑"},
        FaceCase{"caseIgnored", {L"MICROSOFT YAHEI UI", L"宋体"}, L"Microsoft YaHei UI"},
        FaceCase{"traditional", {L"Arial", L"新細明體", L"Tahoma"}, L"新細明體"},
        FaceCase{"tahomaAlone", {L"Tahoma", L"Verdana"}, L"Tahoma"},
        FaceCase{"noneOfThem", {L"Arial", L"Microsoft YaHei Light"}, L"宋体"}),
    [](const auto& info) { return std::string(info.param.name); });

// Installed faces as fixtures: each has glyphs for the characters listed with it, or (nullptr)
// cannot be drawn with at all.
constexpr wchar_t kHanzi[] = L"立即卸载保留壁纸数据正在期待下次再会完成确定取消安装或程序已经运行点击退出被破坏请重新";
// The Chinese characters and full-width punctuation, but no digits or ASCII punctuation.
const std::wstring kCjkOnly = std::wstring(kHanzi) + L"，“”…";  // as Droid Sans Fallback
const std::wstring kLatinOnly = L".~,0123456789%“”…";            // as DejaVu Sans
// Every character the screens need, so a face given this set covers kScreenTexts.
const std::wstring kEverything = std::wstring(kHanzi) + L"，“”….~,0123456789%";

struct Fixture {
    FaceCandidate face;
    // The characters the probe reports as present for this face; null makes the probe answer an
    // empty list for it.
    const std::wstring* glyphs;
};

struct PlanCase {
    const char* name;
    std::vector<Fixture> installed;
    std::vector<std::wstring> faces;                   // the plan's faces, first the main one
    // Pairs of a character and the index into faces of the face that must draw it.
    std::vector<std::pair<wchar_t, size_t>> others;    // some characters drawn in another face
};

class FacePlanChoice : public ::testing::TestWithParam<PlanCase> {};

TEST_P(FacePlanChoice, ChoosesByGlyphsCovered) {
    std::vector<FaceCandidate> installed;
    for (const Fixture& f : GetParam().installed) installed.push_back(f.face);
    std::vector<std::wstring> probed;
    // A fake glyph probe: it records each face asked about and answers, per character, whether
    // that face's fixture holds the glyph.
    GlyphProbe probe = [&](const std::wstring& face, const std::wstring& chars) {
        probed.push_back(face);
        std::vector<bool> has;
        for (const Fixture& f : GetParam().installed) {
            // A face that is not installed, or has null glyphs, answers an empty list, which
            // PlanFaces must treat as unusable.
            if (f.face.name != face || !f.glyphs) continue;
            for (wchar_t c : chars) has.push_back(f.glyphs->find(c) != std::wstring::npos);
        }
        return has;
    };
    // MS Shell Dlg is the face the plan falls back to when no installed face is usable, as the
    // last two cases expect.
    const FacePlan plan = PlanFaces(installed, kScreenTexts, probe, L"MS Shell Dlg");
    EXPECT_EQ(plan.faces, GetParam().faces);
    // FaceOf gives the index into plan.faces of the face a character is drawn in.
    for (const auto& [c, face] : GetParam().others) EXPECT_EQ(plan.FaceOf(c), face) << static_cast<int>(c);
    if (GetParam().others.empty()) {
        EXPECT_TRUE(plan.others.empty());
    }
    // A name starting with '@' is a vertical face; it must not even be probed.
    EXPECT_EQ(std::count(probed.begin(), probed.end(), L"@WenQuanYi Micro Hei"), 0) << "a vertical face was tried";
}

// In the runs case no face has everything: the main face is the first with the Chinese characters,
// and DejaVu Sans, the first listed Latin face, takes the digits and ASCII punctuation, so
// Liberation Sans is never used.
INSTANTIATE_TEST_SUITE_P(
    Skin, FacePlanChoice,
    ::testing::Values(
        PlanCase{"faceLackingDigitsIsPassedOver",
                 {{{L"Droid Sans Fallback", FF_SWISS, true}, &kCjkOnly},
                  {{L"WenQuanYi Micro Hei", FF_DONTCARE, true}, &kEverything}},
                 {L"WenQuanYi Micro Hei"}, {}},
        PlanCase{"sansBeforeSerif",
                 {{{L"AR PL UMing", FF_ROMAN, true}, &kEverything}, {{L"Noto Sans CJK SC", FF_SWISS, true}, &kEverything}},
                 {L"Noto Sans CJK SC"}, {}},
        PlanCase{"serifWhenNoSansHasAll",
                 {{{L"Droid Sans Fallback", FF_SWISS, true}, &kCjkOnly}, {{L"AR PL UMing", FF_ROMAN, true}, &kEverything}},
                 {L"AR PL UMing"}, {}},
        PlanCase{"faceGdiplusCannotUseIsSkipped",
                 {{{L"Broken Hei", FF_SWISS, true}, nullptr}, {{L"WenQuanYi Micro Hei", FF_SWISS, true}, &kEverything}},
                 {L"WenQuanYi Micro Hei"}, {}},
        PlanCase{"noFaceHasAllGivesRunsInTheFirstFaceThatHasThem",
                 {{{L"DejaVu Sans", FF_SWISS, false}, &kLatinOnly},
                  {{L"Liberation Sans", FF_SWISS, false}, &kLatinOnly},
                  {{L"Droid Sans Fallback", FF_SWISS, true}, &kCjkOnly}},
                 {L"Droid Sans Fallback", L"DejaVu Sans"},
                 {{L'5', 1}, {L'%', 1}, {L'~', 1}, {L'.', 1}, {L',', 1}, {L'“', 0}, {L'卸', 0}}},
        PlanCase{"verticalFacesNever",
                 {{{L"@WenQuanYi Micro Hei", FF_SWISS, true}, &kEverything}}, {L"MS Shell Dlg"}, {}},
        PlanCase{"nothingUsableGivesTheGuiFont", {}, {L"MS Shell Dlg"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The ink's columns and rows: where the text landed.
RECT InkBounds(const Dib& dib) {
    // Starts inverted (left at the width, right at -1) so a blank canvas gives left >= right,
    // which callers test for.
    RECT b{dib.width(), dib.height(), -1, -1};
    for (int y = 0; y < dib.height(); ++y)
        for (int x = 0; x < dib.width(); ++x)
            if (dib.at(x, y) >> 24) b = RECT{std::min<LONG>(b.left, x), std::min<LONG>(b.top, y),
                                             std::max<LONG>(b.right, x + 1), std::max<LONG>(b.bottom, y + 1)};
    return b;
}

// Assumes both DIBs have the same size; only a's extent is walked.
bool SamePixels(const Dib& a, const Dib& b) {
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.at(x, y) != b.at(x, y)) return false;
    return true;
}

// Real faces of this machine: a CJK face without Latin digits, and a Latin face.
class TextInRuns : public ::testing::Test {
protected:
    void SetUp() override {
        for (const wchar_t* face : {L"Droid Sans Fallback", L"DejaVu Sans"}) {
            GpFontFamily* family = nullptr;
            // A skip in SetUp skips the test body, so these tests run only where both real faces
            // exist.
            if (GdipCreateFontFamilyFromName(face, nullptr, &family) != Ok) GTEST_SKIP() << "not installed";
            GdipDeleteFontFamily(family);
        }
        // The current plan is kept so TearDown can put it back; the tests below replace it with a
        // two-face plan.
        saved_ = CDefaultFace::Instance()->GetPlan();
        // Face 0 is the CJK face and face 1 the Latin one; the loop below sends the digits, '%',
        // '.' and '~' to face 1.
        FacePlan plan{{L"Droid Sans Fallback", L"DejaVu Sans"}, {}, true};
        for (wchar_t c : std::wstring(L"0123456789%.~")) plan.others[c] = 1;
        CDefaultFace::Instance()->UsePlan(plan);
        // Font 4310 names only the CJK face; the plan is what must route the digits to DejaVu
        // Sans.
        GetSkin()->RegisterFont(4310, L"Droid Sans Fallback", 14, 0);
        font_ = GetSkin()->GetFont(4310);
        ASSERT_NE(font_, nullptr);
    }
    void TearDown() override {
        GetSkin()->ReleaseAll();
        // Restores only a saved plan that has faces, so a default face never selected is not
        // handed an empty plan.
        if (!saved_.faces.empty()) CDefaultFace::Instance()->UsePlan(saved_);
    }
    GpFont* font_ = nullptr;
    FacePlan saved_;
};

TEST_F(TextInRuns, DigitsAreDrawnInTheFaceThatHasThem) {
    // In the CJK face alone both percentages would be the same three empty boxes.
    Dib twelve(60, 24), fiftySeven(60, 24);
    RECT r{0, 0, 60, 24};
    // "12%" and "57%" differ only in their digits; drawn as empty boxes from the CJK face both
    // would give the same pixels.
    DrawTextAlpha(twelve.dc(), L"12%", &r, font_, RGB(255, 255, 255), kTextVCenter | kTextNoWrap, 0xFE);
    DrawTextAlpha(fiftySeven.dc(), L"57%", &r, font_, RGB(255, 255, 255), kTextVCenter | kTextNoWrap, 0xFE);
    EXPECT_GT(CountInked(twelve, r), 20);
    EXPECT_FALSE(SamePixels(twelve, fiftySeven)) << "the digits are not drawn";
}

struct AlignCase {
    const char* name;
    DWORD format;
    // The ink's middle column must lie in [wantLeft, wantRight] of the 200-pixel box.
    int wantLeft, wantRight;  // where the ink's middle may lie, in pixels of a 200-wide box
};

class TextInRunsAligned : public TextInRuns, public ::testing::WithParamInterface<AlignCase> {};

// The text mixes Chinese from face 0 with digits from face 1, drawn outlined; placing the runs as
// one text puts the ink's middle where alignment of the whole string would.
TEST_P(TextInRunsAligned, PlacesTheRunsAsOneText) {
    Dib dib(200, 40);
    RECT r{0, 0, 200, 40};
    DrawOutlinedText(dib.dc(), L"正在卸载 57%", &r, font_, RGB(255, 255, 255), RGB(0, 0, 0),
                     GetParam().format | kTextNoWrap, 0xFE);
    const RECT ink = InkBounds(dib);
    ASSERT_LT(ink.left, ink.right) << "nothing drawn";
    // For the centred case the middle of the ink must fall within 95-105, about 100, half of the
    // 200-pixel width.
    const int middle = (ink.left + ink.right) / 2;
    EXPECT_GE(middle, GetParam().wantLeft);
    EXPECT_LE(middle, GetParam().wantRight);
    // Vertically: centred ink sits at row 20 within 4, bottom-aligned ink reaches row 34, and
    // top-aligned ink starts by row 6.
    if (GetParam().format & kTextVCenter) EXPECT_NEAR((ink.top + ink.bottom) / 2, 20, 4);
    else if (GetParam().format & kTextBottom) EXPECT_GE(ink.bottom, 34);
    else EXPECT_LE(ink.top, 6);
}

INSTANTIATE_TEST_SUITE_P(
    Skin, TextInRunsAligned,
    ::testing::Values(AlignCase{"left", 0, 20, 70}, AlignCase{"centred", kTextHCenter | kTextVCenter, 95, 105},
                      AlignCase{"right", kTextRight | kTextBottom, 130, 180}),
    [](const auto& info) { return std::string(info.param.name); });

// The same mixed text in a 120-pixel box, once on one line without clipping and once with wrapping
// allowed.
TEST_F(TextInRuns, LongTextWrapsAcrossRuns) {
    Dib one(120, 60), wrapped(120, 60);
    RECT r{0, 0, 120, 60};
    const wchar_t* text = L"正在卸载请稍候 57% 期待下次再会~";
    DrawTextAlpha(one.dc(), text, &r, font_, RGB(255, 255, 255), kTextNoWrap | kTextNoClip, 0xFE);
    DrawTextAlpha(wrapped.dc(), text, &r, font_, RGB(255, 255, 255), 0, 0xFE);
    // Unwrapped the ink ends above row 22; wrapped it must pass row 24, a second line, while
    // staying inside the 120-pixel width.
    EXPECT_LT(InkBounds(one).bottom, 22) << "one line without wrapping";
    EXPECT_GT(InkBounds(wrapped).bottom, 24) << "no second line";
    EXPECT_LE(InkBounds(wrapped).right, 120);
}

// The screens' texts on a system without any of the preferred faces. Run by the test below in a
// process of its own while the prefix has no font replacements; skipped otherwise.
TEST(SkinWithoutReplacements, TextsShow) {
    // Runs only inside the separate process the next test starts; in the ordinary run it skips.
    if (!toolkit_test::WithoutFontReplacements()) GTEST_SKIP() << "run by the test below";
    CDefaultFace* face = CDefaultFace::Instance();
    face->Select(kScreenTexts);
    // Logs the chosen face, its preference bits, the plan's face count and the selection time for
    // the run's output.
    std::printf("face: %ls (preferred faces found: 0x%lx), %zu face(s), chosen in %.2f ms\n",
                face->GetFaceName().c_str(), face->GetFaceBits(), face->GetPlan().faces.size(), face->GetSelectMs());
    // Init registers the skin's fonts, including kFont22, kFont12, kFont14 and kFont16 used below,
    // in the selected face.
    ResInitializer resources;
    resources.Init();
    struct Text { int font; const wchar_t* text; };
    // Each screen text, centred in its own registered font, must ink more than 20 pixels.
    for (const Text& t : {Text{kFont22, L"立即卸载"}, Text{kFont12, L"保留壁纸数据"}, Text{kFont14, L"0%"},
                          Text{kFont16, L"期待下次再会~"}}) {
        GpFont* font = GetSkin()->GetFont(t.font);
        ASSERT_NE(font, nullptr) << face->GetFaceName().c_str();
        Dib dib(160, 40);
        RECT r{0, 0, 160, 40};
        DrawTextAlpha(dib.dc(), t.text, &r, font, RGB(255, 255, 255), kTextHCenter | kTextVCenter | kTextNoWrap, 0xFE);
        EXPECT_GT(CountInked(dib, r), 20) << "blank: font " << t.font;
    }
    // Digits, not boxes: two percentages look different.
    GpFont* font = GetSkin()->GetFont(kFont14);
    Dib twelve(60, 24), fiftySeven(60, 24);
    RECT r{0, 0, 60, 24};
    DrawTextAlpha(twelve.dc(), L"12%", &r, font, RGB(255, 255, 255), kTextVCenter | kTextNoWrap, 0xFE);
    DrawTextAlpha(fiftySeven.dc(), L"57%", &r, font, RGB(255, 255, 255), kTextVCenter | kTextNoWrap, 0xFE);
    EXPECT_FALSE(SamePixels(twelve, fiftySeven)) << "the digits are not drawn in " << face->GetFaceName().c_str();
    // Releases the resources and the face so the process leaves no state behind.
    resources.Release();
    face->Release();
}

TEST(Skin, TextsShowInAPrefixWithoutTheFontReplacements) {
    // Starts the test above in its own process with the font replacements taken away and checks
    // its exit code.
    const DWORD code = toolkit_test::RunWithoutFontReplacements("SkinWithoutReplacements.TextsShow");
    ASSERT_NE(code, 98u) << "the prefix had no replacements to take away";
    EXPECT_EQ(code, 0u) << "the texts did not all show without the replacements";
}

// With the replacements in place both YaHei names are found, so the Chinese name, first in
// preference, is chosen.
TEST(Skin, DefaultFaceOnThisSystemIsTheChineseYaHeiName) {
    // The test prefix maps both YaHei names to the CJK font, as a Chinese Windows has them.
    CDefaultFace* face = CDefaultFace::Instance();
    face->Select(kScreenTexts);
    EXPECT_EQ(face->GetFaceBits() & (kFaceMsYaHeiCn | kFaceMsYaHei), kFaceMsYaHeiCn | kFaceMsYaHei);
    EXPECT_EQ(face->GetFaceName(), L"微软雅黑");
    // One face in the plan means no character needed a second face.
    EXPECT_EQ(face->GetPlan().faces.size(), 1u) << "the replacement face has every glyph";
    std::printf("chosen in %.2f ms\n", face->GetSelectMs());
    ASSERT_NE(face->GetFont(), nullptr);
    LOGFONTW lf{};
    ::GetObjectW(face->GetFont(), sizeof(lf), &lf);
    // A negative LOGFONT height gives the character height, here 12 units; the charset must be
    // GB2312.
    EXPECT_EQ(lf.lfHeight, -12);
    EXPECT_EQ(lf.lfCharSet, GB2312_CHARSET);
    face->Release();
}

// ---- resource manager ----

TEST(Skin, ManagerGivesNullForUnknownIdsAndKeepsAFailedImage) {
    CSkinResourceManager* skin = GetSkin();
    // Both -1 and ids never registered give null for images, fonts and cursors.
    EXPECT_EQ(skin->GetImage(-1), nullptr);
    EXPECT_EQ(skin->GetImage(4242), nullptr);
    EXPECT_EQ(skin->GetFont(4242), nullptr);
    EXPECT_EQ(skin->GetCursor(4242), nullptr);

    // Registers an image whose resource does not exist, with 3 frames.
    skin->RegisterImage(4243, 4243, 3);  // no such resource
    CImage* missing = skin->GetImage(4243);
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->IsValid());
    // The failed image stays registered: a second lookup returns the same object, still invalid.
    EXPECT_EQ(skin->GetImage(4243), missing);

    skin->RegisterFont(4244, L"Microsoft YaHei", 12, 0);
    // Registering an id already taken is ignored, so 4244 keeps the YaHei font of size 12.
    skin->RegisterFont(4244, L"No Such Face", 30, 0);  // the first registration wins
    EXPECT_NE(skin->GetFont(4244), nullptr);
    skin->RegisterCursor(4245, IDC_HAND, TRUE);
    // A system cursor loaded by name is a shared handle, so the manager's handle equals a fresh
    // LoadCursorW of IDC_HAND.
    EXPECT_EQ(skin->GetCursor(4245), ::LoadCursorW(nullptr, IDC_HAND));
}

// The artwork in this program's resources, as start-up registers it: sizes and frames bind.
struct ArtCase {
    int id, width, height, frames;
};

class SkinArtwork : public ::testing::TestWithParam<ArtCase> {};

// Init registers every artwork as start-up does; the last check requires the width to split into
// whole frames, such as 474 = 158 x 3.
TEST_P(SkinArtwork, HasItsSizeAndFrameLayout) {
    ResInitializer resources;
    resources.Init();
    CImage* image = GetSkin()->GetImage(GetParam().id);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->IsValid());
    EXPECT_EQ(image->GetWidth(), GetParam().width);
    EXPECT_EQ(image->GetHeight(), GetParam().height);
    EXPECT_EQ(image->GetFrameCount(), GetParam().frames);
    EXPECT_EQ(image->GetFrameWidth() * GetParam().frames, GetParam().width);
}

// Resource ids with their expected width, height and frame count.
INSTANTIATE_TEST_SUITE_P(Skin, SkinArtwork,
                         ::testing::Values(ArtCase{237, 474, 45, 3}, ArtCase{241, 357, 33, 3}, ArtCase{244, 381, 183, 1},
                                           ArtCase{247, 309, 6, 1}, ArtCase{262, 128, 16, 8}, ArtCase{263, 7700, 154, 50},
                                           ArtCase{265, 1760, 110, 16}, ArtCase{266, 110, 110, 1},
                                           ArtCase{267, 2200, 110, 20}, ArtCase{268, 110, 110, 1}, ArtCase{301, 63, 18, 3},
                                           ArtCase{302, 63, 18, 3}, ArtCase{305, 450, 491, 1}),
                         [](const auto& info) { return "id" + std::to_string(info.param.id); });

// The row-by-row decoder against the imaging component, on every picture of the skin: the same
// premultiplied pixels, within one step of rounding.
TEST_P(SkinArtwork, DecodesRowByRowAsTheImagingComponentDoes) {
    // The raw PNG bytes straight from this module's resources, fed to both decoders.
    HRSRC res = ::FindResourceW(nullptr, MAKEINTRESOURCEW(GetParam().id), L"PNG");
    ASSERT_NE(res, nullptr);
    const BYTE* bytes = static_cast<const BYTE*>(::LockResource(::LoadResource(nullptr, res)));
    const DWORD size = ::SizeofResource(nullptr, res);
    CImage rows, imaging;
    // Both bitmaps are handed to CImage objects so they share its accessors for the comparison.
    rows.Attach(DecodePngByRows(bytes, size));
    imaging.Attach(DecodeWithImaging(bytes, size));
    ASSERT_TRUE(rows.IsValid());
    ASSERT_TRUE(imaging.IsValid());
    ASSERT_EQ(rows.GetWidth(), imaging.GetWidth());
    ASSERT_EQ(rows.GetHeight(), imaging.GetHeight());
    auto lock = [](CImage& image, BitmapData& data) {
        GpRect all{0, 0, image.GetWidth(), image.GetHeight()};
        // Locking both as 32bpp premultiplied ARGB compares them in one format whatever each
        // decoder produced.
        return GdipBitmapLockBits(image.GetBitmap(), &all, ImageLockModeRead, PixelFormat32bppPARGB, &data) == Ok;
    };
    BitmapData a{}, b{};
    ASSERT_TRUE(lock(rows, a));
    ASSERT_TRUE(lock(imaging, b));
    int worst = 0;
    for (int y = 0; y < rows.GetHeight(); ++y) {
        const BYTE* p = static_cast<const BYTE*>(a.Scan0) + y * a.Stride;
        const BYTE* q = static_cast<const BYTE*>(b.Scan0) + y * b.Stride;
        // Only width x 4 bytes of each row are compared, since a stride may carry padding after
        // them.
        for (int i = 0; i < rows.GetWidth() * 4; ++i) worst = std::max(worst, std::abs(p[i] - q[i]));
    }
    GdipBitmapUnlockBits(rows.GetBitmap(), &a);
    GdipBitmapUnlockBits(imaging.GetBitmap(), &b);
    EXPECT_LE(worst, 1);
}

TEST(Skin, RowByRowDecoderRefusesWhatItCannotReadWhole) {
    // The main background is the source of the damaged copies below.
    HRSRC res = ::FindResourceW(nullptr, MAKEINTRESOURCEW(305), L"PNG");
    ASSERT_NE(res, nullptr);
    const BYTE* bytes = static_cast<const BYTE*>(::LockResource(::LoadResource(nullptr, res)));
    const DWORD size = ::SizeofResource(nullptr, res);
    // A writable copy, since the interlace flag is changed in place.
    std::vector<BYTE> png(bytes, bytes + size);
    // Cut short: the rows do not all arrive.
    EXPECT_EQ(DecodePngByRows(png.data(), size / 2), nullptr);
    // Interlaced (the header says so): left to the imaging component.
    std::vector<BYTE> interlaced = png;
    // In the PNG layout byte 28 is IHDR's interlace method: 8 bytes of signature, 8 of chunk
    // length and type, then width and height (4 each) and bit depth, colour type, compression and
    // filter (1 each); 1 marks Adam7 interlacing.
    interlaced[28] = 1;
    EXPECT_EQ(DecodePngByRows(interlaced.data(), size), nullptr);
    // Not a PNG at all.
    EXPECT_EQ(DecodePngByRows(reinterpret_cast<const BYTE*>("GIF89a, not a PNG at all, long enough"), 36), nullptr);
}

TEST(Skin, MainBackgroundIsShapedByItsAlpha) {
    ResInitializer resources;
    resources.Init();
    CImage* bg = GetSkin()->GetImage(305);
    ASSERT_TRUE(bg && bg->IsValid());
    Dib dib(450, 491);
    // Drawn at its own size 450 x 491, so each canvas pixel is the image's pixel.
    bg->DrawFrame(dib.dc(), 0, 0, 450, 491, 0);
    EXPECT_EQ(dib.at(0, 0) >> 24, 0u);          // outside the rounded corner
    EXPECT_EQ(dib.at(225, 245) >> 24, 0xFFu);   // the page itself
    // Near the bottom, below the card: alpha strictly between 0 and 0xFF marks a soft shadow
    // rather than a hard edge.
    DWORD shadow = dib.at(225, 484) >> 24;      // below the card: soft shadow
    EXPECT_GT(shadow, 0u);
    EXPECT_LT(shadow, 0xFFu);
}

}  // namespace
