// The print feature's rows of the bridge's table: GET /printers, GET
// /jobs/<id>, POST /print (its pixels streamed through the encoder as they
// arrive) and POST /drawer, each a thin map from the request to the receipt
// service's order and from its outcome to the answer.
#pragma once

#include <memory>

#include "lib/route.h"
#include "spooler/print_service.h"

namespace tevara::spooler {

Routes print_routes(std::shared_ptr<PrintService> printing);

}  // namespace tevara::spooler
