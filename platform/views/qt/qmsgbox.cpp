// Message boxes of the Windows layer (MessageBoxA) through the views: the test
// script first, then a Qt message box on the GUI thread. Other threads hand the
// box to the GUI thread with a sent message and wait for the answer.
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <cstring>

#include "qtinternal.h"
#include "vbackend.h"
#include "views/vcore.h"
#include "views/view.h"
#include "vbackend.h"
#include "win/message.h"
#include "win/msgbox.h"

namespace vqt {

namespace {

// Answers MessageBoxA calls, which arrive in Hook. On the GUI thread Hook calls ShowOnGui
// directly; from another thread it sends kShowBox with a pointer to a TBox to the window of
// gRelay, whose handler runs ShowOnGui and writes the answer back. A scripted answer comes before
// any real box, and where no box can be shown the text goes to stderr and DefaultAnswer decides.
// InstallMessageBoxHook has to run first.
constexpr UINT kShowBox = WM_APP + 0x3B0;

// Lives on the stack of the sending thread. The pointers stay valid because that thread waits in
// SendMessageA until the box is answered.
struct TBox {
  const char* text;
  const char* caption;
  UINT type;
  int answer;
};

// Any other script code counts as declining: IDNO for MB_YESNO, which has no Cancel button, and
// IDCANCEL for the rest.
int FromButtonCode(int code, UINT type) {
  switch (code) {
    case 4: return IDOK;
    case 5: return IDCANCEL;
    case 6: return IDYES;
    case 7: return IDNO;
    default: return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDCANCEL;
  }
}

// Gives the first button of each set, whatever MB_DEFBUTTON bits the type carries.
int DefaultAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_YESNO:
    case MB_YESNOCANCEL: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDOK;
  }
}

// Must run on the GUI thread, since it may create a widget. A negative result from AskScript means
// that the script has no answer.
int ShowOnGui(const char* text, const char* caption, UINT type) {
  vback::TScriptRequest r{1, caption, text, type & MB_TYPEMASK, nullptr, 0};
  int32_t scripted = vback::AskScript(&r);
  if (scripted >= 0) return FromButtonCode(scripted, type);
  QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
    // Nobody can answer a headless box: say so and take the default button.
    fprintf(stderr, "%s: %s (unanswered message box)\n", caption, text);
    return DefaultAnswer(type);
  }
  QMessageBox box;
  box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  box.setWindowTitle(QString::fromUtf8(caption));
  box.setText(QString::fromUtf8(text));
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  struct B {
    QMessageBox::StandardButton qt;
    int id;
  };
  // Three entries are enough for the largest sets. Their order matters: the default button is
  // picked by index and the last entry serves as the fallback answer.
  B set[3];
  int n = 0;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: set[n++] = {QMessageBox::Ok, IDOK}; set[n++] = {QMessageBox::Cancel, IDCANCEL}; break;
    case MB_YESNO: set[n++] = {QMessageBox::Yes, IDYES}; set[n++] = {QMessageBox::No, IDNO}; break;
    case MB_YESNOCANCEL:
      set[n++] = {QMessageBox::Yes, IDYES};
      set[n++] = {QMessageBox::No, IDNO};
      set[n++] = {QMessageBox::Cancel, IDCANCEL};
      break;
    case MB_RETRYCANCEL: set[n++] = {QMessageBox::Retry, IDRETRY}; set[n++] = {QMessageBox::Cancel, IDCANCEL}; break;
    case MB_ABORTRETRYIGNORE:
      set[n++] = {QMessageBox::Abort, IDABORT};
      set[n++] = {QMessageBox::Retry, IDRETRY};
      set[n++] = {QMessageBox::Ignore, IDIGNORE};
      break;
    default: set[n++] = {QMessageBox::Ok, IDOK}; break;
  }
  QMessageBox::StandardButtons all;
  for (int i = 0; i < n; ++i) all |= set[i].qt;
  box.setStandardButtons(all);
  // MB_DEFBUTTON3 on a two-button box gives index 2, which fails the test below, so Qt picks the
  // default itself.
  int def = (type & MB_DEFBUTTON3) ? 2 : ((type & MB_DEFBUTTON2) ? 1 : 0);
  if (def < n) box.setDefaultButton(set[def].qt);
  int r2 = box.exec();
  for (int i = 0; i < n; ++i)
    if (r2 == set[i].qt) return set[i].id;
  // A result that matches no button gives the last one of the set, such as IDCANCEL for
  // MB_YESNOCANCEL.
  return n > 1 ? set[n - 1].id : IDOK;
}

class CRelay : public view::CEventHandler {
 public:
  BOOLEAN ReceiveMsg(UINT m, WPARAM, LPARAM l, LRESULT* result) override {
    if (m != kShowBox) return 0;
    auto* b = reinterpret_cast<TBox*>(l);
    // Hook tests the value returned by the send: 1 tells it that answer was filled in, while 0
    // makes it use DefaultAnswer.
    b->answer = ShowOnGui(b->text, b->caption, b->type);
    *result = 1;
    return 1;
  }
};

CRelay* gRelay = nullptr;

int Hook(void*, HWND, const char* text, const char* caption, UINT type) {
  if (OnGuiThread() || !gRelay || !gRelay->hwnd) {
    if (OnGuiThread()) return ShowOnGui(text, caption, type);
    // Without a relay window this thread cannot show a box, but the script is still asked.
    vback::TScriptRequest r{1, caption, text, type & MB_TYPEMASK, nullptr, 0};
    int32_t scripted = vback::AskScript(&r);
    if (scripted >= 0) return FromButtonCode(scripted, type);
    fprintf(stderr, "%s: %s (unanswered message box)\n", caption, text);
    return DefaultAnswer(type);
  }
  TBox b{text, caption, type, 0};
  if (!SendMessageA(gRelay->hwnd, kShowBox, 0, reinterpret_cast<LPARAM>(&b))) return DefaultAnswer(type);
  return b.answer;
}

}  // namespace

void InstallMessageBoxHook() {
  // A second call changes nothing. The relay window is created before the hook is set, because
  // Hook needs its handle to reach the GUI thread.
  if (gRelay) return;
  gRelay = new CRelay();
  gRelay->CreatePeerWindow();
  SetMessageBoxHook(Hook, nullptr);
}

}  // namespace vqt

namespace vbackqt {
void InstallHooks() { vqt::InstallMessageBoxHook(); }
}  // namespace vbackqt
