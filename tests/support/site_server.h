// A server that holds a test site's databases: a stand-in, or a real SQL Server. What the site
// fixture needs of it: its address as a site row holds it, scripts run on a database, rows read.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ortanvel::testing {

// Values as text, NULL as nullopt.
using SqlRows = std::vector<std::vector<std::optional<std::string>>>;

class SiteServer {
 public:
  virtual ~SiteServer() = default;
  // "host,port", the form a site row and the command line hold.
  virtual std::string server() const = 0;
  // Batches separated by lines holding only GO; throws on the first error.
  virtual void Exec(const std::string& database, const std::string& script) = 0;
  virtual SqlRows Rows(const std::string& database, const std::string& select) = 0;
};

}  // namespace ortanvel::testing
