// The light-curve learning set: curves classified by the user, kept in a
// list, saved to and loaded from its text file.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/message.h"
#include "shell/tavo.h"
#include "photometry/lcsetfile.h"
#include "photometry/lightcurve.h"
#include "views/vcore.h"
#include "views/vdlg.h"
#include "views/vstock.h"
#include "win/atomicfile.h"

namespace qpmtool {

namespace {

// Keeps resampled light curves, each flagged variable or non-variable, with two counters that
// follow the list. Add turns raw points into a fixed-length curve, while WriteTo and ReadFrom move
// the whole set to and from text. Save and Load wrap these two in dialogs and messages, and
// FileName takes a path only after a successful write or read. ReadFrom drops the old curves only
// once the header has passed and reports that through its replaced flag, which Load needs to
// decide whether FileName still holds.
void Message(appcore::TMessageType type, const char* a, const char* b = nullptr, const char* c = nullptr) {
  appcore::ShowMessage(type, uint32_t(std::strlen(a)), a, b ? uint32_t(std::strlen(b)) : 0, b,
                       c ? uint32_t(std::strlen(c)) : 0, c);
}

void Counts(const CLightCurveLearningSet* s, const char* var, const char* noVar) {
  vcore::OutputCard(var, s->VarCount);
  vcore::OutputCard(noVar, s->NoVarCount);
}

// Keeps the chosen file's folder as the place the dialogs start.
void RememberFolder(const char* path) {
  appcore::CTAVO* app = appcore::PTAVO;
  if (!app) return;
  char* folder = app->settings.Photometry.NeuralNetworkLearningSetFolder;
  const char* slash = std::strrchr(path, '/');
  // The slash is kept: in "/data/a.txt" it is at offset 5, so n is 6 and "/data/" is stored. A
  // path without a slash gives 0 and empties the setting.
  const size_t n = slash ? size_t(slash - path) + 1 : 0;
  std::snprintf(folder, 260, "%.*s", int(n < 259 ? n : 259), path);
}

void Masks(vlist::CList* masks) {
  vdlg::AddFileMask(masks, "Text Files (*.txt)", "*.txt");
  vdlg::AddFileMask(masks, "All Files (*.*)", "*.*");
}

// ReadFrom holds the whole text in memory, so its size is bounded; exactly 1 GiB is still
// accepted.
constexpr uint64_t kMaxFile = 1ull << 30;

}  // namespace

CLightCurveLearningSet::CLightCurveLearningSet() : FileName{}, VarCount(0), NoVarCount(0), Owner(nullptr) {}

void CLightCurveLearningSet::Add(uint32_t count, const TLightCurvePoint* points, bool isVar) {
  auto* e = new CLightCurveElem;
  // Only the resampled values are stored, so the raw points need not outlive the call.
  ResampleLightCurve(count, points, e->Values);
  e->IsVar = isVar ? 1 : 0;
  Curves.Append(e);
  if (isVar) ++VarCount;
  else ++NoVarCount;
  vcore::Output(isVar ? "VAR added" : "NO-VAR added");
  Counts(this, "  VAR    = ", "  No-VAR = ");
}

void CLightCurveLearningSet::DeleteLast() {
  vlist::CBListElem* last = nullptr;
  if (!Curves.GetLast(&last)) return;
  auto* e = static_cast<CLightCurveElem*>(last);
  Curves.Remove();
  // The flag is copied out because the element is gone by the time the counter and the message
  // need it.
  const uint8_t var = e->IsVar;
  delete e;
  uint32_t& n = var ? VarCount : NoVarCount;
  // The counters are unsigned: lowering one from 0 would wrap to 4294967295, so it stays at 0 and
  // a message is put out instead.
  if (n == 0)
    vcore::Output(var ? "CANNOT DETELE , NumVar = 0!" : "CANNOT DETELE , NumNoVar = 0!");
  else
    --n;
  vcore::Output("Last DELETED");
  Counts(this, "  VAR    = ", "  No-VAR = ");
}

// The counters are reset together with the list, since the other methods only step them. FileName
// is left alone; Load clears it when needed.
void CLightCurveLearningSet::Dispose() {
  Curves.DisposeList();
  VarCount = NoVarCount = 0;
}

bool CLightCurveLearningSet::WriteTo(const char* path, std::string* error) const {
  std::string text;
  WriteLearningSetHeader(&text);
  TLearningCurve c;
  for (vlist::CBListElem* x = Curves.first; x; x = x->next) {
    const auto* e = static_cast<const CLightCurveElem*>(x);
    std::memcpy(c.Values, e->Values, sizeof c.Values);
    c.IsVar = e->IsVar;
    WriteLearningCurve(c, &text);
  }
  winfile::CAtomicFile f;
  // Each step runs only if the earlier ones returned 0, so error gets the text of the first
  // failure.
  int rc = f.Begin(path);
  if (rc == 0) rc = f.Write(text.data(), text.size());
  if (rc == 0) rc = f.Commit();
  if (rc != 0) *error = std::strerror(rc);
  return rc == 0;
}

// With replaced false the old set is untouched; with replaced true it is gone, even when the
// result is false.
bool CLightCurveLearningSet::ReadFrom(const char* path, std::string* fault, bool* replaced) {
  *replaced = false;
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    *fault = "";
    return false;
  }
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= kMaxFile) text.append(buffer, n);
  // A short or zero count from fread can mean the end or an error, so ferror decides, and it must
  // be asked before fclose.
  const bool readError = std::ferror(f) != 0;
  std::fclose(f);
  if (readError) {
    *fault = "Read error";
    return false;
  }
  if (text.size() > kMaxFile) {
    *fault = "File larger than 1 GiB";
    return false;
  }
  if (!CheckLearningSetHeader(text.data(), text.size(), fault)) return false;
  Dispose();
  *replaced = true;
  // The callback captures nothing, so the set reaches it through context. Appending and counting
  // go together, so after a fault partway the counters still match the curves taken so far.
  return ReadLearningSet(
      text.data(), text.size(),
      [](void* context, const TLearningCurve& c) {
        auto* s = static_cast<CLightCurveLearningSet*>(context);
        auto* e = new CLightCurveElem;
        std::memcpy(e->Values, c.Values, sizeof e->Values);
        e->IsVar = c.IsVar;
        s->Curves.Append(e);
        if (c.IsVar) ++s->VarCount;
        else ++s->NoVarCount;
      },
      this, fault);
}

// A set that has a file is written back to it without asking; the dialog opens only while FileName
// is empty. Cancelling or a failed write leaves FileName as it was.
void CLightCurveLearningSet::Save() {
  appcore::CTAVO* app = appcore::PTAVO;
  char path[260];
  std::snprintf(path, sizeof path, "%s", FileName);
  if (!path[0]) {
    if (app) std::snprintf(path, sizeof path, "%s", app->settings.Photometry.NeuralNetworkLearningSetFolder);
    vlist::CList masks;
    Masks(&masks);
    const uint32_t answer = vdlg::GetOutFileName(Owner, vdlg_::_SaveTitle, 259, path, &masks, nullptr, TRUE);
    masks.DisposeList();
    if (answer != view::cmOK) return;
  }
  std::string error;
  // Written whole or not at all; the name is the set's only once it holds it.
  if (!WriteTo(path, &error)) {
    Message(appcore::mtError, "Cannot create file", path, error.c_str());
    return;
  }
  std::snprintf(FileName, sizeof FileName, "%s", path);
  RememberFolder(path);
  vcore::Output("Neural Network Learning Set Saved");
  Counts(this, "  VAR saved    = ", "  No-VAR saved = ");
}

void CLightCurveLearningSet::Load() {
  if (!Curves.Empty() &&
      vdlg::DoMessageBox(Owner, 0, vdlg::mbYesNo, 1, 0, "Warning", "Light curve learning set not empty",
                         "Load new file either way?", nullptr, vstock::piQMarkBlue) != vdlg::anYes)
    return;
  appcore::CTAVO* app = appcore::PTAVO;
  char path[260] = {};
  if (app) std::snprintf(path, sizeof path, "%s", app->settings.Photometry.NeuralNetworkLearningSetFolder);
  vlist::CList masks;
  Masks(&masks);
  const uint32_t answer = vdlg::GetInFileName(Owner, vdlg_::_OpenTitle, 259, path, &masks, nullptr);
  masks.DisposeList();
  if (answer != view::cmOK) return;
  struct stat st;
  FILE* probe = std::fopen(path, "rb");
  // On POSIX systems fopen can open a directory for reading, so its success does not prove a file;
  // the stat call turns directories away.
  if (!probe || stat(path, &st) != 0 || S_ISDIR(st.st_mode)) {
    if (probe) std::fclose(probe);
    Message(appcore::mtError, "Cannot open file", path);
    return;
  }
  std::fclose(probe);
  // The folder is remembered even if the content then fails to load, so the next dialog starts
  // there.
  RememberFolder(path);
  std::string fault;
  bool replaced = false;
  if (!ReadFrom(path, &fault, &replaced)) {
    // The name follows only a successful load: a later save must not write
    // these curves over a file they were never read from. Once the old curves
    // are gone their file is no longer the set's either.
    if (replaced) FileName[0] = 0;
    Message(appcore::mtError, "Error loading learning set", fault.c_str());
    return;
  }
  std::snprintf(FileName, sizeof FileName, "%s", path);
  vcore::Output("Neural Network Learning Set Loaded");
  Counts(this, "  VAR loaded    = ", "  No-VAR loaded = ");
  char var[64], noVar[64];
  std::snprintf(var, sizeof var, "%u variable light curves", VarCount);
  std::snprintf(noVar, sizeof noVar, "%u non-variable light curves", NoVarCount);
  Message(appcore::mtInfo, "Learning set loaded OK", var, noVar);
}

}  // namespace qpmtool
