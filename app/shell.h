// The platform shell behind the main form: window, tray icon, start timer, message pump.
#pragma once

#include <memory>
#include <string_view>

namespace ortanvel {

class TFOrtanvel;

enum class Pane { Memo1, Memo2 };

class Shell {
 public:
  virtual ~Shell() = default;
  // Builds the hidden window and tray icon, arms Timer1, runs the message loop (the tick calls
  // form.Timer1Timer()) and returns the process exit code.
  virtual int Run(TFOrtanvel& form) = 0;
  // Lets the platform handle every pending window message (the run log calls it per line).
  virtual void ProcessMessages() = 0;
  // Shows one more line (already ended by CR LF) in a pane; the form keeps the text itself.
  virtual void ShowPaneLine(Pane pane, std::string_view line) = 0;
  // Asks the main form to close; takes effect when the running tick handler returns.
  virtual void CloseMainForm() = 0;
};

// A shell that shows nothing and pumps nothing: the headless build and the tests.
class HeadlessShell : public Shell {
 public:
  int Run(TFOrtanvel& form) override;
  void ProcessMessages() override {}
  void ShowPaneLine(Pane, std::string_view) override {}
  void CloseMainForm() override { closed_ = true; }
  bool closed() const noexcept { return closed_; }

 private:
  bool closed_ = false;
};

// The shell of this platform (shell_win32.cpp / shell_posix.cpp).
std::unique_ptr<Shell> CreatePlatformShell();

}  // namespace ortanvel
