// Umbrella header of the Windows-service layer.
#pragma once

#include "win/base.h"
#include "win/error.h"
#include "win/file.h"
#include "win/sync.h"
#include "win/clock.h"
#include "win/memory.h"
#include "win/process.h"
#include "win/module.h"
#include "win/codepage.h"
#include "win/text.h"
#include "win/msgbox.h"
#include "win/message.h"
#include "win/queuehook.h"
#include "win/registry.h"
#include "win/clipboard.h"
