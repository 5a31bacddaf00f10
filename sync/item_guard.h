// Guarding one item of a phase (a table, a script, a statement, a login): the item's failure is
// handled and the phase goes on, while the run's cancellation always goes through to the guard of
// the phase, which logs it once.
#pragma once

#include <type_traits>

#include "db/odbc/cancellation.h"

namespace ortanvel {

// GuardItem's default: a failure of any type.
struct AnyFailure {};

// Runs `item` and returns true. RunCancelled always goes through. A failure of type `Failure`
// (with AnyFailure: of any type) runs `on_failure` (given the failure, unless AnyFailure) inside
// its handler, so that the exception being handled is still the item's (ForeignExceptionMessage
// reads it, `throw;` raises it again), and GuardItem then returns false. A failure of another type
// goes through.
template <class Failure = AnyFailure, class Item, class OnFailure>
bool GuardItem(Item&& item, OnFailure&& on_failure) {
  try {
    item();
    return true;
  } catch (const RunCancelled&) {
    throw;
  } catch (...) {
    if constexpr (std::is_same_v<Failure, AnyFailure>) {
      on_failure();
    } else {
      try {
        throw;
      } catch (const Failure& failure) {
        on_failure(failure);
      }
    }
    return false;
  }
}

}  // namespace ortanvel
