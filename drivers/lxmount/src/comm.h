// The LX200 command engine: a queue of table commands sent one at a time on the
// port worker, each reply parsed by the rule of its command id.
#pragma once

#include <cstdint>

#include "drivers/cmdqueue.h"
#include "drivers/interface.h"
#include "serial/qcom.h"

namespace lxmount {

enum EVariant : uint32_t { LX200 = 1, LX200_16 = 2, Autostar = 3, AutostarII = 4, Pulsar2 = 5 };

struct TCommand {
  const char* text;
  uint32_t length;
  bool reply;
};
// The command table's entries, in its order (Commands[id]). Two entries may send
// the same text: the reply of each is read by its own rule.
enum ECommand : uint32_t {
  CmdNone,
  CmdAck,
  CmdTogglePrecision,
  CmdPulsarMount,
  CmdGetRA,
  CmdGetDec,
  CmdPollDec,
  CmdGetLatitude,
  CmdGetLongitude,
  CmdPollLongitude,
  CmdPulsarGetLatitude,
  CmdPulsarGetLongitude,
  CmdPulsarPollLongitude,
  CmdGetUTCOffset,
  CmdGetLocalTime,
  CmdGetDate,
  CmdGetDate2,
  CmdRateGuide,
  CmdRateCentre,
  CmdRateFind,
  CmdRateSlew,
  CmdMoveNorth,
  CmdMoveSouth,
  CmdMoveEast,
  CmdMoveWest,
  CmdSlew,
  CmdStopNorth,
  CmdStopSouth,
  CmdStopEast,
  CmdStopWest,
  CmdStopAll,
  CmdSync,
  CmdPulsarSync,
  CmdSetRA,
  CmdSetDec,
  CmdSetLocalTime,
  CmdSetDate,
  CmdSetLongitude,
  CmdSetLatitude,
  CmdGetAlignment,
  CmdPulsarGetTracking,
  CmdSetTracking,
  CmdPulsarSetTracking,
  CmdPulsarGetPierSide,
  CmdPulsarSetPierSide,
  CmdSetPark,
  CmdPulsarGoToAltAz,
  CmdPark,
  CmdPulsarPark,
  CmdPulsarUnpark,
  CmdPulsarStatusI,
  CmdPulsarStatusJ,
  CmdPulsarStatusK,
  CmdPulsarStatusH,
  CmdHome,
  CmdPulseNorth,
  CmdPulseSouth,
  CmdPulseEast,
  CmdPulseWest,
  CommandCount
};
extern const TCommand Commands[CommandCount];

// Messages to the host window.
enum : UINT {
  WmConnected = 1054, WmNoAnswer = 1055, WmDisconnected = 1056, WmState = 1057,
  WmRADec = 1058, WmLocation = 1059, WmJD = 1060,
};

struct CSerialCommandListElem {
  uint32_t id;
  char text[32];  // the Pulsar2 park position needs up to 23 characters
  uint32_t length;
};

class CComm final : public qcom::CSerial {
 public:
  CComm();

  bool QueueCommand(uint32_t id, const char* text, bool first);
  // Commands (no texts of their own) at the head of the queue in one step, ids[0] first.
  bool QueueCommandsFirst(const uint32_t* ids, size_t n);
  bool MakeCommand(uint32_t id, const char* text, CSerialCommandListElem* e);
  bool QueryRADec();
  bool QueryLocation();
  bool QueryDateTime();
  bool QueryState(bool onlyWhenIdle);
  void SetDisconnected();
  void ComputeAltAz();
  uint32_t QueueCount();
  void ClearQueue();

  void Done() override;
  void AsyncProc() override;
  void CmdProc() override;
  void TimeoutProc() override;

  void Post(UINT message);
  // The bytes as the reply to command id, taken by that command's rule as a
  // reply from the port is (tests and the fuzz target): the index of the
  // reply's last byte, or -1 while the rule waits for more.
  int TakeReply(uint32_t id, const uint8_t* bytes, uint32_t length);

  // Learned values, under Lock.
  HWND Notify = nullptr;
  uint32_t Protocol = LX200;
  qteldrv::CTelescopeState State;
  double RA = 0, RAReceived = 0, Dec = 0;
  bool HasRADec = false;  // RA and Dec hold a pair the mount sent
  double Latitude = 0, LatitudeReceived = 0, Longitude = 0;
  double JD = 0;
  SYSTEMTIME DateTime{};
  double TargetRA = 0, TargetDec = 0;
  uint32_t Speed = 0;
  double HourAngle = 0, Altitude = 0, Azimuth = 0;
  double LatitudeCache = 0, SinLatitude = 0, CosLatitude = 1;
  double UTCOffset = 0;
  volatile uint32_t Pending = 0;
  volatile uint8_t Connected = 0;
  uint8_t ParkAfterPosition = 0;

 private:
  void SendNext(bool forced);
  void ParseReply();
  // -1: wait; else the index of the reply's last byte.
  int Rule(uint32_t id);
  int Hash(int from = 0) const;
  void Keep(int* p, int n);
  void StartupQueries();

  uint8_t reply_[256];
  uint32_t length_ = 0;
  qdrvcom::CCommandQueue<CSerialCommandListElem> queue_;
  // Set once ":U#" was sent for a low-precision answer; a mount that stays in
  // low precision is then read as it answers.
  bool toggledPrecision_ = false;
  bool raReceivedValid_ = false;
  bool latitudeReceivedValid_ = false;
  bool dateValid_ = false;
};

}  // namespace lxmount
