#include "label_job.h"

#include <string_view>
#include <vector>

namespace tevara::virtual_printer {
namespace {

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::vector<std::string> lines_of(std::string_view text, bool fold) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      const std::size_t lead = line.find_first_not_of(" \t");
      lines.push_back(lead == std::string::npos ? std::string() : line.substr(lead));
      line.clear();
    } else {
      line += fold ? upper(text[i]) : text[i];
    }
  }
  return lines;
}

}  // namespace

std::optional<LabelJob> label_job(std::span<const std::uint8_t> data) {
  if (data.empty()) return std::nullopt;
  for (const std::uint8_t b : data)
    if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());

  std::string folded;
  for (const char c : text) folded += upper(c);
  std::size_t formats = 0;
  for (std::size_t at = folded.find("^XA"); at != std::string::npos;
       at = folded.find("^XA", at + 3))
    ++formats;
  if (formats > 0) return LabelJob{"zpl", formats};

  bool tspl = false;
  std::size_t prints = 0;
  for (const std::string& line : lines_of(text, true)) {
    if (line.starts_with("SIZE") || line.starts_with("CLS")) tspl = true;
    if (line.starts_with("PRINT")) ++prints;
  }
  if (tspl) return LabelJob{"tspl", prints};

  bool epl = false;
  prints = 0;
  for (const std::string& line : lines_of(text, false)) {
    if (line == "N") epl = true;
    if (line.size() >= 2 && line[0] == 'P' && line[1] >= '0' && line[1] <= '9') {
      epl = true;
      ++prints;
    }
  }
  if (epl) return LabelJob{"epl", prints};
  return std::nullopt;
}

std::string label_summary(const LabelJob& job) {
  std::string language = job.language;
  for (char& c : language) c = upper(c);
  const bool zpl = job.language == "zpl";
  return language + " label, " + std::to_string(job.labels) +
         (zpl ? (job.labels == 1 ? " format" : " formats")
              : (job.labels == 1 ? " print command" : " print commands"));
}

}  // namespace tevara::virtual_printer
