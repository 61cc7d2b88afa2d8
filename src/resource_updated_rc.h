#pragma once
// The older, top-level icon bundle: 21 pictures under ":/Icons/", each the
// same bytes as the file of that name in the window's bundle. Registered
// while the window module loads, before the window's own bundle.
#include "platform/resource_bundle.h"

namespace resource_updated_rc {

// The bundle: its blocks, and once loaded (load(), the first time the module
// is taken in) the format chosen for the running Qt and its registration
// (qInitResources(); qCleanupResources() would undo it, and nothing calls it).
platform::resources::ResourceBundle& bundle();

}  // namespace resource_updated_rc
