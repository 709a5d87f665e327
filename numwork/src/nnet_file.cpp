// The network text file: reader, writer and header-only reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nnet_internal.h"
#include "readfile.h"
#include "numwork/nnet.h"
#include "win/atomicfile.h"

namespace nnet {

namespace {

constexpr int64_t kMaxFileSize = 8388608;  // 8 MiB, the most a file may hold
constexpr int kMaxLayers = 100;
constexpr size_t kMaxRealChars = 30;
constexpr size_t kParametersBytes = 1024;

#define READ_ERROR "Chyba čtení neuronové sítě"
#define SAVE_ERROR "Error saving neural network"

// Copies a message into a fixed buffer of high + 1 bytes, NUL-terminated when
// room remains; the cut never splits a UTF-8 sequence.
void SetError(int high, char* buffer, const std::string& text) {
  if (!buffer || high < 0) return;
  size_t room = static_cast<size_t>(high) + 1;
  size_t n = text.size();
  if (n > room) {
    n = room;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text.data(), n);
  if (n < room) buffer[n] = '\0';
}

// The name of a fixed buffer: at most high + 1 characters before a NUL.
bool NameOf(int high, const char* name, std::string* out) {
  if (high < 1 || !name) return false;
  size_t len = strnlen(name, static_cast<size_t>(high) + 1);
  if (len == 0) return false;
  out->assign(name, len);
  return true;
}

std::string Format(const char* fmt, int value) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

std::string Format(const char* fmt, int value, const char* word) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, value, word);
  return buf;
}

using CFile = detail::CReadFile;

// Five-decimal fixed-point text, independent of the locale, into buf; its
// length, 0 when the value cannot be written so that the reader gets it back.
size_t RealText(float value, char (&buf)[64]) {
  if (!std::isfinite(value)) return 0;
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 5);
  if (res.ec != std::errc()) return 0;
  const size_t len = static_cast<size_t>(res.ptr - buf);
  return len > kMaxRealChars ? 0 : len;
}

// Tokens of the file; every failure sets the message once.
class CParser {
 public:
  CParser(const char* data, size_t size) : p(data), end(data + size) {}

  int line = 1;
  std::string error;

  bool Keyword(const char* word) {
    Blanks();
    size_t len = std::strlen(word);
    if (static_cast<size_t>(end - p) >= len && std::memcmp(p, word, len) == 0) {
      p += len;
      return true;
    }
    return Fail(Format(READ_ERROR ", line: %i, Expected keyword: %s", line, word));
  }

  bool Semicolon() {
    Blanks();
    if (p < end && *p == ';') {
      ++p;
      return true;
    }
    return Expected(";");
  }

  bool LineEnd() {
    Blanks();
    if (end - p >= 2 && p[0] == '\r' && p[1] == '\n') {
      p += 2;
      ++line;
      return true;
    }
    return Expected("CRLF");
  }

  // Decimal digits without sign; values past 32 bits saturate so that the
  // range checks of the caller refuse them.
  bool Integer(int64_t* value) {
    Blanks();
    const char* q = p;
    int64_t v = 0;
    while (q < end && *q >= '0' && *q <= '9') {
      if (v < (int64_t(1) << 40)) v = v * 10 + (*q - '0');
      ++q;
    }
    if (q == p || q == end) return Expected("integer number");
    p = q;
    *value = v;
    return true;
  }

  // The longest run of + - . and digits, at most 30 characters, beginning
  // with a number as %f reads it; the rest of the run is ignored.
  bool Real(float* value) {
    Blanks();
    const char* q = p;
    while (q < end && (*q == '+' || *q == '-' || *q == '.' || (*q >= '0' && *q <= '9'))) ++q;
    size_t run = static_cast<size_t>(q - p);
    if (run == 0 || run > kMaxRealChars || q == end) return Expected("floating point number");
    const char* s = p;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    const char* t = s;
    size_t digits = 0;
    while (t < q && *t >= '0' && *t <= '9') ++t, ++digits;
    if (t < q && *t == '.') {
      ++t;
      while (t < q && *t >= '0' && *t <= '9') ++t, ++digits;
    }
    if (digits == 0) return Expected("floating point number");
    float v = 0.0f;
    auto res = std::from_chars(s, t, v, std::chars_format::fixed);
    if (res.ec != std::errc() || res.ptr != t) return Expected("floating point number");
    v = negative ? -v : v;
    // Only what a save can write again: its text is longer than the read one.
    char text[64];
    if (RealText(v, text) == 0) return Expected("floating point number");
    *value = v;
    p = q;
    return true;
  }

  bool Fail(const std::string& message) {
    if (error.empty()) error = message;
    return false;
  }
  bool FailLine(int atLine, const char* what) { return Fail(Format(READ_ERROR ", line: %i, %s", atLine, what)); }

 private:
  void Blanks() {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
  }
  bool Expected(const char* what) { return Fail(Format(READ_ERROR ", line: %i, Expected %s", line, what)); }

  const char* p;
  const char* end;
};

// Header: the name line, the version, the layer count and the layer lines.
// sizeLimit bounds the weights and biases the sizes may ask for: every value
// takes at least two bytes of the file, so larger shapes cannot be real.
// sizeLimit < 0 reads the shape alone, bounded only by what a size can hold.
// neuronsRoom < 0: no caller array. Returns false with parser.error set.
bool ParseHeader(CParser& ps, int64_t sizeLimit, int* layersOut, int neuronsRoom, std::vector<int>* sizes) {
  int64_t v = 0;
  if (!ps.Keyword("neural_network") || !ps.LineEnd()) return false;
  if (!ps.Keyword("version") || !ps.Semicolon() || !ps.Integer(&v) || !ps.LineEnd()) return false;
  if (v != 1) return ps.FailLine(ps.line - 1, "Wrong file version");
  if (!ps.Keyword("layers") || !ps.Semicolon() || !ps.Integer(&v)) return false;
  if (layersOut) *layersOut = v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
  if (!ps.LineEnd()) return false;
  if (v < 1 || v > kMaxLayers) return ps.FailLine(ps.line - 1, "Wrong number of layers");
  const int N = static_cast<int>(v);
  if (neuronsRoom >= 0 && N > neuronsRoom) {
    return ps.Fail(Format(READ_ERROR " parameters, 'NeuronsArray' too short (network has %i layers)", N));
  }
  sizes->clear();
  int64_t values = 0;
  for (int i = 0; i < N; ++i) {
    if (!ps.Keyword("layer") || !ps.Semicolon() || !ps.Integer(&v)) return false;
    if (v != i) return ps.FailLine(ps.line, "Wrong index");
    if (!ps.Semicolon() || !ps.Integer(&v) || !ps.LineEnd()) return false;
    if (v < 1 || v > (sizeLimit < 0 ? INT32_MAX : kMaxFileSize)) return ps.FailLine(ps.line - 1, "Wrong layer size");
    if (sizeLimit >= 0) {
      if (i > 0) values += v * (static_cast<int64_t>(sizes->back()) + 1);
      if (2 * values > sizeLimit) return ps.FailLine(ps.line - 1, "Wrong layer size");
    }
    sizes->push_back(static_cast<int>(v));
  }
  return true;
}

bool ParseValues(CParser& ps, CNetwork& net) {
  int64_t v = 0;
  for (int L = 1; L < net.NLayers; ++L) {
    CLayer* l = net.Layers[L];
    const int p = l->Prev->n;
    if (!ps.Keyword("biases") || !ps.Semicolon() || !ps.Integer(&v)) return false;
    if (v != L) return ps.FailLine(ps.line, "Wrong index");
    for (int j = 0; j < l->n; ++j)
      if (!ps.Semicolon() || !ps.Real(&l->b[j])) return false;
    if (!ps.LineEnd()) return false;
    for (int j = 0; j < l->n; ++j) {
      if (!ps.Keyword("weights") || !ps.Semicolon() || !ps.Integer(&v)) return false;
      if (v != L) return ps.FailLine(ps.line, "Wrong index");
      if (!ps.Semicolon() || !ps.Integer(&v)) return false;
      if (v != j) return ps.FailLine(ps.line, "Wrong index");
      float* row = l->w[j];
      for (int i = 0; i < p; ++i)
        if (!ps.Semicolon() || !ps.Real(&row[i])) return false;
      if (!ps.LineEnd()) return false;
    }
  }
  return true;
}

bool AppendReal(std::string& out, float value) {
  char buf[64];
  const size_t len = RealText(value, buf);
  out.append(buf, len);
  return len > 0;
}

void AppendInt(std::string& out, int64_t value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<size_t>(res.ptr - buf));
}

}  // namespace

bool CNetwork::SaveNet(int fileNameHigh, const char* fileName, int errorHigh, char* errorText) {
  std::string path;
  if (!NameOf(fileNameHigh, fileName, &path)) {
    SetError(errorHigh, errorText, SAVE_ERROR ", Invalid file name");
    return false;
  }
  if (NLayers < 1) {
    SetError(errorHigh, errorText, SAVE_ERROR ", Network has no layers");
    return false;
  }

  // The whole text first: a value the reader could not get back, or a file
  // the reader would refuse, leaves any existing file alone.
  std::string text = "neural_network\r\nversion;1\r\nlayers;";
  AppendInt(text, NLayers);
  text += "\r\n";
  for (int k = 0; k < NLayers; ++k) {
    text += "layer;";
    AppendInt(text, k);
    text += ';';
    AppendInt(text, Layers[k]->n);
    text += "\r\n";
  }
  bool representable = true;
  for (int L = 1; L < NLayers && representable; ++L) {
    const CLayer* l = Layers[L];
    const int p = l->Prev->n;
    text += "biases;";
    AppendInt(text, L);
    for (int j = 0; j < l->n && representable; ++j) {
      text += ';';
      representable = AppendReal(text, l->b[j]);
    }
    text += "\r\n";
    for (int j = 0; j < l->n && representable; ++j) {
      text += "weights;";
      AppendInt(text, L);
      text += ';';
      AppendInt(text, j);
      for (int i = 0; i < p && representable; ++i) {
        text += ';';
        representable = AppendReal(text, l->w[j][i]);
      }
      text += "\r\n";
    }
    if (static_cast<int64_t>(text.size()) > kMaxFileSize) break;
  }
  if (!representable) {
    SetError(errorHigh, errorText, SAVE_ERROR ", Network holds a value that cannot be written (NaN, infinite or too large)");
    return false;
  }
  if (static_cast<int64_t>(text.size()) > kMaxFileSize) {
    SetError(errorHigh, errorText, SAVE_ERROR ", Network too large for the file (over 8 MiB)");
    return false;
  }

  // Written beside the target and renamed over it, so a failed write never
  // destroys the previous file.
  winfile::CAtomicFile out;
  if (out.Begin(path.c_str()) != 0) {
    SetError(errorHigh, errorText, SAVE_ERROR ", Cannot create file");
    return false;
  }
  if (out.Write(text.data(), text.size()) != 0 || out.Commit() != 0) {
    SetError(errorHigh, errorText, SAVE_ERROR ", Write failed");
    return false;
  }
  return true;
}

bool CNetwork::LoadNet(int fileNameHigh, const char* fileName, int errorHigh, char* errorText) {
  std::string path;
  if (!NameOf(fileNameHigh, fileName, &path)) {
    SetError(errorHigh, errorText, READ_ERROR ", Invalid file name");
    return false;
  }
  CFile file;
  if (!file.OpenRead(path)) {
    SetError(errorHigh, errorText, READ_ERROR ", Cannot open file");
    return false;
  }
  if (file.size > kMaxFileSize) {
    SetError(errorHigh, errorText, READ_ERROR ", file too long");
    return false;
  }
  std::vector<char> data(static_cast<size_t>(file.size));
  if (file.Read(data.data(), data.size()) != data.size()) {
    SetError(errorHigh, errorText, READ_ERROR ", load file failed");
    return false;
  }

  CParser ps(data.data(), data.size());
  std::vector<int> sizes;
  if (!ParseHeader(ps, file.size, nullptr, -1, &sizes)) {
    SetError(errorHigh, errorText, ps.error);
    return false;
  }
  // Read into a network of its own and take its layers only when the whole
  // file was good, so a failure leaves this network as it was.
  CNetwork loaded;
  loaded.Level = Level;
  loaded.BuildLayers(static_cast<int>(sizes.size()), sizes.data(), false);
  if (!ParseValues(ps, loaded)) {
    SetError(errorHigh, errorText, ps.error);
    return false;
  }
  AdoptLayers(loaded);
  return true;
}

bool CNetwork::LoadNetParameters(int fileNameHigh, const char* fileName, int* layers, int neuronsHigh, int* neurons,
                                 int errorHigh, char* errorText) {
  std::string path;
  if (!NameOf(fileNameHigh, fileName, &path)) {
    SetError(errorHigh, errorText, READ_ERROR ", Invalid file name");
    return false;
  }
  CFile file;
  if (!file.OpenRead(path)) {
    SetError(errorHigh, errorText, READ_ERROR ", Cannot open file");
    return false;
  }
  size_t want = file.size < static_cast<int64_t>(kParametersBytes) ? static_cast<size_t>(file.size) : kParametersBytes;
  std::vector<char> data(want);
  if (file.Read(data.data(), want) != want) {
    SetError(errorHigh, errorText, READ_ERROR ", load file failed");
    return false;
  }
  CParser ps(data.data(), data.size());
  std::vector<int> sizes;
  // No file has more than kMaxLayers layers, so larger arrays need no more room.
  int room = neuronsHigh < 0 ? 0 : neuronsHigh >= kMaxLayers ? kMaxLayers : neuronsHigh + 1;
  bool ok = ParseHeader(ps, -1, layers, room, &sizes);
  if (neurons)
    for (size_t i = 0; i < sizes.size() && i < static_cast<size_t>(room); ++i) neurons[i] = sizes[i];
  if (!ok) {
    SetError(errorHigh, errorText, ps.error);
    return false;
  }
  return true;
}

}  // namespace nnet
