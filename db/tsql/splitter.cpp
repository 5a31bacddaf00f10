// The script splitter: delimiters ";", GO lines and "/" lines, routine bodies kept whole, and the
// grouping of statements into the requests a script is sent in.
#include "db/tsql/splitter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "db/tsql/scanner.h"
#include "db/tsql/statement_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define ORTANVEL_SPLITTER_SSE2 1
#endif

namespace ortanvel {
namespace {

enum ByteClass : std::uint8_t {
  kWord = 1,     // letters, digits, _ @ # $ and every non-ASCII byte
  kSpecial = 2,  // ; ' " [ - / and LF: each may change the scanner's state
  kKeyLead = 4,  // A to E in either case: the first letters of the nesting keywords
  kSpace = 8,
};

constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t k = 0;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '@' || c == '#' || c == '$' || c >= 0x80) {
      k |= kWord;
    }
    if ((c >= 'A' && c <= 'E') || (c >= 'a' && c <= 'e')) k |= kKeyLead;
    if (c == ';' || c == '\'' || c == '"' || c == '[' || c == '-' || c == '/' || c == '\n') {
      k |= kSpecial;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') k |= kSpace;
    classes[static_cast<std::size_t>(c)] = k;
  }
  return classes;
}

constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

inline std::uint8_t ClassOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }
inline bool IsWord(char c) { return (ClassOf(c) & kWord) != 0; }
inline bool IsSpace(char c) { return (ClassOf(c) & kSpace) != 0; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

enum class Keyword { kNone, kAs, kBegin, kCase, kEnd, kDeclare, kCreate, kAlter, kRoutine };

// Case-insensitive equality with an upper-case ASCII word.
bool WordIs(const char* p, std::size_t n, std::string_view upper) {
  if (n != upper.size()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = p[i];
    const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (u != upper[i]) return false;
  }
  return true;
}

Keyword Classify(const char* p, std::size_t n) {
  switch (n) {
    case 2:
      return WordIs(p, n, "AS") ? Keyword::kAs : Keyword::kNone;
    case 3:
      return WordIs(p, n, "END") ? Keyword::kEnd : Keyword::kNone;
    case 4:
      if (WordIs(p, n, "CASE")) return Keyword::kCase;
      return WordIs(p, n, "PROC") ? Keyword::kRoutine : Keyword::kNone;
    case 5:
      if (WordIs(p, n, "BEGIN")) return Keyword::kBegin;
      return WordIs(p, n, "ALTER") ? Keyword::kAlter : Keyword::kNone;
    case 6:
      return WordIs(p, n, "CREATE") ? Keyword::kCreate : Keyword::kNone;
    case 7:
      if (WordIs(p, n, "DECLARE")) return Keyword::kDeclare;
      return WordIs(p, n, "TRIGGER") ? Keyword::kRoutine : Keyword::kNone;
    case 8:
      return WordIs(p, n, "FUNCTION") ? Keyword::kRoutine : Keyword::kNone;
    case 9:
      return WordIs(p, n, "PROCEDURE") ? Keyword::kRoutine : Keyword::kNone;
    default:
      return Keyword::kNone;
  }
}

// Anything but blanks and comments.
bool HasContent(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const char c = s[i];
    if (IsSpace(c)) {
      ++i;
    } else if ((c == '-' || c == '/') && i + 1 < n && s[i + 1] == (c == '-' ? '-' : '*')) {
      i = tsql::ScanConstruct(s, i).end;
    } else {
      return true;
    }
  }
  return false;
}

// Where each statement goes as the splitter finds it, with whether a GO line, a "/" line or the end
// of the text ends its batch. At a batch's end the statement may be empty.
using StatementSink = std::function<void(std::string_view, bool)>;

class Splitter {
 public:
  Splitter(std::string_view script, StatementSink sink)
      : s_(script), b_(script.data()), n_(script.size()), sink_(std::move(sink)) {}

  std::optional<tsql::Unterminated> Run() {
    Start(0);
    std::size_t i = AtLineStart(0);
    while (i < n_) {
      i = NextInteresting(i);
      if (i >= n_) break;
      switch (b_[i]) {
        case ';':
          if (body_ && depth_ > 0) {
            as_pending_ = false;
            ++i;
          } else {
            Emit(i, false);
            Start(i + 1);
            ++i;
          }
          break;
        case '\'':
        case '"':
        case '[':
          as_pending_ = false;
          i = Skip(i);
          break;
        case '-':
        case '/':
          if (i + 1 < n_ && b_[i + 1] == (b_[i] == '-' ? '-' : '*')) {
            // A line comment stops on the LF, so the next line is still checked for GO.
            i = Skip(i);
            if (as_pending_) as_end_ = i;
          } else {
            as_pending_ = false;
            ++i;
          }
          break;
        case '\n':
          i = AtLineStart(i + 1);
          break;
        default:
          i = OnWord(i);
          break;
      }
    }
    Emit(n_, true);
    if (open_at_ == std::string_view::npos) return std::nullopt;
    return tsql::Unterminated{open_kind_, tsql::LineAt(s_, open_at_)};
  }

 private:
  void Start(std::size_t at) {
    start_ = at;
    first_word_ = true;
    expect_routine_ = false;
    as_pending_ = false;
    body_ = false;
    depth_ = 0;
  }

  void Emit(std::size_t end, bool batch_end) {
    const std::string_view statement = s_.substr(start_, end - start_);
    if (HasContent(statement)) {
      sink_(statement, batch_end);
    } else if (batch_end) {
      sink_(std::string_view(), true);
    }
  }

  // The literal, identifier or comment at i (the scanner's): the position after it. One left
  // open runs to the end of the text and is noted.
  std::size_t Skip(std::size_t i) {
    const tsql::Construct construct = tsql::ScanConstruct(s_, i);
    if (!construct.terminated && open_at_ == std::string_view::npos) {
      open_at_ = i;
      open_kind_ = construct.kind;
    }
    return construct.end;
  }

  // Blanks, then the end of the line (CR LF or LF) or of the text: the position after it, or npos.
  std::size_t LineEndAfterBlanks(std::size_t m, bool comment_allowed) const {
    while (m < n_ && IsBlank(b_[m])) ++m;
    if (comment_allowed && m + 1 < n_ && b_[m] == '-' && b_[m + 1] == '-') {
      const std::size_t lf = tsql::LineCommentEnd(s_, m + 2);
      return lf == n_ ? n_ : lf + 1;
    }
    if (m == n_) return n_;
    if (b_[m] == '\n') return m + 1;
    if (b_[m] == '\r' && (m + 1 == n_ || b_[m + 1] == '\n')) return m + 1 == n_ ? n_ : m + 2;
    return std::string_view::npos;
  }

  // At the start of a line outside any literal or comment: a GO line or a "/" line ends the
  // statement whatever its nesting. Returns where scanning goes on.
  std::size_t AtLineStart(std::size_t j) {
    while (j < n_) {
      std::size_t k = j;
      while (k < n_ && IsBlank(b_[k])) ++k;
      std::size_t next = std::string_view::npos;
      if (k + 1 < n_ && (b_[k] | 0x20) == 'g' && (b_[k + 1] | 0x20) == 'o') {
        next = LineEndAfterBlanks(k + 2, true);
      } else if (k < n_ && b_[k] == '/') {
        next = LineEndAfterBlanks(k + 1, false);
      }
      if (next == std::string_view::npos) return j;
      Emit(j, true);
      Start(next);
      j = next;
    }
    return j;
  }

  std::size_t OnWord(std::size_t i) {
    const std::size_t e = WordEnd(i);
    const Keyword k = Classify(b_ + i, e - i);
    if (first_word_) {
      first_word_ = false;
      if (k == Keyword::kCreate || k == Keyword::kAlter) {
        expect_routine_ = true;
        return e;
      }
    } else if (expect_routine_) {
      expect_routine_ = false;
      if (k == Keyword::kRoutine) {
        body_ = true;
        return e;
      }
    }
    const bool after_as = as_pending_;
    as_pending_ = false;
    switch (k) {
      case Keyword::kAs:
        body_ = true;
        ++depth_;
        as_pending_ = true;
        as_end_ = e;
        break;
      case Keyword::kBegin:
        body_ = true;
        // AS BEGIN opens one level, not two.
        if (!(after_as && OnlySpace(as_end_, i))) ++depth_;
        break;
      case Keyword::kCase:
        ++depth_;
        break;
      case Keyword::kEnd:
        if (depth_ > 0) --depth_;
        break;
      case Keyword::kDeclare:
        body_ = true;
        break;
      default:
        break;
    }
    return e;
  }

  bool OnlySpace(std::size_t from, std::size_t to) const {
    for (std::size_t p = from; p < to; ++p) {
      if (!IsSpace(b_[p])) return false;
    }
    return true;
  }

  // Bit masks of 64 bytes from `at`: bytes that may change the state, word bytes, and the first
  // letters of the nesting keywords. They depend on the text only, so a block serves every
  // position inside it whatever the scanner's state.
  void LoadBlock(std::size_t at) {
    loaded_ = true;
    block_ = at;
    special_ = word_ = lead_ = 0;
    std::size_t k = 0;
#if defined(ORTANVEL_SPLITTER_SSE2)
    const __m128i semicolon = _mm_set1_epi8(';');
    const __m128i apostrophe = _mm_set1_epi8('\'');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i bracket = _mm_set1_epi8('[');
    const __m128i minus = _mm_set1_epi8('-');
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i a = _mm_set1_epi8('a');
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i range25 = _mm_set1_epi8(25);
    const __m128i range9 = _mm_set1_epi8(9);
    const __m128i range4 = _mm_set1_epi8(4);
    const __m128i underscore = _mm_set1_epi8('_');
    const __m128i at_sign = _mm_set1_epi8('@');
    const __m128i hash = _mm_set1_epi8('#');
    const __m128i dollar = _mm_set1_epi8('$');
    for (; k < 64 && at + k + 16 <= n_; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b_ + at + k));
      const __m128i special = _mm_or_si128(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, semicolon), _mm_cmpeq_epi8(v, apostrophe)),
                       _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bracket))),
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, minus), _mm_cmpeq_epi8(v, slash)),
                       _mm_cmpeq_epi8(v, lf)));
      const __m128i letter_index = _mm_sub_epi8(_mm_or_si128(v, case_bit), a);
      const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(letter_index, range25), letter_index);
      const __m128i digit_index = _mm_sub_epi8(v, zero);
      const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(digit_index, range9), digit_index);
      const __m128i marks =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, underscore), _mm_cmpeq_epi8(v, at_sign)),
                       _mm_or_si128(_mm_cmpeq_epi8(v, hash), _mm_cmpeq_epi8(v, dollar)));
      const __m128i lead = _mm_cmpeq_epi8(_mm_min_epu8(letter_index, range4), letter_index);
      const auto bits = [](__m128i m) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)) & 0xFFFFu);
      };
      special_ |= bits(special) << k;
      word_ |= (bits(_mm_or_si128(_mm_or_si128(letter, digit), marks)) | bits(v)) << k;
      lead_ |= bits(lead) << k;
    }
#endif
    for (; k < 64 && at + k < n_; ++k) {
      const std::uint8_t c = ClassOf(b_[at + k]);
      if ((c & kSpecial) != 0) special_ |= std::uint64_t{1} << k;
      if ((c & kWord) != 0) word_ |= std::uint64_t{1} << k;
      if ((c & kKeyLead) != 0) lead_ |= std::uint64_t{1} << k;
    }
    // Past the end of the text reads as an interesting byte, so the search stops there.
    if (k < 64) special_ |= ~std::uint64_t{0} << k;
    const std::uint64_t before = (at > 0 && IsWord(b_[at - 1])) ? 1u : 0u;
    starts_ = word_ & ~((word_ << 1) | before);
  }

  // The next byte that may change the state: a special byte, or the start of a word that may be
  // a keyword (every word while the first word, the routine kind or what follows AS is awaited).
  std::size_t NextInteresting(std::size_t i) {
    const bool all_words = first_word_ || expect_routine_ || as_pending_;
    if (!loaded_ || i < block_ || i >= block_ + 64) LoadBlock(i);
    while (true) {
      const std::uint64_t wanted = special_ | (all_words ? starts_ : starts_ & lead_);
      const std::uint64_t mask = wanted & (~std::uint64_t{0} << (i - block_));
      if (mask != 0) {
        return std::min(n_, block_ + static_cast<std::size_t>(__builtin_ctzll(mask)));
      }
      if (block_ + 64 >= n_) return n_;
      i = block_ + 64;
      LoadBlock(i);
    }
  }

  // The end of the word starting at i: from the block's word mask, then byte by byte when the
  // word runs past the block.
  std::size_t WordEnd(std::size_t i) const {
    std::size_t e = i + 1;
    if (loaded_ && i >= block_ && e < block_ + 64) {
      const std::size_t offset = e - block_;
      const std::uint64_t rest = ~(word_ >> offset);
      const auto run = static_cast<std::size_t>(__builtin_ctzll(rest));
      if (run < 64 - offset) return e + run;
      e = block_ + 64;
    }
    while (e < n_ && IsWord(b_[e])) ++e;
    return e;
  }

  std::string_view s_;
  const char* b_;
  std::size_t n_;
  StatementSink sink_;
  // The construct left open, if any (it runs to the end of the text).
  std::size_t open_at_ = std::string_view::npos;
  tsql::PieceKind open_kind_ = tsql::PieceKind::kCode;

  std::size_t start_ = 0;
  bool first_word_ = true;
  bool expect_routine_ = false;
  bool as_pending_ = false;
  std::size_t as_end_ = 0;
  bool body_ = false;
  int depth_ = 0;

  // The current block of masks (LoadBlock).
  bool loaded_ = false;
  std::size_t block_ = 0;
  std::uint64_t special_ = 0, word_ = 0, lead_ = 0, starts_ = 0;
};

}  // namespace

ScriptSplit SplitScriptChecked(std::string_view script) {
  ScriptSplit split;
  split.unterminated = ForEachStatement(
      script, [&](std::string_view statement) { split.statements.push_back(statement); });
  return split;
}

std::vector<std::string_view> SplitScript(std::string_view script) {
  return SplitScriptChecked(script).statements;
}

std::optional<tsql::Unterminated> ForEachStatement(
    std::string_view script, const std::function<void(std::string_view)>& each) {
  return Splitter(script,
                  [&](std::string_view statement, bool) {
                    if (!statement.empty()) each(statement);
                  })
      .Run();
}

std::optional<tsql::Unterminated> ForEachBatch(std::string_view script,
                                               const std::function<void(std::string_view)>& each) {
  // The batch being gathered: while its statements follow one another in the text with only their
  // ";" between them, it is that stretch of the text, not copied; past an empty statement, a copy.
  const char* begin = nullptr;
  const char* end = nullptr;
  std::string copy;
  bool copied = false;
  const auto flush = [&] {
    if (begin != nullptr)
      each(copied ? std::string_view(copy)
                  : std::string_view(begin, static_cast<std::size_t>(end - begin)));
    begin = end = nullptr;
    copy.clear();
    copied = false;
  };
  return Splitter(script,
                  [&](std::string_view statement, bool batch_end) {
                    if (!statement.empty()) {
                      if (detail::MustOpenItsBatch(statement)) {
                        flush();
                        each(statement);
                      } else if (begin == nullptr) {
                        begin = statement.data();
                        end = begin + statement.size();
                      } else if (!copied && statement.data() == end + 1 && *end == ';') {
                        end = statement.data() + statement.size();
                      } else {
                        if (!copied) copy.assign(begin, end);
                        copied = true;
                        copy += ';';
                        copy.append(statement);
                      }
                    }
                    if (batch_end) flush();
                  })
      .Run();
}

std::vector<std::string> PiecesAfterDefinitions(std::string_view batch) {
  std::vector<std::string> pieces;
  std::string piece;
  bool open = false;
  ForEachStatement(batch, [&](std::string_view statement) {
    if (open) piece += ';';
    piece.append(statement);
    open = true;
    if (detail::DefinesAnObject(statement)) {
      pieces.push_back(std::move(piece));
      piece.clear();
      open = false;
    }
  });
  if (open) pieces.push_back(std::move(piece));
  return pieces;
}

std::vector<std::string> ScriptBatches(std::string_view script) {
  std::vector<std::string> batches;
  ForEachBatch(script, [&](std::string_view batch) { batches.emplace_back(batch); });
  return batches;
}

}  // namespace ortanvel
