// The conversion of the effect's pictures to 4:2:0 YUV, on pictures small enough to check by hand.
#include "output/yuv420.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lumov::tool {
namespace {

struct Bgr {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
};

constexpr Bgr kRed{0, 0, 255};
constexpr Bgr kBlue{255, 0, 0};
constexpr Bgr kWhite{255, 255, 255};
constexpr Bgr kBlack{0, 0, 0};

struct Planes {
  std::vector<uint8_t> luma;
  std::vector<uint8_t> blueDifference;
  std::vector<uint8_t> redDifference;
};

// Converts a picture given top row first, stored top row first or, with `bottomUp`, bottom row
// first; the unused fourth bytes are set, as the effect may leave them.
Planes Convert(const std::vector<Bgr>& pixels, int width, bool bottomUp = false) {
  const int height = int(pixels.size()) / width;
  std::vector<uint8_t> stored(pixels.size() * 4);
  for (int y = 0; y < height; ++y) {
    const int storedRow = bottomUp ? height - 1 - y : y;
    for (int x = 0; x < width; ++x) {
      const Bgr& pixel = pixels[size_t(y) * width + x];
      uint8_t* target = &stored[(size_t(storedRow) * width + x) * 4];
      target[0] = pixel.blue;
      target[1] = pixel.green;
      target[2] = pixel.red;
      target[3] = 0xff;
    }
  }
  const int stride = width * 4;
  const uint8_t* top = bottomUp ? &stored[size_t(height - 1) * stride] : stored.data();
  Planes planes{std::vector<uint8_t>(pixels.size()), std::vector<uint8_t>(pixels.size() / 4),
                std::vector<uint8_t>(pixels.size() / 4)};
  Yuv420Converter converter;
  EXPECT_TRUE(converter.Prepare(AVCOL_SPC_BT709, false));
  converter.Convert(
      top, bottomUp ? -stride : stride, width, height,
      Yuv420Planes{{planes.luma.data(), planes.blueDifference.data(), planes.redDifference.data()},
                   {width, width / 2, width / 2}});
  return planes;
}

TEST(Yuv420Test, LumaPerPixelAndChromaFromTheMeanOfEachTwoByTwoBlock) {
  // Two blocks side by side: red and blue in a checkerboard, then white over black.
  const Planes planes = Convert({kRed, kBlue, kWhite, kWhite,  //
                                 kBlue, kRed, kBlack, kBlack},
                                4);
  EXPECT_EQ(planes.luma, (std::vector<uint8_t>{63, 32, 235, 235, 32, 63, 16, 16}));
  // The checkerboard's mean is (127.5, 0, 127.5); white over black is grey, without colour.
  EXPECT_EQ(planes.blueDifference, (std::vector<uint8_t>{171, 128}));
  EXPECT_EQ(planes.redDifference, (std::vector<uint8_t>{179, 128}));
}

TEST(Yuv420Test, APictureStoredBottomUpComesOutTopRowFirst) {
  const std::vector<Bgr> pixels = {kRed,  kRed,  kWhite, kWhite,  //
                                   kBlue, kBlue, kBlack, kBlack};
  const Planes topDown = Convert(pixels, 4);
  const Planes bottomUp = Convert(pixels, 4, true);
  EXPECT_EQ(bottomUp.luma, topDown.luma);
  EXPECT_EQ(bottomUp.blueDifference, topDown.blueDifference);
  EXPECT_EQ(bottomUp.redDifference, topDown.redDifference);
  EXPECT_EQ(topDown.luma[0], 63);
  EXPECT_EQ(topDown.luma[4], 32);
}

}  // namespace
}  // namespace lumov::tool
