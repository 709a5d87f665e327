// MNIST data sets from the IDX image and label files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "numwork/mnist.h"
#include "readfile.h"

namespace nnet {

namespace {

// Reads an image file and its matching label file into per-sample float rows: scaled pixels as
// inputs, ten-element one-hot rows as targets. LoadMNIST takes the images first, and their count
// then decides which label file is accepted. Results go out through the caller's pointers; when
// those are the fields of Train or Test, the object owns the rows and frees them on reload or
// destruction.
constexpr uint32_t kImagesMagic = 2051;
constexpr uint32_t kLabelsMagic = 2049;

class CIdxFile : public detail::CReadFile {
 public:
  // high is the last index of the name buffer, not its length, so up to high + 1 characters are
  // read and a terminator is optional.
  bool Open(int high, const char* name) {
    if (high < 1 || !name) return false;
    size_t len = strnlen(name, static_cast<size_t>(high) + 1);
    if (len == 0) return false;
    return OpenRead(std::string(name, len));
  }
  // A short read counts as failure.
  bool Read(void* buf, size_t count) { return CReadFile::Read(static_cast<char*>(buf), count) == count; }
};

// Bytes 00 00 08 03 give 8 * 256 + 3 = 2051. The casts come before the shifts so that a high top
// byte doesn't land in the sign bit of an int.
uint32_t BigEndian(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

CMNIST::CMNIST() : CNetwork() {}

CMNIST::CMNIST(int layers, int* neurons) : CNetwork(layers, neurons) {}

CMNIST::~CMNIST() {
  ReleaseSet(Train);
  ReleaseSet(Test);
}

// Rows go back through Free, the pointer tables through std::free, matching how LoadMNIST obtained
// them. The final reset clears pointers and count, so a second call finds nothing to free.
void CMNIST::ReleaseSet(TMNISTSet& set) {
  if (set.inputs) {
    for (int i = 0; i < set.count; ++i) Free(set.inputs[i]);
    std::free(set.inputs);
  }
  if (set.targets) {
    for (int i = 0; i < set.count; ++i) Free(set.targets[i]);
    std::free(set.targets);
  }
  set = TMNISTSet();
}

bool CMNIST::LoadMNIST(int imagesHigh, const char* imagesFile, int labelsHigh, const char* labelsFile, int* count,
                       int* inputLength, float*** inputs, int* targetLength, float*** targets) {
  if (!count || !inputLength || !inputs || !targetLength || !targets) return false;
  // A set of this object that is loaded again gives up what it held.
  for (TMNISTSet* set : {&Train, &Test})
    if (count == &set->count && inputs == &set->inputs && targets == &set->targets) ReleaseSet(*set);

  CIdxFile images;
  if (!images.Open(imagesHigh, imagesFile)) return false;
  unsigned char head[16];
  if (!images.Read(head, sizeof head) || BigEndian(head) != kImagesMagic) return false;
  const uint64_t n = BigEndian(head + 4), rows = BigEndian(head + 8), cols = BigEndian(head + 12);
  // Zero dimensions would pass any size check; every count must fit the
  // fields and what the file really holds before anything is allocated.
  if (n == 0 || rows == 0 || cols == 0) return false;
  const uint64_t length = rows * cols;
  if (n > INT_MAX || length > INT_MAX || length * sizeof(float) > UINT_MAX) return false;
  // The header was read in full, so this subtraction can't wrap.
  const uint64_t imageBytes = static_cast<uint64_t>(images.size) - sizeof head;
  // Dividing avoids overflow in n * length.
  if (length > imageBytes || n > imageBytes / length) return false;

  *count = static_cast<int>(n);
  *inputLength = static_cast<int>(length);
  *inputs = static_cast<float**>(std::calloc(n, sizeof(float*)));
  if (!*inputs) return false;
  std::vector<unsigned char> bytes(length);
  for (uint64_t k = 0; k < n; ++k) {
    auto* v = static_cast<float*>(Alloc(static_cast<unsigned>(length * sizeof(float))));
    (*inputs)[k] = v;
    if (!images.Read(bytes.data(), length)) return false;
    // Maps 0 to -1, 128 to 0 and 255 to 0.9921875.
    for (uint64_t i = 0; i < length; ++i) v[i] = bytes[i] * 0.0078125f - 1.0f;
  }

  CIdxFile labels;
  if (!labels.Open(labelsHigh, labelsFile)) return false;
  unsigned char lhead[8];
  if (!labels.Read(lhead, sizeof lhead) || BigEndian(lhead) != kLabelsMagic || BigEndian(lhead + 4) != n)
    return false;
  if (static_cast<uint64_t>(labels.size) - sizeof lhead < n) return false;
  std::vector<unsigned char> digits(n);
  if (!labels.Read(digits.data(), n)) return false;

  *targetLength = 10;
  *targets = static_cast<float**>(std::calloc(n, sizeof(float*)));
  if (!*targets) return false;
  for (uint64_t k = 0; k < n; ++k) {
    auto* t = static_cast<float*>(Alloc(10 * sizeof(float)));
    (*targets)[k] = t;
    // A larger label would index past the ten floats.
    if (digits[k] > 9) return false;
    t[digits[k]] = 1.0f;
  }
  return true;
}

}  // namespace nnet
