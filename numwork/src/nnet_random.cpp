// The default random source: the runtime library's process-wide generator.
#include "nnet_internal.h"
#include "runlib/LibProc.h"

namespace nnet::detail {

namespace {

class CProcessRandom final : public CRandomSource {
 public:
  void Reseed() override { Lib::RANDOMIZE(); }
  double Rand() override { return Lib::RAND(); }
  uint32_t Random(uint32_t n) override { return Lib::RANDOM(n); }
};

}  // namespace

CRandomSource* ProcessRandom() {
  static CProcessRandom source;
  return &source;
}

}  // namespace nnet::detail
