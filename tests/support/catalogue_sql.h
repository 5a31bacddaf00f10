// A column catalogue statement over SYSOBJECTS, SYSCOLUMNS and SYSCOMMENTS, as a client of SQL
// Server writes it: one row per column of the table named by :TABELA, in COLORDER order (ORDEM,
// CAMPO, TIPO, TAMANHO, DECIMAL, REQUERIDO, VALOR_PADRAO). The stand-in's tests send it to check
// the stand-in's catalogue views, their joins and CASE over type codes.
#pragma once

#include <string_view>

namespace ortanvel::testing {

inline constexpr std::string_view kColumnCatalogueSql =
    "SELECT CAST(C.COLORDER AS SMALLINT) AS ORDEM , "
    "CAST(C.NAME AS NVARCHAR(128)) AS CAMPO , "
    "CAST(CASE C.XTYPE WHEN 61 THEN 'D' WHEN 108 THEN 'N' WHEN 167 THEN 'A' ELSE NULL END "
    "AS VARCHAR(1)) AS TIPO , "
    "CAST(CASE WHEN C.XTYPE IN ( 61 , 167 ) THEN C.LENGTH WHEN C.XTYPE = 108 THEN C.XPREC "
    "ELSE NULL END AS SMALLINT) AS TAMANHO , "
    "CAST(CASE WHEN C.XTYPE = 108 THEN C.XSCALE ELSE 0 END AS INT) AS [DECIMAL] , "
    "CAST(CASE WHEN C.ISNULLABLE = 0 THEN 'S' ELSE 'N' END AS VARCHAR(1)) AS REQUERIDO , "
    "CAST(CASE WHEN C.XTYPE = 108 THEN SUBSTRING(M.TEXT, 2, LEN(M.TEXT) - 2) "
    "WHEN C.XTYPE = 167 THEN SUBSTRING(M.TEXT, 3, LEN(M.TEXT) - 4) ELSE NULL END "
    "AS NVARCHAR(4000)) AS VALOR_PADRAO "
    "FROM SYSOBJECTS O WITH(NOLOCK) "
    "JOIN SYSCOLUMNS C WITH(NOLOCK) ON C.ID = O.ID "
    "LEFT JOIN SYSCOMMENTS M WITH(NOLOCK) ON M.ID = C.CDEFAULT "
    "WHERE O.NAME = :TABELA "
    "ORDER BY C.COLORDER";

}  // namespace ortanvel::testing
