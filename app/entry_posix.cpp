// POSIX process entry.
#include <cstdio>

#include "app/large_blocks.h"
#include "app/program.h"

int main(int argc, char** argv) {
  ortanvel::ReturnLargeBlocksWhenFreed();
  // The program name is left out, as in the Windows entry, so OrtanvelMain gets the same kind of
  // list on both platforms.
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return ortanvel::OrtanvelMain(
      arguments, [](const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); },
      [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
      });
}
