// A statement holder bound to one connection: text, parameters, all rows read at once, and the
// edit/post of one column of the current row.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/odbc/connection.h"

namespace ortanvel {

// One column of the current row. On an open result positioned at its end (or with no rows at
// all) every field reads as null.
class Field {
 public:
  virtual ~Field() = default;
  virtual const std::string& Name() const = 0;
  virtual bool IsNull() const = 0;
  // Null reads as "".
  virtual std::string AsString() const = 0;
  // The same without a copy of a value held as text: valid until the query moves to another row,
  // edits, reads again or closes. A number is written out into `scratch`, and the view is of it.
  virtual std::string_view AsStringView(std::string& scratch) const = 0;
  // Null reads as 0; a text that is not a number throws OdbcError.
  virtual double AsFloat() const = 0;
  // Only between Edit() and Post().
  virtual void SetAsString(std::string value) = 0;
};

// A parameter of the program's own statements (`:NAME` in the text), typed by its value.
class Param {
 public:
  virtual ~Param() = default;
  virtual void SetAsString(std::string value) = 0;    // wide text, long text when it is long
  virtual void SetAsLongText(std::string value) = 0;  // always long wide text, whole length
  virtual void SetAsFloat(double value) = 0;
  virtual void SetNull() = 0;
};

class Query {
 public:
  explicit Query(Connection& connection);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Connection& GetConnection() noexcept;

  // The program's own statements: `:NAME` outside literals, comments and brackets is a
  // parameter, bound as an ODBC parameter.
  void SetSQL(std::string text);
  void ClearSQL();
  void AddLine(std::string line);
  // A stored instruction text: sent exactly as stored, no parameter parsing, no escape scanning.
  void SetStoredText(std::string text);
  // The statement as lines, each followed by CR LF (the last one included).
  std::string Text() const;

  Param& ParamByName(std::string_view name);

  // Open reads every row at once; Execute runs the text (a text that returns rows is opened).
  // A closed connection is connected first with its current settings. Every error of every
  // result of the batch is raised (joined by CR LF), not only the first one.
  void Open();
  void Execute();
  // Execute for a statement whose rows nobody reads: each row is read past and none is kept, so
  // the memory used does not grow with the result.
  void ExecuteDiscardingRows();
  // The same, and @@TRANCOUNT as the text left it, read in the same request. nullopt when the
  // text cannot carry the read after it (a routine's definition, a procedure called by name, a
  // construct left open) or ended its batch before it (RETURN): the caller asks on its own.
  std::optional<int> ExecuteDiscardingRowsCountingTransactions();
  // A stored text the caller keeps alive, run as SetStoredText then ExecuteDiscardingRows would,
  // without a copy of it; the holder keeps no text afterwards.
  void ExecuteStored(std::string_view text);
  // ExecuteStored of the `length` bytes at `offset` of `text`, `lead` sent in front of them. A
  // stretch longer than the rest of the text is not held twice beside the driver's copy while the
  // request is in flight: `text` gives it up and gets it back, byte for byte, before this returns
  // or throws (its characters may move: views into it end). Not when the stretch is not valid
  // UTF-8, which its UTF-16 would not give back.
  void ExecuteStoredStretch(std::string_view lead, std::string& text, std::size_t offset,
                            std::size_t length);
  void Close();
  bool Active() const noexcept;

  void First();
  void Next();
  bool Eof() const;
  std::size_t RecordCount() const;
  std::size_t FieldCount() const;
  // By name (case-insensitive, as column names are) or by position; throws OdbcError when the
  // query is not open or has no such field.
  Field& FieldByName(std::string_view name);
  Field& Fields(std::size_t index);
  // The current row's value of field `index` as text (a null one as ""), and the query closed.
  // The value read last of the result is handed over without a copy: a long text read once is
  // then held once.
  std::string TakeText(std::size_t index);
  // Moves to the first row whose field equals value exactly (case-sensitive); false if none.
  bool Locate(std::string_view field, std::string_view value);

  // Edit and post one column of the current row, written back to the table of the FROM clause
  // inside a transaction of its own. The post changes exactly the row it was read from (primary
  // key, else the original values of the selected columns: rows identical in all of them take the
  // new values together); a post that finds no row, or changes other than the rows it matched,
  // rolls back and throws. A null field set to "" stays null.
  void Edit();
  void Post();

  // The statement as Execute would send it, each parameter written in as a T-SQL literal (a
  // stored text as it stands): to be shown, or to travel inside a larger request.
  std::string LiteralText();

  // With cached updates on, Post keeps the row's edit and ApplyUpdates writes the kept edits
  // back: up to `rows_per_request` rows a request, each row still in a transaction of its own
  // under the rules of Post. The first row that fails ends it with that row's error: the rows
  // before it are written, it and the rows after it are not. Close drops kept edits.
  void SetCachedUpdates(bool cached);
  void ApplyUpdates(std::size_t rows_per_request = 100);
  // Instead of ApplyUpdates: the requests it would send, each parameter written in as a T-SQL
  // literal, with the number of kept edits each carries. The kept edits are dropped and the rows
  // stay as read; only the table's key is read.
  std::vector<std::pair<std::string, std::size_t>> UpdateRequestsText(
      std::size_t rows_per_request = 100);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ortanvel
