// Clipboard text and private formats, and dropped files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "views/vclip.h"
#include "win/clipboard.h"
#include "views_fixture.h"
#include "vtest/vtest.h"

namespace {

TEST(VClip, TextRoundTrip) {
  // The last two bytes are one accented letter in UTF-8; lengths below count bytes, so this text
  // is 20 long.
  ASSERT_TRUE(vclip::SetText("line one\nline two \xC3\xA9"));
  EXPECT_TRUE(vclip::IsFormatAvailable(vclip::cfText));
  char buf[64];
  // The size passed leaves out the ending zero, and so does the length returned.
  EXPECT_EQ(vclip::GetText(63, buf), strlen("line one\nline two \xC3\xA9"));
  EXPECT_STREQ(buf, "line one\nline two \xC3\xA9");
  char crlf[64];
  // The single line feed gains a carriage return, making the result 21 bytes.
  vclip::GetTextCRLF(63, crlf);
  EXPECT_STREQ(crlf, "line one\r\nline two \xC3\xA9");
  // a short buffer is cut, never overrun
  char small[5];
  // The result is the number of bytes copied, 4, and not the length of the whole text.
  EXPECT_EQ(vclip::GetText(4, small), 4u);
  EXPECT_STREQ(small, "line");
  // text put there through the platform layer reads back here
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // Six bytes cover the five letters and the ending zero. A moveable block has to be locked to get
  // a pointer to it.
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, 6);
  memcpy(GlobalLock(g), "hello", 6);
  GlobalUnlock(g);
  // From here the clipboard owns the block, so the test doesn't free it.
  SetClipboardData(CF_TEXT, g);
  CloseClipboard();
  EXPECT_EQ(vclip::GetText(63, buf), 5u);
  EXPECT_STREQ(buf, "hello");
}

TEST(VClip, PrivateFormatsTravelAsMimeTypes) {
  uint32_t fits = vclip::RegisterFormat("TAVO FITS");
  EXPECT_GE(fits, vclip::cfFirstPrivate);
  EXPECT_EQ(vclip::RegisterFormat("tavo fits"), fits);  // names compare without case
  uint32_t other = vclip::RegisterFormat("Other");
  EXPECT_NE(other, fits);
  // An empty name gets 0, which is therefore no usable format number.
  EXPECT_EQ(vclip::RegisterFormat(""), 0u);
  char mime[128];
  ASSERT_TRUE(vclip::GetFormatMime(fits, 127, mime));
  // The space becomes an underscore, and the capitals of the first registration are kept although
  // the name was later asked for in lower case.
  EXPECT_STREQ(mime, "application/x-tavo-TAVO_FITS");

  // Zeros inside and at the end show that the data goes by its size; handling it as a string would
  // stop after four bytes.
  const uint8_t block[] = {'S', 'I', 'M', 'P', 0, 1, 2, 0xFF, 0};
  // Clears what an earlier test may have left, so that the check for no text below holds.
  ASSERT_TRUE(vclip::Empty());
  ASSERT_TRUE(vclip::SetData(fits, block, sizeof block));
  EXPECT_TRUE(vclip::IsFormatAvailable(fits));
  EXPECT_FALSE(vclip::IsFormatAvailable(other));
  EXPECT_FALSE(vclip::IsFormatAvailable(vclip::cfText));
  EXPECT_EQ(vclip::GetDataSize(fits), sizeof block);
  vstream::CMemoryStream m;
  ASSERT_TRUE(vclip::GetData(fits, &m));
  // The size must match before the bytes are compared, or the comparison could read past the end
  // of the stream's data.
  ASSERT_EQ(m.Size(), sizeof block);
  EXPECT_EQ(memcmp(m.data, block, sizeof block), 0);

  // the platform layer's clipboard calls see the same contents
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The handle still belongs to the clipboard: it is locked, read and unlocked, but not freed.
  HANDLE h = GetClipboardData(fits);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), sizeof block);
  EXPECT_EQ(memcmp(GlobalLock(h), block, sizeof block), 0);
  GlobalUnlock(h);
  CloseClipboard();

  EXPECT_FALSE(vclip::SetData(0xFFFF, block, 2));  // never registered
  vclip::Empty();
  EXPECT_FALSE(vclip::IsFormatAvailable(fits));
}

TEST(VClip, DropListQueries) {
  const char* names[] = {"/data/a.fits", "/data/b c.fts"};
  vclip::HDROP d = vclip::CreateDropList(10, 20, 2, names);
  ASSERT_NE(d, nullptr);
  // This index asks for the number of files instead of a name.
  EXPECT_EQ(vclip::DragQueryFileA(d, 0xFFFFFFFFu, nullptr, 0), 2u);
  char buf[260];
  EXPECT_EQ(vclip::DragQueryFileA(d, 1, buf, sizeof buf), strlen(names[1]));
  EXPECT_STREQ(buf, names[1]);
  // With no buffer the call returns the length the name needs, without the ending zero: 12 here.
  EXPECT_EQ(vclip::DragQueryFileA(d, 0, nullptr, 0), strlen(names[0]));
  char cut[6];
  // Here the full buffer size is passed, ending zero included, so six bytes give five characters.
  // The clipboard text calls above take one less than the buffer.
  EXPECT_EQ(vclip::DragQueryFileA(d, 0, cut, sizeof cut), 5u);
  EXPECT_STREQ(cut, "/data");
  // With two names the last index is 1, so 2 yields nothing.
  EXPECT_EQ(vclip::DragQueryFileA(d, 2, buf, sizeof buf), 0u);
  POINT pt;
  ASSERT_TRUE(vclip::DragQueryPoint(d, &pt));
  EXPECT_EQ(pt.x, 10);
  EXPECT_EQ(pt.y, 20);
  vclip::DragFinish(d);
}

// The drop data live only while the event is handled: take the names then.
class CDropProbe : public CProbeView {
 public:
  std::vector<std::string> names;
  // Starts at a point the test never drops on, so a drop that wasn't handled can't pass for one at
  // the right place.
  POINT at{-1, -1};
  void ReceiveEvent(vcore::TEvent* e) override {
    if (e->type == vcore::evDrop) {
      vclip::HDROP h = vclip::CreateDropFromEvent(e);
      if (h) {
        // The count is asked for first and bounds the loop over the names.
        UINT n = vclip::DragQueryFileA(h, 0xFFFFFFFFu, nullptr, 0);
        char buf[260];
        for (UINT i = 0; i < n; ++i) {
          vclip::DragQueryFileA(h, i, buf, sizeof buf);
          // The name is copied into a string because the next turn of the loop overwrites buf.
          names.push_back(buf);
        }
        vclip::DragQueryPoint(h, &at);
        vclip::DragFinish(h);
      }
    }
    // The base class gets every event, drops included, but only after the names and the point have
    // been taken.
    CProbeView::ReceiveEvent(e);
  }
};

TEST(VClip, FileDropReachesTheViewAsADropEvent) {
  auto* win = new vwin::CWindow();
  // The window style and the view option set below are both in place before the drop is sent.
  win->Init(R(40, 40, 320, 240), vwin::wsCaption | vwin::wsCloseBox | vwin::wsAcceptFiles, "Drop");
  auto* probe = new CDropProbe();
  vcom::CRect in = win->GetInterior();
  probe->Init(R(0, 0, in.width, in.height));
  probe->options |= view::voAcceptDrop;
  win->Register(probe);
  view::PBackground->Register(win);
  win->Show();
  vtest::PumpUntilIdle();
  const char* names[] = {"/tmp/one.fits", "/tmp/two.fit"};
  // The point is in the probe's own coordinates: it comes back as 30, 40 although the window
  // itself stands at 40, 40.
  vtest::DropFiles(probe, 30, 40, 2, names);
  vtest::PumpUntilIdle();
  // Stops the test if the count is wrong, since the lines below index both names.
  ASSERT_EQ(probe->names.size(), 2u);
  EXPECT_EQ(probe->names[0], "/tmp/one.fits");
  EXPECT_EQ(probe->names[1], "/tmp/two.fit");
  EXPECT_EQ(probe->at.x, 30);
  EXPECT_EQ(probe->at.y, 40);
  win->Done();
  delete probe;
  vtest::PumpUntilIdle(200);
}

}  // namespace
