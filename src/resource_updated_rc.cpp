#include "resource_updated_rc.h"

namespace resource_updated_rc {
// The four blocks made at build time from resource_updated_rc.qrc, and bundle() over them.
#include "resource_updated_rc_blocks.inc"

}  // namespace resource_updated_rc
