// Hiding password pieces: every window of six characters of a password is looked for, and the
// bytes of each match are marked; each stretch of marked bytes becomes one mask. Letters match in
// either case: a server may echo a value in another case than it was given (lower-cased names and
// values), and a password in another case is still the password.
#include "db/settings/password_pieces.h"

#include "db/ascii.h"

namespace ortanvel {
namespace {

constexpr std::string_view kMask = "****";

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `text` with the letters of ASCII and of Latin-1 (À-Þ, but not ×) in lower case. Each folded
// letter keeps its length in bytes, so an offset in the result is the same offset in `text`.
std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const auto c = static_cast<unsigned char>(folded[i]);
    if (c < 0x80) {
      folded[i] = ascii::ToLower(folded[i]);
    } else if (c == 0xC3 && i + 1 < folded.size()) {
      const auto next = static_cast<unsigned char>(folded[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97)
        folded[i + 1] = static_cast<char>(next + 0x20);
      ++i;
    }
  }
  return folded;
}

// Byte offsets where the code points of `text` start, and its size at the end.
std::vector<std::size_t> CodePointStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!IsContinuation(text[i])) starts.push_back(i);
  starts.push_back(text.size());
  return starts;
}

void Mark(std::string_view text, std::string_view piece, std::vector<bool>& hidden) {
  if (piece.empty()) return;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + 1)) {
    for (std::size_t i = at; i < at + piece.size(); ++i) hidden[i] = true;
  }
}

// A value quoted in a server's message ('...', a quote inside doubled) that is a piece of a
// password, however short the piece down to kQuotedPieceLength, is marked whole: a message that
// quotes a value cut short (a truncation) shows no more of a password than its length.
void MarkQuotedPieces(std::string_view text, const std::vector<std::string>& passwords,
                      std::vector<bool>& hidden) {
  std::size_t open = text.find('\'');
  while (open != std::string_view::npos) {
    std::string value;
    std::size_t i = open + 1;
    bool closed = false;
    for (; i < text.size(); ++i) {
      if (text[i] != '\'') {
        value += text[i];
      } else if (i + 1 < text.size() && text[i + 1] == '\'') {
        value += '\'';
        ++i;
      } else {
        closed = true;
        break;
      }
    }
    if (!closed) return;
    const std::size_t length = CodePointStarts(value).size() - 1;
    if (length >= kQuotedPieceLength) {
      for (const std::string& password : passwords) {
        if (password.find(value) == std::string::npos) continue;
        for (std::size_t j = open + 1; j < i; ++j) hidden[j] = true;
        break;
      }
    }
    open = text.find('\'', i + 1);
  }
}

}  // namespace

std::vector<std::string> ConfiguredPasswords(const Settings& settings) {
  std::vector<std::string> passwords;
  for (const auto* password : {&settings.config_password, &settings.site_password,
                               &settings.site_password_alternate, &settings.sync_password}) {
    if (*password && !(*password)->empty()) passwords.push_back(**password);
  }
  return passwords;
}

std::string HidePasswordPieces(std::string_view original,
                               const std::vector<std::string>& configured) {
  const std::string text = FoldCase(original);
  std::vector<std::string> passwords;
  passwords.reserve(configured.size());
  for (const std::string& password : configured) passwords.push_back(FoldCase(password));
  std::vector<bool> hidden(text.size(), false);
  bool any = false;
  for (const std::string& password : passwords) {
    const std::vector<std::size_t> starts = CodePointStarts(password);
    const std::size_t length = starts.size() - 1;  // in code points
    if (length == 0) continue;
    if (length <= kHiddenPieceLength) {
      Mark(text, password, hidden);
    } else {
      // Every longer run of the password holds one of these windows at each of its positions.
      for (std::size_t first = 0; first + kHiddenPieceLength <= length; ++first) {
        const std::size_t from = starts[first], to = starts[first + kHiddenPieceLength];
        Mark(text, std::string_view(password).substr(from, to - from), hidden);
      }
    }
  }
  MarkQuotedPieces(text, passwords, hidden);
  for (const bool b : hidden) any = any || b;
  if (!any) return std::string(original);
  std::string out;
  out.reserve(original.size());
  for (std::size_t i = 0; i < original.size(); ++i) {
    if (!hidden[i]) {
      out += original[i];
    } else if (i == 0 || !hidden[i - 1]) {
      out += kMask;
    }
  }
  return out;
}

}  // namespace ortanvel
