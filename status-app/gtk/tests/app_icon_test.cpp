/*
 * Checks that to_pixmap repacks a GdkPixbuf into the tray's layout of alpha, red, green and blue
 * bytes per pixel. It fills alpha with 0xff when the image has no alpha channel and drops row
 * padding. It also checks that tray_pixmaps yields the sizes 16 to 64 from the program's icons or
 * from the built-in picture when no icons are given.
 */
#include "app_icon.h"

#include <gtest/gtest.h>

#include <vector>

namespace mirel::app::gtk {
namespace {

// Eight bits per sample; width and height are in pixels.
GPtr<GdkPixbuf> image(bool alpha, int width, int height) {
  return adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height));
}

// Writes one pixel at its row stride and channel count, so for an image without alpha only the
// first three bytes of rgba are read.
void put(GdkPixbuf* pixbuf, int x, int y, std::vector<guint8> rgba) {
  guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
              x * gdk_pixbuf_get_n_channels(pixbuf);
  for (int i = 0; i < gdk_pixbuf_get_n_channels(pixbuf); ++i) p[i] = rgba[i];
}

TEST(TrayPixmap, IsAlphaRedGreenBlueInThatByteOrder) {
  auto pixbuf = image(true, 2, 1);
  put(pixbuf.get(), 0, 0, {0x11, 0x22, 0x33, 0x44});
  put(pixbuf.get(), 1, 0, {0xaa, 0xbb, 0xcc, 0x00});
  const Pixmap pixmap = to_pixmap(pixbuf.get());
  EXPECT_EQ(pixmap.size, 2);
  EXPECT_EQ(pixmap.argb,
            (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0x00, 0xaa, 0xbb, 0xcc}));
}

TEST(TrayPixmap, AnImageWithoutAlphaIsOpaqueAndRowPaddingIsSkipped) {
  // Three RGB pixels a row take nine bytes, padded to twelve in the image.
  auto pixbuf = image(false, 3, 2);
  ASSERT_GT(gdk_pixbuf_get_rowstride(pixbuf.get()), 9);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      put(pixbuf.get(), x, y, {static_cast<guint8>(10 * y + x), 0, 0});
    }
  }
  const Pixmap pixmap = to_pixmap(pixbuf.get());
  ASSERT_EQ(pixmap.argb.size(), 24U);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(pixmap.argb[i * 4], 0xff) << i;
    // The red byte of pixel i is 10 * row + column. For example, pixel 4 is row 1, column 1, so
    // its red byte is 11. Reading through the padded stride wrongly would shift these values.
    EXPECT_EQ(pixmap.argb[i * 4 + 1], 10 * (i / 3) + i % 3) << i;
  }
}

TEST(TrayPixmap, EverySizePanelsDrawFromTheIconsOrTheBuiltInPicture) {
  const std::vector<int> expected{16, 22, 24, 32, 48, 64};
  for (bool with_icons : {true, false}) {
    SCOPED_TRACE(with_icons ? "the program's icons" : "the built-in picture");
    const auto icons = with_icons ? app_icons() : std::vector<GPtr<GdkPixbuf>>{};
    std::vector<int> sizes;
    for (const Pixmap& pixmap : tray_pixmaps(icons)) {
      sizes.push_back(pixmap.size);
      EXPECT_EQ(pixmap.argb.size(), static_cast<std::size_t>(pixmap.size * pixmap.size * 4));
    }
    EXPECT_EQ(sizes, expected);
  }
}

}  // namespace
}  // namespace mirel::app::gtk
