// A worker without a GUI: the core and the codecs alone write and read a
// 16-bit PNG, and no Qt library comes into the process.
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

#include "views/vimage.h"
#include "views/vstream.h"

namespace {
int CountQt(dl_phdr_info* info, size_t, void* data) {
  if (info->dlpi_name && std::strstr(info->dlpi_name, "libQt")) ++*static_cast<int*>(data);
  return 0;
}
}  // namespace

TEST(Headless, A16BitPngRoundTripsWithoutQt) {
  std::vector<uint16_t> px(37 * 5);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(i * 1777u);
  vimage::TPicture p{37, 5, 1, 16, px.data(), 37 * 2, nullptr, 0};
  vstream::CMemoryStream m;
  char err[256] = "";
  ASSERT_TRUE(vimage::EncodePicture(&m, vimage::ifPNG, &p, 0, sizeof err - 1, err)) << err;
  m.SetPos(0);
  vimage::TDecodedPicture d;
  ASSERT_TRUE(vimage::LoadPicture(&m, &d, sizeof err - 1, err)) << err;
  EXPECT_EQ(d.width, 37u);
  EXPECT_EQ(d.height, 5u);
  EXPECT_EQ(d.bits, 16u);
  EXPECT_EQ(std::memcmp(d.pixels, px.data(), px.size() * 2), 0);
  vimage::FreePicture(&d);
  int qt = 0;
  dl_iterate_phdr(CountQt, &qt);
  EXPECT_EQ(qt, 0);
}
