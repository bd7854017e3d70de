#!/usr/bin/env python3
"""ROWS history rows (default 1,000), each its own transaction as a batch writes them, into a fresh database file
with the program's table and indexes: in the default rollback journal (synchronous=FULL) and in
WAL mode with synchronous=NORMAL, alternating, several rounds. Usage: history_commits.py [DIR] [ROUNDS] [ROWS]
(DIR: where the files go, default /tmp; put it on the disk the history lives on)."""
import os, sqlite3, statistics, sys, tempfile, time

SCHEMA = [
    "CREATE TABLE IF NOT EXISTS compression_history (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "full_path TEXT NOT NULL, file_name TEXT NOT NULL, creation_date TEXT, compression_date "
    "TEXT, original_size INTEGER, compressed_size INTEGER, file_type TEXT, compression_pct "
    "REAL, backup_path TEXT, status TEXT);",
    "CREATE INDEX IF NOT EXISTS compression_history_by_status ON compression_history (status);",
    "CREATE INDEX IF NOT EXISTS compression_history_by_type ON compression_history (LOWER(file_type));",
    "CREATE INDEX IF NOT EXISTS compression_history_by_status_type ON compression_history (status, LOWER(file_type));",
    "CREATE INDEX IF NOT EXISTS compression_history_types ON compression_history (file_type);",
]
INSERT = ("INSERT INTO compression_history (full_path, file_name, creation_date, compression_date, "
          "original_size, compressed_size, file_type, compression_pct, backup_path, status) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);")
MODES = {"rollback journal, synchronous=FULL": [],
         "WAL, synchronous=NORMAL": ["PRAGMA journal_mode = WAL;", "PRAGMA synchronous = NORMAL;"]}

def run(folder, pragmas):
    path = os.path.join(folder, "h.db")
    for suffix in ("", "-wal", "-shm", "-journal"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    db = sqlite3.connect(path, isolation_level=None)  # autocommit: one transaction a statement
    for sql in pragmas + SCHEMA:
        db.execute(sql)
    start = time.perf_counter()
    for i in range(ROWS):
        db.execute(INSERT, (f"/v/small/small{i:04d}.txt", f"small{i:04d}.txt", "Unknown",
                            "2026-12-17 03:00:00", 20000, 4000, "txt", 80.0,
                            f"/v/backups/small{i:04d}.txt", "Compressed"))
    elapsed = time.perf_counter() - start
    db.close()
    return elapsed

folder = tempfile.mkdtemp(dir=sys.argv[1] if len(sys.argv) > 1 else "/tmp")
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
ROWS = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
times = {name: [] for name in MODES}
for r in range(rounds):
    order = list(MODES) if r % 2 == 0 else list(reversed(MODES))
    for name in order:
        times[name].append(run(folder, MODES[name]))
for name, values in times.items():
    print(f"{name}: {ROWS} rows median {statistics.median(values):.3f} s, min {min(values):.3f} s "
          f"({rounds} rounds; {1000 * statistics.median(values) / ROWS:.3f} s per 1,000 rows)")
for suffix in ("", "-wal", "-shm", "-journal"):
    if os.path.exists(os.path.join(folder, "h.db" + suffix)):
        os.remove(os.path.join(folder, "h.db" + suffix))
os.rmdir(folder)
