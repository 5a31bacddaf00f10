// The shell without a window: the start timer's delay, then one tick.
#include <chrono>
#include <thread>

#include "app/POrtanvel.h"
#include "app/shell.h"

namespace ortanvel {

int HeadlessShell::Run(TFOrtanvel& form) {
  std::this_thread::sleep_for(std::chrono::milliseconds(form.Timer1.Interval));
  if (form.Timer1.Enabled) form.Timer1Timer();
  return 0;
}

}  // namespace ortanvel
