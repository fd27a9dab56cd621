// What every host of the effects shares: finding the module, holding values to their range, and
// the hosts' 4-byte pictures in and out of the effects' BGR0.
#include "hosted_effect.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "support.h"

namespace lumov::test {
namespace {

// Bytes per pixel in every host picture here; column offsets and one-pixel comparisons use it.
constexpr ptrdiff_t kPixelBytes = 4;

// Looks only in LUMOV_PLUGIN_DIR for the name plus ".fex". A failed load is reported with the
// loader's error text, but the null result is still returned, so callers ASSERT on it before use.
std::unique_ptr<host::HostedEffect> LoadHosted(const std::string& moduleName) {
  std::string error;
  auto hosted = host::HostedEffect::Load(moduleName + ".fex", {LUMOV_PLUGIN_DIR}, &error);
  EXPECT_TRUE(hosted) << error;
  return hosted;
}

TEST(HostedEffectTest, AMissingModuleNamesTheFileAndEveryFolderSearched) {
  std::string error;
  // "/nowhere" comes first, so the error must list the folders in the order given and joined by ",
  // ".
  EXPECT_FALSE(host::HostedEffect::Load("LumovNone.fex", {"/nowhere", LUMOV_PLUGIN_DIR}, &error));
  EXPECT_NE(error.find("LumovNone.fex"), std::string::npos) << error;
  EXPECT_NE(error.find("/nowhere, " LUMOV_PLUGIN_DIR), std::string::npos) << error;
}

TEST(HostedEffectTest, TheFoldersAreThePluginPathsOrTheHostsOwnWithItsBuildAndInstall) {
  // The value is copied at once because setenv may overwrite the string that getenv returned.
  const char* saved = std::getenv("LUMOV_PLUGIN_PATH");
  const std::string restore = saved != nullptr ? saved : "";
  ::setenv("LUMOV_PLUGIN_PATH", "/a::/b", 1);
  // The empty entry between "::" is dropped, and the path alone decides the folders.
  EXPECT_EQ(host::ModuleFolders(nullptr, "../lib"), (std::vector<std::string>{"/a", "/b"}));
  ::unsetenv("LUMOV_PLUGIN_PATH");
  // With the variable unset, an address inside this test binary leads to the executable's own
  // folder, which /proc/self/exe also gives.
  const std::vector<std::string> folders =
      host::ModuleFolders(reinterpret_cast<const void*>(&LoadHosted), "../lib/plugins");
  const std::string own = fs::canonical("/proc/self/exe").parent_path().string();
  // The second argument, "../lib/plugins", comes last, after the folder itself and its
  // "../plugins".
  EXPECT_EQ(folders, (std::vector<std::string>{own, own + "/../plugins", own + "/../lib/plugins"}));
  // Only a variable that was set is put back; an unset one stays unset from the line above.
  if (saved != nullptr) ::setenv("LUMOV_PLUGIN_PATH", restore.c_str(), 1);
}

// One parameter of one module: the value offered and the value it must come back as after being
// held to its range.
struct HeldValue {
  const char* module;
  int32_t index;
  double given;
  double held;
};

TEST(HostedEffectTest, ValuesAreHeldToWhatTheirParameterAllows) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // Values past a bound go to that bound, and so do the infinities. NaN gives the parameter's
  // default. A choice parameter rounds to a whole choice, as 2.6 becomes 3.0.
  const HeldValue cases[] = {
      {"LumovHotspot", 2, 500.0, 100.0},        // Radius, 10 to 100
      {"LumovHotspot", 2, -kInfinity, 10.0},    // Radius
      {"LumovHotspot", 2, kInfinity, 100.0},    // Radius
      {"LumovHotspot", 2, 40.25, 40.25},        // Radius, within its range
      {"LumovHotspot", 2, std::nan(""), 25.0},  // Radius: the default
      {"LumovHotspot", 4, 2.0, 1.0},            // Inside: Black/White
      {"LumovHotspot", 4, -0.5, 1.0},           // Inside: Black/White
      {"LumovMirror", 0, 2.6, 3.0},             // Vertical type, 4 choices
      {"LumovMirror", 0, 9.0, 3.0},             // Vertical type
      {"LumovMirror", 0, -1.0, 0.0},            // Vertical type
      {"LumovMultiple", 0, 4.4, 4.0},           // Number of Blocks, 2 to 10
      {"LumovMultiple", 0, 1e308, 10.0},        // Number of Blocks
  };
  for (const HeldValue& value : cases) {
    // Each case loads its module again, so no parameter state carries over between cases.
    const auto hosted = LoadHosted(value.module);
    ASSERT_TRUE(hosted);
    const host::Parameter* parameter = hosted->Instance().Parameters().Find(value.index);
    ASSERT_NE(parameter, nullptr);
    // Exact equality holds because every held value is a bound, a default or a whole number.
    EXPECT_EQ(host::HoldToRange(*parameter, value.given), value.held)
        << value.module << " #" << value.index << " given " << value.given;
  }
}

// A 3 x 2 host picture with rows `stride` bytes apart (padded, or running backwards from the
// end of the block), each pixel's bytes distinct.
struct HostPicture {
  // Two rows of |stride| bytes each. Bytes past a row's 12 pixel bytes stay zero as padding.
  std::vector<uint8_t> block;
  ptrdiff_t stride;
  uint8_t* first;  // row 0

  // With stride -16 the block is 32 bytes and row 0 starts at byte 16, so row 1 sits at byte 0
  // below it.
  HostPicture(ptrdiff_t stride, uint8_t base) : block(2 * std::abs(stride)), stride(stride) {
    first = stride > 0 ? block.data() : block.data() + block.size() + stride;
    // Byte b of pixel (x, y) is base + 16 * (y * 3 + x) + b. With base 0 the values are 0 to 83
    // and with base 128 they are 128 to 211, so no two bytes match and the two pictures never
    // share a byte.
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 3; ++x)
        for (uint32_t b = 0; b < 4; ++b) Pixel(x, y)[b] = uint8_t(base + 16 * (y * 3 + x) + b);
  }
  // The signed stride takes a negative step back through the block for each row.
  uint8_t* Pixel(uint32_t x, uint32_t y) { return first + y * stride + x * kPixelBytes; }
};

TEST(HostedEffectTest, HostPicturesBecomeBgrWithAZeroFourthByteAndComeBackKeepingTheirOwn) {
  struct Layout {
    host::PixelOrder order;
    ptrdiff_t stride;
  };
  // Rgba rows with no padding, Bgra rows padded by 8 bytes, and Rgba rows running backwards.
  for (const Layout layout :
       {Layout{host::PixelOrder::Rgba, 12}, Layout{host::PixelOrder::Bgra, 20},
        Layout{host::PixelOrder::Rgba, -16}}) {
    const bool rgba = layout.order == host::PixelOrder::Rgba;
    HostPicture in(layout.stride, 0);
    const ComRef<host::Image> image = MakeImage(ShapeOf(3, 2));
    host::CopyToEffect(in.first, layout.stride, layout.order, *image);
    // The base 128 marks the destination's own fourth bytes, so the test can see they are kept.
    HostPicture out(layout.stride, 128);
    host::CopyFromEffect(*image, out.first, layout.stride, layout.order);
    for (uint32_t y = 0; y < 2; ++y) {
      for (uint32_t x = 0; x < 3; ++x) {
        const uint8_t* from = in.Pixel(x, y);
        // For Rgba, blue is host byte 2 and red byte 0; Bgra is already in the effect's order.
        // Pixel (1, 0) of the Rgba input, bytes 16 to 19, becomes {18, 17, 16, 0}.
        const std::vector<uint8_t> bgr0 = {from[rgba ? 2 : 0], from[1], from[rgba ? 0 : 2], 0};
        EXPECT_EQ(PixelBytes(*image, x, y), bgr0) << x << "," << y;
        const std::vector<uint8_t> back(out.Pixel(x, y), out.Pixel(x, y) + kPixelBytes);
        // Colour bytes return in the host's order while the destination's fourth byte stays: 128 +
        // 16 * index + 3.
        const std::vector<uint8_t> expected = {from[0], from[1], from[2],
                                               uint8_t(128 + 16 * (y * 3 + x) + 3)};
        EXPECT_EQ(back, expected) << x << "," << y;
      }
    }
    // Into a picture of its own, with the fourth bytes of the host's input.
    HostPicture beside(layout.stride, 128);
    // This overload takes the fourth bytes from a separate source picture, here the original
    // input. The output must then match the input byte for byte, padding aside.
    host::CopyFromEffect(*image, in.first, layout.stride, beside.first, layout.stride,
                         layout.order);
    for (uint32_t y = 0; y < 2; ++y) {
      for (uint32_t x = 0; x < 3; ++x) {
        EXPECT_EQ(std::vector<uint8_t>(beside.Pixel(x, y), beside.Pixel(x, y) + kPixelBytes),
                  std::vector<uint8_t>(in.Pixel(x, y), in.Pixel(x, y) + kPixelBytes))
            << x << "," << y;
      }
    }
    // Neither copy may keep a reference to the effect's image.
    EXPECT_EQ(image->GetRefCount(), 1);
  }
}

TEST(HostedEffectTest, AFrameRendersThroughTheModuleAndComesBackInTheHostsOrder) {
  const auto hosted = LoadHosted("LumovMirror");
  ASSERT_TRUE(hosted);
  // Vertical type "Complete frame": the picture flipped left to right.
  hosted->Instance().Parameters().Find(0)->SetValue(3.0);
  HostPicture in(12, 0);
  // A 3 x 2 Rgba input with unpadded 12-byte rows.
  ASSERT_TRUE(hosted->SetInput(in.first, in.stride, host::PixelOrder::Rgba, 3, 2, {}));
  ASSERT_EQ(hosted->Render(), kResultOk);
  HostPicture out(12, 128);
  // The output keeps the destination's fourth bytes, just as CopyFromEffect does.
  ASSERT_TRUE(hosted->WriteOutput(out.first, out.stride, host::PixelOrder::Rgba));
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 3; ++x) {
      // Column x of the output comes from column 2 - x of the same input row.
      const uint8_t* mirrored = in.Pixel(2 - x, y);
      const std::vector<uint8_t> expected = {mirrored[0], mirrored[1], mirrored[2],
                                             uint8_t(128 + 16 * (y * 3 + x) + 3)};
      EXPECT_EQ(std::vector<uint8_t>(out.Pixel(x, y), out.Pixel(x, y) + kPixelBytes), expected)
          << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace lumov::test
