// The photometry pane's light-curve network: open, save, train on the
// learning set and test against it, and the learning commands.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "shell/message.h"
#include "shell/tavo.h"
#include "numwork/nnet.h"
#include "astrometry/dialogs.h"
#include "photometry/lightcurve.h"
#include "photometry/photometry.h"
#include "views/vdlg.h"
#include "views/vgr.h"

namespace qpmtool {

namespace {

// The first line must not be null; a missing second or third line is passed as null with length 0.
void Message(appcore::TMessageType type, const char* a, const char* b = nullptr, const char* c = nullptr) {
  appcore::ShowMessage(type, uint32_t(std::strlen(a)), a, b ? uint32_t(std::strlen(b)) : 0, b,
                       c ? uint32_t(std::strlen(c)) : 0, c);
}

// The destructor puts the pointer back on whichever return leaves the scope. Copying is barred
// because a second object would reset the pointer early.
struct TBusy {
  TBusy() { vgr::SetStockMouse(11); }
  ~TBusy() { vgr::SetStockMouse(0); }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;
};

// The chosen file's folder, with its slash, as the network dialogs keep it.
void RememberNetworkFolder(const char* path) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return;
  char* folder = app->settings.Astrometry.NeuralNetworkFindStarFolder;
  const char* slash = std::strrchr(path, '/');
  // The count includes the slash: for "/a/b/net.txt" the last slash is at 4, so 5 characters,
  // "/a/b/", are kept. A path with no slash stores an empty folder. The cap of 259 leaves room for
  // the terminator in the 260 bytes.
  const size_t n = slash ? size_t(slash - path) + 1 : 0;
  std::snprintf(folder, 260, "%.*s", int(n < 259 ? n : 259), path);
}

constexpr char kWrongShape[] = "The network does not take 512 light-curve values to one output";

}  // namespace

// On false the reason is in error, which must have room for errorHigh + 1 bytes, since errorHigh
// is the highest index and not the size.
bool CPhotometryPane::LoadCurveNetwork(const char* path, uint32_t errorHigh, char* error) {
  // Read into a network of its own: a bad file leaves the pane's as it was.
  auto read = std::make_unique<nnet::CNetwork>();
  if (!read->LoadNet(int(std::strlen(path)), path, int(errorHigh), error)) return false;
  if (!IsCurveNetwork(read.get())) {
    std::snprintf(error, errorHigh + 1, "%s", kWrongShape);
    return false;
  }
  // The old network is deleted only after the new one has passed both checks. Ownership then moves
  // to the pane, and ReleaseNetwork deletes it in the end.
  delete Network;
  Network = read.release();
  return true;
}

void CPhotometryPane::OpenNetwork() {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return;
  vlist::CList masks;
  vdlg::AddFileMask(&masks, "Text Files (*.txt)", "*.txt");
  vdlg::AddFileMask(&masks, "All Files (*.*)", "*.*");
  char path[260];
  // The dialog starts at the last network that opened with success; 259 is the highest index of
  // the 260-byte buffer.
  std::snprintf(path, sizeof path, "%s", app->settings.Photometry.NeuralNetworkFindVariablesPath);
  const uint32_t answer = vdlg::GetInFileName(this, vdlg_::_OpenTitle, 259, path, &masks, nullptr);
  masks.DisposeList();
  if (answer != view::cmOK) return;
  char error[256] = {};
  const bool ok = LoadCurveNetwork(path, 255, error);
  // The folder is kept even when the load fails, so the save dialog starts where the user last
  // looked. The full path is stored only after a success.
  RememberNetworkFolder(path);
  if (!ok) {
    Message(appcore::mtError, "Open neural network", "Failure:", error);
    return;
  }
  std::snprintf(app->settings.Photometry.NeuralNetworkFindVariablesPath, 260, "%s", path);
  Message(appcore::mtInfo, "Open neural network", "Success");
}

void CPhotometryPane::SaveNetwork() {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return;
  if (!Network) {
    Message(appcore::mtWarning, "Cannot save neural network", "Network does not exist");
    return;
  }
  vlist::CList masks;
  vdlg::AddFileMask(&masks, "Text Files (*.txt)", "*.txt");
  char path[260];
  // Starts in the folder left by the last open or save. Saving does not change the path that
  // OpenNetwork offers.
  std::snprintf(path, sizeof path, "%s", app->settings.Astrometry.NeuralNetworkFindStarFolder);
  const uint32_t answer = vdlg::GetOutFileName(this, vdlg_::_SaveTitle, 259, path, &masks, nullptr, TRUE);
  masks.DisposeList();
  if (answer != view::cmOK) return;
  char error[256] = {};
  const bool ok = Network->SaveNet(int(std::strlen(path)), path, 255, error);
  RememberNetworkFolder(path);
  if (ok)
    Message(appcore::mtInfo, "Save neural network", "Success");
  else
    Message(appcore::mtError, "Save neural network", "Failure:", error);
}

// Trains on the first learningItems curves of the set. NetworkEvent has already checked the size
// of the set, but the dialog may have changed the number since, so it is tested again here.
void CPhotometryPane::TrainNetwork(const qamtool::TNetworkParameters& p) {
  if (!LearningSet) {
    Message(appcore::mtError, "Cannot train neural network", "No learning set exists");
    return;
  }
  if (p.learningItems < 10) {
    Message(appcore::mtError, "Cannot train neural network", "Too little learning samples (< 10)");
    return;
  }
  TBusy busy;
  // A network that is already there, perhaps loaded from a file, is initialised again in place
  // with these three layers: kCurveSamples inputs, 256 in the middle and one output.
  if (!Network) Network = new nnet::CNetwork;
  int sizes[3] = {int(kCurveSamples), 256, 1};
  Network->Init(3, sizes);
  std::vector<float*> inputs, targets;
  // Ends at the end of the list or at learningItems, whichever comes first: with 40 curves and 25
  // items, the first 25 in list order are used.
  for (vlist::CBListElem* x = LearningSet->Curves.first; x && inputs.size() < p.learningItems; x = x->next) {
    const auto* e = static_cast<const CLightCurveElem*>(x);
    // Learn gets copies, so the learning set stays const here. The buffers come from the network's
    // Alloc and have to go back through its Free, not delete.
    auto* in = static_cast<float*>(Network->Alloc(kCurveSamples * sizeof(float)));
    auto* out = static_cast<float*>(Network->Alloc(sizeof(float)));
    std::memcpy(in, e->Values, kCurveSamples * sizeof(float));
    *out = e->IsVar ? 1.0f : -1.0f;
    // Both lists grow together, so inputs[i] and targets[i] belong to the same curve. The target
    // is 1 for a variable star and -1 for another.
    inputs.push_back(in);
    targets.push_back(out);
  }
  const bool ok = Network->Learn(int(inputs.size()), int(kCurveSamples), inputs.data(), 1, targets.data(),
                                 int(p.batchSize), float(p.learningRate), float(p.regularization),
                                 int(p.iterations), GetWindowHandle());
  // The buffers are given back before the result is looked at, so a failed training returns them
  // too.
  for (float* b : inputs) Network->Free(b);
  for (float* b : targets) Network->Free(b);
  if (!ok) {
    Message(appcore::mtError, "Cannot train neural network", "Training failed");
    return;
  }
  Message(appcore::mtInfo, "Neural network trained ok");
}

void CPhotometryPane::TestNetwork() {
  if (!LearningSet) {
    Message(appcore::mtError, "Cannot test neural network", "No learning set exists");
    return;
  }
  if (!Network) {
    Message(appcore::mtError, "Cannot test neural network", "No neural network exists");
    return;
  }
  TBusy busy;
  uint32_t n = 0, k = 0;
  for (vlist::CBListElem* x = LearningSet->Curves.first; x; x = x->next, ++n) {
    const auto* e = static_cast<const CLightCurveElem*>(x);
    // An output left at 0.5 counts as right for neither kind, because both comparisons below are
    // strict.
    float out = 0.5f;
    // A network that cannot take the curve identifies nothing.
    if (!Network->Infer(int(kCurveSamples), e->Values, 1, &out)) continue;
    // A curve is identified when its output lies on its own side of 0.5: 0.8 is right for a
    // variable star, 0.3 for another. A curve skipped above still adds to n through the loop
    // header, so it lowers the rate.
    if ((e->IsVar && out > 0.5f) || (!e->IsVar && out < 0.5f)) ++k;
  }
  char line2[96], line3[64];
  std::snprintf(line2, sizeof line2, "%u light curves tested, %u identified OK", n, k);
  // With 40 curves tested and 30 right this prints 75.0; an empty set prints 0.0 instead of
  // dividing by zero.
  std::snprintf(line3, sizeof line3, "%.1f%% sucess rate", n ? 100.0 * k / n : 0.0);
  Message(appcore::mtInfo, "Neural network test completed", line2, line3);
}

// TRUE means the command was one of the nine handled here, even if nothing came of it; the event
// is stopped before the work starts.
BOOLEAN CPhotometryPane::NetworkEvent(vcore::TEvent* e) {
  if (!(e->type & vcore::evCommandMask)) return FALSE;
  const uint32_t code = e->code;
  const bool ours = code == cmOpenNetwork || code == cmSaveNetwork || code == cmTrainNetwork ||
                    code == cmTestNetwork || code == cmOpenLearningSet || code == cmSaveLearningSet ||
                    code == cmLearnVar || code == cmLearnNoVar || code == cmLearnDelete;
  if (!ours) return FALSE;
  StopEvent(e);
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return TRUE;
  appcore::TPhotometrySettings& s = app->settings.Photometry;
  if (code == cmOpenNetwork) {
    OpenNetwork();
    return TRUE;
  }
  // Opening a network works without the learning setting; the other eight commands are swallowed
  // without effect while it is off.
  if (!s.NeuralNetworkLearning) return TRUE;
  // The set is made at the first command that needs one and lives until ReleaseNetwork.
  auto makeSet = [&]() {
    if (!LearningSet) {
      LearningSet = new CLightCurveLearningSet;
      LearningSet->Owner = this;
    }
  };
  switch (code) {
    case cmSaveNetwork:
      SaveNetwork();
      break;
    case cmTrainNetwork:
    case cmTestNetwork: {
      if (!LearningSet || LearningSet->Curves.count < 10) {
        Message(appcore::mtError, "Cannot train neural network", "Learnign set doeos not exist",
                "or contains < 10 light curves.");
        break;
      }
      if (code == cmTestNetwork) {
        TestNetwork();
        break;
      }
      // The fields are filled in order, and the number of items starts as the whole set.
      qamtool::TNetworkParameters p{LearningSet->Curves.count, s.NeuralNetworkIterations, s.NeuralNetworkBatchSize,
                                    s.NeuralNetworkLearningRate, s.NeuralNetworkRegularization};
      auto* d = new qamtool::CLearningParametersDialog;
      d->Init(p);
      const uint32_t answer = d->RunModal(2);
      // The values have to be read before Done ends the dialog.
      if (answer == view::cmOK) d->UpdateParameters(&p);
      d->Done();
      if (answer != view::cmOK) break;
      // Stored before training, so the choices are kept even if it fails. The number of items is
      // not stored, as it depends on the set.
      s.NeuralNetworkIterations = p.iterations;
      s.NeuralNetworkBatchSize = p.batchSize;
      s.NeuralNetworkLearningRate = p.learningRate;
      s.NeuralNetworkRegularization = p.regularization;
      TrainNetwork(p);
      break;
    }
    case cmOpenLearningSet:
      makeSet();
      LearningSet->Load();
      break;
    case cmSaveLearningSet:
      if (LearningSet) LearningSet->Save();
      break;
    case cmLearnVar:
    case cmLearnNoVar:
      // A light curve of fewer than 10 points is not taken as a sample.
      if (!LightCurve || LightCurve->Count < 10) break;
      makeSet();
      // The command itself is the label: cmLearnVar adds a variable star, cmLearnNoVar one that is
      // not.
      LearningSet->Add(LightCurve->Count, LightCurve->Points, code == cmLearnVar);
      break;
    case cmLearnDelete:
      if (LearningSet) LearningSet->DeleteLast();
      break;
    default:
      break;
  }
  return TRUE;
}

// Both pointers end as null, so a second call does no harm, and a set or network can be made again
// afterwards.
void CPhotometryPane::ReleaseNetwork() {
  if (LearningSet) {
    LearningSet->Dispose();
    delete LearningSet;
    LearningSet = nullptr;
  }
  delete Network;
  Network = nullptr;
}

}  // namespace qpmtool
