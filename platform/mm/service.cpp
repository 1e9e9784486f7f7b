// The front reaches the driver and the deviations only through here.
#include "platform/mm/service.h"

#include "platform/drivers/selection.h"

namespace mmfront {

mmdrv::Driver* driver() {
    return mmdrv::active_driver();
}

const mmdev::Deviations& deviations() {
    return mmdrv::active_deviations();
}

}  // namespace mmfront
