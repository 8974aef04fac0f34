// CUPS's terms in the shell's words: a queue's printer-state (3 idle, 4
// processing, 5 stopped), printer-state-reasons (with their -error,
// -warning and -report suffixes) and printer-is-accepting-jobs; a job's
// job-state (3 pending ... 9 completed) and job-state-reasons.
#pragma once

#include <string>
#include <vector>

#include "lib/printer_words.h"

namespace tevara::platform {

PrinterCondition cups_printer_condition(int state, const std::vector<std::string>& reasons,
                                        bool accepting);
JobCondition cups_job_condition(int state, const std::vector<std::string>& reasons);

}  // namespace tevara::platform
