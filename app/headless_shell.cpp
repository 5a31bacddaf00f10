// The shell without a window: the start timer ticks at once.
#include "app/POrtanvel.h"
#include "app/shell.h"

namespace ortanvel {

// Timer1's interval gives a window's message loop its first turn before the run; with no window
// and no loop there is nothing to wait for.
int HeadlessShell::Run(TFOrtanvel& form) {
  if (form.Timer1.Enabled) form.Timer1Timer();
  return 0;
}

}  // namespace ortanvel
