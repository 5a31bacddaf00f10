#!/usr/bin/env python3
"""Stand-in CPU per catalogue and dictionary read, at several numbers of tables.

For each size N it loads a local data database with N tables of 20 columns (every other one with
a primary key, every fifth with a default) and a dictionary database whose TABELAS and CAMPOS
describe them, starts ortanvel-standin on them, and sends each kind of read for randomly chosen
tables through isql (unixODBC + FreeTDS). The figure per kind is the stand-in process's CPU time
(user + system, from /proc) divided by the number of reads, so the client and the wire are left
out; all reads go over one connection, whose own cost is printed apart, and the first reads of
each kind (which may leave an index behind) are counted apart too. Per-read CPU that stays flat
from 100 to 10,000 tables means the reads are indexed lookups.

  python3 tools/standin/catalog_timing.py [--standin build/ci/ortanvel-standin]
                                          [--sizes 100,1000,10000] [--reads 500]
"""

import argparse
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time

COLUMNS = 20
WARM_UP = 10
LOGIN = ("sa", "timing-Passw0rd")

# The reads, with {t} for a table's name. The catalogue read is the program's own (its text is
# db/contract.cpp's, with the table name in place of the parameter).
READS = {
    "sysobjects/syscolumns/syscomments":
        "SELECT CAST(C.COLORDER AS SMALLINT) AS ORDEM , CAST(C.NAME AS NVARCHAR(128)) AS CAMPO , "
        "CAST(CASE C.XTYPE WHEN 61 THEN 'D' WHEN 108 THEN 'N' WHEN 167 THEN 'A' ELSE NULL END "
        "AS VARCHAR(1)) AS TIPO , CAST(CASE WHEN C.XTYPE IN ( 61 , 167 ) THEN C.LENGTH WHEN "
        "C.XTYPE = 108 THEN C.XPREC ELSE NULL END AS SMALLINT) AS TAMANHO , CAST(CASE WHEN "
        "C.XTYPE = 108 THEN C.XSCALE ELSE 0 END AS INT) AS [DECIMAL] , CAST(CASE WHEN "
        "C.ISNULLABLE = 0 THEN 'S' ELSE 'N' END AS VARCHAR(1)) AS REQUERIDO , CAST(CASE WHEN "
        "C.XTYPE = 108 THEN SUBSTRING(M.TEXT, 2, LEN(M.TEXT) - 2) WHEN C.XTYPE = 167 THEN "
        "SUBSTRING(M.TEXT, 3, LEN(M.TEXT) - 4) ELSE NULL END AS NVARCHAR(4000)) AS VALOR_PADRAO "
        "FROM SYSOBJECTS O WITH(NOLOCK) JOIN SYSCOLUMNS C WITH(NOLOCK) ON C.ID = O.ID LEFT JOIN "
        "SYSCOMMENTS M WITH(NOLOCK) ON M.ID = C.CDEFAULT WHERE O.NAME = '{t}' ORDER BY C.COLORDER",
    "INFORMATION_SCHEMA.COLUMNS":
        "SELECT COLUMN_NAME, DATA_TYPE FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = '{t}' "
        "ORDER BY ORDINAL_POSITION",
    "INFORMATION_SCHEMA.TABLES":
        "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME = '{t}'",
    "OBJECT_ID": "SELECT OBJECT_ID('{t}')",
    "sp_pkeys": "EXEC sp_pkeys '{t}'",
    "user table read": "SELECT * FROM {t} WITH(NOLOCK)",
    "dictionary CAMPOS":
        "SELECT * FROM QLM_LOCAL_DICIONARIO..CAMPOS WITH(NOLOCK) WHERE TABELA = '{t}' AND "
        "CAMPO <> 'ROWVERSION' ORDER BY ORDEM",
    "dictionary TABELAS":
        "SELECT * FROM QLM_LOCAL_DICIONARIO..TABELAS WITH(NOLOCK) WHERE TABELA = '{t}'",
}


def table_name(i):
    return "TAB%05d" % i


def data_script(n):
    lines = []
    for i in range(n):
        cols = []
        for c in range(COLUMNS):
            if c == 0:
                col = "C00 NUMERIC(10) NOT NULL" + (" PRIMARY KEY" if i % 2 == 0 else "")
            elif c % 3 == 1:
                col = "C%02d VARCHAR(40)" % c + (" DEFAULT 'x'" if i % 5 == 0 and c == 1 else "")
            elif c % 3 == 2:
                col = "C%02d NUMERIC(15,2)" % c
            else:
                col = "C%02d DATETIME" % c
            cols.append(col)
        lines.append("CREATE TABLE %s ( %s )\nGO" % (table_name(i), " , ".join(cols)))
    return "\n".join(lines) + "\n"


def dictionary_script(n):
    out = [
        "CREATE TABLE TABELAS ( TABELA VARCHAR(50) NOT NULL PRIMARY KEY, DESCRICAO VARCHAR(255) )",
        "GO",
        "CREATE TABLE CAMPOS ( TABELA VARCHAR(50) NOT NULL, ORDEM FLOAT NOT NULL, "
        "CAMPO VARCHAR(50), TIPO VARCHAR(1), TAMANHO FLOAT, DECIMAL FLOAT )",
        "GO",
    ]
    for first in range(0, n, 100):
        chunk = range(first, min(n, first + 100))
        out.append("INSERT INTO TABELAS ( TABELA , DESCRICAO ) VALUES " +
                   " , ".join("( '%s' , 'tabela %d' )" % (table_name(i), i) for i in chunk))
        out.append("GO")
        for i in chunk:
            out.append("INSERT INTO CAMPOS ( TABELA , ORDEM , CAMPO , TIPO , TAMANHO , DECIMAL ) "
                       "VALUES " + " , ".join("( '%s' , %d , 'C%02d' , 'A' , 40 , 0 )" %
                                               (table_name(i), c + 1, c) for c in range(COLUMNS)))
        out.append("GO")
    return "\n".join(out) + "\n"


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def connection_string(port):
    return ("Driver=FreeTDS;Server=127.0.0.1;Port=%d;TDS_Version=7.4;ClientCharset=UTF-8;"
            "UID=%s;PWD=%s;Database=QLM_LOCAL_DADOS" % (port, LOGIN[0], LOGIN[1]))


class Client:
    """One isql connection, fed statements and read up to a marker row after each lot."""

    def __init__(self, port):
        self.proc = subprocess.Popen(
            ["stdbuf", "-oL", "isql", "-b", "-e", "-d|", "-k", connection_string(port)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.marks = 0

    def run(self, statements):
        self.marks += 1
        mark = "timing-mark-%d" % self.marks
        text = "\n".join(statements + ["SELECT '%s'" % mark]) + "\n"

        def feed():  # from a thread, as isql stops reading while its output waits
            self.proc.stdin.write(text)
            self.proc.stdin.flush()

        writer = threading.Thread(target=feed)
        writer.start()
        while True:
            line = self.proc.stdout.readline()
            if not line:
                sys.exit("isql ended early")
            if line.startswith("[ISQL]ERROR") or "[FreeTDS]" in line:
                sys.exit("isql failed: " + line.strip())
            if mark in line:
                writer.join()
                return

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def measure(standin, n, reads):
    work = tempfile.mkdtemp(prefix="standin-timing-")
    data, dictionary = os.path.join(work, "data.sql"), os.path.join(work, "dict.sql")
    with open(data, "w") as f:
        f.write(data_script(n))
    with open(dictionary, "w") as f:
        f.write(dictionary_script(n))
    started = time.monotonic()
    proc = subprocess.Popen(
        [standin, "--port", "0", "--data-dir", os.path.join(work, "db"), "--login",
         "%s:%s" % LOGIN, "--database", "QLM_LOCAL_DADOS", "--database", "QLM_LOCAL_DICIONARIO",
         "--load", "QLM_LOCAL_DADOS=" + data, "--load", "QLM_LOCAL_DICIONARIO=" + dictionary],
        stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        match = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not match:
            sys.exit("the stand-in did not start: " + line)
        port = int(match.group(1))
        load = time.monotonic() - started
        rng = random.Random(n)
        # A connection's own cost: the login, attaching the databases, SQLite reading the
        # schema of every table.
        before = cpu_seconds(proc.pid)
        for _ in range(3):
            Client(port).close()
        connection = (cpu_seconds(proc.pid) - before) / 3
        client = Client(port)
        client.run(["SELECT 1"])

        def per_read(statements):
            before = cpu_seconds(proc.pid)
            client.run(statements)
            return (cpu_seconds(proc.pid) - before) / len(statements)

        baseline = per_read(["SELECT 1"] * reads)
        figures = {}
        for kind, sql in READS.items():
            # The first reads of a kind may index what it looks up: counted apart.
            first = per_read([sql.format(t=table_name(rng.randrange(n))) for _ in range(WARM_UP)])
            figures[kind] = (first, per_read(
                [sql.format(t=table_name(rng.randrange(n))) for _ in range(reads)]))
        client.close()
        return load, connection, baseline, figures
    finally:
        proc.terminate()
        proc.wait()
        subprocess.run(["rm", "-rf", work])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--standin", default="build/ci/ortanvel-standin")
    parser.add_argument("--sizes", default="100,1000,10000")
    parser.add_argument("--reads", type=int, default=500)
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    results = {n: measure(args.standin, n, args.reads) for n in sizes}
    print("stand-in CPU per read, ms (%d reads of each kind; load average %.1f)" %
          (args.reads, os.getloadavg()[0]))
    print("%-36s" % "tables" + "".join("%12d" % n for n in sizes))
    print("%-36s" % "fixture load, s (wall)" + "".join("%12.1f" % results[n][0] for n in sizes))
    print("%-36s" % "a connection, ms" + "".join("%12.1f" % (results[n][1] * 1000) for n in sizes))
    print("%-36s" % "SELECT 1" + "".join("%12.3f" % (results[n][2] * 1000) for n in sizes))
    for kind in READS:
        print("%-36s" % kind + "".join("%12.3f" % (results[n][3][kind][1] * 1000) for n in sizes))
    print("\nstand-in CPU per read over the first %d reads of each kind, ms" % WARM_UP)
    for kind in READS:
        print("%-36s" % kind + "".join("%12.3f" % (results[n][3][kind][0] * 1000) for n in sizes))


if __name__ == "__main__":
    main()
