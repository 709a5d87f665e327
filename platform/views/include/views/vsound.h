// Sound of the views framework: a player of wave (and other sound) files.
//
// No audio output library is part of the platform here; the player records each
// request (file, state) so callers and tests see what was asked, and plays
// through a backend when one is installed.
#pragma once

#include <cstdint>

#include "runlib/types.h"

namespace vsound {

struct TSoundBackend {
  BOOLEAN (*Play)(const char* path, BOOLEAN loop);
  void (*Stop)();
};
void SetSoundBackend(const TSoundBackend* backend);

class CWavePlayer : public CLASS {
 public:
  char fileName[260];
  BOOLEAN playing;
  BOOLEAN looping;
  uint32_t playCount;  // requests since Init
  uint32_t stopCount;

  CWavePlayer();
  void Init();
  void Done();
  // False when the file does not exist (nothing is played then).
  BOOLEAN Play(uint32_t high, const char* path, BOOLEAN loop = 0);
  void Stop();
  BOOLEAN IsPlaying() const { return playing; }
};

void Init_();

}  // namespace vsound
