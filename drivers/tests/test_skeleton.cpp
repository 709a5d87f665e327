// The skeleton plug-in as the host sees it: a camera by the contract, one
// device, connected, answering nothing and refusing to expose with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/interface.h"
#include "drivers/testhost.h"

namespace {

std::vector<uint32_t>* Reported = nullptr;
void Collect(uint32_t id) {
  if (Reported) Reported->push_back(id);
}

TEST(Skeleton, LoadsAsACameraThatDoesNothing) {
  qdrvtest::CTestHost host;
  ASSERT_TRUE(host.Load(qdrvtest::ProgramFolder() + "/skeleton.so"));
  const qdrv::cam::TCameraContract contract = host.CheckCamera();
  ASSERT_TRUE(contract.isCamera) << contract.missing;
  EXPECT_EQ(contract.styles, uint32_t(qdrv::cam::StyleStartAndPoll));
  qdrv::cam::TProcs cam = host.Bind<qdrv::cam::TProcs>();

  std::vector<uint32_t> ids;
  Reported = &ids;
  cam.Enumerate(&Collect);
  Reported = nullptr;
  ASSERT_EQ(ids, std::vector<uint32_t>{1});
  EXPECT_EQ(cam.Initialize(2), qdrv::NoHandle);
  const qdrv::THandle h = cam.Initialize(1);
  ASSERT_NE(h, qdrv::NoHandle);

  int32_t i = 7;
  uint8_t b = 7, ready = 7;
  float v = 7;
  char text[64] = "x";
  EXPECT_FALSE(cam.GetIntegerParameter(h, qdrv::cam::IntWidth, &i));
  EXPECT_FALSE(cam.GetBooleanParameter(h, 0, &b));
  EXPECT_FALSE(cam.GetValue(h, 0, &v));
  EXPECT_FALSE(cam.GetStringParameter(h, 0, sizeof text - 1, text));
  EXPECT_TRUE(cam.RegisterNotifyHWND(h, nullptr));

  EXPECT_FALSE(cam.StartExposure(h, 1.0, 1, 0, 0, 16, 16));
  cam.GetLastErrorString(h, sizeof text - 1, text);
  EXPECT_STREQ(text, "The skeleton camera takes no pictures");
  EXPECT_TRUE(cam.ImageReady(h, &ready));
  EXPECT_EQ(ready, 0);
  EXPECT_TRUE(cam.AbortExposure(h, 0));
  cam.Release(h);
  // A released or unknown handle is refused, not followed.
  EXPECT_FALSE(cam.RegisterNotifyHWND(qdrv::NoHandle, nullptr));
}

}  // namespace
