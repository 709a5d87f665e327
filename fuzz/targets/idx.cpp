// The IDX reader: the input's first byte splits it into an image file and a
// label file.
#include "fuzz_target.h"
#include "numwork/mnist.h"

namespace {

int FuzzIdx(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the split: the default keeps a 16-byte header whole.
  size_t split = data[0] == 0 ? 16 : data[0];
  ++data;
  --size;
  if (split > size) split = size;
  const std::string images = tavo_fuzz::WriteScratch("images.idx", data, split);
  const std::string labels = tavo_fuzz::WriteScratch("labels.idx", data + split, size - split);
  nnet::CMNIST m;  // releases whatever a load left
  nnet::TMNISTSet& s = m.Train;
  m.LoadMNIST(259, images.c_str(), 259, labels.c_str(), &s.count, &s.inputLength, &s.inputs, &s.targetLength,
              &s.targets);
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("idx", FuzzIdx)
