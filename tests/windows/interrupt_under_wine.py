#!/usr/bin/env python3
"""Ctrl+C as a Windows user presses it: quarn-cli.exe runs under Wine, which turns SIGINT
into the console's CTRL_C_EVENT for the program's handler, exactly the path a key press
in a console window takes.

- extract, as text and as --json: two presses while the large file is being written stop
  the job at its next chunk; the file in progress is removed, the finished one stays, the
  outcome says "Stopped after ..." and the exit code is 130;
- extract --reclaim: a press once a member has been reclaimed stops at the next safe
  point with exit code 130 and the resume hint; running the same command again resumes,
  and ends with every file extracted, the archive emptied and the journal gone.

Usage: interrupt_under_wine.py WINDOWS_CLI
The Wine environment (WINEPREFIX, a running wineserver) is the caller's.
"""
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

EMPTY_ZIP = b"PK\x05\x06" + bytes(18)


def windows_path(path):
    """Wine's drive Z: is the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wait_for(predicate, process, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not predicate():
        if process.poll() is not None:
            out, err = process.communicate()
            sys.exit(f"FAIL: the program ended before {what}: {out!r} {err!r}")
        if time.monotonic() > deadline:
            process.kill()
            sys.exit(f"FAIL: {what} did not happen within {seconds} s")
        time.sleep(0.005)


def interrupt(process, times):
    for _ in range(times):
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
        time.sleep(0.05)
    out, err = process.communicate(timeout=120)
    return process.returncode, out.decode("utf-8"), err.decode("utf-8")


def check(condition, message):
    if not condition:
        sys.exit(f"FAIL: {message}")


def extraction(cli, work):
    archive = os.path.join(work, "big.zip")
    # 2 GiB of zeros deflates to 2 MB and takes Wine several seconds to write.
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("first.txt", "first")
        with z.open("big.bin", "w", force_zip64=True) as member:
            block = bytes(1 << 20)
            for _ in range(2048):
                member.write(block)
    for as_json in (False, True):
        out = os.path.join(work, "out-json" if as_json else "out-text")
        command = ["wine", cli, "extract"] + (["--json"] if as_json else []) + [
            windows_path(archive), windows_path(out)]
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        wait_for(lambda: os.path.exists(os.path.join(out, "big.bin")), process,
                 "big.bin was created")
        code, text, errors = interrupt(process, 2)
        label = "extract --json" if as_json else "extract"
        check(code == 130, f"{label}: exit code {code}, output {text!r} {errors!r}")
        check(errors == "", f"{label}: printed on stderr: {errors!r}")
        if as_json:
            outcome = json.loads(text)
            check(outcome["status"] == "cancelled" and outcome["files"] == 1 and
                  outcome["bytes"] == 5, f"{label}: outcome {outcome}")
        else:
            stopped = f"Stopped after extracting 1 file (5 B) into {windows_path(out)} ("
            check(text.startswith(stopped), f"{label}: outcome {text!r}")
        check(not os.path.exists(os.path.join(out, "big.bin")),
              f"{label}: the file in progress was left behind")
        with open(os.path.join(out, "first.txt"), "rb") as handle:
            check(handle.read() == b"first", f"{label}: first.txt changed")
        print(f"{label}: stopped with 130 after first.txt; big.bin removed")


def read_folder(folder):
    files = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as handle:
            files[name] = handle.read()
    return files


def reclaim(cli, work):
    archive = os.path.join(work, "many.zip")
    journal = archive + ".quarn-journal.json"
    out = os.path.join(work, "reclaimed")
    expected = {}
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(50):
            content = random.Random(i).randbytes(256 * 1024)
            name = f"part{i:02}.bin"
            z.writestr(name, content)
            expected[name] = content
    packed_size = os.path.getsize(archive)
    command = ["wine", cli, "extract", "--reclaim", windows_path(archive), windows_path(out)]
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    # Once a second file has appeared the first one is finished (and the journal, made
    # before anything is extracted, has the handler installed well before).
    wait_for(lambda: os.path.isdir(out) and len(os.listdir(out)) >= 2, process,
             "two files were extracted")
    code, text, errors = interrupt(process, 1)
    output = text + errors
    check(code == 130, f"reclaim: exit code {code}, output {output!r}")
    check("Stopped after extracting " in output and
          ". Run the same command again to resume (" in output, f"reclaim: outcome {output!r}")
    check(os.path.exists(journal), "reclaim: the journal is gone after a stop")
    # A clean stop leaves no partial file: whatever is out is whole.
    done = read_folder(out)
    check(all(expected[name] == content for name, content in done.items()),
          f"reclaim: a partial file was left after the stop: {sorted(done)}")
    stopped_at = len(done)
    stopped_size = os.path.getsize(archive)

    resumed = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    check(resumed.returncode == 0, f"reclaim: the resumed run failed: {resumed.stdout!r} "
          f"{resumed.stderr!r}")
    got = read_folder(out)
    check(got == expected, f"reclaim: {len(got)} files after resuming, "
          f"{sum(got.get(n) == c for n, c in expected.items())} of 50 as packed")
    with open(archive, "rb") as handle:
        check(handle.read() == EMPTY_ZIP, "reclaim: the archive is not emptied")
    check(not os.path.exists(journal), "reclaim: the journal is left after resuming")
    print(f"extract --reclaim: stopped with 130 with {stopped_at} of 50 files out and the "
          f"archive cut from {packed_size:,} to {stopped_size:,} bytes; the next run resumed "
          f"and ended with all 50, the archive emptied")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    cli = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        extraction(cli, work)
        reclaim(cli, work)


if __name__ == "__main__":
    main()
