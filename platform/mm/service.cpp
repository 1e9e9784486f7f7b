// The front reaches the driver and the deviations only through here.
#include "platform/mm/service.h"

#include "platform/selection/selection.h"

namespace mmfront {

mmdrv::Driver* driver() {
    return mmselect::active_driver();
}

const mmdev::Deviations& deviations() {
    return mmselect::active_deviations();
}

}  // namespace mmfront
