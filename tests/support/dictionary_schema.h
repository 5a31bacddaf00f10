// The local dictionary's two tables, TABELAS and CAMPOS, with every column the program reads, for
// the tests that load a dictionary of their own onto a stand-in.
#pragma once

namespace ortanvel::testing {

// A script of two batches split by GO, for Standin::Exec.
extern const char* const kDictionarySchema;

}  // namespace ortanvel::testing
