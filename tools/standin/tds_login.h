// PRELOGIN reply and LOGIN7 decoding.
#pragma once

#include <string>

#include "tools/standin/tds_bytes.h"

namespace standin {

struct Login7 {
  std::uint32_t tds_version = 0;
  std::string host;
  std::string user;
  std::string password;
  std::string app;
  std::string server;
  std::string language;
  std::string database;
};

// The whole PRELOGIN reply message: version 12.0.2000, encryption not supported, no MARS.
Bytes PreloginReply();
// Throws ProtocolError on a malformed LOGIN7.
Login7 ParseLogin7(const Bytes& data);

}  // namespace standin
