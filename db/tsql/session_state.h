// Whether a script can leave anything on its session for the requests after it.
#pragma once

#include <string_view>

namespace ortanvel::detail {

// False only for a script whose every statement is one that ends with its batch or its
// transaction: it opens with a word of plain data or schema work (INSERT, UPDATE, DELETE, SELECT,
// MERGE, WITH, DECLARE, SET @variable, CREATE, ALTER, DROP, control of flow, ...), it names no
// temporary table (#name, ##name), holds no USE, EXEC, cursor, transaction, key opening or DBCC
// word, and each of its SETs assigns a variable or a column (SET @v = ..., UPDATE ... SET c = ...).
// True for anything else, a text left unterminated included: a SET option, USE, a temporary
// table, a cursor, a procedure (sp_setapprole, sp_set_session_context) or dynamic SQL may each
// change the session for what follows.
bool MayLeaveSessionState(std::string_view script);

// Whether the script has a COMMIT or a ROLLBACK of its own (a word of its code, not inside a
// literal, a comment or a quoted name): it may end a transaction its caller opened.
bool MayEndTransaction(std::string_view script);

}  // namespace ortanvel::detail
