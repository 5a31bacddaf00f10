// Whole-program tests run on each server a site can be on: the two stand-ins always, and the real
// server the environment names (tests/support/real_server.h). Without one, each real-server
// instance is skipped before it makes anything, saying which variables to set.
//
// The real-server instances' names end in "RealServer": ctest gives them a lock of their own by
// that name (one set of databases on that server), and the stand-in instances run side by side.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/support/real_server.h"
#include "tests/support/site_fixture.h"

namespace ortanvel::testing {

enum class SiteServerKind { Standin, RealServer };

inline std::string ServerName(SiteServerKind kind) {
  return kind == SiteServerKind::RealServer ? "RealServer" : "Standin";
}

// The site's options with its databases on that server.
inline SiteOptions OnServer(SiteServerKind kind, SiteOptions options = {}) {
  options.on_real_server = kind == SiteServerKind::RealServer;
  return options;
}

inline bool ServerAtHand(SiteServerKind kind) {
  return kind == SiteServerKind::Standin || RealServerFromEnvironment().has_value();
}

// A test over the servers: INSTANTIATE_ON_EACH_SERVER(Suite) after its TEST_Ps.
class OnEachServer : public ::testing::TestWithParam<SiteServerKind> {
 protected:
  void SetUp() override {
    if (!ServerAtHand(GetParam())) GTEST_SKIP() << kNoRealServer;
  }
  SiteServerKind server() const { return GetParam(); }
  SiteOptions Options(SiteOptions options = {}) const { return OnServer(server(), options); }
};

struct ServerKindName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return ServerName(info.param);
  }
};

#define INSTANTIATE_ON_EACH_SERVER(suite)                                                      \
  INSTANTIATE_TEST_SUITE_P(On, suite,                                                          \
                           ::testing::Values(::ortanvel::testing::SiteServerKind::Standin,     \
                                             ::ortanvel::testing::SiteServerKind::RealServer), \
                           ::ortanvel::testing::ServerKindName{})

// A table of cases over the servers: every case on the stand-ins, those a real server can hold
// (no stand-in switch, nothing read from a journal) on it as well. Case has a `name`.
template <class Case>
class CaseOnEachServer : public ::testing::TestWithParam<std::tuple<Case, SiteServerKind>> {
 protected:
  void SetUp() override {
    if (!ServerAtHand(server())) GTEST_SKIP() << kNoRealServer;
  }
  const Case& test_case() const { return std::get<0>(this->GetParam()); }
  SiteServerKind server() const { return std::get<1>(this->GetParam()); }
  SiteOptions Options(SiteOptions options) const { return OnServer(server(), options); }
};

template <class Case, class OnRealServer>
std::vector<std::tuple<Case, SiteServerKind>> CasesOnEachServer(const std::vector<Case>& cases,
                                                                OnRealServer on_real_server) {
  std::vector<std::tuple<Case, SiteServerKind>> out;
  for (const Case& c : cases) out.emplace_back(c, SiteServerKind::Standin);
  for (const Case& c : cases)
    if (on_real_server(c)) out.emplace_back(c, SiteServerKind::RealServer);
  return out;
}

struct CaseAndServerName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return std::string(std::get<0>(info.param).name) + "_" + ServerName(std::get<1>(info.param));
  }
};

}  // namespace ortanvel::testing
