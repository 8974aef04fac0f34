// Receipt jobs through CUPS: one RAW job per print on the named or the
// default destination.
#include "spooler/cups_spooler.h"

#include <cups/cups.h>

#include <string_view>
#include <utility>

#include "lib/url/encoding.h"
#include "spooler/printer_name.h"

namespace tevara::spooler {
namespace {

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

// Queue names are UTF-8 without control characters, space, DEL or any of
// / \ ? ' " #; a name with one of them names no queue.
bool can_name_a_queue(std::string_view name) {
  if (!url::is_well_formed_utf8(name)) return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '?' || c == '\'' || c == '"' ||
        c == '#')
      return false;
  }
  return !name.empty();
}

// Statuses that mean the destination cannot be reached or used at all, as
// opposed to a job that it refuses.
bool is_unavailable(ipp_status_t status) {
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      return true;
    default:
      return false;
  }
}

class CupsSpooler final : public Spooler {
 public:
  explicit CupsSpooler(std::optional<std::string> server) : server_(std::move(server)) {}

  Status print_raw(const std::optional<std::string>& printer,
                   std::span<const std::uint8_t> bytes) override {
    const std::optional<std::string> name = chosen_printer_name(printer);
    if (name && !can_name_a_queue(*name)) return fail("printer_unavailable");
    Http http = connect();
    if (!http) return fail("printer_unavailable");

    // Open the destination: the named one, or the user's default (LPDEST,
    // PRINTER, lpoptions) or else the server's.
    cups_dest_t* dest = cupsGetNamedDest(http.get(), name ? name->c_str() : nullptr, nullptr);
    if (dest == nullptr) {
      if (name || cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
        return fail("printer_unavailable");
      return fail("no_printer");
    }
    const std::string destination = dest->name;
    cupsFreeDests(1, dest);

    const int job = cupsCreateJob(http.get(), destination.c_str(), kJobName, 0, nullptr);
    if (job == 0) {
      return fail(is_unavailable(cupsLastError()) ? "printer_unavailable" : "print_failed");
    }
    if (cupsStartDocument(http.get(), destination.c_str(), job, kJobName, CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
      cancel(destination, job);
      return fail("print_failed");
    }
    const bool written =
        cupsWriteRequestData(http.get(), reinterpret_cast<const char*>(bytes.data()),
                             bytes.size()) == HTTP_STATUS_CONTINUE;
    const bool finished =
        cupsFinishDocument(http.get(), destination.c_str()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (!written || !finished) {
      // Never let a partial receipt reach the paper.
      cancel(destination, job);
      return fail("print_failed");
    }
    return {};
  }

  std::vector<std::string> list_printers() override {
    std::vector<std::string> names;
    Http http = connect();
    if (!http) return names;
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(http.get(), &dests);
    for (int i = 0; i < count; ++i) {
      // Instances are the user's option sets for a queue, not queues.
      if (dests[i].instance == nullptr) names.emplace_back(dests[i].name);
    }
    cupsFreeDests(count, dests);
    return names;
  }

 private:
  Http connect() const {
    const char* host = server_ ? server_->c_str() : cupsServer();
    return Http(
        httpConnect2(host, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr));
  }

  void cancel(const std::string& destination, int job) const {
    // A fresh connection: the one that carried the document may be broken.
    if (Http http = connect()) cupsCancelJob2(http.get(), destination.c_str(), job, 0);
  }

  std::optional<std::string> server_;
};

}  // namespace

std::unique_ptr<Spooler> make_cups_spooler(std::optional<std::string> server) {
  return std::make_unique<CupsSpooler>(std::move(server));
}

std::unique_ptr<Spooler> make_system_spooler() {
  return make_cups_spooler();
}

}  // namespace tevara::spooler
