// winspool's terms in the shell's words: a queue's PRINTER_INFO_2 Status and
// Attributes, a job's JOB_INFO_1 Status bits.
#pragma once

#include <cstdint>

#include "lib/printer_words.h"

namespace tevara::platform {

PrinterCondition winspool_printer_condition(std::uint32_t status, std::uint32_t attributes);
JobCondition winspool_job_condition(std::uint32_t status);

}  // namespace tevara::platform
