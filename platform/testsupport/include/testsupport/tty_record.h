// Records the line settings written to terminals by this process. Pseudo-
// terminals keep CS8 and drop PARENB whatever they are told, so tests read
// those two from the request instead of from the terminal.
#pragma once

namespace ttyrecord {
// The c_cflag of the last TCSETS2 request on fd; false when there was none.
bool LastCflag(int fd, unsigned* cflag);
// The kernel's values of the bits (asm/termbits.h).
unsigned CSize();
unsigned Cs(int bits);
unsigned Parenb();
}  // namespace ttyrecord
