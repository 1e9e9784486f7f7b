// The one way from the front to the service behind it, for wave and mixer operations alike:
// the active driver and the deviations installed beside it (platform/selection/selection.h).
#pragma once

#include "platform/deviations/deviations.h"
#include "platform/drivers/driver.h"

namespace mmfront {

// The active driver; never null (a service without devices has a driver without devices).
mmdrv::Driver* driver();

// The deviations installed beside the active driver; empty ones when there are none.
const mmdev::Deviations& deviations();

}  // namespace mmfront
