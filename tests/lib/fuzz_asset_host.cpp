// The page rules against the URL parser on the fuzzer's choices: each input
// picks a scope and a spelling of the asset host, the allowed server or a name
// like them (asset_host_spellings.h); any disagreement is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "asset_host_spellings.h"
#include "url/printable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tevara::spellings;
  ByteChoices choices(data, size);
  const Scope chosen = scope(choices);
  const Spelling s = spell(choices, chosen.server);
  const std::vector<std::string> wrong = disagreements(s, chosen);
  if (wrong.empty()) return 0;
  std::fprintf(stderr, "spelling \"%s\" (assets %s, server %s):\n",
               tevara::testing_names::printable(s.text).c_str(),
               chosen.assets.serialization().c_str(),
               chosen.server ? chosen.server->origin : "none");
  for (const std::string& line : wrong) std::fprintf(stderr, "  %s\n", line.c_str());
  std::abort();
}
