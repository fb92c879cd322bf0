#!/usr/bin/env python3
"""Runs quarn-cli (Linux) and quarn-cli.exe (Windows, under Wine) on the peer corpus and
compares what they do: list, test, extract, extract --reclaim and create must give the
same catalogues, messages, exit codes and output bytes.

Usage: compare_cli.py LINUX_CLI WINDOWS_CLI CORPUS_DIR

Each program works in its own folder under one scratch folder (linux/ and windows/), so
the two runs never touch the same files. Before comparing, the Windows texts are
normalised explicitly, and only in these ways:
  1. Paths: Wine shows the Linux folder /x/y as Z:\\x\\y (its drive Z: is the Linux root)
     and Windows joins a path with "\\". In every path that starts at the scratch folder
     the drive is dropped and "\\" becomes "/"; the scratch folder itself becomes
     <work>/<side> on both sides, so .../linux/out and ...\\windows\\out compare equal.
  2. Durations: text outcomes end in the job's time, "(0.1s)"; it becomes "(Ts)" on both.
  3. System error texts: none occur with this corpus (every refusal is the program's own
     message); the comparison fails if one does, so a new difference cannot pass unseen.
Anything else that differs is a failure.
"""
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile


def tree(root, times=True):
    """Relative path -> sha256 of each file and its modification time in 100-ns steps
    (the unit Windows keeps; read here from Linux, after Wine set it), "dir" for each
    folder (a folder the archive does not list gets the time of extraction)."""
    out = {}
    if not os.path.isdir(root):
        return out
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            out[os.path.relpath(os.path.join(folder, d), root)] = "dir"
        for f in files:
            path = os.path.join(folder, f)
            with open(path, "rb") as handle:
                digest = hashlib.sha256(handle.read()).hexdigest()
            out[os.path.relpath(path, root)] = (
                (digest, os.stat(path).st_mtime_ns // 100) if times else digest)
    return out


class Side:
    def __init__(self, name, command, scratch):
        self.name = name
        self.command = command
        self.root = os.path.join(scratch, name)
        os.makedirs(self.root)

    def run(self, *arguments, stdin=None):
        source = open(os.path.join(self.root, stdin), "rb") if stdin else subprocess.DEVNULL
        done = subprocess.run(self.command + list(arguments), capture_output=True, cwd=self.root,
                              timeout=180, stdin=source)
        if stdin:
            source.close()
        return done.returncode, self.normalise(done.stdout), self.normalise(done.stderr)

    def normalise(self, raw):
        text = raw.decode("utf-8", errors="surrogateescape")
        root = self.root
        wine_root = "Z:" + root.replace("/", "\\")
        # JSON output escapes "\" as "\\": normalise inside decoded JSON as well.
        def fix(s):
            for prefix in (wine_root, root):
                at = s.find(prefix)
                while at >= 0:
                    end = at + len(prefix)
                    # The path goes on to the end of the line or of the JSON string.
                    stop = len(s)
                    for terminator in ("\n", "\"", " ("):
                        t = s.find(terminator, end)
                        if t >= 0:
                            stop = min(stop, t)
                    rest = s[end:stop].replace("\\", "/")
                    s = s[:at] + "<work>" + rest + s[stop:]
                    at = s.find(prefix, at + 6)
            return re.sub(r"\(\d+\.\d+s\)", "(Ts)", s)
        try:
            value = json.loads(text)
        except ValueError:
            return fix(text)
        def walk(v):
            if isinstance(v, str):
                return fix(v)
            if isinstance(v, list):
                return [walk(x) for x in v]
            if isinstance(v, dict):
                return {k: walk(x) for k, x in v.items()}
            return v
        return json.dumps(walk(value), ensure_ascii=False, sort_keys=False)


def main():
    linux_cli, windows_cli, corpus = (os.path.abspath(a) for a in sys.argv[1:4])
    # New ZIPs hold their sources' permission bits; Windows reports 0644 and 0755, which
    # Linux sources have under this mask.
    os.umask(0o022)
    scratch = tempfile.mkdtemp(prefix="quarn-compare-")
    linux = Side("linux", [linux_cli], scratch)
    windows = Side("windows", ["wine", windows_cli], scratch)
    failures = []
    compared = 0

    def same(label, a, b):
        nonlocal compared
        compared += 1
        if a != b:
            failures.append(label)
            print(f"DIFFERENT {label}\n  linux:   {a!r:.2000}\n  windows: {b!r:.2000}")

    def both(label, *arguments, stdin=None):
        results = []
        for side in (linux, windows):
            results.append(side.run(*[a.replace("{}", side.root) for a in arguments], stdin=stdin))
        same(label, results[0], results[1])
        return results

    archives = sorted(f for f in os.listdir(corpus)
                      if not f.endswith((".md", "SHA256SUMS")))
    for name in archives:
        for side in (linux, windows):
            shutil.copy(os.path.join(corpus, name), os.path.join(side.root, name))
        both(f"list {name}", "list", "{}/" + name)
        both(f"list --json {name}", "list", "--json", "{}/" + name)
        both(f"test --json {name}", "test", "--json", "{}/" + name)
        out = "x-" + name
        both(f"extract --json {name}", "extract", "--json", "{}/" + name, "{}/" + out)
        same(f"extracted tree of {name}", tree(os.path.join(linux.root, out)),
             tree(os.path.join(windows.root, out)))
        if name.endswith((".tar", ".tar.gz", ".tgz")):
            # From a pipe: the bytes as they are (no text mode), in one pass.
            out = "p-" + name
            both(f"extract --json - {name}", "extract", "--json", "-", "{}/" + out, stdin=name)
            same(f"tree extracted from a pipe of {name}", tree(os.path.join(linux.root, out)),
                 tree(os.path.join(windows.root, out)))
        if name.endswith((".zip", ".jar")):
            copy = "r-" + name
            for side in (linux, windows):
                shutil.copy(os.path.join(corpus, name), os.path.join(side.root, copy))
            out = "xr-" + name
            both(f"extract --reclaim --json {name}", "extract", "--reclaim", "--json",
                 "{}/" + copy, "{}/" + out)
            # Reclaim does not give its outputs their members' times yet.
            same(f"reclaimed tree of {name}", tree(os.path.join(linux.root, out)),
                 tree(os.path.join(windows.root, out)))
            same(f"archive after reclaim of {name}",
                 open(os.path.join(linux.root, copy), "rb").read(),
                 open(os.path.join(windows.root, copy), "rb").read())

    # Creation: the same source tree, written once and copied with its times, packed by
    # each; the ZIPs must be the same bytes (the same times, local and UTC, and modes),
    # and each program must read back the other's.
    source = os.path.join(scratch, "source")
    os.makedirs(os.path.join(source, "tree", "docs", "deep"))
    os.makedirs(os.path.join(source, "tree", "empty folder"))
    with open(os.path.join(source, "tree", "docs", "readme.txt"), "w") as f:
        f.write("read me\n")
    with open(os.path.join(source, "tree", "docs", "deep", "data.bin"), "wb") as f:
        f.write(bytes(range(256)) * 4096)
    # Several DEFLATE blocks of the parallel encoder, joined: text and noise, deterministic.
    rng = random.Random(20261214)
    with open(os.path.join(source, "tree", "docs", "mixed.bin"), "wb") as f:
        for i in range(56):
            f.write(rng.randbytes(65536) if i % 3 == 0 else
                    b" ".join(rng.choice((b"archive", b"member", b"block", b"deflate"))
                              for _ in range(8192))[:65536])
    with open(os.path.join(source, "tree", "caf\u00e9 \u65e5\u672c.txt"), "w") as f:
        f.write("caf\u00e9")
    for side in (linux, windows):
        shutil.copytree(source, os.path.join(side.root, "source"), copy_function=shutil.copy2)
    both("create --json", "create", "--json", "-C", "{}/source", "{}/made.zip", "tree")
    same("created ZIP bytes", open(os.path.join(linux.root, "made.zip"), "rb").read(),
         open(os.path.join(windows.root, "made.zip"), "rb").read())
    both("create --reproducible --json", "create", "--reproducible", "--json", "-C", "{}/source",
         "{}/fixed.zip", "tree")
    same("reproducible ZIP bytes", open(os.path.join(linux.root, "fixed.zip"), "rb").read(),
         open(os.path.join(windows.root, "fixed.zip"), "rb").read())
    both("create (text) refuses an existing archive", "create", "-C", "{}/source", "{}/made.zip",
         "tree")
    both("list --json made.zip", "list", "--json", "{}/made.zip")
    both("extract made.zip", "extract", "--json", "{}/made.zip", "{}/made-out")
    same("extracted tree of made.zip", tree(os.path.join(linux.root, "made-out")),
         tree(os.path.join(windows.root, "made-out")))
    both("self-test", "self-test", "{}/self-test")
    same("self-test result.json", open(os.path.join(linux.root, "self-test", "result.json")).read(),
         open(os.path.join(windows.root, "self-test", "result.json")).read())

    shutil.rmtree(scratch, ignore_errors=True)
    print(f"{compared - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
