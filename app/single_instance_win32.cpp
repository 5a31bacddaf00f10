// Single instance on Windows: a named mutex held until exit, plus the window caption that other
// copies (and other tools) look for.
#include <windows.h>

#include "app/POrtanvel.h"
#include "app/single_instance.h"
#include "app/win32_handles.h"
#include "db/text.h"

namespace ortanvel {
namespace {

constexpr wchar_t kMutexName[] = L"Local\\Ortanvel.SingleInstance";

class NamedMutex final : public SingleInstance {
 public:
  explicit NamedMutex(UniqueHandle mutex) : mutex_(std::move(mutex)) {}

 private:
  UniqueHandle mutex_;
};

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::Acquire() {
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, kMutexName));
  const DWORD error = GetLastError();
  if (mutex && error == ERROR_ALREADY_EXISTS) return nullptr;
  // A copy that predates the mutex is still known by its application window's caption.
  const std::u16string title = ToUtf16(TFOrtanvel::kApplicationTitle);
  if (FindWindowW(nullptr, WidePtr(title)) != nullptr) return nullptr;
  // Without a mutex there is nothing to exclude with; run rather than never run.
  return std::make_unique<NamedMutex>(std::move(mutex));
}

}  // namespace ortanvel
