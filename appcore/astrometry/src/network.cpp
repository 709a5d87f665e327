// The star-finding network of the window: patches to vectors, training from
// the detected stars, the network search, opening and saving, and the pop-up's
// star probability.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "imagelock.h"

#include "shell/message.h"
#include "shell/tavo.h"
#include "numwork/detect.h"
#include "numwork/nnet.h"
#include "astrometry/astrometry.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "image/starmeasure.h"
#include "runlib/LibProc.h"
#include "views/vdlg.h"
#include "views/vgr.h"
#include "views/vmsg_.h"

namespace qamtool {

namespace {

// The patch reaches 15 pixels to each side of its centre, 31 in all, so a centre must lie between
// 15 and size - 16 for the patch to stay inside the image.
constexpr int32_t kHalf = 15;
constexpr int kInputs = PatchInputs;
// Draws allowed for one background sample before the image counts as too
// crowded to give one.
constexpr uint32_t kBackgroundDraws = 1000;

const char kCannotTrain[] = "Cannot train neural network";

appcore::CWorkspace* Settings() { return appcore::PTAVO ? &appcore::PTAVO->settings : nullptr; }

void Message(appcore::TMessageType type, const char* t1, const char* t2, const char* t3 = nullptr) {
  appcore::ShowMessage(type, uint32_t(std::strlen(t1)), t1, t2 ? uint32_t(std::strlen(t2)) : 0, t2,
                       t3 ? uint32_t(std::strlen(t3)) : 0, t3);
}

// The wait cursor for a scope, the normal one on every way out.
struct TWaitCursor {
  TWaitCursor() { vgr::SetStockMouse(11); }
  ~TWaitCursor() { vgr::SetStockMouse(0); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// The samples of one training, allocated by the network that learns them.
struct TSamples {
  nnet::CNetwork* net;
  uint32_t count = 0;
  std::unique_ptr<float*[]> inputs, targets;
  TSamples(nnet::CNetwork* n, uint32_t items)
      : net(n), inputs(new float*[items]()), targets(new float*[items]()) {}
  // Both vectors go back to the network that allocated them, so the network has to outlive the
  // samples. TrainNetwork declares the samples after the network for this reason, and when
  // training fails they are freed before it.
  ~TSamples() {
    for (uint32_t i = 0; i < count; ++i) {
      net->Free(inputs[i]);
      net->Free(targets[i]);
    }
  }
  TSamples(const TSamples&) = delete;
  TSamples& operator=(const TSamples&) = delete;
  // The next sample's vectors; false when memory ran out.
  bool Add(float** in, float** target) {
    auto* a = static_cast<float*>(net->Alloc(kInputs * sizeof(float)));
    auto* b = static_cast<float*>(net->Alloc(sizeof(float)));
    if (!a || !b) {
      net->Free(a);
      net->Free(b);
      return false;
    }
    // The count grows after both pointers are stored, so the destructor meets complete pairs
    // alone; a half-allocated pair was given back above.
    inputs[count] = a;
    targets[count] = b;
    ++count;
    *in = a;
    *target = b;
    return true;
  }
};

// 0 to n - 1, and 0 for n = 0 (the generator's full range is no offset here).
uint32_t Draw(uint32_t n) { return n ? Lib::RANDOM(n) : 0; }

// Rebuilds the folder setting from the path of a chosen file.
void RememberFolder(const char* path) {
  appcore::CWorkspace* s = Settings();
  if (!s) return;
  char folder[260];
  std::snprintf(folder, sizeof folder, "%s", path);
  char* slash = std::strrchr(folder, '/');
  if (slash)
    slash[1] = 0;
  else
    folder[0] = 0;
  std::snprintf(s->Astrometry.NeuralNetworkFindStarFolder, sizeof s->Astrometry.NeuralNetworkFindStarFolder, "%s",
                folder);
}

// Scales the network's output to a rounded percentage: 0.874 gives 87.4 + 0.5 = 87.9, cut to 87.
// False, with percent left unset, means no answer: the feature is off, there is no network, the
// image is in colour or empty, the centre is too near the border, or the output is not finite.
bool StarProbability(qimg::CPixels* image, int32_t x, int32_t y, uint32_t* percent) {
  CAstrometryWindow* w = Window();
  appcore::CWorkspace* s = Settings();
  if (!w || !w->network || !s || !s->Astrometry.NeuralNetworkFindStars || !image || image->IsColor() ||
      !image->HasPixels())
    return false;
  if (x < kHalf || y < kHalf || x >= image->Width - kHalf || y >= image->Depth - kHalf) return false;
  nnet::CNetwork* net = w->network;
  auto* in = static_cast<float*>(net->Alloc(kInputs * sizeof(float)));
  if (!in) return false;
  SubFrameToVector(image, x, y, in);
  float out = 0;
  const bool ok = net->Infer(kInputs, in, 1, &out);
  net->Free(in);
  if (!ok || !std::isfinite(out)) return false;
  *percent = uint32_t(std::trunc(double(out) * 100 + 0.5));
  return true;
}

// Constructing this static object registers the hook before any window or network exists, which is
// why StarProbability tests for both itself.
const struct TInstallProbability {
  TInstallProbability() { qimg::SetStarProbabilityHook(StarProbability); }
} gInstallProbability;

}  // namespace

// The caller keeps the centre at least 15 pixels inside the border, as no range is checked here.
// False marks a patch without spread, which training uses to pass over a flat star or background
// point.
bool SubFrameToVector(const qimg::CPixels* image, int32_t x, int32_t y, float* out) {
  const qimg::TStarFrame f = image->StarFrame();
  numwork::SubFrameToVector(const_cast<void*>(f.Data), f.Width, f.Depth, f.BytesPerPixel, x, y, kHalf, out);
  // A patch without spread has no scale: zeros say nothing about a star.
  if (!std::isnan(out[0])) return true;
  std::memset(out, 0, kInputs * sizeof(float));
  return false;
}

// Builds star and background samples from the active image, trains a new network on them and swaps
// it in at the end. Each refusal leaves the window's network untouched.
void CAstrometryWindow::TrainNetwork(TNetworkParameters& parameters) {
  qimg::CPixels* p = ActiveImage();
  if (!p) return;
  TWaitCursor wait;
  p->SwapIn();
  if (!p->HasPixels() || p->Width < 31 || p->Depth < 31) {
    Message(appcore::mtError, kCannotTrain, "Image too small");
    return;
  }
  // A fresh network learns; the window's own is replaced only by a success.
  auto fresh = std::make_unique<nnet::CNetwork>();
  // One input per patch pixel, 40 units between, and a single output taught towards 1 for a star
  // and -1 for background.
  int sizes[3] = {kInputs, 40, 1};
  fresh->Init(3, sizes);
  const uint32_t items = parameters.learningItems;
  TSamples samples(fresh.get(), items);
  const char* refused = nullptr;
  {
    // Stars and pixels are read under the image's lock; the boxes come after.
    TImageLock lock(p);
    vtree::CAVLTreeElem2* cursor = nullptr;
    bool more = p->Stars.GetFirst1(&cursor);
    if (!more) refused = "No stars found in image";
    const int32_t w = p->Width, h = p->Depth;
    for (uint32_t i = 0; i < items && !refused; ++i) {
      float *in = nullptr, *target = nullptr;
      if (!samples.Add(&in, &target)) {
        refused = "Not enough memory";
        break;
      }
      bool star = false;
      // Odd samples take the next star in the tree, even ones a background point. A star too close
      // to the border or with a flat patch is passed over and its place goes to a background
      // point, as do the odd places left once the stars run out. The number of samples thus stays
      // at items.
      if ((i & 1) && more) {
        vtree::CAVLTreeElem2* next = nullptr;
        more = p->Stars.GetNextElem1(cursor, &next);
        if (more) {
          cursor = next;
          int32_t sx = 0, sy = 0;
          static_cast<qcat::CStarTreeElem*>(cursor)->GetIntCenter(&sx, &sy);
          star = sx >= kHalf && sx <= w - 16 && sy >= kHalf && sy <= h - 16 && SubFrameToVector(p, sx, sy, in);
        }
      }
      if (star) {
        *target = 1.0f;
        continue;
      }
      // A background point away from every detected star, with some spread.
      bool found = false;
      for (uint32_t d = 0; d < kBackgroundDraws && !found; ++d) {
        // Draw(w - 31) adds 0 to w - 32, so the centre runs from 15 to w - 17: for w = 100 that is
        // 15 to 83, and the patch ends at column 98 at most. A width of 31 gives Draw(0), the
        // single centre 15.
        const int32_t bx = kHalf + int32_t(Draw(uint32_t(w - 31)));
        const int32_t by = kHalf + int32_t(Draw(uint32_t(h - 31)));
        qcat::CStarTreeElem* nearby = nullptr;
        found = !p->Stars.SearchXY(bx, by, 2, &nearby) && SubFrameToVector(p, bx, by, in);
      }
      // The reason also ends the outer loop; the unfinished sample stays counted and is freed with
      // the rest.
      if (!found) refused = "No background without stars found in image";
      *target = -1.0f;
    }
  }
  if (!refused && !fresh->Learn(int(samples.count), kInputs, samples.inputs.get(), 1, samples.targets.get(),
                                int(parameters.batchSize), float(parameters.learningRate),
                                float(parameters.regularization), int(parameters.iterations), hwnd))
    refused = "Training failed";
  // Learning can report success and still leave values that are not numbers; such a network is
  // refused before it can replace the working one.
  if (!refused && !fresh->CheckNANs()) refused = "Training diverged";
  if (refused) {
    Message(appcore::mtError, kCannotTrain, refused);
    return;
  }
  delete network;
  network = fresh.release();
  Message(appcore::mtInfo, "Neural network trained ok", nullptr);
}

void CAstrometryWindow::NetworkCommand(uint32_t command) {
  appcore::CWorkspace* s = Settings();
  if (!s || !s->Astrometry.NeuralNetworkFindStars) return;
  switch (command) {
    case cmTrainNetwork: {
      qimg::CPixels* p = ActiveImage();
      if (!p || p->Stars.count <= 10) {
        Message(appcore::mtError, kCannotTrain, "No stars found on image", "or not enought stars found.");
        return;
      }
      // At least 11 stars get this far. The first default is twice the star count, 22 for 11
      // stars, matching the turn of star and background in TrainNetwork.
      TNetworkParameters np{2 * p->Stars.count, 30, 30, 0.1, 0.0};
      auto* d = new CLearningParametersDialog;
      d->Init(np);
      const uint32_t answer = d->RunModal(2);
      // The fields are read back before Done closes the dialog, and training starts after that.
      if (answer == view::cmOK) d->UpdateParameters(&np);
      d->Done();
      if (answer == view::cmOK) TrainNetwork(np);
      break;
    }
    case cmTestNetwork: {
      qimg::CImageView* v = ActiveView();
      if (!v || !v->Pixels) return;
      if (!network) {
        Message(appcore::mtWarning, "Cannot Find Stars using Neural Network", "Network does not exist");
        return;
      }
      TWaitCursor wait;
      v->Pixels->FindStarsNN(network, kHalf, 0.9f, true);
      v->Pixels->CalculateFlux();
      v->InvalidateView();
      break;
    }
    case cmOpenNetwork: {
      vlist::CList masks;
      vdlg::AddFileMask(&masks, "text", "*.txt");
      vdlg::AddFileMask(&masks, "all files", "*.*");
      char path[260];
      // The buffer goes in holding the remembered folder and comes back holding the chosen file;
      // 259 leaves room for the ending zero.
      std::snprintf(path, sizeof path, "%s", s->Astrometry.NeuralNetworkFindStarFolder);
      const uint32_t answer = vdlg::GetInFileName(this, vdlg_::_OpenTitle, 259, path, &masks, nullptr);
      masks.DisposeList();
      if (answer != view::cmOK) return;
      // Read into a new network: a bad file or one of another shape leaves
      // the window's network as it was.
      auto read = std::make_unique<nnet::CNetwork>();
      char error[256] = {};
      bool ok = read->LoadNet(259, path, 255, error);
      if (ok) {
        // StarProbability hands the network kInputs values and reads one back, so the first and
        // last layers must have these sizes; the layers between are free.
        const int n = read->GetLayerCount();
        if (n < 2 || read->GetLayer(0)->n != kInputs || read->GetLayer(n - 1)->n != 1) {
          ok = false;
          std::snprintf(error, sizeof error, "The network does not take 31 x 31 pixel patches to one output");
        }
      }
      // The folder is kept even when the file proved unusable, so the next dialog starts from the
      // same place.
      RememberFolder(path);
      if (!ok) {
        Message(appcore::mtError, "Open neural network", "Failure:", error);
        return;
      }
      delete network;
      network = read.release();
      Message(appcore::mtInfo, "Open neural network", "Success");
      break;
    }
    case cmSaveNetwork: {
      if (!network) {
        Message(appcore::mtWarning, "Cannot save neural network", "Network does not exist");
        return;
      }
      vlist::CList masks;
      vdlg::AddFileMask(&masks, "text", "*.txt");
      char path[260];
      std::snprintf(path, sizeof path, "%s", s->Astrometry.NeuralNetworkFindStarFolder);
      const uint32_t answer = vdlg::GetOutFileName(this, vmsg_::_FileSaveAs, 259, path, &masks, nullptr, TRUE);
      masks.DisposeList();
      if (answer != view::cmOK) return;
      char error[256] = {};
      const bool ok = network->SaveNet(259, path, 255, error);
      RememberFolder(path);
      if (ok)
        Message(appcore::mtInfo, "Save neural network", "Success");
      else
        Message(appcore::mtError, "Save neural network", "Failure:", error);
      break;
    }
    default: break;
  }
}

}  // namespace qamtool
