// FITS cards: the readers, the block model, the formatter and the edits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "shell/message.h"
#include "catalog/catalog.h"
#include "image/pixels.h"
#include "runlib/Storage.h"

namespace {

// Pads with blanks to the 80 columns of a FITS card; resize also cuts, so a longer text would lose
// its end.
std::string Card(const std::string& text) {
  std::string c = text;
  c.resize(80, ' ');
  return c;
}

// A header list from cards (END appended), parsed as the reader does.
void Build(vlist::CList* header, std::vector<std::string> cards) {
  cards.push_back("END");
  std::string blocks;
  for (const std::string& c : cards) blocks += Card(c);
  // Rounds up to whole 2880-byte blocks of 36 cards: 13 cards are 1040 bytes and become 2880,
  // while 36 cards are exactly 2880 and gain nothing.
  blocks.resize((blocks.size() + 2879) / 2880 * 2880, ' ');
  for (size_t i = 0; i < blocks.size(); i += 2880) {
    BOOLEAN end = FALSE;
    // Blocks go in one at a time, in order, into the same list. A failing ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_TRUE(qimg::LoadFITSHead(&blocks[i], header, &end));
  }
}

// Stores the header and splits the buffer into 80-byte cards without the blank ones, so an index
// into the result counts written cards and not slots in a block. The buffer is the caller's to
// free.
std::vector<std::string> Written(vlist::CList* header) {
  char* buf = nullptr;
  uint64_t size = 0;
  qimg::StoreFITSHead(&buf, &size, header);
  std::vector<std::string> v;
  for (uint64_t i = 0; i < size; i += 80) {
    std::string c(buf + i, 80);
    if (c != std::string(80, ' ')) v.push_back(c);
  }
  Storage::Free(&buf);
  return v;
}

TEST(FITSCards, ReadersFollowTheValueRules) {
  struct Case {
    const char* card;
    uint32_t code;  // 0: the card refuses every value kind (kept raw)
    const char* value;
    uint32_t commentPos;
  };
  // CommentPos is the zero-based index of the slash, or 0 without a comment. In the first row T
  // stands at index 29 and the slash at 31; in the second the value starts at index 10, so the
  // slash is at 11.
  const Case cases[] = {
      {"FLAG    =                    T / yes", 116, "T", 31},
      {"FLAG    = T/ direct", 116, "T", 11},
      {"COUNT   =                  -42", 117, "-42", 0},
      {"COUNT   =                  42x", 0, "", 0},
      {"COUNT   =                  +42", 118, "42", 0},  // no '+' for integers, read as real
      {"VALUE   =               1.5E3 / c", 118, "1500", 30},
      {"VALUE   = 1.000000000000000000000000000000001", 0, "", 0},
      {"NAME    = 'O''Brien'", 119, "O'Brien", 0},
      {"NAME    = 'keep   ' / c", 119, "keep", 20},  // trailing blanks are padding
      {"NAME    = 'open", 0, "", 0},
      {"BIG     =          99999999999", 118, "99999999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    const std::string card = Card(c.card);
    qimg::TFITSHeadLine l;
    ASSERT_TRUE(qimg::ParseFITSCard(card.c_str(), &l));
    // A table code of 0 stands for fkRaw. The others tell which member of Value holds the result,
    // and only that member is compared below.
    EXPECT_EQ(l.Code, c.code ? c.code : uint32_t(qimg::fkRaw));
    EXPECT_EQ(l.CommentPos, c.commentPos);
    if (l.Code == 116) {
      EXPECT_EQ(l.Value.Logical, 1);
    }
    if (l.Code == 117) {
      EXPECT_EQ(std::to_string(l.Value.Integer), c.value);
    }
    if (l.Code == 118) {
      EXPECT_EQ(l.Value.Real, std::stod(c.value));
    }
    if (l.Code == 119) {
      EXPECT_STREQ(l.Value.Text, c.value);
    }
  }
}

// The keyword decides what happens to a value that does not fit. Text in NAXIS1 makes
// ParseFITSCard fail, while GAIN falls back to generic text when quoted and to a raw card when
// not.
TEST(FITSCards, StructuralCardsThatDoNotReadStopTheHeader) {
  const std::string naxis = Card("NAXIS1  = 'wide'");
  qimg::TFITSHeadLine l;
  EXPECT_FALSE(qimg::ParseFITSCard(naxis.c_str(), &l));
  const std::string gain = Card("GAIN    = 'wide'");
  ASSERT_TRUE(qimg::ParseFITSCard(gain.c_str(), &l));
  EXPECT_EQ(l.Code, 119u);  // any text reads as the generic text kind
  const std::string bad = Card("GAIN    = high");
  ASSERT_TRUE(qimg::ParseFITSCard(bad.c_str(), &l));
  EXPECT_EQ(l.Code, uint32_t(qimg::fkRaw));
}

TEST(FITSCards, WrittenCardsTakeTheirFixedColumns) {
  vlist::CList h;
  Build(&h, {"SIMPLE  = T", "UNKNOWN =               1.5E3", "COUNT   =    12 / started at 16",
             "LATE    =                   12          / at column 41", "FLAG    = T/ direct",
             "NAME    = 'abc'", "QUOTE   = 'a''b'", "GAIN    = high", "CONTINUE  'rest of it'",
             "HIERARCH ESO X = 1", "COMMENT free text", "TA_MAT_A=    0.1234567890123456789"});
  const std::vector<std::string> w = Written(&h);
  ASSERT_EQ(w.size(), 13u);
  EXPECT_EQ(w[0], Card("SIMPLE  =                    T"));
  EXPECT_EQ(w[1], Card("UNKNOWN =                1.5E3"));  // unchanged: as it was read
  // The value moves to end in column 30 and pushes its comment from index 16 to 31. In the next
  // card the slash already stands clear of the value field, at index 40, and keeps its place.
  EXPECT_EQ(w[2], Card("COUNT   =                   12 / started at 16"));
  EXPECT_EQ(w[3], Card("LATE    =                   12          / at column 41"));
  EXPECT_EQ(w[4], Card("FLAG    =                    T / direct"));
  // Short texts are padded to eight characters, counted before quotes are doubled: a'b in the next
  // card has three characters and gets five blanks, though it fills four columns as a''b.
  EXPECT_EQ(w[5], Card("NAME    = 'abc     '"));
  EXPECT_EQ(w[6], Card("QUOTE   = 'a''b     '"));
  EXPECT_EQ(w[7], Card("GAIN    = high"));
  EXPECT_EQ(w[8], Card("CONTINUE  'rest of it'"));
  EXPECT_EQ(w[9], Card("HIERARCH ESO X = 1"));
  EXPECT_EQ(w[10], Card("COMMENT free text"));
  EXPECT_EQ(w[11].substr(0, 30), "TA_MAT_A=  0.12345678901234568");  // 16 digits would not read back
  EXPECT_EQ(w[12], Card("END"));
  h.DisposeList();
}

// A real the system writes reads back as the same double, within the 20
// columns of the fixed form; values that 8 decimals hold keep that form.
TEST(FITSCards, WrittenRealsReadBackAsTheSameDouble) {
  const struct {
    double value;
    const char* text;  // the value field, when it is pinned
  } cases[] = {
      {30.0, "30.00000000"},
      {-0.1, "-0.10000000"},
      {1.0 / 3, "0.3333333333333333"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2.0 / 3 * 1e-7, "6.666666666666665E-8"},
      {1.234567e-07, "1.234567E-07"},
      {4.56e-11, "4.56E-11"},
      {6.02214076e23, "6.02214076E+23"},
      {1e-300, "1.0E-300"},
      {-1.0 / 3, "-0.3333333333333333"},
      {123456.78901234567, nullptr},
  };
  // Each value goes through two writers, for EXPTIME and for TA_MAT_A. Both cards must read back
  // exactly, but the pinned text is compared for EXPTIME alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    vlist::CList h;
    Build(&h, {"SIMPLE  = T"});
    qimg::SetHeadExpTime(&h, c.value);
    qimg::SetHeadAstrometryData(&h, [&] {
      qcat::CAstrometryData a;
      a.A = c.value;
      return a;
    }());
    int found = 0;
    for (const std::string& card : Written(&h)) {
      if (card.compare(0, 8, "EXPTIME ") != 0 && card.compare(0, 8, "TA_MAT_A") != 0) continue;
      ++found;
      const std::string field = card.substr(10, 20);
      EXPECT_EQ(field.back(), card[29]);
      EXPECT_NE(field.back(), ' ') << card;  // ends in column 30
      EXPECT_EQ(std::strtod(field.c_str(), nullptr), c.value) << card;
      if (c.text && card.compare(0, 8, "EXPTIME ") == 0) {
        EXPECT_EQ(field.substr(field.find_first_not_of(' ')), c.text) << card;
      }
    }
    // Without this count a missing card would pass unnoticed, because the checks above run only
    // for cards that were found.
    EXPECT_EQ(found, 2);
    h.DisposeList();
  }
}

TEST(FITSCards, AppendingFillsBlocksAndKeepsEndLast) {
  vlist::CList h;
  std::vector<std::string> cards;
  for (int i = 0; i < 34; ++i) cards.push_back("C" + std::to_string(i) + std::string(7 - std::to_string(i).size(), ' ') + "=                    1");
  Build(&h, cards);  // 34 cards and END: END in slot 35
  ASSERT_EQ(h.count, 1u);
  // The number passed exceeds the text, 100 for 90 characters here and 10 for 4 below. What is
  // stored ends with the text or at the 72 columns left after the keyword's 8.
  qimg::AppendHistoryLine(&h, 100, std::string(90, 'h').c_str());
  ASSERT_EQ(h.count, 1u);  // END now in the last slot
  qimg::AppendCommentLine(&h, 10, "note");
  ASSERT_EQ(h.count, 2u);
  auto* second = static_cast<qimg::CFITSHeadListElem*>(h.last);
  // The note took slot 35, the last of 36, so END moved to slot 0 of a new block. Code 0 after it
  // marks an unused slot.
  EXPECT_EQ(second->Lines[0].Code, uint32_t(qimg::fkEnd));
  EXPECT_EQ(second->Lines[1].Code, 0u);
  auto* first = static_cast<qimg::CFITSHeadListElem*>(h.first);
  EXPECT_EQ(std::strlen(first->Lines[34].Comment), 72u);  // HISTORY cut to 72
  EXPECT_STREQ(first->Lines[35].Comment, "note");
  h.DisposeList();
}

TEST(FITSCards, ScanSetsThePropertiesOfTheImage) {
  vlist::CList h;
  Build(&h, {"SIMPLE  = T", "BITPIX  = 16", "NAXIS   = 2", "NAXIS1  = 100", "NAXIS2  = 60",
             "BZERO   = 2147483648", "DEC     = '-00 30 00'", "RA      = 187.5",
             "OBJCTDEC= '+10 20'", "SITELAT = '+48 30 00'", "LONG-OBS= 16.5", "DATE-OBS= '2024-03-01T22:10:05.25'",
             "TIME-OBS= '23:00:00'", "EXPTIME = 60", "IMAGETYP= ' dark '", "XPIXSIZE= 9", "FOCALLEN= 1000",
             "TA_MAT_A= 2", "DATAMAX = 4000"});
  qimg::CPixels p;
  qimg::TFITSStructure s;
  ASSERT_TRUE(qimg::ScanFITSHead(&h, &s, &p));
  const double pi = 3.14159265358979323846;
  EXPECT_EQ(s.bzero, 2147483648LL);
  // OBJCTDEC stands later in the header with +10 20 and does not replace the half degree south
  // that DEC gave.
  EXPECT_NEAR(p.Dec, -0.5 * pi / 180, 1e-12);  // minus zero degrees keeps its sign
  EXPECT_NEAR(p.RA, 187.5 * pi / 180, 1e-12);
  EXPECT_NEAR(p.Latitude, 48.5, 1e-12);  // site in degrees
  EXPECT_EQ(p.Longitude, 16.5);
  // TIME-OBS replaces the clock time inside DATE-OBS, 22:10:05.25, while the date stays. With
  // EXPTIME 60 the exposure then ends at 23:01:00, hence minute 1 below.
  EXPECT_EQ(p.ExposureBegin.wHour, 23);
  EXPECT_EQ(p.ExposureBegin.wDay, 1);
  EXPECT_EQ(p.ExposureEnd.wMinute, 1);
  EXPECT_EQ(p.ImageType, qimg::itDark);
  EXPECT_EQ(p.DataMax, 4000u);
  // Pixel size is in micrometres and focal length in millimetres, hence the 0.001: 0.009 over 1000
  // is 9e-6 radians, about 1.86 arc seconds per pixel.
  EXPECT_NEAR(p.SecPixX, std::atan2(9 * 0.001, 1000) * 180 / pi * 3600, 1e-9);
  ASSERT_NE(p.Astrometry, nullptr);
  EXPECT_EQ(p.Astrometry->X0, 50);  // no TA_X0: the centre
  EXPECT_EQ(p.Astrometry->Y0, 30);
  h.DisposeList();
}

TEST(FITSCards, MergeMakesOnePrimaryHeader) {
  vlist::CList primary, extension, out;
  Build(&primary, {"SIMPLE  = T", "BITPIX  = 16", "NAXIS   = 0", "EXTEND  = T", "OBSERVER= 'me'"});
  Build(&extension, {"XTENSION= 'IMAGE'", "BITPIX  = 16", "NAXIS   = 2", "NAXIS1  = 5", "NAXIS2  = 4",
                     "PCOUNT  = 0", "GCOUNT  = 1", "GAIN    = 2"});
  qimg::MergeFITSHeadLists(&primary, &extension, &out);
  std::vector<std::string> keys;
  for (const std::string& c : Written(&out)) keys.push_back(c.substr(0, 8));
  // The structure comes from the extension, with SIMPLE in place of XTENSION. EXTEND, PCOUNT and
  // GCOUNT drop out, and a COMMENT card stands between the structure and the remaining cards,
  // those of the primary header first.
  const std::vector<std::string> expected = {"SIMPLE  ", "BITPIX  ", "NAXIS   ", "NAXIS1  ", "NAXIS2  ",
                                             "COMMENT ", "OBSERVER", "GAIN    ", "END     "};
  EXPECT_EQ(keys, expected);
  qimg::TFITSStructure s;
  ASSERT_TRUE(qimg::ScanFITSHead(&out, &s, nullptr));
  EXPECT_EQ(s.naxis, 2);
  primary.DisposeList();
  extension.DisposeList();
  out.DisposeList();
}

TEST(FITSCards, SetHeadEditsAndAppendsBeforeEnd) {
  vlist::CList h;
  Build(&h, {"SIMPLE  = T", "BITPIX  = 32", "NAXIS   = 2", "NAXIS1  = 5", "NAXIS2  = 4", "BZERO   = 2147483648",
             "XBIN    = 2"});
  // Changing the sample size also has to change the offset for unsigned samples: BZERO goes from
  // 2147483648, half the 32-bit range, to 32768, half the 16-bit range.
  qimg::SetHeadBitpix(&h, 16);
  qimg::SetHeadBinning(&h, 3, 3);
  qimg::SetHeadNaxis3(&h);
  qimg::SetHeadRADec(&h, 3.14159265358979323846, -0.5 * 3.14159265358979323846 / 180);
  qimg::TFITSStructure s;
  qimg::CPixels p;
  ASSERT_TRUE(qimg::ScanFITSHead(&h, &s, &p));
  EXPECT_EQ(s.bitpix, 16);
  EXPECT_EQ(s.bzero, 32768);
  EXPECT_EQ(s.naxis, 3);
  EXPECT_EQ(s.naxis3, 3);
  EXPECT_EQ(p.XBinning, 3u);
  EXPECT_EQ(p.YBinning, 3u);
  const std::vector<std::string> w = Written(&h);
  // NAXIS3 is inserted right behind NAXIS2 at index 4, not appended before END, so BZERO and what
  // follows move back one place.
  EXPECT_EQ(w[5].substr(0, 8), "NAXIS3  ");
  EXPECT_EQ(w[w.size() - 3], Card("RA      = '12:00:00.000'"));
  EXPECT_EQ(w[w.size() - 2], Card("DEC     = '-00:30:00.00'"));
  h.DisposeList();
}

TEST(FITSCards, DateAndTimeTexts) {
  SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 7;
  t.wHour = 21;
  t.wMinute = 5;
  t.wSecond = 9;
  char s[64] = "";
  qimg::AppendDateStr(sizeof s, s, t);
  // The Append functions add to what s already holds, without a separator; that is why s[0] is
  // cleared before the second round.
  qimg::AppendTimeStr(sizeof s, s, t);
  EXPECT_STREQ(s, "2024-03-0721:05:09");
  t.wMilliseconds = 250;
  s[0] = 0;
  // Milliseconds are written only when they are not zero. The file form after it has dashes for
  // colons and leaves them out.
  qimg::AppendTimeStr(sizeof s, s, t);
  qimg::AppendTimeFileStr(sizeof s, s, t);
  EXPECT_STREQ(s, "21:05:09.25021-05-09");
}

}  // namespace

namespace {

uint32_t CardCount(vlist::CList* h) {
  uint32_t n = 0;
  qimg::CFITSHeadListElem* e = nullptr;
  for (bool more = h->GetFirst(&e); more; more = h->GetNext(&e))
    for (const qimg::TFITSHeadLine& l : e->Lines) n += l.Code != 0 && l.Code != qimg::fkEnd;
  return n;
}

TEST(FITSCards, NewHeadersHoldTheMandatoryAndTheChosenCards) {
  qimg::CPixels mono;
  mono.Init(10, 8, 2);
  mono.FillFITSBasicHead();
  EXPECT_EQ(CardCount(&mono.Header), 8u);
  qimg::CPixels color;
  color.Init(10, 8, 2);
  color.InitRGB(10, 8, 2);
  color.FillFITSBasicHead();
  EXPECT_EQ(CardCount(&color.Header), 9u);

  // Sets 30 bits: 0 to 35 without 14 to 19.
  uint64_t mask = 0;
  for (int b = 0; b <= 35; ++b)
    if (b < 14 || b > 19) mask |= uint64_t(1) << b;
  // Without a start time no date card is written.
  mono.FillFITSHead(mask);
  for (uint32_t code : {qimg::fkDateObs, qimg::fkUT, qimg::fkJD, qimg::fkDateBeg, qimg::fkDateEnd})
    EXPECT_EQ(qimg::FindHeadLine(&mono.Header, code), nullptr);
  mono.Gain = 1.5;
  mono.Temperature = -10;
  mono.ExposureBegin.wYear = 2024;
  mono.ExposureBegin.wMonth = 3;
  mono.ExposureBegin.wDay = 1;
  mono.ExposureEnd = mono.ExposureBegin;
  mono.ImageType = qimg::itObject;
  mono.PixelSizeX = mono.PixelSizeY = 9;
  mono.FocalLength = 1000;
  mono.Longitude = -16.5;
  mono.Latitude = 48.25;
  mono.Elevation = 300;
  mono.Azimuth = 1;
  mono.Altitude = 0.5;
  mono.Airmass = 1.2;
  // Runs over a header the first call already worked on, so cards must not be doubled: 38 is the 8
  // basic cards plus 30, as many as mask has bits. With END that is 39 slots, more than one block
  // of 36.
  mono.FillFITSHead(mask);
  EXPECT_EQ(CardCount(&mono.Header), 38u);
  EXPECT_EQ(mono.Header.count, 2u);
  const std::vector<std::string> w = Written(&mono.Header);
  EXPECT_EQ(w.back(), Card("END"));
  bool site = false;
  for (const std::string& c : w)
    if (c.compare(0, 8, "LONG-OBS") == 0) {
      site = true;
      // A negative longitude is written as West without its sign: -16.5 becomes 16 degrees 30
      // minutes.
      EXPECT_NE(c.find("/ 16deg 30min 0.00sec West"), std::string::npos) << c;
    }
  EXPECT_TRUE(site);
  qimg::TFITSStructure s;
  qimg::CPixels back;
  ASSERT_TRUE(qimg::ScanFITSHead(&mono.Header, &s, &back));
  EXPECT_EQ(back.ExposureBegin.wYear, 2024);
  EXPECT_EQ(back.ImageType, qimg::itObject);
}

}  // namespace
