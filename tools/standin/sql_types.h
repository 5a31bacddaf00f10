// SQL Server data types as the stand-in knows them: names, catalogue codes, sizes, storage.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/standin/engine.h"

namespace standin {

enum class TypeKind {
  Unknown,
  Int,
  SmallInt,
  TinyInt,
  BigInt,
  Bit,
  Float,
  Real,
  Numeric,
  Decimal,
  DateTime,
  SmallDateTime,
  Char,
  VarChar,
  NChar,
  NVarChar,
  Text,
  NText,
  Binary,
  VarBinary,
  Image,
};

struct TypeSpec {
  TypeKind kind = TypeKind::Unknown;
  int length = 0;  // characters for char types, bytes for binary; -1 = MAX
  int precision = 0;
  int scale = 0;
  bool sysname = false;

  bool IsText() const;      // any character type
  bool IsNational() const;  // nchar, nvarchar, ntext
  bool IsLob() const;       // text, ntext, image
  bool IsInteger() const;   // int family and bit
  bool IsNumber() const;    // integer, float, numeric
  bool IsBinary() const;
  bool IsDateTime() const;
};

// A type name with its arguments ("NUMERIC", 15, 2); argument -1 = MAX, missing = nullopt.
// Throws SqlException 2715 for an unknown name.
TypeSpec MakeType(std::string_view name, std::optional<int> arg1, std::optional<int> arg2,
                  bool had_args);
// Declared parameter types as sp_executesql states them ("NVARCHAR(MAX)", "DATETIME2", ...).
TypeSpec ParseDeclaredType(std::string_view text);

int Xtype(const TypeSpec& t);
int ByteLength(const TypeSpec& t);  // syscolumns.LENGTH
int Xprec(const TypeSpec& t);
int Xscale(const TypeSpec& t);
std::string TypeName(const TypeSpec& t);  // "nvarchar", "numeric" ... as SQL Server names it
std::string TypeText(const TypeSpec& t);  // "nvarchar(50)", "numeric(15,2)" ... (catalogue form)
std::optional<TypeSpec> ParseTypeText(std::string_view text);
const char* SqliteAffinity(const TypeSpec& t);
// Storage kind code used by the SQLite-side conversion function.
char StoreCode(const TypeSpec& t);

ColumnInfo ToColumnInfo(const TypeSpec& t, std::string name, bool nullable, std::string table);

// "YYYY-MM-DD HH:MM:SS.mmm" from the text forms SQL Server accepts; nullopt when not a date.
std::optional<std::string> NormalizeDateTime(std::string_view text, bool small = false);
// Decimal text with exactly `scale` digits after the point.
std::string FormatNumeric(double value, int scale);
std::string FormatNumericText(std::string_view text, int scale);
// SQL Server's text form of a float (CAST(x AS VARCHAR)).
std::string FormatFloat(double value);

}  // namespace standin
