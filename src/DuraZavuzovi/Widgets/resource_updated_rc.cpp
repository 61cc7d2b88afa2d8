#include "DuraZavuzovi/Widgets/resource_updated_rc.h"

namespace DuraZavuzovi::Widgets::resource_updated_rc {
// The four blocks made at build time from widgets_resource_updated_rc.qrc, and bundle() over them.
#include "widgets_resource_updated_rc_blocks.inc"

}  // namespace DuraZavuzovi::Widgets::resource_updated_rc
