// One owner per ODBC handle: freed in the destructor, moved, never copied.
#pragma once

#include <utility>

#include "db/odbc.h"

namespace ortanvel {

template <SQLSMALLINT Type>
class OdbcHandle {
 public:
  OdbcHandle() = default;
  explicit OdbcHandle(SQLHANDLE h) noexcept : h_(h) {}
  OdbcHandle(OdbcHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  OdbcHandle& operator=(OdbcHandle&& o) noexcept {
    reset(std::exchange(o.h_, nullptr));
    return *this;
  }
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;
  ~OdbcHandle() { reset(); }

  void reset(SQLHANDLE h = nullptr) noexcept {
    if (h_ != nullptr) SQLFreeHandle(Type, h_);
    h_ = h;
  }
  SQLHANDLE get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != nullptr; }

 private:
  SQLHANDLE h_ = nullptr;
};

using EnvHandle = OdbcHandle<SQL_HANDLE_ENV>;
using DbcHandle = OdbcHandle<SQL_HANDLE_DBC>;
using StmtHandle = OdbcHandle<SQL_HANDLE_STMT>;

}  // namespace ortanvel
