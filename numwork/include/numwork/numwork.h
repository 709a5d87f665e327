// The parallel pixel operations of the numeric library.
#pragma once

#include "numwork/bitmap.h"
#include "numwork/detect.h"
#include "numwork/frame.h"
#include "numwork/median.h"
#include "numwork/surface.h"
