// The bridge's routes over the shell's own services: its GET /status, the
// print feature's rows over the print service, the update rows over the
// updater, the customer screen's rows over the window shell, the scale rows
// over the shop's scales and the pole displays' row over the shop's displays.
#pragma once

#include <memory>

#include "bridge/routes.h"
#include "devices/pole_routes.h"
#include "devices/scale_routes.h"
#include "lib/customer_display_routes.h"
#include "lib/route.h"
#include "platform/settings_files.h"
#include "spooler/print_routes.h"
#include "spooler/print_service.h"
#include "updater/update_routes.h"

namespace tevara::app {

inline Routes bridge_routes(std::shared_ptr<spooler::PrintService> printing,
                            std::shared_ptr<updater::StagedUpdates> updates,
                            std::shared_ptr<CustomerDisplay> display = nullptr,
                            std::shared_ptr<devices::ScaleBank> scales = nullptr,
                            std::shared_ptr<devices::PoleDisplays> poles = nullptr) {
  Routes routes{bridge::status_route()};
  for (Routes part :
       {spooler::print_routes(std::move(printing)), updater::update_routes(std::move(updates)),
        customer_display_routes(std::move(display)), devices::scale_routes(std::move(scales)),
        devices::pole_routes(std::move(poles))})
    routes.insert(routes.end(), part.begin(), part.end());
  return routes;
}

// The shell's receipt service: the system's spooler, the keys journalled in
// the user's data folder.
inline std::shared_ptr<spooler::PrintService> make_print_service() {
  return spooler::make_print_service(std::make_shared<platform::OsSettingsFiles>());
}

}  // namespace tevara::app
