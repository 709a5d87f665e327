/*
 * Keeps the state of one sound file per player and passes play and stop to a backend that all
 * players share; with no backend set, only the state changes.
 */
#include "views/vsound.h"

#include <sys/stat.h>

#include <cstring>

#include "vcont_util.h"

namespace vsound {
namespace {
const TSoundBackend* gBackend = nullptr;
}

void SetSoundBackend(const TSoundBackend* backend) { gBackend = backend; }

CWavePlayer::CWavePlayer() : playing(0), looping(0), playCount(0), stopCount(0) { fileName[0] = 0; }

void CWavePlayer::Init() {
  fileName[0] = 0;
  playing = looping = 0;
  playCount = stopCount = 0;
}

void CWavePlayer::Done() { Stop(); }

BOOLEAN CWavePlayer::Play(uint32_t high, const char* path, BOOLEAN loop) {
  Stop();
  vcont::CopyText(fileName, sizeof fileName, high, path);
  struct stat st;
  if (!fileName[0] || stat(fileName, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  ++playCount;
  looping = loop ? 1 : 0;
  playing = 1;
  // A backend that refuses clears playing, yet the result stays 1, as it tells only that a regular
  // file was found.
  if (gBackend && gBackend->Play && !gBackend->Play(fileName, looping)) playing = 0;
  return 1;
}

void CWavePlayer::Stop() {
  if (!playing) return;
  ++stopCount;
  playing = 0;
  if (gBackend && gBackend->Stop) gBackend->Stop();
}

void Init_() {}

}  // namespace vsound
