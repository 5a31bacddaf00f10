// One owner per ODBC handle: freed in the destructor, moved, never copied.
#pragma once

#include <utility>

#include "db/odbc/odbc.h"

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
using StmtHandle = OdbcHandle<SQL_HANDLE_STMT>;

// A connection handle. Once marked connected it is disconnected before it is freed, whatever
// path frees it; a transaction still open then is rolled back, so that the disconnect succeeds
// (ODBC refuses to disconnect inside one) and nothing of it is committed.
class DbcHandle {
 public:
  DbcHandle() = default;
  explicit DbcHandle(SQLHANDLE h) noexcept : handle_(h) {}
  DbcHandle(DbcHandle&& o) noexcept
      : handle_(std::move(o.handle_)), connected_(std::exchange(o.connected_, false)) {}
  DbcHandle& operator=(DbcHandle&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = std::move(o.handle_);
      connected_ = std::exchange(o.connected_, false);
    }
    return *this;
  }
  DbcHandle(const DbcHandle&) = delete;
  DbcHandle& operator=(const DbcHandle&) = delete;
  ~DbcHandle() { reset(); }

  // After a successful SQLDriverConnect or SQLConnect.
  void MarkConnected() noexcept { connected_ = true; }
  bool IsConnected() const noexcept { return connected_; }

  // SQLDisconnect's return code (SQL_SUCCESS when not connected). After a failure the handle
  // still counts as connected: its diagnostics tell why, and reset() tries again.
  SQLRETURN Disconnect() noexcept {
    if (!connected_) return SQL_SUCCESS;
    const SQLRETURN rc = SQLDisconnect(handle_.get());
    if (SQL_SUCCEEDED(rc)) connected_ = false;
    return rc;
  }

  void reset() noexcept {
    if (connected_ && !SQL_SUCCEEDED(Disconnect())) {
      SQLEndTran(SQL_HANDLE_DBC, handle_.get(), SQL_ROLLBACK);
      SQLDisconnect(handle_.get());
    }
    connected_ = false;
    handle_.reset();
  }
  SQLHANDLE get() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 private:
  OdbcHandle<SQL_HANDLE_DBC> handle_;
  bool connected_ = false;
};

}  // namespace ortanvel
