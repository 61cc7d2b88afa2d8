#pragma once
// The window's icon bundle: 51 files under ":/Icons/", among them the 21 of
// the top-level bundle byte for byte. Only the main window module takes it
// in, while it loads, before any window is built.
#include "platform/resource_bundle.h"

namespace DuraZavuzovi::Widgets::resource_updated_rc {

// The bundle: its blocks, and once loaded (load(), the first time the module
// is taken in) the format chosen for the running Qt and its registration
// (qInitResources(); qCleanupResources() would undo it, and nothing calls it).
platform::resources::ResourceBundle& bundle();

}  // namespace DuraZavuzovi::Widgets::resource_updated_rc
