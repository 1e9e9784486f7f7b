// Everything the stand-in platform publishes to its callers.
#pragma once

#include "platform/kernel.h"
#include "platform/mmsystem.h"
#include "platform/types.h"
