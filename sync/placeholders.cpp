// Placeholder substitution in stored instruction texts: the three words and their values.
#include "sync/placeholders.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "db/contract.h"
#include "sync/run_context.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ortanvel {
namespace {

constexpr std::string_view kUser = "QLM_LOCAL_USUARIO";
constexpr std::string_view kPassword = "QLM_LOCAL_SENHA";
constexpr std::string_view kDictionary = "QLM_LOCAL_BANCO_DICIONARIO";

struct Word {
  std::string_view word;
  std::string_view value;
};

// One left-to-right pass replacing every occurrence of the words, none of them searched again in
// what was inserted. The words share their first byte (memchr finds the candidates at memory
// speed) and no two occurrences of them can overlap, so one pass over several words gives what one
// pass per word would. Hits are noted first, so the result is allocated once at its exact size.
// Byte equality without a library call: the words are short and compared millions of times.
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  for (; n > 0; ++a, ++b, --n) {
    if (*a != *b) return false;
  }
  return true;
}

// How many bytes of the text equal c.
std::size_t CountByte(std::string_view text, char c) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= text.size()) {
    // Up to 255 blocks per byte counter before they are summed.
    __m128i counters = zero;
    for (int k = 0; k < 255 && i + 16 <= text.size(); ++k, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(v, wanted));
    }
    const __m128i sums = _mm_sad_epu8(counters, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < text.size(); ++i) count += text[i] == c ? 1 : 0;
  return count;
}

std::string ReplaceWords(std::string_view text, std::initializer_list<Word> words) {
  // The words' common start is compared once per candidate, then what differs.
  std::string_view common = words.begin()->word;
  std::size_t growth = 0;  // the most one replacement lengthens the text
  for (const Word& w : words) {
    std::size_t k = 0;
    while (k < common.size() && k < w.word.size() && common[k] == w.word[k]) ++k;
    common = common.substr(0, k);
    if (w.value.size() > w.word.size()) {
      growth = std::max(growth, w.value.size() - w.word.size());
    }
  }
  const char first = common.front();
  const char* const b = text.data();
  const std::size_t n = text.size();
  // The result is allocated once and filled in the same pass that finds the words. Its length is
  // bounded by the most occurrences the text can hold when that leaves at most half the text's
  // length unused, else by the count of the byte every occurrence starts with.
  std::size_t shortest = words.begin()->word.size();
  for (const Word& w : words) shortest = std::min(shortest, w.word.size());
  std::size_t capacity = n;
  if (growth > 0) {
    const std::size_t most = n / shortest;
    capacity = most * growth <= n / 2 ? n + most * growth : n + CountByte(text, first) * growth;
  }
  std::string result;
  result.reserve(capacity);
  std::size_t from = 0;
  std::size_t i = 0;
  while (i < n) {
    const void* candidate = std::memchr(b + i, first, n - i);
    if (candidate == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(candidate) - b);
    i = at + 1;
    if (n - at < common.size() || !SameBytes(b + at + 1, common.data() + 1, common.size() - 1)) {
      continue;
    }
    for (const Word& w : words) {
      const std::size_t rest = w.word.size() - common.size();
      if (n - at - common.size() >= rest &&
          SameBytes(b + at + common.size(), w.word.data() + common.size(), rest)) {
        result.append(b + from, at - from);
        result.append(w.value);
        from = at + w.word.size();
        i = from;
        break;
      }
    }
  }
  result.append(b + from, n - from);
  return result;
}

// True when an inserted `value` can never take part in an occurrence of `word` in the text
// around it: it holds no occurrence, no end of it begins the word, no start of it ends the word,
// and it is no piece of the word. An empty value joins its neighbours, so it never qualifies.
bool CannotFormWord(std::string_view value, std::string_view word) {
  if (value.empty() || value.find(word) != std::string_view::npos) return false;
  if (word.find(value) != std::string_view::npos) return false;
  for (std::size_t k = 1; k < word.size() && k <= value.size(); ++k) {
    if (value.substr(value.size() - k) == word.substr(0, k)) return false;
    if (value.substr(0, k) == word.substr(word.size() - k)) return false;
  }
  return true;
}

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view placeholder,
                       std::string_view value) {
  if (placeholder.empty()) return std::string(text);
  return ReplaceWords(text, {{placeholder, value}});
}

std::string SubstitutePlaceholders(std::string_view text, bool with_credentials,
                                   std::string_view sync_password,
                                   std::string_view dictionary_database) {
  if (!with_credentials) return ReplaceAll(text, kDictionary, dictionary_database);
  // The login name is lower case and cannot form any placeholder. When the password cannot
  // either, the three steps give what one pass gives; otherwise they run one after the other.
  if (CannotFormWord(contract::kSyncLogin, kPassword) &&
      CannotFormWord(contract::kSyncLogin, kDictionary) &&
      CannotFormWord(sync_password, kDictionary)) {
    return ReplaceWords(text, {{kUser, contract::kSyncLogin},
                               {kPassword, sync_password},
                               {kDictionary, dictionary_database}});
  }
  const std::string user = ReplaceAll(text, kUser, contract::kSyncLogin);
  const std::string password = ReplaceAll(user, kPassword, sync_password);
  return ReplaceAll(password, kDictionary, dictionary_database);
}

std::string SubstitutePlaceholders(const RunServices& context, std::string_view text,
                                   bool with_credentials) {
  const std::optional<std::string>& password = context.settings().sync_password;
  // The sink says how the password stands (a preview shows where it goes, never the password).
  return SubstitutePlaceholders(
      text, with_credentials,
      context.Changes().Password(password ? std::string_view(*password) : std::string_view()),
      context.DictionaryDatabase);
}

}  // namespace ortanvel
