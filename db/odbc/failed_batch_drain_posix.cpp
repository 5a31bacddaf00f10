// unixODBC: the later results of a batch whose first statement failed, read from the driver
// library itself through the driver's own statement handle.
#include <dlfcn.h>
#include <link.h>

#include <string>

#include "db/odbc/failed_batch_drain.h"

namespace ortanvel {
namespace {

using MoreResultsFn = SQLRETURN (*)(SQLHSTMT);

struct Search {
  std::string file;  // the driver's file name, as the driver reports it
  std::string path;  // the loaded object of that name
};

int FindLoaded(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  if (info->dlpi_name == nullptr) return 0;
  const std::string path = info->dlpi_name;
  const auto slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.rfind(search->file, 0) == 0) {
    search->path = path;
    return 1;
  }
  return 0;
}

class Library {
 public:
  explicit Library(const std::string& path)
      : handle_(dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {}
  ~Library() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  void* Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

 private:
  void* handle_;
};

}  // namespace

std::vector<DiagnosticRecord> DrainBatchInDriver(SQLHDBC dbc, SQLHSTMT stmt) {
  std::vector<DiagnosticRecord> errors;
  SQLCHAR file[512] = {};
  SQLSMALLINT file_length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DRIVER_NAME, file, sizeof file, &file_length)) ||
      file_length <= 0)
    return errors;
  // On input the DM's statement handle, on output the driver's.
  SQLHSTMT driver_stmt = stmt;
  if (!SQL_SUCCEEDED(
          SQLGetInfo(dbc, SQL_DRIVER_HSTMT, &driver_stmt, sizeof driver_stmt, nullptr)) ||
      driver_stmt == nullptr || driver_stmt == stmt)
    return errors;
  Search search{reinterpret_cast<const char*>(file), {}};
  dl_iterate_phdr(FindLoaded, &search);
  if (search.path.empty()) return errors;
  const Library library(search.path);
  const auto more = reinterpret_cast<MoreResultsFn>(library.Symbol("SQLMoreResults"));
  const auto diag = reinterpret_cast<GetDiagRecWFunction>(library.Symbol("SQLGetDiagRecW"));
  if (more == nullptr || diag == nullptr) return errors;
  if (ConnectionDead(dbc)) return errors;
  for (int guard = 0; guard < 100000; ++guard) {
    const SQLRETURN rc = more(driver_stmt);
    if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE) break;
    if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) {
      auto records = ReadDiagnostics(SQL_HANDLE_STMT, driver_stmt, diag);
      if (rc == SQL_ERROR && (records.empty() || ConnectionDead(dbc))) break;
      for (auto& r : records)
        if (!IsInformational(r)) errors.push_back(std::move(r));
    }
  }
  return errors;
}

}  // namespace ortanvel
