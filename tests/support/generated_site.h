// A site of a given size for the benchmarks, on a bare site (tests/support/site_fixture.h): a
// dictionary of N tables of M columns in TABELAS and CAMPOS, some of its tables already in the data
// database, and K LOOKUP_ and SYNC_ rows in the local INSTRUCOES_SQL. The site's remote dictionary
// database is the one argument 2 names, so the rewrite finds it and every phase runs for real.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/site_fixture.h"

namespace ortanvel::testing {

// One CAMPOS row's type; `sql_type` is the column as an existing table of the data database holds
// it (only needed when tables are made present).
struct GeneratedColumn {
  std::string tipo;
  int tamanho = 0;
  int decimal = 0;
  std::optional<std::string> sql_type = {};
};

// `count` instruction rows named `prefix` and a number, each holding `text`.
struct GeneratedInstructions {
  std::string prefix;  // "LOOKUP_" or "SYNC_"
  int count = 0;
  std::string text;
};

struct GeneratedSite {
  std::string table_prefix = "GEN";
  int tables = 0;
  int columns = 0;  // COL1 .. COLn, COL1 the key
  GeneratedColumn key = {"N", 10, 0, "NUMERIC(10,0) PRIMARY KEY"};
  std::vector<GeneratedColumn> others = {{"A", 30, 0, "VARCHAR(30)"}};  // COL2 on, in turn
  // The last `tables_present` tables already exist in the data database as the dictionary has them.
  int tables_present = 0;
  // A dozen 1 KB texts in the long-text columns of every TABELAS row, as a site's dictionary has.
  bool long_texts = false;
  std::vector<GeneratedInstructions> instructions = {};
  // INSTRUCOES_SQL with a primary key on SQL (the site's own table has none).
  bool keyed_instructions = false;

  // Table t (0-based) of the dictionary: the prefix and five digits.
  std::string TableName(int t) const;
  // Fills the local dictionary and data databases of a bare site
  // (Site({.content = SiteContent::Bare})).
  void LoadInto(Site& site) const;
  // The local INSTRUCOES_SQL made anew (with a key or not, as `keyed_instructions` says) holding
  // the generated rows as they are before any rewrite.
  void LoadInstructions(Site& site) const;
};

}  // namespace ortanvel::testing
