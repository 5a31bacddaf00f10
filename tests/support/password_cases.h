// Passwords holding the punctuation that connection strings and FreeTDS's parser of them treat
// specially, shared by the connection-string, login and settings tests. FreeTDS ends a braced
// value at the first "};" and keeps everything before it, braces included, and a trace of a
// connection string shows what follows a ';': a password holding ';' goes through a temporary
// data source instead, which announces no application name.
#pragma once

#include <string>
#include <vector>

namespace ortanvel::testing {

struct PasswordCase {
  const char* name;
  std::string password;
  bool in_connection_string;  // false: through a temporary data source
};

inline const std::vector<PasswordCase>& PasswordCases() {
  static const std::vector<PasswordCase> cases = {
      {"LettersDigits", "Qz7vK2mW9pR4tX8nB3cL6hJ1dF5gS0a", true},
      {"Bang", "Qz7vK2mW9pR4tX8nB3cL6hJ1dF5gS0!", true},
      {"EqualsInside", "Qz7vK2mW9pR4=X8nB3cL6hJ1dF5gS0a", true},
      {"EqualsLast", "Qz7vK2mW9pR4tX8nB3cL6hJ1dF5gS0=", true},
      {"Semicolon", "Qz7vK2mW9pR4;X8nB3cL6hJ1dF5gS0a", false},
      {"OpeningBraceFirst", "{z7vK2mW9pR4tX8nB3cL6hJ1dF5gS0a", true},
      {"ClosingBraceLast", "Qz7vK2mW9pR4tX8nB3cL6hJ1dF5gS0}", true},
      {"BracesInside", "Qz7vK2mW9p}R4tX8nB3c{L6hJ1dF5gS0", true},
      {"LeadingBlank", " z7vK2mW9pR4tX8nB3cL6hJ1dF5gS0a", true},
      {"ClosingBraceThenSemicolon", "Qz7vK2mW9pR4};8nB3cL6hJ1dF5gS0a", false},
  };
  return cases;
}

}  // namespace ortanvel::testing
