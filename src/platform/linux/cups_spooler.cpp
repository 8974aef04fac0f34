// Receipt jobs and queue states through CUPS. One connection to the
// scheduler is kept and reused by every request (opened again when it
// breaks); a print is one IPP Print-Job request that carries the document.
#include "platform/linux/cups_spooler.h"

#include <cups/cups.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/url/encoding.h"
#include "platform/linux/cups_states.h"

namespace tevara::platform {
namespace {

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

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

constexpr const char* kQueueAttributes[] = {"printer-name", "printer-state",
                                            "printer-state-reasons", "printer-is-accepting-jobs",
                                            "queued-job-count"};
constexpr const char* kJobAttributes[] = {"job-state", "job-state-reasons"};
constexpr const char* kFoundJobAttributes[] = {"job-id", "job-name"};

std::string printer_uri(const std::string& name) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", name.c_str());
  return uri;
}

ipp_t* new_request(ipp_op_t operation) {
  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return request;
}

// A request about the queue `name`.
ipp_t* queue_request(ipp_op_t operation, const std::string& name) {
  ipp_t* request = new_request(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               printer_uri(name).c_str());
  return request;
}

std::vector<std::string> strings(ipp_attribute_t* attribute) {
  std::vector<std::string> out;
  for (int i = 0; attribute && i < ippGetCount(attribute); ++i) {
    if (const char* text = ippGetString(attribute, i, nullptr)) out.emplace_back(text);
  }
  return out;
}

// Each printer group of an answer: the printer's name and facts.
std::vector<QueueFacts> printers_in(ipp_t* response) {
  std::vector<QueueFacts> out;
  std::optional<QueueFacts> current;
  // printer-state (3 idle), printer-state-reasons, printer-is-accepting-jobs.
  int state = 3;
  std::vector<std::string> reasons;
  bool accepting = true;
  const auto finish = [&] {
    if (current) {
      current->condition = cups_printer_condition(state, reasons, accepting);
      out.push_back(std::move(*current));
    }
    current.reset();
    state = 3;
    reasons.clear();
    accepting = true;
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
    const char* name = ippGetName(a);
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER || name == nullptr) {
      finish();
      continue;
    }
    if (!current) current.emplace();
    const std::string_view n = name;
    if (n == "printer-name") {
      if (const char* text = ippGetString(a, 0, nullptr)) current->name = text;
    } else if (n == "printer-state") {
      state = ippGetInteger(a, 0);
    } else if (n == "printer-state-reasons") {
      reasons = strings(a);
    } else if (n == "printer-is-accepting-jobs") {
      accepting = ippGetBoolean(a, 0) != 0;
    } else if (n == "queued-job-count") {
      const int count = ippGetInteger(a, 0);
      current->jobs = count > 0 ? static_cast<std::uint32_t>(count) : 0;
    }
  }
  finish();
  return out;
}

class CupsPrintSpooler final : public PrintSpooler {
 public:
  explicit CupsPrintSpooler(std::optional<std::string> server) : server_(std::move(server)) {}
  ~CupsPrintSpooler() override {
    if (http_) httpClose(http_);
  }

  Submission submit_raw(const std::optional<std::string>& queue, const std::string& job_name,
                        std::span<const std::uint8_t> bytes) override {
    // A name no CUPS queue can have names no printer.
    if (queue && !can_name_a_queue(*queue)) return Submission::refused(Code::no_such_printer);
    const std::lock_guard lock(mutex_);
    std::string destination;
    if (queue) {
      destination = *queue;
    } else {
      std::optional<std::string> chosen = default_destination();
      if (!chosen) return Submission::refused(default_failure_);
      destination = std::move(*chosen);
    }

    const std::string resource = "/printers/" + destination;
    // A kept connection that the scheduler has closed fails before any of
    // the document is taken: one more try on a new connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
      http_t* http = connection();
      if (!http) return Submission::refused(Code::printer_unavailable);
      Ipp request(queue_request(IPP_OP_PRINT_JOB, destination));
      ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                   job_name.c_str());
      ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                   CUPS_FORMAT_RAW);
      // The length is the whole body: the request, then the document.
      http_status_t status = cupsSendRequest(http, request.get(), resource.c_str(),
                                             ippLength(request.get()) + bytes.size());
      if (status != HTTP_STATUS_CONTINUE) {
        drop();
        if (status == HTTP_STATUS_ERROR && attempt == 0) continue;
        return Submission::refused(Code::printer_unavailable);
      }
      if (!bytes.empty())
        status =
            cupsWriteRequestData(http, reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (status != HTTP_STATUS_CONTINUE) {
        drop();
        return after_lost_answer(destination, job_name);
      }
      Ipp response(cupsGetResponse(http, resource.c_str()));
      const ipp_status_t answer = cupsLastError();
      if (!response) {
        drop();
        return after_lost_answer(destination, job_name);
      }
      // The scheduler's refusal: no job was made.
      if (answer == IPP_STATUS_ERROR_NOT_FOUND) return Submission::refused(Code::no_such_printer);
      if (answer > IPP_STATUS_OK_EVENTS_COMPLETE)
        return Submission::refused(is_unavailable(answer) ? Code::printer_unavailable
                                                          : Code::print_failed);
      ipp_attribute_t* id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
      if (id == nullptr || ippGetInteger(id, 0) <= 0)
        return after_lost_answer(destination, job_name);
      return Submission::sent({destination, static_cast<std::uint32_t>(ippGetInteger(id, 0))});
    }
    return Submission::refused(Code::printer_unavailable);
  }

  Result<std::optional<SubmittedJob>> find_job(const std::optional<std::string>& queue,
                                               const std::string& job_name) override {
    if (queue && !can_name_a_queue(*queue)) return fail(Code::printer_unavailable);
    const std::lock_guard lock(mutex_);
    std::string destination;
    if (queue) {
      destination = *queue;
    } else {
      std::optional<std::string> chosen = default_destination();
      if (!chosen) return fail(Code::printer_unavailable);
      destination = std::move(*chosen);
    }
    return jobs_named(destination, job_name);
  }

  std::vector<std::string> queue_names() override {
    std::vector<std::string> names;
    const std::lock_guard lock(mutex_);
    for (const Dest& dest : dests()) names.push_back(dest.name);
    return names;
  }

  std::vector<QueueFacts> queues() override {
    std::vector<QueueFacts> out;
    const std::lock_guard lock(mutex_);
    const std::vector<Dest> listed = dests();
    if (listed.empty()) return out;
    // One request for every printer; classes are asked one by one.
    std::map<std::string, QueueFacts> printers;
    const auto request = [] {
      ipp_t* r = new_request(IPP_OP_CUPS_GET_PRINTERS);
      add_requested(r, kQueueAttributes);
      return r;
    };
    if (Ipp response = ask(request, "/")) {
      for (QueueFacts& facts : printers_in(response.get())) {
        if (!facts.name.empty()) printers[facts.name] = std::move(facts);
      }
    }
    for (const Dest& dest : listed) {
      auto found = printers.find(dest.name);
      Result<QueueFacts> facts =
          found != printers.end() ? Result<QueueFacts>(found->second) : one_queue(dest.name);
      if (!facts) continue;
      facts->name = dest.name;
      facts->is_default = dest.is_default;
      out.push_back(std::move(*facts));
    }
    return out;
  }

  Result<QueueFacts> queue(const std::string& name) override {
    if (!can_name_a_queue(name)) return fail(Code::printer_unavailable);
    const std::lock_guard lock(mutex_);
    return one_queue(name);
  }

  Result<std::optional<JobCondition>> job(const std::string& queue, std::uint32_t number) override {
    const std::lock_guard lock(mutex_);
    Result<Ipp> response = job_attributes(queue, number, kJobAttributes);
    if (!response) return response.error();
    if (!*response) return std::optional<JobCondition>();
    ipp_t* answer = response->get();
    int state = 3;
    if (ipp_attribute_t* a = ippFindAttribute(answer, "job-state", IPP_TAG_ENUM))
      state = ippGetInteger(a, 0);
    return std::optional<JobCondition>(cups_job_condition(
        state, strings(ippFindAttribute(answer, "job-state-reasons", IPP_TAG_KEYWORD))));
  }

 private:
  struct Dest {
    std::string name;
    bool is_default = false;
  };

  // Callers hold mutex_.
  // The user's default (LPDEST, PRINTER, lpoptions) or else the server's;
  // nothing when there is none (default_failure_ says why).
  std::optional<std::string> default_destination() {
    http_t* http = connection();
    default_failure_ = Code::printer_unavailable;
    if (!http) return std::nullopt;
    cups_dest_t* dest = cupsGetNamedDest(http, nullptr, nullptr);
    if (dest == nullptr) {
      if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
        drop();
      } else {
        default_failure_ = Code::no_printer;
      }
      return std::nullopt;
    }
    std::string name = dest->name;
    cupsFreeDests(1, dest);
    return name;
  }

  // The whole document may have reached the scheduler but its answer did
  // not come back: the job is looked up by its name.
  Submission after_lost_answer(const std::string& destination, const std::string& job_name) {
    Result<std::optional<SubmittedJob>> found = jobs_named(destination, job_name);
    if (!found) return Submission::uncertain({destination, 0});
    if (!*found) return Submission::refused(Code::print_failed);
    return Submission::uncertain(std::move(**found));
  }

  // The newest of this user's jobs in the queue with that name. The
  // scheduler's list may leave out the name of a job whose attributes it
  // does not hold in memory at that moment (a job that has just ended): such
  // a job is asked about on its own, and one whose name still cannot be read
  // makes the answer unknown, never "no such job".
  Result<std::optional<SubmittedJob>> jobs_named(const std::string& destination,
                                                 const std::string& job_name) {
    const auto request = [&] {
      ipp_t* r = queue_request(IPP_OP_GET_JOBS, destination);
      ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
      ippAddBoolean(r, IPP_TAG_OPERATION, "my-jobs", 1);
      add_requested(r, kFoundJobAttributes);
      return r;
    };
    Result<Ipp> response = ask_if_known(request, "/");
    if (!response) return response.error();
    if (!*response) return std::optional<SubmittedJob>();
    ipp_t* answer = response->get();
    std::uint32_t newest = 0;
    std::vector<std::uint32_t> unnamed;
    int id = 0;
    std::optional<std::string> name_of_job;
    const auto finish = [&] {
      if (id > 0) {
        const auto number = static_cast<std::uint32_t>(id);
        if (!name_of_job) {
          unnamed.push_back(number);
        } else if (*name_of_job == job_name && number > newest) {
          newest = number;
        }
      }
      id = 0;
      name_of_job.reset();
    };
    for (ipp_attribute_t* a = ippFirstAttribute(answer); a; a = ippNextAttribute(answer)) {
      const char* name = ippGetName(a);
      if (ippGetGroupTag(a) != IPP_TAG_JOB || name == nullptr) {
        finish();
        continue;
      }
      const std::string_view n = name;
      if (n == "job-id") {
        id = ippGetInteger(a, 0);
      } else if (n == "job-name") {
        const char* text = ippGetString(a, 0, nullptr);
        name_of_job = text != nullptr ? text : "";
      }
    }
    finish();
    for (const std::uint32_t number : unnamed) {
      if (number < newest) continue;
      Result<std::optional<std::string>> name = name_of(destination, number);
      if (!name) return name.error();
      if (!*name) return fail(Code::printer_unavailable);
      if (**name == job_name) newest = std::max(newest, number);
    }
    if (newest == 0) return std::optional<SubmittedJob>();
    return std::optional<SubmittedJob>(SubmittedJob{destination, newest});
  }

  // The name of one job; nothing when the scheduler gives none.
  Result<std::optional<std::string>> name_of(const std::string& destination, std::uint32_t number) {
    Result<Ipp> response = job_attributes(destination, number, kFoundJobAttributes);
    if (!response) return response.error();
    if (!*response) return std::optional<std::string>();
    ipp_attribute_t* a = ippFindAttribute(response->get(), "job-name", IPP_TAG_ZERO);
    const char* text = a != nullptr ? ippGetString(a, 0, nullptr) : nullptr;
    if (text == nullptr) return std::optional<std::string>();
    return std::optional<std::string>(text);
  }

  http_t* connection() {
    if (!http_) {
      const char* host = server_ ? server_->c_str() : cupsServer();
      http_ =
          httpConnect2(host, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    }
    return http_;
  }
  void drop() {
    if (http_) httpClose(http_);
    http_ = nullptr;
  }

  template <std::size_t N>
  static void add_requested(ipp_t* request, const char* const (&names)[N]) {
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(N), nullptr, names);
  }

  // The named attributes of one job (as ask_if_known).
  template <std::size_t N>
  Result<Ipp> job_attributes(const std::string& queue, std::uint32_t number,
                             const char* const (&names)[N]) {
    const auto request = [&] {
      ipp_t* r = queue_request(IPP_OP_GET_JOB_ATTRIBUTES, queue);
      ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(number));
      add_requested(r, names);
      return r;
    };
    return ask_if_known(request, "/jobs/");
  }

  // Sends the request that `make` builds (no document) and returns a
  // successful answer; nothing otherwise (cupsLastError() says why). A kept
  // connection that the scheduler has closed is opened again once.
  template <class Make>
  Ipp ask(const Make& make, const char* resource) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      http_t* http = connection();
      if (!http) return nullptr;
      // cupsDoRequest frees the request it is given.
      Ipp response(cupsDoRequest(http, make(), resource));
      if (!response) {
        drop();
        continue;
      }
      if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) return nullptr;
      return response;
    }
    return nullptr;
  }

  // As ask, for a queue or a job that may not be there: a null answer when
  // the scheduler knows no such thing, a failure when it cannot be asked.
  template <class Make>
  Result<Ipp> ask_if_known(const Make& make, const char* resource) {
    Ipp response = ask(make, resource);
    if (!response && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
      return fail(Code::printer_unavailable);
    return response;
  }

  Result<QueueFacts> one_queue(const std::string& name) {
    const auto request = [&] {
      ipp_t* r = queue_request(IPP_OP_GET_PRINTER_ATTRIBUTES, name);
      add_requested(r, kQueueAttributes);
      return r;
    };
    Ipp response = ask(request, "/");
    if (!response) return fail(Code::printer_unavailable);
    std::vector<QueueFacts> found = printers_in(response.get());
    if (found.empty()) return fail(Code::printer_unavailable);
    found.front().name = name;
    return std::move(found.front());
  }

  // The destinations as cupsGetDests2 gives them, without instances (the
  // user's option sets for a queue, not queues).
  std::vector<Dest> dests() {
    std::vector<Dest> out;
    http_t* http = connection();
    if (!http) return out;
    cups_dest_t* list = nullptr;
    const int count = cupsGetDests2(http, &list);
    for (int i = 0; i < count; ++i) {
      if (list[i].instance == nullptr) out.push_back({list[i].name, list[i].is_default != 0});
    }
    cupsFreeDests(count, list);
    if (count == 0 && cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) drop();
    return out;
  }

  std::optional<std::string> server_;
  Code default_failure_ = Code::no_printer;
  std::mutex mutex_;
  http_t* http_ = nullptr;
};

}  // namespace

std::unique_ptr<PrintSpooler> make_cups_print_spooler(std::optional<std::string> server) {
  return std::make_unique<CupsPrintSpooler>(std::move(server));
}

std::unique_ptr<PrintSpooler> make_print_spooler() {
  return make_cups_print_spooler(std::nullopt);
}

}  // namespace tevara::platform
