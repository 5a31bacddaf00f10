// The main form: its components and the start timer's tick.
#include "app/POrtanvel.h"

namespace ortanvel {

TFOrtanvel::TFOrtanvel(Shell& shell, const Clock& clock, RunPhases phases, Settings settings,
                       std::vector<std::string> arguments)
    : shell_(shell),
      phases_(std::move(phases)),
      Log(shell, clock),
      Context(Log, std::move(settings), std::move(arguments)) {}

void TFOrtanvel::Timer1Timer() {
  Timer1.Enabled = false;
  RunSynchronization(Context, phases_);
  shell_.CloseMainForm();
}

}  // namespace ortanvel
