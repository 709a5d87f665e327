// A network that also holds the two data sets (training and test) of the
// MNIST handwritten-digit database, read from its IDX files.
#pragma once

#include "numwork/nnet.h"

namespace nnet {

// One data set: count input vectors of inputLength floats (pixels scaled to
// [-1, 1)) and count one-hot targets of targetLength (10) floats. Vectors come
// from the network's Alloc; the tables are plain heap blocks.
struct TMNISTSet {
  int count = 0;
  int inputLength = 0;
  float** inputs = nullptr;
  int targetLength = 0;
  float** targets = nullptr;
};

class CMNIST : public CNetwork {
 public:
  CMNIST();
  CMNIST(int layers, int* neurons);
  ~CMNIST();

  // Reads an image file (magic 2051) and its label file (magic 2049). The
  // last five arguments are the fields of a set; when they are one of this
  // object's sets, what it held before is released first. Counts are checked
  // against the file sizes before anything is allocated.
  bool LoadMNIST(int imagesHigh, const char* imagesFile, int labelsHigh, const char* labelsFile, int* count,
                 int* inputLength, float*** inputs, int* targetLength, float*** targets);

  // Releases the vectors and tables of a set (null tables and entries skipped).
  void ReleaseSet(TMNISTSet& set);

  TMNISTSet Train;
  TMNISTSet Test;
};

}  // namespace nnet
