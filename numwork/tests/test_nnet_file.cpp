// The network text file: reader table, limits, round trip, writer checks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "numwork/nnet.h"
#include "testsupport/testsupport.h"

using nnet::CNetwork;

namespace {

// A macro rather than a constant, so that the compiler joins it to the literal that follows it.
// The source must stay UTF-8, because the cut test counts its bytes.
#define ERR "Chyba čtení neuronové sítě"

class NnetFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Dir.empty()); }
  // Binary mode keeps CR and LF exactly as given. The stream is a temporary that closes at the end
  // of its statement, so the content is on disk before the path is returned. An existing file of
  // that name is replaced.
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = Dir + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Returns the raw bytes, with line ends untranslated, so that a comparison also covers CRLF. A
  // file that cannot be opened reads as "".
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // LoadNet with the tools' buffer sizes; "" on success, else the message.
  static std::string Load(CNetwork& net, const std::string& path) {
    // The marker text shows whether a successful load wrote to the buffer; it must not.
    char err[256] = "untouched";
    // 255 is the highest index of err, not its size: the cut test passes 4 and gets five bytes.
    if (net.LoadNet(259, path.c_str(), 255, err)) {
      EXPECT_STREQ("untouched", err);
      return "";
    }
    return err;
  }
  testsupport::CTempFolder folder_{"nnetfile"};
  // Must stay below folder_: members are initialised in order of declaration, and the path is
  // taken from the finished folder object.
  std::string Dir = folder_.Path();
};

// The example network of sizes {2, 1}, with lines replaced as a case needs.
std::string Example(std::vector<std::pair<int, std::string>> replace = {}) {
  std::vector<std::string> lines = {"neural_network", "version;1", "layers;2", "layer;0;2", "layer;1;1",
                                    "biases;1;0.25000", "weights;1;0;-1.50000;0.75000"};
  // Keys count from 1, like the line numbers in the reader's messages, so {7, ...} replaces
  // lines[6]. They must lie in 1 to 7.
  for (auto& [line, text] : replace) lines[line - 1] = text;
  std::string s;
  // The last line ends in CRLF too; the case with a number at the end of the file cuts off those
  // two bytes.
  for (auto& l : lines) s += l + "\r\n";
  return s;
}

}  // namespace

// Each row gives a whole file and the exact message expected. Two rows guard against narrowing:
// 4294967298 is 2^32 + 2, which cut to 32 bits would pass as the correct 2 layers. The row with 23
// integer digits fits because the point, five decimals and a sign bring it to 30 characters, the
// longest real the reader takes.
TEST_F(NnetFile, ReaderCases) {
  struct Case {
    const char* what;
    std::string content;
    std::string message;  // empty: loads
  } cases[] = {
      {"example", Example(), ""},
      {"blanks around every token", Example({{2, " \tversion ; 1 \t"}, {7, "weights ;1; 0\t;-1.5 ; 0.75 "}}), ""},
      {"reals with plus or without integer digit", Example({{7, "weights;1;0;+0.5;-.5"}}), ""},
      {"junk after the last line", Example() + "anything at all", ""},
      {"LF alone", "neural_network\nversion;1\r\n", ERR ", line: 1, Expected CRLF"},
      {"space between CR and LF", "neural_network\r \n", ERR ", line: 1, Expected CRLF"},
      {"empty file", "", ERR ", line: 1, Expected keyword: neural_network"},
      {"byte-order mark", "\xEF\xBB\xBF" + Example(), ERR ", line: 1, Expected keyword: neural_network"},
      {"keyword in upper case", Example({{2, "VERSION;1"}}), ERR ", line: 2, Expected keyword: version"},
      {"exponent notation", Example({{7, "weights;1;0;1e-3;0.75"}}), ERR ", line: 7, Expected ;"},
      {"integer with plus", Example({{3, "layers;+2"}}), ERR ", line: 3, Expected integer number"},
      {"real of 30 characters", Example({{6, "biases;1;0.0000000000000000000000000001"}}), ""},
      {"real of 31 characters",
       Example({{6, "biases;1;0.00000000000000000000000000001"}}), ERR ", line: 6, Expected floating point number"},
      {"23 integer digits: a save can write it", Example({{6, "biases;1;10000000000000000000000"}}), ""},
      {"real a save could not write again", Example({{6, "biases;1;999999999999999999999999999999"}}),
       ERR ", line: 6, Expected floating point number"},
      {"real without digits", Example({{6, "biases;1;-."}}), ERR ", line: 6, Expected floating point number"},
      {"wrong version", Example({{2, "version;2"}}), ERR ", line: 2, Wrong file version"},
      {"no layers", Example({{3, "layers;0"}}), ERR ", line: 3, Wrong number of layers"},
      {"101 layers", Example({{3, "layers;101"}}), ERR ", line: 3, Wrong number of layers"},
      {"layer count past 32 bits", Example({{3, "layers;4294967298"}}), ERR ", line: 3, Wrong number of layers"},
      {"first layer index 1", Example({{4, "layer;1;2"}}), ERR ", line: 4, Wrong index"},
      {"layers where layer is expected", Example({{5, "layers;1;1"}}), ERR ", line: 5, Expected ;"},
      {"biases index", Example({{6, "biases;2;0.25"}}), ERR ", line: 6, Wrong index"},
      {"weights layer index", Example({{7, "weights;0;0;-1.5;0.75"}}), ERR ", line: 7, Wrong index"},
      {"weights row index", Example({{7, "weights;1;1;-1.5;0.75"}}), ERR ", line: 7, Wrong index"},
      {"too few weights", Example({{7, "weights;1;0;-1.5"}}), ERR ", line: 7, Expected ;"},
      {"too many weights", Example({{7, "weights;1;0;-1.5;1;2"}}), ERR ", line: 7, Expected CRLF"},
      {"misspelt keyword", Example({{6, "bias;1;0.25"}}), ERR ", line: 6, Expected keyword: biases"},
      {"number at the end of the file", Example().substr(0, Example().size() - 2),
       ERR ", line: 7, Expected floating point number"},
      {"layer size 0", Example({{5, "layer;1;0"}}), ERR ", line: 5, Wrong layer size"},
      {"layer size past 32 bits", Example({{5, "layer;1;99999999999"}}), ERR ", line: 5, Wrong layer size"},
      // 3000 x 3000 weights cannot be in a file of a few hundred bytes.
      {"shape larger than the file", Example({{4, "layer;0;3000"}, {5, "layer;1;3000"}}),
       ERR ", line: 5, Wrong layer size"},
  };
  for (const Case& c : cases) {
    // A new network for each row, so that nothing loaded by an earlier row can affect the result.
    CNetwork net;
    std::string path = Write("case.txt", c.content);
    // EXPECT, not ASSERT, so that one failing row does not hide the rows after it.
    EXPECT_EQ(c.message, Load(net, path)) << c.what;
  }
}

// The values 0.25, -1.5 and 0.75 are exact in binary, so plain equality is right here. The first
// index of w is the neuron in its own layer, the second the neuron in the previous layer.
TEST_F(NnetFile, ReadsTheValuesOfTheExample) {
  CNetwork net;
  ASSERT_EQ("", Load(net, Write("net.txt", Example({{7, "weights;1;0;-1.50000;+.75"}}))));
  ASSERT_EQ(2, net.GetLayerCount());
  EXPECT_EQ(2, net.GetLayer(0)->n);
  EXPECT_EQ(0.25f, net.GetLayer(1)->b[0]);
  EXPECT_EQ(-1.5f, net.GetLayer(1)->w[0][0]);
  EXPECT_EQ(0.75f, net.GetLayer(1)->w[0][1]);
}

TEST_F(NnetFile, NamesAndOpenFailures) {
  CNetwork net;
  char err[256];
  // A highest index of 0 is refused although the name itself is not empty; the next call has a
  // good limit and an empty name.
  EXPECT_FALSE(net.LoadNet(0, "x", 255, err));
  EXPECT_STREQ(ERR ", Invalid file name", err);
  EXPECT_FALSE(net.LoadNet(259, "", 255, err));
  EXPECT_STREQ(ERR ", Invalid file name", err);
  std::string missing = Dir + "/missing.txt";
  EXPECT_FALSE(net.LoadNet(259, missing.c_str(), 255, err));
  EXPECT_STREQ(ERR ", Cannot open file", err);
  // Four entries, so the highest index passed below is 3.
  int layers = 0, neurons[4];
  EXPECT_FALSE(net.LoadNetParameters(259, missing.c_str(), &layers, 3, neurons, 255, err));
  EXPECT_STREQ(ERR ", Cannot open file", err);
  // The network is still empty, yet the complaint is about the name: the name is checked first.
  // Messages from saving are in English, those from loading start with ERR.
  EXPECT_FALSE(net.SaveNet(0, "x", 255, err));
  EXPECT_STREQ("Error saving neural network, Invalid file name", err);
}

TEST_F(NnetFile, SizeLimitIsEightMiB) {
  const std::string base = Example();
  for (int extra : {0, 1}) {
    // The padding follows the last line, where the reader accepts junk, so size alone decides.
    // 8388608 is 8 * 1024 * 1024: exactly that many bytes load, one more is refused.
    std::string content = base + std::string(8388608 - base.size() + extra, 'x');
    CNetwork net;
    EXPECT_EQ(extra ? ERR ", file too long" : "", Load(net, Write("big.txt", content))) << extra;
  }
}

TEST_F(NnetFile, ErrorTextIsCutToItsBuffer) {
  CNetwork net;
  std::string path = Write("v.txt", Example({{2, "version;7"}}));
  char err[64];
  // Filling the buffer with '#' shows which bytes the call wrote.
  std::memset(err, '#', sizeof err);
  // Highest index 4 leaves room for err[0] to err[4], which "Chyba" fills completely.
  ASSERT_FALSE(net.LoadNet(259, path.c_str(), 4, err));
  EXPECT_EQ(0, std::memcmp("Chyba", err, 5));  // full buffer, no terminator
  EXPECT_EQ('#', err[5]);
  // A cut inside a two-byte letter keeps the text whole: "Chyba č" is 8 bytes.
  std::memset(err, '#', sizeof err);
  // Highest index 6 gives seven bytes. "Chyba " takes six and the seventh could hold just the
  // first half of the next letter, so the terminator goes there instead.
  ASSERT_FALSE(net.LoadNet(259, path.c_str(), 6, err));
  EXPECT_STREQ("Chyba ", err);
}

TEST_F(NnetFile, FailedLoadLeavesTheNetworkAsItWas) {
  int sizes[] = {4, 3, 2};
  CNetwork net;
  net.SetSeed(5);
  net.Init(3, sizes);
  // Both values are copied before the load, so the comparisons below do not depend on pointers
  // into the network.
  const float w = net.GetLayer(2)->w[1][2];
  const float b = net.GetLayer(1)->b[0];
  // Header good, values broken: the file's shape must not replace ours.
  std::string broken = Example({{7, "weights;1;0;-1.5;oops"}});
  // The bad value is on the last line, so the layers and biases of the file have already been read
  // when the load fails.
  EXPECT_EQ(ERR ", line: 7, Expected floating point number", Load(net, Write("broken.txt", broken)));
  ASSERT_EQ(3, net.GetLayerCount());
  EXPECT_EQ(4, net.GetLayer(0)->n);
  EXPECT_EQ(w, net.GetLayer(2)->w[1][2]);
  EXPECT_EQ(b, net.GetLayer(1)->b[0]);
  float in[4] = {1, 2, 3, 4}, out[2];
  // Accepting four inputs and two outputs shows that the old shape still works as a whole, not
  // just that single values survived.
  EXPECT_TRUE(net.Infer(4, in, 2, out));
}

TEST_F(NnetFile, SaveLoadRoundTrip) {
  int sizes[] = {6, 5, 3};
  CNetwork net;
  net.SetSeed(99);
  net.Init(3, sizes);
  net.GetLayer(1)->w[0][0] = -0.0000049f;  // rounds to "-0.00000"
  // Floats of this size are about 0.001 apart, which makes the bias a test of large values beside
  // the tiny weight above.
  net.GetLayer(2)->b[1] = 12345.678f;
  char err[256] = "untouched";
  std::string path = Dir + "/round.txt";
  ASSERT_TRUE(net.SaveNet(259, path.c_str(), 255, err)) << err;
  EXPECT_STREQ("untouched", err);

  CNetwork back;
  back.SetSeed(1);
  // The receiving network starts with another shape, so the load has to replace it and not just
  // fill in values.
  int other[] = {2, 2};
  back.Init(2, other);
  ASSERT_EQ("", Load(back, path));
  ASSERT_EQ(3, back.GetLayerCount());
  // ASSERT, because the loops below index both networks with the sizes of the first.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(sizes[k], back.GetLayer(k)->n);
  for (int k = 1; k < 3; ++k) {
    const nnet::CLayer* a = net.GetLayer(k);
    const nnet::CLayer* c = back.GetLayer(k);
    for (int j = 0; j < a->n; ++j) {
      // Five decimals give a rounding error of up to 5e-6. The second term allows for float
      // precision in large values: for 12345.678 it adds about 0.012.
      EXPECT_NEAR(a->b[j], c->b[j], 5.01e-6 + 1e-6 * std::fabs(a->b[j]));
      for (int i = 0; i < a->Prev->n; ++i) EXPECT_NEAR(a->w[j][i], c->w[j][i], 5.01e-6);
    }
  }
  // The layers must point back to the network they were loaded into, not to a helper object used
  // while reading.
  EXPECT_EQ(&back, back.GetLayer(1)->Net);
  float in[6] = {0.1f, -0.2f, 0.3f, 0.4f, -0.5f, 0.6f}, o1[3], o2[3];
  net.Infer(6, in, 3, o1);
  back.Infer(6, in, 3, o2);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(o1[i], o2[i], 1e-4);
  // Loading does not change the level.
  EXPECT_EQ(CNetwork().GetSIMDlevel(), back.GetSIMDlevel());
}

TEST_F(NnetFile, WriterProducesTheDocumentedText) {
  int sizes[] = {2, 1};
  CNetwork net(2, sizes);
  // The same values as in Example(), so the saved file can be compared with it byte for byte,
  // including the five decimals and the line ends.
  net.GetLayer(1)->b[0] = 0.25f;
  net.GetLayer(1)->w[0][0] = -1.5f;
  net.GetLayer(1)->w[0][1] = 0.75f;
  char err[256];
  std::string path = Dir + "/ex.txt";
  ASSERT_TRUE(net.SaveNet(259, path.c_str(), 255, err));
  EXPECT_EQ(Example(), Read(path));

  // A network of one layer has no biases or weights to write, so its file ends after the layer
  // line.
  int one[] = {3};
  CNetwork single(1, one);
  ASSERT_TRUE(single.SaveNet(259, path.c_str(), 255, err));
  EXPECT_EQ("neural_network\r\nversion;1\r\nlayers;1\r\nlayer;0;3\r\n", Read(path));
  CNetwork back;
  ASSERT_EQ("", Load(back, path));
  float in[3] = {1, 2, 3}, out[3];
  ASSERT_TRUE(back.Infer(3, in, 3, out));
  // With one layer there is nothing to compute and the input comes out unchanged, bit for bit.
  EXPECT_EQ(0, std::memcmp(in, out, sizeof in));
}

TEST_F(NnetFile, WriterRefusesValuesThatWouldNotComeBack) {
  std::string path = Write("keep.txt", "previous contents");
  // 1e30f is finite, but it has 31 digits before the point and the reader takes a real of at most
  // 30 characters, so the saved file could not be loaded.
  for (float bad : {NAN, INFINITY, -INFINITY, 1e30f}) {
    int sizes[] = {2, 2};
    CNetwork net(2, sizes);
    net.GetLayer(1)->w[1][0] = bad;
    char err[256] = "";
    EXPECT_FALSE(net.SaveNet(259, path.c_str(), 255, err)) << bad;
    // 29 is the length of the common prefix; the reason after it is left open here.
    EXPECT_EQ(0, std::strncmp("Error saving neural network, ", err, 29)) << err;
    // A refused save must leave the earlier file as it was.
    EXPECT_EQ("previous contents", Read(path));
  }
  // A network without layers cannot be saved either.
  CNetwork empty;
  char err[256];
  EXPECT_FALSE(empty.SaveNet(259, path.c_str(), 255, err));
  int sizes[] = {2, 2};
  CNetwork net(2, sizes);
  // Saving does not create missing folders.
  std::string nowhere = Dir + "/no/such/folder/net.txt";
  EXPECT_FALSE(net.SaveNet(259, nowhere.c_str(), 255, err));
  EXPECT_STREQ("Error saving neural network, Cannot create file", err);
}

TEST_F(NnetFile, WriterReportsFailedWrites) {
  // A file size limit makes the writes fail part-way, as a full disk would.
  std::string path = Write("keep.txt", "previous contents");
  // 1000 weights need far more than the 100 bytes allowed below.
  int sizes[] = {50, 20};
  CNetwork net(2, sizes);
  struct rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  struct rlimit small = old;
  // Just the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  small.rlim_cur = 100;
  // The default action of SIGXFSZ ends the process. With the signal ignored, the write returns an
  // error that SaveNet can report, so this must come before the limit is set.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  char err[256] = "";
  bool saved = net.SaveNet(259, path.c_str(), 255, err);
  // Limit and handler are restored before any result is checked, since the limit holds for the
  // whole process, including a test log written to a file.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(saved);
  EXPECT_STREQ("Error saving neural network, Write failed", err);
  EXPECT_EQ("previous contents", Read(path));
  // The folder must hold keep.txt and nothing else; the command exits with 0 when ls lists exactly
  // one entry.
  std::string cmd = "test $(ls '" + Dir + "' | wc -l) -eq 1";
  EXPECT_EQ(0, std::system(cmd.c_str())) << "temporary file left behind";
}

TEST_F(NnetFile, ParametersFromTheHeaderOnly) {
  // Header good, the rest damaged: the shape is still read.
  std::string content =
      "neural_network\r\nversion;1\r\nlayers;3\r\nlayer;0;961\r\nlayer;1;40\r\nlayer;2;1\r\ngarbage\r\n";
  std::string path = Write("p.txt", content);
  CNetwork net;
  int layers = 0, neurons[3] = {0, 0, 0};
  char err[256] = "untouched";
  // 2 is the highest index of neurons, so the three layers just fit.
  ASSERT_TRUE(net.LoadNetParameters(259, path.c_str(), &layers, 2, neurons, 255, err)) << err;
  EXPECT_EQ(3, layers);
  EXPECT_EQ(961, neurons[0]);
  EXPECT_EQ(40, neurons[1]);
  EXPECT_EQ(1, neurons[2]);
  // Reading the parameters must not build anything in the network itself.
  EXPECT_EQ(0, net.GetLayerCount());

  // A shape whose values could never fit a file is still read here; only
  // LoadNet, which must hold the values, refuses it.
  std::string huge = "neural_network\r\nversion;1\r\nlayers;2\r\nlayer;0;100000\r\nlayer;1;100000\r\n";
  std::string hugePath = Write("huge.txt", huge);
  ASSERT_TRUE(net.LoadNetParameters(259, hugePath.c_str(), &layers, 2, neurons, 255, err)) << err;
  EXPECT_EQ(2, layers);
  EXPECT_EQ(100000, neurons[0]);
  EXPECT_EQ(100000, neurons[1]);
  EXPECT_FALSE(net.LoadNet(259, hugePath.c_str(), 255, err));
  EXPECT_STREQ(ERR ", line: 5, Wrong layer size", err);

  // Reset, so that the 3 found after the failed call must come from that call. Highest index 1
  // means room for two layers.
  layers = 0;
  EXPECT_FALSE(net.LoadNetParameters(259, path.c_str(), &layers, 1, neurons, 255, err));
  EXPECT_STREQ(ERR " parameters, 'NeuronsArray' too short (network has 3 layers)", err);
  EXPECT_EQ(3, layers);  // written as soon as it was read
  // The largest HIGH a caller can pass is no overflow.
  EXPECT_TRUE(net.LoadNetParameters(259, path.c_str(), &layers, INT_MAX, neurons, 255, err)) << err;

  // Only the first 1024 bytes are looked at, with no size limit.
  std::string big = Example() + std::string(9 << 20, 'x');
  ASSERT_TRUE(net.LoadNetParameters(259, Write("big.txt", big).c_str(), &layers, 2, neurons, 255, err));
  EXPECT_EQ(2, layers);
  // A header longer than 1024 bytes cannot be read.
  std::string padded = Example({{5, "layer;1;" + std::string(1100, ' ') + "1"}});
  EXPECT_FALSE(net.LoadNetParameters(259, Write("pad.txt", padded).c_str(), &layers, 2, neurons, 255, err));
  EXPECT_STREQ(ERR ", line: 5, Expected integer number", err);
  EXPECT_FALSE(net.LoadNetParameters(259, Write("v.txt", Example({{2, "version;0"}})).c_str(), &layers, 2,
                                     neurons, 255, err));
  EXPECT_STREQ(ERR ", line: 2, Wrong file version", err);
}

// Whatever loads can be saved again; a save keeps the file's mode and a
// symbolic link to it.
TEST_F(NnetFile, LoadedNetworksSaveAgainOverTheSameFile) {
  CNetwork net;
  const std::string repro = std::string(std::getenv("TAVO_TEST_DATA")) + "/nnet_loads_but_cannot_save.txt";
  EXPECT_EQ(ERR ", line: 6, Expected floating point number", Load(net, repro));

  std::string real = Write("real.txt", Example());
  // A mode unlike the usual defaults 0644 and 0600, so that a newly created file with a default
  // mode would be noticed.
  ASSERT_EQ(0, chmod(real.c_str(), 0640));
  std::string link = Dir + "/link.txt";
  // The target is relative and is resolved from the folder of the link.
  ASSERT_EQ(0, symlink("real.txt", link.c_str()));
  ASSERT_EQ("", Load(net, link));
  char err[256] = "";
  ASSERT_TRUE(net.SaveNet(259, link.c_str(), 255, err)) << err;
  struct stat st {};
  // lstat looks at the link itself, the stat below at the file behind it. A save that renamed a
  // new file over the link would leave a regular file here.
  ASSERT_EQ(0, lstat(link.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(0, stat(real.c_str(), &st));
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(0640u, st.st_mode & 07777);
  CNetwork again;
  // Loaded by its real name, to show that the save through the link reached this file.
  EXPECT_EQ("", Load(again, real));
}
