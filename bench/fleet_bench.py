#!/usr/bin/env python3
"""A fleet under one central server: N demo sites, each its own local stand-in, working directory
and settings, run the program against one central stand-in that allows --max-connections (100)
connections at once, all starting at the same second (burst) or at random offsets within a spread
(as the packaged timer starts them).

Per fleet size and start mode it prints: sites, peak central connections, connection-seconds per
run (and what holding both central connections from the first central login to the end of the run
would have cost), p50/p95/max wall, runs without a report, and failures by kind. It exits with 1
when a target is missed:
  burst: every run delivers its report, none logs a password error, p95 wall under 120 s;
  spread: no failure at all, peak central connections under 40;
  the demo site alone: each run's connection-seconds at most half of what holding both central
  connections from its first central login to its end would cost.

  bench/fleet_bench.py [--build DIR] [--sizes 20] [--modes burst,spread] [--spread-seconds 60]
                       [--max-connections 100] [--central-latency-ms 30] [--solo-runs 5]
                       [--keep]
The figures of README and bench/README.md: --sizes 200 --modes burst, and --sizes 300
--modes spread --spread-seconds 300.
"""

import argparse
import json
import os
import random
import shutil
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
CONFIG_PASSWORD = "Cfg4Qz8Wm2Lk6Xp0Tn3Vb7Rd5Hy9Js!"
SITE_PASSWORD = "Ste7Hn2Bq9Wd4Zr6Kc1Mv8Px3Fg5Jt#"
ALTERNATE_PASSWORD = "Alt3Vk8Rn1Yq6Dm4Wz9Hc2Bs7Gx5Lp*"
SYNC_PASSWORD = "Snc8Kw2Rt6Yp4Mz0Qv5X!"
LOCAL_DATABASES = ["QLM_CONFIG", "QLM_LOCAL_DADOS", "QLM_LOCAL_DICIONARIO"]
CENTRAL_DATABASES = ["QLM_CENTRAL", "QLM_DICIONARIO"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Standin:
    """One stand-in process on a port chosen beforehand, loaded with demo scripts and more."""

    def __init__(self, binary, work, name, logins, loads, extra=(), port=None):
        self.port = port or free_port()
        self.dir = work / name
        self.dir.mkdir(parents=True)
        self.journal = self.dir / "journal"
        config = self.dir / "standin.conf"
        config.write_text("".join(f"login CALDRIM {p}\n" for p in logins))
        args = [binary, "--port", str(self.port), "--data-dir", str(self.dir / "data"),
                "--config", str(config), "--journal", str(self.journal), *extra]
        for database, script in loads:
            args += ["--load", f"{database}={script}"]
        self.out = open(self.dir / "out", "w")
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.out, text=True)
        line = self.process.stdout.readline()
        if "listening" not in line:
            raise RuntimeError(f"the stand-in {name} did not start: {(self.dir / 'out').read_text()}")

    @property
    def server(self):
        return f"127.0.0.1,{self.port}"

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.out.close()


def central_connections(journal):
    """(peak, connection-seconds, per-connection (login ms, close ms, app)) from the journal."""
    opened, spans = {}, []
    for line in journal.read_text().splitlines():
        e = json.loads(line)
        if e.get("event") == "login" and e.get("ok"):
            opened[e["conn"]] = (e["ms"], e.get("app", ""))
        elif e.get("event") == "close" and e["conn"] in opened:
            start, app = opened.pop(e["conn"])
            spans.append((start, e["ms"], app))
    events = sorted([(s, 1) for s, _, _ in spans] + [(c, -1) for _, c, _ in spans])
    peak = now = 0
    for _, step in events:
        now += step
        peak = max(peak, now)
    return peak, sum(c - s for s, c, _ in spans) / 1000, spans


def failure_kinds(err_text):
    kinds = {}
    for line in err_text.splitlines()[1:]:
        if not line.strip():
            continue
        if "Login failed" in line or "site_password" in line:
            kind = "password"
        elif "user connections" in line or "too many clients" in line:
            kind = "central full"
        elif "Lock request time out" in line:
            kind = "lock time-out"
        elif "deadlock victim" in line:
            kind = "deadlock"
        elif "Relatório" in line or "SYNC_QLM_LOCAL" in line:
            kind = "report"
        else:
            kind = "other"
        kinds[kind] = kinds.get(kind, 0) + 1
    return kinds


def run_fleet(args, size, mode, work):
    program = str(Path(args.build).resolve() / "ortanvel")
    standin = str(Path(args.build).resolve() / "ortanvel-standin")
    central = Standin(standin, work, "central", [SITE_PASSWORD],
                      [(db, REPO / "demo/remote" / f"{db}.sql") for db in CENTRAL_DATABASES],
                      ["--max-connections", str(args.max_connections), "--journal-times",
                       "--latency-ms", str(args.central_latency_ms)])
    sites = []
    try:
        for i in range(size):
            site_dir = work / f"site{i:03}"
            site_dir.mkdir()
            # The site row names this site's own stand-in, known once its port is chosen; each
            # site gets its own company code so that its report row can be told apart.
            port = free_port()
            extra = site_dir / "site.sql"
            extra.write_text(
                "INSERT INTO ACESSOS ( DESCRICAO , SERVIDOR , BANCO_DE_DADOS , DICIONARIO , "
                "REMOTO_SERVIDOR , REMOTO_BANCO_DE_DADOS , REMOTO_DICIONARIO ) VALUES ( "
                f"'Loja {i}' , '127.0.0.1,{port}' , 'QLM_LOCAL_DADOS' , 'QLM_LOCAL_DICIONARIO' , "
                f"'{central.server}' , 'QLM_CENTRAL' , 'QLM_DICIONARIO' )\n")
            company = site_dir / "company.sql"
            company.write_text(f"UPDATE EMPRESA_LOCAL SET EMPRESA = {1000 + i}\n")
            loads = [(db, REPO / "demo/local" / f"{db}.sql") for db in LOCAL_DATABASES]
            loads += [("QLM_CONFIG", extra), ("QLM_LOCAL_DADOS", company)]
            local = Standin(standin, site_dir, "local", [CONFIG_PASSWORD, SITE_PASSWORD], loads,
                            port=port)
            settings = site_dir / "ortanvel.conf"
            settings.write_text(
                f"config_password = {CONFIG_PASSWORD}\nsite_password = {SITE_PASSWORD}\n"
                f"site_password_alternate = {ALTERNATE_PASSWORD}\n"
                f"sync_password = {SYNC_PASSWORD}\n")
            settings.chmod(0o600)
            (site_dir / "run").mkdir()
            sites.append({"dir": site_dir, "local": local, "settings": settings})

        offsets = [random.uniform(0, args.spread_seconds) if mode == "spread" else 0.0
                   for _ in sites]
        start = time.monotonic() + 1
        threads = []

        def run_site(site, offset):
            time.sleep(max(0.0, start + offset - time.monotonic()))
            site["walls"], site["exits"] = [], []
            for run in range(args.solo_runs if mode == "solo" else 1):
                if run:
                    time.sleep(3)  # apart in the central's journal
                began = time.monotonic()
                env = dict(os.environ, ORTANVEL_SETTINGS=str(site["settings"]),
                           XDG_RUNTIME_DIR=str(site["dir"]))
                result = subprocess.run([program, site["local"].server, "QLM_DICIONARIO"],
                                        cwd=site["dir"] / "run", env=env, capture_output=True)
                site["walls"].append(time.monotonic() - began)
                site["exits"].append(result.returncode)

        for site, offset in zip(sites, offsets):
            t = threading.Thread(target=run_site, args=(site, offset))
            t.start()
            threads.append(t)
        for t in threads:
            t.join()
    finally:
        central.stop()
        for site in sites:
            site["local"].stop()

    database = sqlite3.connect(f"file:{central.dir / 'data' / 'QLM_CENTRAL.sqlite'}?mode=ro",
                               uri=True)
    reported = {int(float(row[0])) for row in database.execute("SELECT EMPRESA FROM SYNC_QLM_LOCAL")}
    database.close()
    peak, seconds, spans = central_connections(central.journal)
    kinds = {}
    without_report = 0
    for i, site in enumerate(sites):
        err = (site["dir"] / "run" / "Ortanvel.ERR")
        for kind, n in failure_kinds(err.read_text(errors="replace") if err.exists() else "").items():
            kinds[kind] = kinds.get(kind, 0) + n
        if 1000 + i not in reported:
            without_report += 1
    walls = sorted(w for site in sites for w in site["walls"])
    p95 = walls[min(len(walls) - 1, int(round(0.95 * (len(walls) - 1))))]
    return {
        "walls": [w for site in sites for w in site["walls"]],
        "sites": size, "mode": mode, "peak": peak, "conn_seconds": seconds / len(walls),
        "runs": runs_of(spans), "p50": statistics.median(walls), "p95": p95, "max": walls[-1],
        "without_report": without_report, "failures": kinds,
        "exits": sorted({e for site in sites for e in site["exits"]}),
    }


def runs_of(spans, gap_ms=1500):
    """The spans grouped into runs where runs follow one another (a pause between them): per run
    its connection-seconds and the time from its first central login to its last close."""
    runs = []
    for start, close, _ in sorted(spans):
        if runs and start - runs[-1]["end"] < gap_ms:
            runs[-1]["end"] = max(runs[-1]["end"], close)
            runs[-1]["held"] += (close - start) / 1000
        else:
            runs.append({"start": start, "end": close, "held": (close - start) / 1000})
    return [{"held": r["held"], "span": (r["end"] - r["start"]) / 1000} for r in runs]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=str(REPO / "build/release-dev"))
    parser.add_argument("--sizes", default="20")
    parser.add_argument("--modes", default="burst,spread")
    parser.add_argument("--spread-seconds", type=float, default=60)
    parser.add_argument("--max-connections", type=int, default=100)
    parser.add_argument("--solo-runs", type=int, default=5)
    # The central is reached over a WAN: every request and login waits this long.
    parser.add_argument("--central-latency-ms", type=int, default=30)
    parser.add_argument("--keep", action="store_true", help="keep the working directories")
    args = parser.parse_args()
    missed = []

    def fleet(size, mode):
        work = Path(tempfile.mkdtemp(prefix=f"ortanvel-fleet-{size}-{mode}-"))
        try:
            return run_fleet(args, size, mode, work)
        finally:
            if not args.keep:
                shutil.rmtree(work, ignore_errors=True)

    # The demo site alone, run after run: what one run holds of the central, against both central
    # connections held from the run's first central login to its end.
    solo = fleet(1, "solo")
    print(f"demo site alone, {args.solo_runs} runs in a row (the first with everything to do):")
    print("run | connection-s | both held for the run | ratio | wall s")
    walls = solo["walls"]
    for i, run in enumerate(solo["runs"]):
        both = 2 * run["span"]
        ratio = run["held"] / both if both else 0
        print(f"{i + 1} | {run['held']:.3f} | {both:.3f} | {ratio:.2f} | {walls[i]:.2f}")
        if ratio > 0.5:
            missed.append(f"demo run {i + 1}: connection-seconds {ratio:.2f} of both held")
    if len(solo["runs"]) != args.solo_runs:
        missed.append(f"demo site: {len(solo['runs'])} runs told apart in the central's journal")
    if solo["failures"] or solo["without_report"]:
        missed.append(f"demo site: failures {solo['failures']}")
    print()
    print("sites | start | peak central connections | connection-s per run "
          "| p50 / p95 / max wall s | runs without a report | failures by kind")
    for size in [int(s) for s in args.sizes.split(",")]:
        for mode in args.modes.split(","):
            r = fleet(size, mode)
            failures = ", ".join(f"{k} {v}" for k, v in sorted(r["failures"].items())) or "none"
            start = "same second" if mode == "burst" else f"within {args.spread_seconds:g} s"
            print(f"{r['sites']} | {start} | {r['peak']} | {r['conn_seconds']:.2f} | "
                  f"{r['p50']:.1f} / {r['p95']:.1f} / {r['max']:.1f} | "
                  f"{r['without_report']} | {failures}", flush=True)
            if mode == "burst":
                if r["without_report"]:
                    missed.append(f"{size} burst: {r['without_report']} runs without a report")
                if r["failures"].get("password"):
                    missed.append(f"{size} burst: password errors")
                if r["p95"] >= 120:
                    missed.append(f"{size} burst: p95 wall {r['p95']:.1f} s")
            else:
                if r["failures"] or r["without_report"]:
                    missed.append(f"{size} spread: failures {r['failures']}")
                if r["peak"] >= 40:
                    missed.append(f"{size} spread: peak central connections {r['peak']}")
    for m in missed:
        print("MISSED: " + m)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
