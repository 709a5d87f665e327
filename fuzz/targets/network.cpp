// The network file: what loads saves, and a saved network loads and saves to
// the same text.
#include "fuzz_target.h"
#include "numwork/nnet.h"

namespace {

int FuzzNetwork(const uint8_t* data, size_t size) {
  const std::string in = tavo_fuzz::WriteScratch("net.txt", data, size);
  const std::string out1 = tavo_fuzz::ScratchDir() + "/net1.txt", out2 = tavo_fuzz::ScratchDir() + "/net2.txt";
  char err[256];
  {
    // The parameters are read into an object of their own, so nothing this leaves behind reaches
    // the load below. Its result is ignored, as a refusal is a valid answer. The 7 is the highest
    // index of neurons, as 255 is of err.
    nnet::CNetwork probe;
    int layers = 0, neurons[8] = {};
    probe.LoadNetParameters(259, in.c_str(), &layers, 7, neurons, 255, err);
  }
  nnet::CNetwork net;
  // A refused input ends the run quietly; once a file has loaded, each later step has to succeed.
  if (!net.LoadNet(259, in.c_str(), 255, err)) return 0;
  tavo_fuzz::Check(net.SaveNet(259, out1.c_str(), 255, err), "network: what loads saves");
  nnet::CNetwork again;
  tavo_fuzz::Check(again.LoadNet(259, out1.c_str(), 255, err), "network: a saved network loads");
  tavo_fuzz::Check(again.SaveNet(259, out2.c_str(), 255, err), "network: and saves again");
  // The two saved texts are compared, not the input, which may be written differently from what
  // SaveNet produces.
  tavo_fuzz::Check(tavo_fuzz::ReadWhole(out1) == tavo_fuzz::ReadWhole(out2), "network: the same text twice");
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("network", FuzzNetwork)
