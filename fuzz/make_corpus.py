#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Seeds are small, real inputs: the demo scripts, the settings example, and the traps the ordinary
tests already know. Run it again after changing a seed; libFuzzer adds its own finds elsewhere.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
SEP = b"\x1e"


def write(target, name, data):
    d = HERE / "corpus" / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))


# ---- script splitter ---------------------------------------------------------------------------
for sql in sorted((ROOT / "demo").glob("*/*.sql")):
    write("script_splitter", "demo_" + sql.stem.lower(), sql.read_bytes())
scripts = {
    "semicolons": "SELECT 1; SELECT 2;;  ;\r\n\t;",
    "go_lines": "SELECT 1\nGO\nSELECT 2\r\n  go \t-- next; GO\r\nSELECT 3\nGo--x\nGO 2\nGOTO L\n/\n",
    "literals": "INSERT INTO T VALUES ('a;b', N'it''s; GO', \"q;\"\"x\", [a]];b]); SELECT 2",
    "go_in_string": "SELECT 'x\nGO\ny'\nGO\nSELECT [x\nGO\n]\n",
    "comments": "SELECT 1 -- a; b\n; SELECT 1 /* ;\nGO\n */; SELECT 1 /* a /* b */ ; c */;\n/* only */",
    "unterminated_string": "SELECT 'abc; GO",
    "unterminated_comment": "SELECT 1 /* ; \nGO\n",
    "only_comment_open": "/* never closed",
    "procedure": "CREATE PROCEDURE P AS\nBEGIN\n  SELECT CASE WHEN 1 = 1 THEN 'a' ELSE 'b' END;\n"
                 "  UPDATE T SET A = 1;\nEND;\nSELECT 2",
    "trigger": "CREATE TRIGGER TR ON T FOR INSERT AS /* c */ -- d\n BEGIN SELECT 1; END; SELECT 2",
    "function_go": "CREATE FUNCTION F() RETURNS INT AS BEGIN RETURN 1; END\nGO\nSELECT 2",
    "try_catch": "BEGIN TRY SELECT 1; END TRY BEGIN CATCH SELECT 2; END CATCH; DECLARE @X INT; SET @X=1",
    "division": "SELECT 4\n/ 2; SELECT 4 / 2\n/2\n  /  \r\nSELECT 5",
    "brace_traps": "UPDATE T SET A = '};' WHERE B = '{x}}'; SELECT '}' ",
    "cursors": "DECLARE @c CURSOR; DECLARE @v INT; SET @c = CURSOR FOR SELECT 1; OPEN @c;\r\n"
               "FETCH NEXT FROM @c INTO @v; CLOSE @c; DEALLOCATE @c\r\nGO\r\n"
               "DECLARE c CURSOR LOCAL FOR SELECT A FROM T; OPEN c; FETCH c INTO @v",
    "batch_words": "INSERT T VALUES (1); THROW 50001, 'x', 1; SAVE TRANSACTION s; GRANT SELECT ON T "
                   "TO public; RETURN; sp_who; [dbo].[P] 1; CREATE VIEW V AS SELECT 1; fim: GOTO fim",
    "alter_then_update": "ALTER TABLE T ADD C INT; DECLARE @v INT = 0; UPDATE T SET C = @v\nGO\n"
                         "CREATE TABLE U (A INT); CREATE SCHEMA S; EXEC P",
}
for name, text in scripts.items():
    write("script_splitter", name, text)

# ---- placeholders: text, password, dictionary ---------------------------------------------------
cases = {
    "all_three": ("EXEC sp_addlogin 'QLM_LOCAL_USUARIO', 'QLM_LOCAL_SENHA', "
                  "'QLM_LOCAL_BANCO_DICIONARIO'", "S3cr#t!", "QLM_DIC"),
    "password_holds_later": ("pwd=QLM_LOCAL_SENHA", "a-QLM_LOCAL_BANCO_DICIONARIO-b", "DIC"),
    "password_holds_own": ("QLM_LOCAL_SENHA", "QLM_LOCAL_SENHAQLM_LOCAL_SENHA", "DIC"),
    "password_end_joins": ("QLM_LOCAL_SENHA_DICIONARIO", "xQLM_LOCAL_BANCO", "DIC"),
    "password_start_joins": ("QLM_LOCAL_BANCO_DICIONQLM_LOCAL_SENHA", "ARIO!", "DIC"),
    "empty_password_joins": ("QLM_LOCAL_BANCOQLM_LOCAL_SENHA_DICIONARIO", "", "DIC"),
    "dictionary_holds_own": ("A QLM_LOCAL_BANCO_DICIONARIO B", "", "XQLM_LOCAL_BANCO_DICIONARIOX"),
    "overlapping_prefix": ("QLM_LOCAL_QLM_LOCAL_SENHA QLM_LOCAL_USUARIOQLM_LOCAL_USUARIO", "pw", ""),
    "accents": ("SELECT * FROM QLM_LOCAL_BANCO_DICIONARIO..T WHERE S = 'QLM_LOCAL_SENHA'",
                "çã'\";--%", "Dicionário"),
}
for name, (text, password, dictionary) in cases.items():
    write("placeholders", name, SEP.join(s.encode() for s in (text, password, dictionary)))

# ---- settings -----------------------------------------------------------------------------------
write("settings", "example", (ROOT / "ortanvel.conf.example").read_bytes())
settings = {
    "all_keys": "config_password = c1\nsite_password = s1\nsite_password_alternate = a1\n"
                "sync_password = y1\ndriver = FreeTDS\nencrypt = no\ntrust_server_certificate = yes\n",
    "punctuation": "site_password = Ab=c;d{e}f#g\nconfig_password=x#y ; z=\n",
    "comments_crlf": "# a comment\r\n\r\n   # indented = not a key\r\n\tsite_password = p # kept\r\n",
    "bom_braces": "\ufeffsync_password = {Senha}ção}}\ndriver =\n",
    "unknown_key": "site_password = Secret1=x\n# c\nsite_pasword = Secret2=x\n",
    "no_equals": "\n\nHunter2;Secret\n",
    "pasted_value": "config_password = a\nXy{Secret};w = more\n",
    "twice": "site_password = SecretA\nsite_password = SecretB\n",
    "upper_case": "SITE_PASSWORD = SecretC\n",
    "operating_settings": "exit_status = errors\nsummary = no\n"
                          "metrics_file = /var/lib/ortanvel/ortanvel.prom\nrun_time_limit_minutes = 0.5\n",
    "operating_values_refused": "run_time_limit_minutes = 1.\nexit_status = sometimes\n",
}
for name, text in settings.items():
    write("settings", name, text)

# ---- connection strings: control byte, then server, database, user, application, password,
# encrypt, trust_server_certificate, driver ----------------------------------------------------
connections = {
    "freetds_port": (0, "127.0.0.1,1433", "DADOS", "CALDRIM", "Sincronização QLM_LOCAL", "secret7",
                     "", "", ""),
    "freetds_adds_attributes": (0, "srv;Database=master", "D}x=1;UID=sa", "u", "a", "p", "no", "",
                                ""),
    "freetds_brace_end": (8, "srv", "D", "u", "a", "a};b", "yes", "", ""),
    "freetds_brace_end_no_dsn": (0, "srv", "D", "u", "a", "a};b", "", "", ""),
    "freetds_dsn_line_break": (8, "srv\nDatabase = master", "D", "u", "a", "a};b", "", "", ""),
    "freetds_library": (2, "h", "D", "u", "a", "}{}}{;", "request", "", ""),
    "microsoft_quotes": (1, "srv,1433", "D;x", "u", "a", "a;b}c{", "strict", "yes", ""),
    "microsoft_braces": (1, "{srv}", "}};", "{", "}", "};PWD={x", "", "no", ""),
    "named_driver": (7, "srv", "D", "u", "a", "p", "", "", "My FreeTDS};x"),
}
for name, (control, *fields) in connections.items():
    write("connection_string", name, bytes([control]) + SEP.join(f.encode() for f in fields))

# ---- the stand-in's TDS reading ---------------------------------------------------------------
# Mode 2 of the target: after a good login, packets as type, status, 2-byte length, body.


def utf16(s):
    return s.encode("utf-16-le")


def all_headers():
    # One transaction descriptor header.
    header = struct.pack("<IHQI", 18, 2, 0, 1)
    return struct.pack("<I", 4 + len(header)) + header


def packet(ptype, body, status=1):
    return bytes([ptype, status]) + struct.pack("<H", len(body)) + body


def b_varchar(s):
    return bytes([len(s)]) + utf16(s)


def nvarchar_param(name, value, status=0):
    data = utf16(value)
    return (b_varchar(name) + bytes([status, 0xE7]) + struct.pack("<H", 8000) +
            bytes([0x09, 0x04, 0xD0, 0x00, 0x34]) + struct.pack("<H", len(data)) + data)


def int_param(name, value):
    return b_varchar(name) + bytes([0, 0x26, 4, 4]) + struct.pack("<i", value)


def rpc(proc_id, params):
    return all_headers() + struct.pack("<HHH", 0xFFFF, proc_id, 0) + b"".join(params)


tds = {
    "batch": packet(0x01, all_headers() + utf16("SELECT 1; SELECT N'x'")),
    "batch_in_two_packets": packet(0x01, all_headers() + utf16("SELECT "), 0) +
                            packet(0x01, utf16("2")),
    "executesql": packet(0x03, rpc(10, [nvarchar_param("", "SELECT @P1"),
                                        nvarchar_param("", "@P1 INT"), int_param("@P1", 7)])),
    "prepexec": packet(0x03, rpc(13, [int_param("@h", 0), nvarchar_param("", "@P1 NVARCHAR(4000)"),
                                      nvarchar_param("", "UPDATE T SET A = @P1"),
                                      nvarchar_param("@P1", "çã")])),
    "named_proc": packet(0x03, all_headers() + struct.pack("<H", 7) + utf16("sp_pkey") +
                         struct.pack("<H", 0) + nvarchar_param("@table_name", "T")),
    "numeric_datetime": packet(0x03, rpc(10, [nvarchar_param("", "SELECT @P1, @P2, @P3"),
                                              b_varchar("@P1") + bytes([0, 0x6C, 17, 15, 2, 5, 1]) +
                                              struct.pack("<I", 123456),
                                              b_varchar("@P2") + bytes([0, 0x6F, 8, 8]) +
                                              struct.pack("<iI", 45000, 300 * 3600),
                                              b_varchar("@P3") + bytes([0, 0x2A, 7, 8]) +
                                              bytes(5) + bytes([0x10, 0x27, 0x0B])])),
    "plp_text": packet(0x03, rpc(10, [b_varchar("") + bytes([0, 0xE7]) + struct.pack("<H", 0xFFFF) +
                                      bytes([0x09, 0x04, 0xD0, 0x00, 0x34]) +
                                      struct.pack("<Q", 4) + struct.pack("<I", 4) + utf16("ab") +
                                      struct.pack("<I", 0)])),
    "transactions": packet(0x0E, all_headers() + struct.pack("<HB", 5, 0) + b"\x00") +
                    packet(0x0E, all_headers() + struct.pack("<H", 7) + b"\x00\x01") +
                    packet(0x0E, all_headers() + struct.pack("<H", 8) + b"\x00\x00"),
    "attention": packet(0x06, b""),
    "ignored_message": packet(0x01, utf16("SELECT 1"), 0x02) + packet(0x01, all_headers(), 1),
}
for name, data in tds.items():
    write("standin_tds", name, b"\x02" + data)
write("standin_tds", "raw_login_then_batch", b"\x01" + bytes([0x01, 0x01, 0x00, 0x16, 0, 0, 1, 0]) +
      all_headers() + utf16("X"))
write("standin_tds", "raw_short_header", b"\x00" + bytes([0x12, 0x01, 0x00, 0x04]))
