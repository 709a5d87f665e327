// MNIST data sets from small IDX fixtures written by the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "numwork/mnist.h"
#include "testsupport/testsupport.h"

using nnet::CMNIST;

namespace {

// Builds IDX image and label files as strings, writes them to a temporary folder and loads them
// through CMNIST, checking the values from good files and the refusal of damaged ones. PutBE emits
// each header word high byte first, and Images and Labels put such headers before whatever payload
// they are given. The fixture's Load writes both files and lets the loader fill one TMNISTSet
// directly, so a test can inspect what a failed load left there. The last test goes one step
// further and trains on a loaded set.
void PutBE(std::string& s, uint32_t v) {
  s += char(v >> 24);
  s += char(v >> 16);
  s += char(v >> 8);
  s += char(v);
}

// The header is four words, 16 bytes, with rows before columns. The counts are not compared with
// the pixels, which lets the refusal cases declare more than the file holds.
std::string Images(uint32_t magic, uint32_t count, uint32_t rows, uint32_t cols, const std::string& pixels) {
  std::string s;
  PutBE(s, magic);
  PutBE(s, count);
  PutBE(s, rows);
  PutBE(s, cols);
  return s + pixels;
}

// The label header has only two words, magic and count, followed by one byte per label.
std::string Labels(uint32_t magic, uint32_t count, const std::string& labels) {
  std::string s;
  PutBE(s, magic);
  PutBE(s, count);
  return s + labels;
}

// Three images of 2 x 3 pixels and their labels.
const std::string kPixels = std::string("\x00\x80\xff\x01\x02\x03", 6) + std::string(6, '\x10') +
                            std::string(6, '\x7f');
// The explicit length keeps the zero byte in the middle; without it the string would end after the
// first label.
const std::string kLabels("\x07\x00\x09", 3);

// Reads a stored file from the folder named by TAVO_TEST_DATA, which must be set because a
// std::string cannot be built from a null pointer. The size check matters: a file that failed to
// open would give an empty string, and the loader would then refuse it for the wrong reason.
std::string Fixture(const char* name) {
  std::ifstream f(std::string(std::getenv("TAVO_TEST_DATA")) + "/" + name, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(16u, s.size()) << name;
  return s;
}

class Mnist : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so nothing is written to a path that
  // starts at the root.
  void SetUp() override { ASSERT_FALSE(Dir.empty()); }
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = Dir + "/" + name;
    // The stream is closed when the statement ends, so the loader sees the complete file. Writing
    // the same name again replaces the earlier content.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  bool Load(CMNIST& m, nnet::TMNISTSet& set, const std::string& images, const std::string& labels) {
    std::string ip = Write("images", images), lp = Write("labels", labels);
    return m.LoadMNIST(259, ip.c_str(), 259, lp.c_str(), &set.count, &set.inputLength, &set.inputs,
                       &set.targetLength, &set.targets);
  }
  // Must stay declared before Dir: members are initialised in declaration order, and Dir reads the
  // path from this one.
  testsupport::CTempFolder folder_{"mnist"};
  std::string Dir = folder_.Path();
};

}  // namespace

TEST_F(Mnist, ReadsImagesAndOneHotTargets) {
  CMNIST m;
  ASSERT_TRUE(Load(m, m.Train, Images(2051, 3, 2, 3, kPixels), Labels(2049, 3, kLabels)));
  EXPECT_EQ(3, m.Train.count);
  EXPECT_EQ(6, m.Train.inputLength);
  EXPECT_EQ(10, m.Train.targetLength);
  const float* v = m.Train.inputs[0];
  // A pixel p becomes p / 128 - 1, so 0 gives -1, 128 gives 0 and 255 gives 0.9921875. These
  // results are exact in a float, hence the comparisons without a tolerance.
  EXPECT_EQ(-1.0f, v[0]);
  EXPECT_EQ(0.0f, v[1]);
  EXPECT_EQ(0.9921875f, v[2]);
  EXPECT_EQ(1.0f / 128 - 1, v[3]);
  // The last pixel of the last image, 127, which a wrong image size or offset would miss.
  EXPECT_EQ(127.0f / 128 - 1, m.Train.inputs[2][5]);
  const int labels[] = {7, 0, 9};
  for (int s = 0; s < 3; ++s)
    for (int d = 0; d < 10; ++d) EXPECT_EQ(d == labels[s] ? 1.0f : 0.0f, m.Train.targets[s][d]) << s << "," << d;

  // Loading the set again releases what it held (the leak checker sees it);
  // the test set is independent.
  ASSERT_TRUE(Load(m, m.Train, Images(2051, 1, 1, 2, std::string(2, '\0')), Labels(2049, 1, "\x05")));
  EXPECT_EQ(1, m.Train.count);
  ASSERT_TRUE(Load(m, m.Test, Images(2051, 3, 2, 3, kPixels), Labels(2049, 3, kLabels)));
  EXPECT_EQ(3, m.Test.count);
  // Label 5 of the reloaded training set must still be there after the test set was loaded.
  EXPECT_EQ(1.0f, m.Train.targets[0][5]);
}

// Where allocates is true, the image file is sound and the fault lies in the labels, so the images
// are already read when the load fails. The huge image size is 0x10000 x 0x10000 = 2^32 pixels, a
// product that wraps to 0 in 32 bits and would then look small enough for any file.
TEST_F(Mnist, RefusesBadFiles) {
  struct Case {
    const char* what;
    std::string images, labels;
    bool allocates;  // whether a partly filled set may be left behind
  } cases[] = {
      {"images magic of labels", Images(2049, 3, 2, 3, kPixels), Labels(2049, 3, kLabels), false},
      {"labels magic of images", Images(2051, 3, 2, 3, kPixels), Labels(2051, 3, kLabels), true},
      {"short header", Images(2051, 3, 2, 3, "").substr(0, 12), Labels(2049, 3, kLabels), false},
      {"truncated pixels", Images(2051, 3, 2, 3, kPixels.substr(0, 17)), Labels(2049, 3, kLabels), false},
      {"label count mismatch", Images(2051, 3, 2, 3, kPixels), Labels(2049, 2, kLabels.substr(0, 2)), true},
      {"truncated labels", Images(2051, 3, 2, 3, kPixels), Labels(2049, 3, kLabels.substr(0, 2)), true},
      {"label 10", Images(2051, 3, 2, 3, kPixels), Labels(2049, 3, std::string("\x01\x0a\x02", 3)), true},
      // Counts far beyond the file must fail before anything is allocated.
      {"huge image count", Images(2051, 0xFFFFFFFFu, 2, 3, kPixels), Labels(2049, 3, kLabels), false},
      {"huge image size", Images(2051, 3, 0x10000, 0x10000, kPixels), Labels(2049, 3, kLabels), false},
      // Zero dimensions pass any size check: refused as such.
      {"empty images, huge count", Fixture("mnist_zero_size_images.idx"), Labels(2049, 0x7fffffff, ""), false},
      {"no images, huge size", Fixture("mnist_zero_count_huge_rows.idx"), Labels(2049, 0, ""), false},
      {"zero columns", Images(2051, 3, 2, 0, ""), Labels(2049, 3, kLabels), false},
      {"zero rows", Images(2051, 3, 0, 3, ""), Labels(2049, 3, kLabels), false},
  };
  for (const Case& c : cases) {
    CMNIST m;  // its destructor releases whatever a failed load left
    EXPECT_FALSE(Load(m, m.Train, c.images, c.labels)) << c.what;
    // A refused image file must leave the set as it was constructed, with no inputs and a count of
    // zero.
    if (!c.allocates) {
      EXPECT_EQ(nullptr, m.Train.inputs) << c.what;
      EXPECT_EQ(0, m.Train.count) << c.what;
    }
  }
}

TEST_F(Mnist, RefusesBadNames) {
  CMNIST m;
  nnet::TMNISTSet& s = m.Train;
  std::string ip = Write("images", Images(2051, 3, 2, 3, kPixels));
  std::string missing = Dir + "/none";
  // The image path is good here; the 0 passed before it is what must be refused.
  EXPECT_FALSE(m.LoadMNIST(0, ip.c_str(), 259, ip.c_str(), &s.count, &s.inputLength, &s.inputs, &s.targetLength,
                           &s.targets));
  EXPECT_FALSE(m.LoadMNIST(259, missing.c_str(), 259, ip.c_str(), &s.count, &s.inputLength, &s.inputs,
                           &s.targetLength, &s.targets));
  EXPECT_FALSE(m.LoadMNIST(259, ip.c_str(), 259, "", &s.count, &s.inputLength, &s.inputs, &s.targetLength,
                           &s.targets));
  EXPECT_EQ(3, s.count);  // the images were read before the labels failed
}

TEST_F(Mnist, SizedConstructorBuildsTheNetwork) {
  // The outer sizes have to fit the data: 6 inputs for the 2 x 3 pixels of an image and 10 outputs
  // for the one-hot targets. Only the middle size is free.
  int sizes[] = {6, 4, 10};
  CMNIST m(3, sizes);
  ASSERT_EQ(3, m.GetLayerCount());
  ASSERT_TRUE(Load(m, m.Train, Images(2051, 3, 2, 3, kPixels), Labels(2049, 3, kLabels)));
  // Only the success of the training call is checked, not how well the network learns from three
  // images.
  EXPECT_TRUE(m.Learn(m.Train.count, m.Train.inputLength, m.Train.inputs, m.Train.targetLength, m.Train.targets,
                      2, 0.5f, 0.0f, 2, nullptr));
}
