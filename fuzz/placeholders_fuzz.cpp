// Placeholder substitution against the slow form: one full replacement per word, in turn, each
// over the whole result of the one before.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/contract.h"
#include "fuzz/fuzz_check.h"
#include "sync/placeholders.h"

namespace ortanvel::fuzz {
namespace {

// Leftmost occurrences first; the search goes on after the inserted value.
std::string SlowReplaceAll(std::string text, std::string_view word, std::string_view value) {
  if (word.empty()) return text;
  std::size_t from = 0;
  while ((from = text.find(word, from)) != std::string::npos) {
    text.replace(from, word.size(), value);
    from += value.size();
  }
  return text;
}

std::string SlowSubstitute(std::string_view text, bool with_credentials, std::string_view password,
                           std::string_view dictionary) {
  std::string out(text);
  if (with_credentials) {
    out = SlowReplaceAll(std::move(out), "QLM_LOCAL_USUARIO", contract::kSyncLogin);
    out = SlowReplaceAll(std::move(out), "QLM_LOCAL_SENHA", password);
  }
  return SlowReplaceAll(std::move(out), "QLM_LOCAL_BANCO_DICIONARIO", dictionary);
}

void Compare(const char* property, const std::string& got, const std::string& expected,
             std::string_view text, std::string_view password, std::string_view dictionary) {
  if (got == expected) return;
  Fail(property, "text " + Shown(text) + "\npassword " + Shown(password) + "\ndictionary " +
                     Shown(dictionary) + "\nexpected " + Shown(expected) + "\ngot " + Shown(got));
}

}  // namespace
}  // namespace ortanvel::fuzz

// Input: text, password and dictionary name, separated by 0x1E.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ortanvel;
  using namespace ortanvel::fuzz;
  const auto fields = Fields(std::string_view(reinterpret_cast<const char*>(data), size), 3);
  const std::string_view text = fields[0];
  const std::string_view password = fields[1];
  const std::string_view dictionary = fields[2];

  for (const bool with_credentials : {true, false}) {
    Compare(with_credentials ? "substitution with credentials equals the three steps"
                             : "substitution without credentials equals the dictionary step",
            SubstitutePlaceholders(text, with_credentials, password, dictionary),
            SlowSubstitute(text, with_credentials, password, dictionary), text, password,
            dictionary);
  }
  // The one-word replacement with any word, not only the three placeholders.
  Compare("ReplaceAll with any word equals the slow replacement",
          ReplaceAll(text, password, dictionary),
          SlowReplaceAll(std::string(text), password, dictionary), text, password, dictionary);
  return 0;
}
