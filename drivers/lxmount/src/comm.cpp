/*
 * Runs the dialogue with a telescope mount over a serial port, with one answer awaited at a time.
 * The Queue and Query methods put commands in queue_ and set CommandEvent; SendNext sends them
 * until one needs an answer and records its id in Pending. ParseReply gathers bytes in reply_ and
 * asks Rule whether the answer is complete; Rule decodes it, stores values under Lock and posts
 * window messages, after which the next command goes out. TimeoutProc sends a probe byte on a
 * quiet line and drops a connection whose command stays unanswered. Latitude must be read before
 * longitude, right ascension before declination, and date before time.
 */
#include "comm.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "drivers/peer.h"
#include "win/clock.h"
#include "win/message.h"
#include "win/sync.h"

namespace lxmount {

// Indexed by command id, so the rows must stay in the order of the ids. Each row gives the text,
// its length and whether an answer is awaited. Rows with letters such as HH:MM:SS show the form
// only; callers pass the real text to QueueCommand.
const TCommand Commands[CommandCount] = {
    {"", 0, false},          {"\x06", 1, true},       {":U#", 3, false},       {"#:YGM#", 6, true},
    {":GR#", 4, true},       {":GD#", 4, true},       {":GD#", 4, true},       {":Gt#", 4, true},
    {":Gg#", 4, true},       {":Gg#", 4, true},       {":Gt#", 4, true},       {":Gg#", 4, true},
    {":Gg#", 4, true},       {":GG#", 4, true},       {":GL#", 4, true},       {":GC#", 4, true},
    {":GC#", 4, true},       {":RG#", 4, false},      {":RC#", 4, false},      {":RM#", 4, false},
    {":RS#", 4, false},      {":Mn#", 4, false},      {":Ms#", 4, false},      {":Me#", 4, false},
    {":Mw#", 4, false},      {":MS#", 4, true},       {":Qn#", 4, false},      {":Qs#", 4, false},
    {":Qe#", 4, false},      {":Qw#", 4, false},      {":Q#", 3, false},       {":CM#", 4, true},
    {":CM#", 4, true},       {":SrHH:MM:SS#", 12, true}, {":SdsDD*MM:SS#", 13, true},
    {":SLHH:MM:SS#", 12, true}, {":SCMM/DD/YY#", 12, true}, {":SgDDD*MM#", 10, true},
    {":StsDD*MM#", 10, true}, {":GW#", 4, true},      {"#:YGS#", 6, true},     {":TQ#", 4, false},
    {"#:YSS1,0#", 9, true},  {"#:YGW#", 6, true},     {"#:YW#", 5, true},      {":hS#", 4, false},
    {"#:YSXalt,az#", 12, true}, {":hP#", 4, false},   {"#:YH#", 5, true},      {"#:YL#", 5, true},
    {"#:YGi#", 6, true},     {"#:YGj#", 6, true},     {"#:YGk#", 6, true},     {"#:YGh#", 6, true},
    {":hF#", 4, false},      {":MgnDDDD#", 9, false}, {":MgsDDDD#", 9, false}, {":MgeDDDD#", 9, false},
    {":MgwDDDD#", 9, false},
};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kHour = kPi / 12.0;

// Reads two digits starting at the given position. On failure *v is untouched, and the caller must
// make sure both bytes exist.
bool Two(const uint8_t* s, int at, int* v) {
  if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  *v = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}
bool Three(const uint8_t* s, int at, int* v) {
  int hi;
  if (s[at] < '0' || s[at] > '9' || !Two(s, at + 1, &hi)) return false;
  *v = (s[at] - '0') * 100 + hi;
  return true;
}

// HH:MM:SS, or HH:MM.T in low precision.
bool DecodeRA(const uint8_t* s, bool low, double* ra) {
  // The separators between hours, minutes and seconds are not checked, only the point of the short
  // form. "05:30.5" gives 5 + 30.5 / 60 = 5.5083 hours, which is 82.625 degrees, stored in
  // radians.
  int h, m, sec = 0;
  if (!Two(s, 0, &h) || !Two(s, 3, &m) || h > 23 || m > 59) return false;
  if (low) {
    if (s[5] != '.' || s[6] < '0' || s[6] > '9') return false;
    *ra = (h + (m + (s[6] - '0') / 10.0) / 60.0) * kHour;
    return true;
  }
  if (!Two(s, 6, &sec) || sec > 59) return false;
  *ra = (h + m / 60.0 + sec / 3600.0) * kHour;
  return true;
}

// sDD*MM:SS, or sDD*MM in low precision.
bool DecodeDec(const uint8_t* s, bool low, double* dec) {
  int d, m, sec = 0;
  // The degree mark is not compared with anything, so whatever character the mount uses there is
  // accepted.
  if (!Two(s, 1, &d) || !Two(s, 4, &m) || m > 59) return false;
  if (!low && (!Two(s, 7, &sec) || sec > 59)) return false;
  // The size is built without the sign, which is applied last from s[0]. That way "-00*30" becomes
  // -0.5 degrees, where a signed degree field of zero would lose the minus.
  double v = d + m / 60.0 + sec / 3600.0;
  if (v > 90) return false;
  *dec = (s[0] == '-' ? -v : v) * kDeg;
  return true;
}

// sDD*MM[:SS]
bool DecodeLatitude(const uint8_t* s, bool seconds, double* lat) { return DecodeDec(s, !seconds, lat); }

// sDDD*MM, west positive on the wire.
bool DecodeLongitude(const uint8_t* s, double* lon) {
  // Turns the sign round, so the result is east positive like that of DecodePulsarLongitude:
  // "+075*30" becomes -75.5 degrees.
  int d, m;
  if (!Three(s, 1, &d) || !Two(s, 5, &m) || d > 360 || m > 59) return false;
  // Brings 181 to 360 into the negative half before the minutes are added: 284*30 becomes -76 +
  // 0.5 = -75.5, the same as 284.5 - 360.
  if (d >= 181) d -= 360;
  double v = d + m / 60.0;
  *lon = (s[0] == '-' ? v : -v) * kDeg;
  return true;
}

// Pulsar2 DDD*MM:SS, east positive.
bool DecodePulsarLongitude(const uint8_t* s, double* lon) {
  int d, m, sec;
  if (!Three(s, 0, &d) || !Two(s, 4, &m) || !Two(s, 7, &sec) || d > 360 || m > 59 || sec > 59) return false;
  if (d >= 181) d -= 360;
  *lon = (d + m / 60.0 + sec / 3600.0) * kDeg;
  return true;
}

using qdrvcom::CLock;

}  // namespace

CComm::CComm() {}

void CComm::Post(UINT message) {
  // Notify is read once, so the window tested is also the window posted to. PostMessageA does not
  // wait for the receiver.
  HWND w = Notify;
  if (w) PostMessageA(w, message, 0, 0);
}

// Fills in a queue element, or returns false when the command may not be sent. Before the
// connection stands, only the probe is let through.
bool CComm::MakeCommand(uint32_t id, const char* text, CSerialCommandListElem* e) {
  if (!Connected && id != CmdAck) return false;
  if (id == CmdNone || id >= CommandCount) return false;
  *e = CSerialCommandListElem{};
  e->id = id;
  const char* t = text && *text ? text : Commands[id].text;
  e->length = Commands[id].length;
  // Text from the caller has its own length, so the table's length holds only for fixed commands.
  // The probe is one byte in either case.
  if (id == CmdPulsarGoToAltAz || (text && *text)) e->length = uint32_t(std::strlen(t));
  if (id == CmdAck) e->length = 1;
  // Refuses text that would fill the buffer completely; as the element was cleared first, a zero
  // byte always follows the copied text.
  if (e->length >= sizeof e->text) return false;
  std::memcpy(e->text, t, e->length);
  return true;
}

// With first set, the command overtakes those already waiting. The event is set only after the
// element is in the queue, so the woken worker finds it there.
bool CComm::QueueCommand(uint32_t id, const char* text, bool first) {
  CSerialCommandListElem e;
  if (!MakeCommand(id, text, &e)) return false;
  queue_.Put(e, first);
  if (CommandEvent) SetEvent(CommandEvent);
  return true;
}

// Puts up to four commands at the head of the queue as one block. All are built before the queue
// is touched, so one refused id leaves it unchanged.
bool CComm::QueueCommandsFirst(const uint32_t* ids, size_t n) {
  CSerialCommandListElem e[4];
  if (n > sizeof e / sizeof *e) return false;
  for (size_t i = 0; i < n; ++i)
    if (!MakeCommand(ids[i], nullptr, &e[i])) return false;
  queue_.PutFirst(e, n);
  if (CommandEvent) SetEvent(CommandEvent);
  return true;
}

uint32_t CComm::QueueCount() { return queue_.Count(); }

void CComm::ClearQueue() { queue_.Clear(); }

// The order matters: Rule holds the right ascension back until the declination arrives, then
// publishes both as one position.
bool CComm::QueryRADec() { return QueueCommand(CmdGetRA, nullptr, false) && QueueCommand(CmdGetDec, nullptr, false); }

bool CComm::QueryLocation() {
  if (Protocol == Pulsar2)
    return QueueCommand(CmdPulsarGetLatitude, nullptr, false) && QueueCommand(CmdPulsarGetLongitude, nullptr, false);
  return QueueCommand(CmdGetLatitude, nullptr, false) && QueueCommand(CmdGetLongitude, nullptr, false);
}

bool CComm::QueryDateTime() {
  // The date goes first because Rule ignores a time answer while no valid date has been read.
  return QueueCommand(CmdGetDate, nullptr, false) && QueueCommand(CmdGetLocalTime, nullptr, false);
}

// Queues one round of polling. With onlyWhenIdle set it does nothing while commands still wait, so
// rounds do not pile up on a slow line. The alignment or tracking query comes last, and its answer
// posts WmState after the changes found earlier in the round are recorded.
bool CComm::QueryState(bool onlyWhenIdle) {
  if ((onlyWhenIdle && QueueCount() != 0) || !Connected) return false;
  if (!QueueCommand(CmdGetRA, nullptr, false) || !QueueCommand(CmdPollDec, nullptr, false)) return false;
  if (Protocol != Pulsar2)
    return QueueCommand(CmdGetLatitude, nullptr, false) && QueueCommand(CmdPollLongitude, nullptr, false) &&
           QueueCommand(CmdGetAlignment, nullptr, false);
  if (!QueueCommand(CmdPulsarGetLatitude, nullptr, false) || !QueueCommand(CmdPulsarPollLongitude, nullptr, false))
    return false;
  uint16_t flags;
  {
    // Only the copy is made under Lock; the queue calls below work on it after the lock is
    // released.
    CLock hold(&Lock);
    flags = State.Status;
  }
  // A status is asked for again only while its bit is set, to notice when it clears. Status 4, for
  // example, queues both K and J, while Status 0 queues none of the three.
  if ((flags & 1) && !QueueCommand(CmdPulsarStatusI, nullptr, false)) return false;
  if ((flags & (4 | 16)) &&
      (!QueueCommand(CmdPulsarStatusK, nullptr, false) || !QueueCommand(CmdPulsarStatusJ, nullptr, false)))
    return false;
  // The pier side is polled too: SetPierSide acts on it.
  return QueueCommand(CmdPulsarGetPierSide, nullptr, false) && QueueCommand(CmdPulsarGetTracking, nullptr, false);
}

// The state is cleared before the message is posted, so the window that receives it does not find
// the old connection still marked.
void CComm::SetDisconnected() {
  Connected = 0;
  Pending = 0;
  ClearQueue();
  Post(WmDisconnected);
}

void CComm::Done() { qcom::CSerial::Done(); }

void CComm::AsyncProc() {
  if (PortHandle != INVALID_HANDLE_VALUE) ParseReply();
}

void CComm::CmdProc() {
  // While unconnected, sending is forced so that the probe can go out. Once connected, an
  // outstanding command has its answer read before anything new is sent.
  if (PortHandle == INVALID_HANDLE_VALUE) return;
  if (!Connected)
    SendNext(true);
  else if (Pending)
    ParseReply();
  else
    SendNext(false);
}

void CComm::TimeoutProc() {
  qcom::WrStr(HIGH("# TIMEOUT PROC"), "# TIMEOUT PROC");
  if (PortHandle == INVALID_HANDLE_VALUE) return;
  // An answer may have come in without a port event of its own (it arrived
  // while the worker was sending): read it before giving the command up.
  if (Pending && RxCount()) {
    // A Pending that is cleared or different afterwards shows that the answer was complete and the
    // dialogue has moved on, so the timeout no longer applies.
    uint32_t before = Pending;
    ParseReply();
    if (Pending != before || !Pending) return;
  }
  if (Connected && Pending) {
    qcom::WrCard(HIGH("TIMEOUT: CurrentCommand = "), "TIMEOUT: CurrentCommand = ", Pending);
    CloseLink();
    SetDisconnected();
  } else if (!Connected) {
    // Id 1 is the probe's row in Commands: it was sent and nothing usable came back. Had no probe
    // been sent yet, WmNoAnswer is not posted.
    if (Pending == 1) Post(WmNoAnswer);
    Pending = 0;
    ClearQueue();
    if (CommandEvent) SetEvent(CommandEvent);
  }
  // The probe, or the keep-alive of a quiet connection.
  CSerialCommandListElem e{};
  // On a connected but idle line this makes the probe the pending command, so a mount that has
  // gone silent is found at the next timeout.
  e.id = CmdAck;
  e.text[0] = 0x06;
  e.length = 1;
  queue_.PutFirst(e);
  if (CommandEvent) SetEvent(CommandEvent);
}

// Sends queued commands until one needs an answer or the queue is empty. Commands without an
// answer go out back to back in the same call. If unconnected and not forced, it empties the queue
// instead.
void CComm::SendNext(bool forced) {
  if (PortHandle == INVALID_HANDLE_VALUE || (!Connected && !forced)) {
    ClearQueue();
    return;
  }
  if (Pending) return;
  for (;;) {
    CSerialCommandListElem e;
    if (!queue_.Take(&e)) return;
    // Bytes left from an earlier answer are dropped both here and in the port before sending;
    // otherwise Rule could take them for the answer to this command.
    length_ = 0;
    PurgeRxBuffer();
    Send(e.text, e.length);
    Pending = e.id;
    if (Commands[e.id].reply) return;
    Pending = 0;
  }
}

// May be called with an answer half received: the bytes stay in reply_ and the next call adds to
// them.
void CComm::ParseReply() {
  uint32_t waiting = RxCount();
  if (waiting == 0) return;
  uint32_t room = sizeof reply_ - length_;
  // Reads no more than fits in reply_, so a flood of bytes cannot run past its end.
  if (room) length_ += Receive(reply_ + length_, waiting < room ? waiting : room);
  uint32_t id = Pending;
  if (id == CmdNone) return;
  int e = Rule(id);
  // A negative result means the answer is not complete yet. Otherwise e is the index of its last
  // byte, so e + 1 bytes are removed below.
  if (e < 0 || uint32_t(e) >= length_) return;
  std::memmove(reply_, reply_ + e + 1, length_ - e - 1);
  length_ -= e + 1;
  Pending = 0;
  // Commands that Rule put at the head of the queue while decoding are the ones sent here.
  SendNext(false);
}

// Runs Rule on bytes given by the caller instead of the port, cutting them to the size of reply_.
// It returns the index Rule found, leaves the bytes in reply_ and sends no further command.
int CComm::TakeReply(uint32_t id, const uint8_t* bytes, uint32_t length) {
  length_ = length < sizeof reply_ ? length : uint32_t(sizeof reply_);
  std::memcpy(reply_, bytes, length_);
  Pending = id;
  const int e = Rule(id);
  Pending = 0;
  return e;
}

int CComm::Hash(int from) const {
  for (uint32_t i = uint32_t(from); i < length_; i++)
    if (reply_[i] == '#') return int(i);
  return -1;
}

// Drops leading bytes so that exactly n characters stand before the '#'. With *p = 10 and n = 8,
// two bytes go and the '#' moves to index 8. This lets the decoders use fixed positions even when
// stray bytes came first.
void CComm::Keep(int* p, int n) {
  if (*p <= n) return;
  int drop = *p - n;
  std::memmove(reply_, reply_ + drop, length_ - drop);
  length_ -= drop;
  *p = n;
}

// Called once the probe is answered. Connected must already be set, or MakeCommand would refuse
// every one of these.
void CComm::StartupQueries() {
  if (Protocol == Pulsar2) {
    QueueCommand(CmdPulsarMount, nullptr, false);
    QueueCommand(CmdPulsarStatusK, nullptr, false);
    QueueCommand(CmdPulsarStatusJ, nullptr, false);
  }
  QueryLocation();
  QueueCommand(CmdGetUTCOffset, nullptr, false);
  QueryDateTime();
  QueryState(false);
}

// Returns the index of the last byte of the answer, or -1 to wait for more. An answer that is
// complete but unreadable still returns its end, so the dialogue goes on and the old values mostly
// stay.
int CComm::Rule(uint32_t id) {
  const uint8_t* r = reply_;
  int p = Hash();
  // n counts the '#', so waitFor(8) asks for seven characters and their terminator.
  auto waitFor = [&](uint32_t n) { return length_ < n || p < 0; };
  switch (id) {
    case CmdAck: {
      if (length_ < 1) return -1;
      // Any other first byte leaves the probe pending, and TimeoutProc then treats it as
      // unanswered.
      if (!(r[0] == 'P' || (r[0] == 'A' && Protocol == Pulsar2))) return -1;
      if (!Connected) {
        Connected = 1;
        Post(WmConnected);
        StartupQueries();
      }
      return 0;
    }
    case CmdPulsarMount:
      if (waitFor(2)) return -1;
      if (p >= 1) {
        CLock hold(&Lock);
        switch (r[p - 1]) {
          case '1': State.Alignment = qteldrv::AlignGermanPolar; break;
          case '2': State.Alignment = qteldrv::AlignPolar; break;
          case '3': State.Alignment = qteldrv::AlignAltAz; break;
          default: break;
        }
      }
      return p;
    case CmdGetRA: {
      if (waitFor(8)) return -1;
      // Seven characters mean the low precision form. The toggle flips between two modes, so it is
      // sent once only; repeating it could switch back. If the mount still answers short after
      // that, the short form is decoded.
      if (p == 7 && !toggledPrecision_) {
        toggledPrecision_ = true;
        // Overtaking commands go out in the order queued: the toggle, then the read again.
        QueueCommand(CmdTogglePrecision, nullptr, true);
        QueueCommand(CmdGetRA, nullptr, true);
        return p;
      }
      double ra;
      if (p == 7 ? DecodeRA(r, true, &ra) : (Keep(&p, 8), p >= 8 && DecodeRA(r, false, &ra))) {
        CLock hold(&Lock);
        RAReceived = ra;
        raReceivedValid_ = true;
      } else {
        raReceivedValid_ = false;
      }
      return p;
    }
    case CmdGetDec:
    case CmdPollDec: {
      if (waitFor(7)) return -1;
      if (p == 6 && !toggledPrecision_) {
        toggledPrecision_ = true;
        QueueCommand(CmdTogglePrecision, nullptr, true);
        QueueCommand(id, nullptr, true);
        return p;
      }
      double dec;
      // Six characters are the short form and nine or more the long one; seven or eight fit
      // neither and are rejected.
      bool ok = p == 6 ? DecodeDec(r, true, &dec) : (p >= 9 && (Keep(&p, 9), DecodeDec(r, false, &dec)));
      // A declination counts only with a fresh right ascension. The flag is cleared on use, so one
      // reading cannot be paired with two declinations.
      if (!ok || !raReceivedValid_) return p;
      raReceivedValid_ = false;
      if (id == CmdGetDec) {
        bool park;
        {
          CLock hold(&Lock);
          RA = RAReceived;
          Dec = dec;
          HasRADec = true;
          park = ParkAfterPosition;
        }
        if (park) {
          // Called with Lock released, since it takes Lock itself. It turns the position just
          // stored into the altitude and azimuth sent below.
          ComputeAltAz();
          char text[32];
          double alt, az;
          {
            CLock hold(&Lock);
            alt = Altitude / kDeg;
            az = Azimuth / kDeg;
            ParkAfterPosition = 0;
          }
          // Degrees with four decimals, such as "#:YSX45.5000,120.2500#". The flag was cleared
          // above, so one request leads to one such command.
          snprintf(text, sizeof text, "#:YSX%.4f,%.4f#", alt, az);
          QueueCommand(CmdPulsarGoToAltAz, text, false);
        } else {
          Post(WmRADec);
        }
      } else {
        CLock hold(&Lock);
        HasRADec = true;
        // The polling variant posts nothing here; it marks the change in State, and the WmState at
        // the end of the round tells the window.
        if (!qdrvcom::IsUnchanged(RA, RAReceived) || !qdrvcom::IsUnchanged(Dec, dec)) {
          RA = RAReceived;
          Dec = dec;
          State.Changes |= qteldrv::ChangedRADec;
        }
      }
      return p;
    }
    case CmdGetLatitude:
    case CmdPulsarGetLatitude: {
      if (waitFor(7)) return -1;
      int n = id == CmdGetLatitude ? 6 : 9;
      double lat;
      // Cleared first, so after a bad latitude the next longitude is not joined to an older one.
      latitudeReceivedValid_ = false;
      if (p >= n) {
        Keep(&p, n);
        if (DecodeLatitude(r, id == CmdPulsarGetLatitude, &lat)) {
          CLock hold(&Lock);
          LatitudeReceived = lat;
          latitudeReceivedValid_ = true;
        }
      }
      return p;
    }
    case CmdGetLongitude:
    case CmdPollLongitude:
    case CmdPulsarGetLongitude:
    case CmdPulsarPollLongitude: {
      // The comparison relies on both Pulsar longitude ids being numbered after the two plain
      // ones.
      bool pulsar = id >= CmdPulsarGetLongitude;
      if (waitFor(pulsar ? 7 : 8)) return -1;
      int n = pulsar ? 9 : 7;
      double lon;
      if (p < n) return p;
      Keep(&p, n);
      if (!(pulsar ? DecodePulsarLongitude(r, &lon) : DecodeLongitude(r, &lon)) || !latitudeReceivedValid_) return p;
      latitudeReceivedValid_ = false;
      if (id == CmdGetLongitude || id == CmdPulsarGetLongitude) {
        {
          CLock hold(&Lock);
          Latitude = LatitudeReceived;
          Longitude = lon;
          if (id == CmdPulsarGetLongitude) {
            LatitudeCache = Latitude;
            SinLatitude = std::sin(Latitude);
            CosLatitude = std::cos(Latitude);
          }
        }
        Post(WmLocation);
      } else {
        CLock hold(&Lock);
        if (!qdrvcom::IsUnchanged(Latitude, LatitudeReceived) || !qdrvcom::IsUnchanged(Longitude, lon)) {
          Latitude = LatitudeReceived;
          Longitude = lon;
          State.Changes |= qteldrv::ChangedLocation;
        }
      }
      return p;
    }
    case CmdGetUTCOffset: {
      if (waitFor(4)) return -1;
      // Leaves a sign and four characters, as in "-05.5", which then reads as 5, plus 5 * 0.1, and
      // gets its minus at the end.
      if (p >= 6) Keep(&p, 5);
      int s = -1;
      for (int i = 0; i < p; i++)
        if (r[i] == '+' || r[i] == '-') {
          s = i;
          break;
        }
      if (s < 0) return p;
      double v = 0, scale = 1;
      bool dot = false, digits = false;
      for (int i = s + 1; i < p; i++) {
        if (r[i] >= '0' && r[i] <= '9') {
          digits = true;
          if (dot) {
            scale /= 10;
            v += (r[i] - '0') * scale;
          } else {
            v = v * 10 + (r[i] - '0');
          }
        } else if (r[i] == '.' && !dot) {
          dot = true;
        } else {
          return p;
        }
      }
      // The stored offset is left as it was when no digit follows the sign or the value exceeds 24
      // hours.
      if (!digits || v > 24) return p;
      CLock hold(&Lock);
      UTCOffset = r[s] == '-' ? -v : v;
      return p;
    }
    case CmdGetLocalTime: {
      if (waitFor(9)) return -1;
      if (p < 8) return p;
      Keep(&p, 8);
      int h, m, s;
      if (!Two(r, 0, &h) || !Two(r, 3, &m) || !Two(r, 6, &s) || h > 23 || m > 59 || s > 59) return p;
      if (!dateValid_) return p;  // no date read: no Julian date
      {
        CLock hold(&Lock);
        DateTime.wHour = WORD(h);
        DateTime.wMinute = WORD(m);
        DateTime.wSecond = WORD(s);
        DateTime.wMilliseconds = 0;
        // The last argument is the fraction of the day: 06:30:00 gives 6.5 / 24 = 0.2708.
        JD = qdrvcom::JulianDate(DateTime.wYear, DateTime.wMonth, DateTime.wDay,
                                 (((s) / 60.0 + m) / 60.0 + h) / 24.0);
      }
      Post(WmJD);
      return p;
    }
    case CmdGetDate:
    case CmdGetDate2: {
      if (waitFor(9)) return -1;
      if (p < 8) return p;
      Keep(&p, 8);
      int mo, d, y;
      // A date that fails the checks below also blocks the time answer that follows, which would
      // otherwise be joined to an old date.
      dateValid_ = false;
      if (!Two(r, 0, &mo) || !Two(r, 3, &d) || !Two(r, 6, &y) || mo < 1 || mo > 12 || d < 1 || d > 31) return p;
      CLock hold(&Lock);
      DateTime.wMonth = WORD(mo);
      DateTime.wDay = WORD(d);
      DateTime.wYear = WORD(2000 + y);
      dateValid_ = true;
      return p;
    }
    case CmdSlew:
    case CmdSetRA:
    case CmdSetDec:
    case CmdSetLocalTime:
    case CmdSetDate:
    case CmdSetLongitude:
    case CmdSetLatitude:
    case CmdPulsarSetTracking:
    // One byte settles these, with no '#' needed, and only that byte is consumed.
    case CmdPulsarSetPierSide: return length_ >= 1 ? 0 : -1;
    case CmdSync: return length_ >= 1 ? p : -1;
    case CmdPulsarGoToAltAz:
    case CmdPulsarPark:
    case CmdPulsarUnpark: return length_ >= 2 ? p : -1;
    // This answer ends at its second '#': for "abc#def#" the first is at 3 and the result is 7.
    case CmdPulsarSync: return p < 0 ? -1 : Hash(p + 1);
    case CmdGetAlignment:
      if (waitFor(4)) return -1;
      if (p >= 3) {
        Keep(&p, 3);
        {
          CLock hold(&Lock);
          switch (r[0]) {
            case 'A': State.Alignment = qteldrv::AlignAltAz; break;
            case 'P': State.Alignment = qteldrv::AlignPolar; break;
            case 'G': State.Alignment = qteldrv::AlignGermanPolar; break;
            default: break;
          }
          // The second character tells only whether the mount tracks, so anything but 'T' counts
          // as off.
          State.Tracking = r[1] == 'T' ? qteldrv::TrackSidereal : qteldrv::TrackOff;
        }
        Post(WmState);
      }
      return p;
    case CmdPulsarGetTracking:
      if (waitFor(4)) return -1;
      if (p >= 3) {
        Keep(&p, 3);
        {
          CLock hold(&Lock);
          switch (r[0]) {
            case '0': State.Tracking = qteldrv::TrackOff; break;
            case '1': State.Tracking = qteldrv::TrackSidereal; break;
            case '2': State.Tracking = qteldrv::TrackLunar; break;
            case '3': State.Tracking = qteldrv::TrackSolar; break;
            default: State.Tracking = qteldrv::TrackOther; break;
          }
        }
        Post(WmState);
      }
      return p;
    case CmdPulsarGetPierSide:
      if (waitFor(2)) return -1;
      if (p >= 1) {
        Keep(&p, 1);
        CLock hold(&Lock);
        State.PierSide = r[0] == '0' ? qteldrv::PierEast : r[0] == '1' ? qteldrv::PierWest : 0;
      }
      return p;
    case CmdPulsarStatusI: case CmdPulsarStatusJ: case CmdPulsarStatusK: case CmdPulsarStatusH:
      if (waitFor(2)) return -1;
      if (p >= 1) {
        Keep(&p, 1);
        // Indexed by distance from CmdPulsarStatusI, so the ids must run I, J, K, H without gaps.
        // K is index 2 and bit 16; '0' clears it, '1' sets it, and other characters leave it
        // alone.
        static const uint16_t bits[] = {1, 4, 16, 32};
        uint16_t bit = bits[id - CmdPulsarStatusI];
        CLock hold(&Lock);
        if (r[0] == '0') State.Status &= uint16_t(~bit);
        if (r[0] == '1') State.Status |= bit;
      }
      return p;
    default:
      return -1;
  }
}

// Works out hour angle, altitude and azimuth from the stored position, the location and the
// computer's UTC clock, all under Lock. DateTime is overwritten with that clock reading. With
// latitude and longitude both exactly zero, the three results keep their old values.
void CComm::ComputeAltAz() {
  CLock hold(&Lock);
  double dec = std::fmod(Dec, 2 * kPi);
  double ra = std::fmod(RA, 2 * kPi);
  // fmod keeps the sign of its argument, so a negative angle needs one turn added.
  if (ra < 0) ra += 2 * kPi;
  GetSystemTime(&DateTime);
  // The sine and cosine are worked out again only when the latitude differs from the one they were
  // made for.
  if (Latitude != LatitudeCache) {
    LatitudeCache = Latitude;
    SinLatitude = std::sin(Latitude);
    CosLatitude = std::cos(Latitude);
  }
  if (Longitude == 0 && Latitude == 0) return;
  double hours = DateTime.wHour + DateTime.wMinute / 60.0 + DateTime.wSecond / 3600.0 +
                 DateTime.wMilliseconds / 3600000.0;
  double jd = qdrvcom::JulianDate(DateTime.wYear, DateTime.wMonth, DateTime.wDay, hours / 24.0);
  // Local sidereal time in degrees, with east longitude added and 15 degrees for each hour of UTC.
  // It is not reduced to one turn: sine and cosine do not mind, but HourAngle can hold many turns.
  double lst = (jd - 2451545.0) * 0.985647 + 100.46 + Longitude / kDeg + 15 * hours;
  double h = lst * kDeg - ra;
  double alt = std::asin(std::cos(h) * std::cos(dec) * CosLatitude + SinLatitude * std::sin(dec));
  // Both arguments carry the same factor, cos(alt) * cos(latitude), which atan2 cancels without a
  // division. Azimuth runs from north through east: at declination 0 and hour angle -90 degrees,
  // altitude is 0 and azimuth 90.
  double az = std::atan2(-std::sin(h) * std::cos(dec) * CosLatitude, std::sin(dec) - std::sin(alt) * SinLatitude);
  alt = std::remainder(alt, 2 * kPi);
  if (az < 0) az += 2 * kPi;
  HourAngle = h;
  Altitude = alt;
  Azimuth = az;
}

}  // namespace lxmount
