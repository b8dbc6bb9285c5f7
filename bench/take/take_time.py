#!/usr/bin/env python3
"""The cost of typing one long take on the simulated machine.

Runs `velmot run` in a scratch HOME and $VELMOT_SIM_DIR whose scenario has the on-device engine
hear a text of K kilobytes, and a person who holds fn for two seconds while a tone plays, then
asks the agent to quit at 8 s. Prints, for each size, when the editor's field (focused-text.txt)
first held the whole text, when the process ended, its CPU time, what it wrote to disk and its
peak memory, all from /usr/bin/time -v and a poll of the file every 20 ms.

    bench/take/take_time.py .build/release/velmot [KB ...]     (default: 128)
"""

import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

QUIT_AT = 8


def tone(path, seconds=1.5, rate=16000):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        frames = (int(12000 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(int(seconds * rate)))
        out.writeframes(b"".join(struct.pack("<h", f) for f in frames))


def field(stderr, name):
    found = re.search(re.escape(name) + r"[^:]*: (.+)", stderr)
    return found.group(1).strip() if found else "?"


def run(velmot, kilobytes):
    scratch = tempfile.mkdtemp(prefix="velmot-take-time-")
    try:
        home, sim = os.path.join(scratch, "home"), os.path.join(scratch, "sim")
        os.makedirs(home)
        os.makedirs(sim)
        tone(os.path.join(sim, "speech.wav"))
        words = "hello world this is a long take "
        text = (words * (kilobytes * 1024 // len(words) + 1))[: kilobytes * 1024]
        with open(os.path.join(sim, "scenario.json"), "w") as scenario:
            json.dump({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": [text]},
                       "person": [{"at": 0.5, "press": "fn"}, {"at": 0.5, "speak": "speech.wav"},
                                  {"at": 2.5, "release": "fn"}, {"at": QUIT_AT, "quit": True}]}, scenario)
        env = dict(os.environ, HOME=home, VELMOT_SIM_DIR=sim, TZ="UTC", QT_QPA_PLATFORM="offscreen")
        focused = os.path.join(sim, "focused-text.txt")
        expected = len(text.strip())
        started = time.monotonic()
        process = subprocess.Popen(["/usr/bin/time", "-v", velmot, "run"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        typed = None
        while process.poll() is None:
            if typed is None and os.path.exists(focused) and os.path.getsize(focused) >= expected:
                typed = time.monotonic() - started
            time.sleep(0.02)
        ended = time.monotonic() - started
        stderr = process.stderr.read()
        if typed is None and os.path.exists(focused) and os.path.getsize(focused) >= expected:
            typed = ended
        typed_text = f"{typed:.1f} s" if typed is not None else "never"
        print(f"{kilobytes} KB take: whole text in the field after {typed_text}; process ended after "
              f"{ended:.1f} s (quit asked at {QUIT_AT} s after the key monitor started); "
              f"CPU {field(stderr, 'User time')} s user + {field(stderr, 'System time')} s system; "
              f"{int(field(stderr, 'File system outputs')) * 512 / 1e6:.1f} MB written; "
              f"peak {int(field(stderr, 'Maximum resident set size')) / 1024:.0f} MB; exit {process.returncode}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    velmot = os.path.abspath(sys.argv[1])
    for kilobytes in [int(a) for a in sys.argv[2:]] or [128]:
        run(velmot, kilobytes)


if __name__ == "__main__":
    main()
