#include "engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "drivers/peer.h"
#include "runlib/os.h"
#include "win/sync.h"

namespace hcmount {

using qdrvcom::CLock;

namespace {

bool Hex8(const uint8_t* s, uint32_t* v) {
  uint32_t n = 0;
  for (int i = 0; i < 8; i++) {
    uint8_t c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (d < 0) return false;
    n = n * 16 + uint32_t(d);
  }
  *v = n;
  return true;
}

}  // namespace

// Pass-through motor commands: 'P', 2, motor, message, rate, 0, 0, 0.
void MoveBytes(uint32_t direction, bool start, uint8_t rate, uint8_t* out) {
  static const uint8_t motor[] = {0, 17, 17, 16, 16};
  static const uint8_t startMsg[] = {0, 36, 37, 37, 36};
  static const uint8_t stopMsg[] = {0, 36, 37, 36, 37};
  const uint8_t b[8] = {
      'P', 2, motor[direction], start ? startMsg[direction] : stopMsg[direction], uint8_t(start ? rate : 0), 0, 0, 0};
  std::memcpy(out, b, 8);
}

bool CComm::Queue(uint32_t id, const void* text, uint32_t length) {
  if (!Connected && id != 1) return false;
  CSerialCommandListElem e{};
  e.id = id;
  if (length > sizeof e.text) return false;
  std::memcpy(e.text, text, length);
  e.length = length;
  queue_.Put(e, false);
  if (CommandEvent) SetEvent(CommandEvent);
  return true;
}

void CComm::Disconnect() {
  Connected = 0;
  Pending = 0;
  queue_.Clear();
  Post(qdrv::WmMountDisconnected);
}

void CComm::AsyncProc() {
  if (PortHandle != INVALID_HANDLE_VALUE) Parse();
}

void CComm::CmdProc() {
  if (PortHandle == INVALID_HANDLE_VALUE) return;
  if (!Connected)
    SendNext(true);
  else if (Pending)
    Parse();
  else
    SendNext(false);
}

void CComm::TimeoutProc() {
  if (PortHandle == INVALID_HANDLE_VALUE) return;
  // An answer that came in without a port event of its own is read first.
  if (Pending && RxCount()) {
    uint32_t before = Pending;
    Parse();
    if (Pending != before || !Pending) return;
  }
  if (!Connected) {
    Pending = 0;
    queue_.Clear();
    if (CommandEvent) SetEvent(CommandEvent);
  }
  if (Pending) {
    CloseLink();
    Disconnect();
  }
  Queue(1, "V");
}

void CComm::SendNext(bool forced) {
  if (PortHandle == INVALID_HANDLE_VALUE || (!Connected && !forced)) {
    queue_.Clear();
    return;
  }
  if (Pending) return;
  CSerialCommandListElem e;
  if (!queue_.Take(&e)) return;
  length_ = 0;
  PurgeRxBuffer();
  qcom::CSerial::Send(e.text, e.length);
  Pending = e.id;
}

void CComm::Parse() {
  uint32_t waiting = RxCount();
  if (waiting == 0) return;
  uint32_t room = sizeof reply_ - length_;
  if (room) length_ += Receive(reply_ + length_, waiting < room ? waiting : room);
  if (!Pending) return;
  int end = Rule(Pending);
  if (end < 0) return;
  std::memmove(reply_, reply_ + end + 1, length_ - end - 1);
  length_ -= end + 1;
  Pending = 0;
  SendNext(false);
}

int CComm::TakeReply(uint32_t id, const uint8_t* bytes, uint32_t length) {
  length_ = length < sizeof reply_ ? length : uint32_t(sizeof reply_);
  std::memcpy(reply_, bytes, length_);
  Pending = id;
  const int e = Rule(id);
  Pending = 0;
  return e;
}

void CComm::SetChange(uint16_t bit) {
  CLock hold(&Lock);
  State.Changes |= bit;
}

int CComm::Rule(uint32_t id) {
  const uint8_t* r = reply_;
  int e;
  switch (id) {
    case 1:
      if ((e = At(2)) < 0) return -1;
      Major = r[0];
      Minor = r[1];
      if ((Major > 2 || (Major == 2 && Minor >= 3)) && !Connected) {
        Connected = 1;
        Post(qdrv::WmMountConnected);
      }
      return e;
    case 2:
    case 3: {
      if ((e = At(1)) < 0) return -1;
      uint8_t mode = r[0];
      if (id == 3) SavedTracking = mode;
      {
        CLock hold(&Lock);
        switch (mode) {
          case 0:
            State.Alignment = 0;
            State.Tracking = qteldrv::TrackOff;
            State.Hemisphere = 0;
            break;
          case 1:
            State.Alignment = qteldrv::AlignAltAz;
            State.Tracking = qteldrv::TrackOff;
            State.Hemisphere = 0;
            break;
          case 2:
            State.Alignment = qteldrv::AlignGermanPolar;
            State.Tracking = qteldrv::TrackSidereal;
            State.Hemisphere = 1;
            break;
          case 3:
            State.Alignment = qteldrv::AlignGermanPolar;
            State.Tracking = qteldrv::TrackSidereal;
            State.Hemisphere = 2;
            break;
          default: break;
        }
        if (MoveMask) State.Changes |= qteldrv::ChangedRADec;
      }
      if (id == 2) Post(qdrv::WmMountState);
      return e;
    }
    case 5:
    case 6: {
      if ((e = At(17)) < 0) return -1;
      uint32_t a, b;
      if (r[8] != ',' || !Hex8(r, &a) || !Hex8(r + 9, &b)) return e;
      // A declination past a pole is no position: the reply is dropped.
      if (b > 0x40000000u && b < 0xC0000000u) return e;
      double ra = a / 4294967295.0 * 2 * kPi;
      if (ra >= 2 * kPi) ra = 0;
      double dec = b / 4294967295.0 * 2 * kPi;
      if (dec > kPi) dec -= 2 * kPi;
      // A quarter turn comes out a little past the pole in turns of 2^32 - 1.
      dec = std::min(dec, kPi / 2);
      if (id == 5) {
        {
          CLock hold(&Lock);
          RA = ra;
          Dec = dec;
        }
        Post(qdrv::WmMountRADec);
      } else {
        CLock hold(&Lock);
        if (!qdrvcom::IsUnchanged(RA, ra) || !qdrvcom::IsUnchanged(Dec, dec)) {
          RA = ra;
          Dec = dec;
          State.Changes |= qteldrv::ChangedRADec;
        }
      }
      return e;
    }
    case 7:
      if ((e = At(0)) < 0) return -1;
      MoveMask &= ~kGoToBit;
      SetChange(qteldrv::ChangedRADec);
      return e;
    case 4: return At(0);
    case 8:
    case 9:
    case 10:
      if ((e = At(0)) < 0) return -1;
      SetChange(qteldrv::ChangedRADec);
      return e;
    case 11:
    case 12: {
      if ((e = At(8)) < 0) return -1;
      if (r[1] > 59 || r[2] > 59 || r[5] > 59 || r[6] > 59 || r[0] > 90 || r[4] > 180) return e;
      const double latDeg = r[0] + r[1] / 60.0 + r[2] / 3600.0, lonDeg = r[4] + r[5] / 60.0 + r[6] / 3600.0;
      if (latDeg > 90 || lonDeg > 180) return e;
      double lat = latDeg * kDeg;
      double lon = lonDeg * kDeg;
      if (r[3]) lat = -lat;
      if (r[7]) lon = -lon;
      if (id == 11) {
        {
          CLock hold(&Lock);
          Latitude = lat;
          Longitude = lon;
        }
        Post(qdrv::WmMountLocation);
      } else {
        CLock hold(&Lock);
        if (!qdrvcom::IsUnchanged(Latitude, lat) || !qdrvcom::IsUnchanged(Longitude, lon)) {
          Latitude = lat;
          Longitude = lon;
          State.Changes |= qteldrv::ChangedLocation;
        }
      }
      return e;
    }
    case 13:
      if ((e = At(0)) < 0) return -1;
      SetChange(qteldrv::ChangedLocation);
      return e;
    case 14: {
      if ((e = At(8)) < 0) return -1;
      qcom::Wr2StrL(HIGH("RX: "), "RX: ", 255, r, 9);
      // Every field is checked before a date is made of them.
      if (r[0] > 23 || r[1] > 59 || r[2] > 59 || r[3] < 1 || r[3] > 12 || r[4] < 1 || r[4] > 31 || r[5] > 99) return e;
      SYSTEMTIME t{};
      t.wHour = r[0];
      t.wMinute = r[1];
      t.wSecond = r[2];
      t.wMonth = r[3];
      t.wDay = r[4];
      t.wYear = WORD(2000 + r[5]);
      double jd = os::SystemTimeToJD(t) - int8_t(r[6]) / 24.0 - int8_t(r[7]) / 24.0;
      {
        CLock hold(&Lock);
        JD = jd;
      }
      Post(qdrv::WmMountJD);
      return e;
    }
    case 16:
      if ((e = At(0)) < 0) return -1;
      SetChange(qteldrv::ChangedJD);
      return e;
    default: return -1;
  }
}

}  // namespace hcmount
