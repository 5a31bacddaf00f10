// unixODBC: the data source lives in a private (0600) odbc.ini file that ODBCINI names for the
// length of one SQLConnectW. The file holds no password; it is removed right after the login.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <random>

#include "db/odbc/error.h"
#include "db/odbc/temporary_dsn.h"
#include "db/text.h"

namespace ortanvel {
namespace {

class TemporaryFile {
 public:
  TemporaryFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/ortanvel-dsn-XXXXXX";
    fd_ = mkstemp(path_.data());  // creates the file 0600
    if (fd_ < 0) throw OdbcError("Cannot create the temporary data source file.");
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  void Write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const auto n = write(fd_, text.data() + done, text.size() - done);
      if (n <= 0) throw OdbcError("Cannot write the temporary data source file.");
      done += static_cast<std::size_t>(n);
    }
    close(fd_);
    fd_ = -1;
  }
  const std::string& Path() const noexcept { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Points ODBCINI at the file while it lives, then puts the old value back.
class OdbcIniOverride {
 public:
  explicit OdbcIniOverride(const std::string& path) {
    if (const char* old = std::getenv("ODBCINI")) old_ = std::string(old);
    setenv("ODBCINI", path.c_str(), 1);
  }
  OdbcIniOverride(const OdbcIniOverride&) = delete;
  OdbcIniOverride& operator=(const OdbcIniOverride&) = delete;
  ~OdbcIniOverride() {
    if (old_)
      setenv("ODBCINI", old_->c_str(), 1);
    else
      unsetenv("ODBCINI");
  }

 private:
  std::optional<std::string> old_;
};

// unixODBC caches profile lookups by data source name, so each login gets a name of its own.
std::string UniqueDsnName() {
  std::random_device random;
  char name[64];
  std::snprintf(name, sizeof name, "Ortanvel-%ld-%08x%08x", static_cast<long>(getpid()), random(),
                random());
  return name;
}

}  // namespace

bool TemporaryDsnAvailable() noexcept { return true; }

SQLRETURN ConnectThroughTemporaryDsn(
    SQLHDBC dbc, const std::vector<std::pair<std::string, std::string>>& attributes,
    std::string_view user, std::string_view password) {
  const std::string dsn = UniqueDsnName();
  std::string ini = "[" + dsn + "]\n";
  for (const auto& [key, value] : attributes) ini += key + " = " + value + "\n";
  TemporaryFile file;
  file.Write(ini);
  OdbcIniOverride override_ini(file.Path());
  std::u16string dsn16 = ToUtf16(dsn), user16 = ToUtf16(user), password16 = ToUtf16(password);
  const SQLRETURN rc = SQLConnectW(dbc, reinterpret_cast<SQLWCHAR*>(dsn16.data()), SQL_NTS,
                                   reinterpret_cast<SQLWCHAR*>(user16.data()), SQL_NTS,
                                   reinterpret_cast<SQLWCHAR*>(password16.data()), SQL_NTS);
  std::fill(password16.begin(), password16.end(), u'\0');
  return rc;
}

}  // namespace ortanvel
