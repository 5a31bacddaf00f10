// The program's statement texts: parameter markers, the FROM table, what may share a request,
// numbers as text and values written as literals.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ortanvel::detail {

struct ParsedStatement {
  std::string text;                     // each `:NAME` replaced by `?`
  std::vector<std::string> parameters;  // the names, in the order of their markers
};

// `:NAME` outside '...' literals, "..." and [...] identifiers and comments is a parameter;
// `::` is not.
ParsedStatement ParseParameters(std::string_view sql);

// The parts of the table name after the first top-level FROM: "DB..T" -> {"DB", "", "T"},
// "[A]]B]" -> {"A]B"}. Empty when the text has no FROM clause.
std::vector<std::string> ParseFromTable(std::string_view sql);

// Whether the statement must open its batch: a CREATE or ALTER (CREATE OR ALTER) of a procedure,
// function, trigger, view, schema, default or rule, and a procedure called by name (a text that
// opens with a name T-SQL does not reserve, or with a bracketed or quoted one). Every other
// statement runs the same behind another one of its batch.
bool MustOpenItsBatch(std::string_view sql);

// Whether the statement creates or alters an object (it opens with CREATE or ALTER): the names it
// makes exist for the statements after it only once it has run.
bool DefinesAnObject(std::string_view sql);

// Whether the text holds a TRY block (BEGIN TRY outside literals and comments).
bool HoldsTryBlock(std::string_view sql);

// What a request appends to read @@TRANCOUNT after its text, and the column it names. The leading
// ";" ends whatever statement the text leaves unended.
inline constexpr std::string_view kTransactionCountColumn = "ORTANVEL_TRANCOUNT";
inline constexpr std::string_view kTransactionCountTrailer =
    "\r\n;SELECT @@TRANCOUNT AS ORTANVEL_TRANCOUNT";

// Whether a statement may have another appended in its request: it holds a statement that need
// not open its batch (MustOpenItsBatch) and leaves no literal, identifier or comment open.
bool MayCarryTrailer(std::string_view sql);

// A number written as text: blanks around it, an optional sign, digits with an optional
// decimal point and exponent. nullopt for anything else.
std::optional<double> ParseFloatText(std::string_view text);
// A number as the rows and the literals hold it: the shortest text that reads back as `value`.
std::string FloatText(double value);

// Values written as T-SQL literals, for showing a statement that is not sent: N'...' with each
// quote doubled, 0x followed by the bytes in hex.
std::string TextLiteral(std::string_view value);
std::string BinaryLiteral(std::string_view bytes);
// `text` with each `?` marker outside literals, quoted identifiers and comments replaced by the
// next of `literals`, in order; a marker past the last literal stays.
std::string FillMarkers(std::string_view text, const std::vector<std::string>& literals);

}  // namespace ortanvel::detail
