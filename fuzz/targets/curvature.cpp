// A field-curvature description file (.qfc): one that reads is valid and
// saves to a file that reads back to the same description.
#include <cstring>

#include "shell/astro.h"
#include "fuzz_target.h"

namespace {

int FuzzCurvature(const uint8_t* data, size_t size) {
  const std::string path = tavo_fuzz::WriteScratch("field.qfc", data, size);
  appcore::TFieldCurvature c{};
  if (!appcore::OpenFieldCurvature(uint32_t(path.size()), path.c_str(), &c)) return 0;
  tavo_fuzz::Check(appcore::FieldCurvatureValid(c), "curvature: what reads is valid");
  const std::string again = tavo_fuzz::ScratchDir() + "/again.qfc";
  tavo_fuzz::Check(appcore::SaveFieldCurvature(uint32_t(again.size()), again.c_str(), c), "curvature: it saves");
  appcore::TFieldCurvature back{};
  tavo_fuzz::Check(appcore::OpenFieldCurvature(uint32_t(again.size()), again.c_str(), &back),
                   "curvature: what it saved reads");
  tavo_fuzz::Check(back.FieldWidth == c.FieldWidth && back.FieldDepth == c.FieldDepth, "curvature: the same field");
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("curvature", FuzzCurvature)
