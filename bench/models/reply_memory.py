#!/usr/bin/env python3
"""The process peak of `velmot transcribe` against an oMLX server whose reply text is large.

Starts a loopback oMLX stand-in (model status, load, transcription) that answers the
transcription with a JSON object whose "text" is about N MB of dictation with fillers, runs
`velmot transcribe <wav> --model omlx:whisper` under /usr/bin/time -v in a scratch HOME, and
prints the maximum resident set size for each reply size, beside the growth over the run with a
tiny reply (the base) per byte of reply.

    bench/models/reply_memory.py .build/release/velmot [MB ...]     (default: 8 60)

With --run, the agent's own road instead: `velmot run` on the simulated machine with the oMLX
model, a person who holds fn for two seconds while a tone plays (as bench/take/take_time.py), and
the reply typed into the editor in front, after which the agent is asked to quit; each line adds
when the editor's field (focused-text.txt) first held the text, and the CPU time of the whole run.

With --vocabulary, a vocabulary file of 500 terms (made-up names in the text's own script, each
with a spelling after its colon), one of which respells a word of every sentence, so the
vocabulary's pass runs over the text too; --text=accented or --text=cjk makes the dictation French
and German with their accents, or Chinese and Japanese, in place of English.

Sizes are bytes of UTF-8: a reply of N MB holds N million bytes of text (the JSON around it adds
its escapes), and the growth is given per byte of that text; `transcribe`'s printed size is bytes.

With --heaptrack, each run goes under heaptrack instead, and its files are kept in the scratch
folder (printed) for `heaptrack_print`.
"""

import http.server
import json
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

# Dictation of each kind, and the vocabulary line that respells a word of it.
TEXTS = {
    "english": ("um, so I think uh it works, and äh the \"rest\"\nof it, erm, comes later. ", "Later: later\n"),
    "accented": ("Ähm, à côté de l’église, où était déjà ça? Müßiggänger grüßen später. ", "Spæter: später\n"),
    "cjk": ("我们明天下午三点见面，讨论，然后一起看新的设计。今日は東京で会いましょう。", "討論: 讨论\n"),
}
# Syllables of the made-up vocabulary terms, in each text's script.
SYLLABLES = {
    "english": ["mol", "tra", "ven", "dex", "ka", "lor", "qui", "sen", "bra", "tox", "ri", "pha", "zu", "gel"],
    "accented": ["mö", "trä", "vén", "dèx", "kå", "lør", "quï", "sœn", "brâ", "tøx", "rí", "phä", "zû", "gël"],
    "cjk": ["研", "发", "数", "据", "東", "京", "会", "議", "设", "计", "新", "型", "系", "統"],
}
VOCABULARY_TERMS = 500
QUIT_AFTER = 300


def vocabulary_file(kind, respelling):
    """The respelling line and made-up terms after it, VOCABULARY_TERMS lines in all, each term of
    two to four syllables with a spelling of its own after the colon."""
    parts = SYLLABLES[kind]
    seed = 7
    lines = [respelling.rstrip("\n")]
    seen = {lines[0].split(":")[0]}
    while len(lines) < VOCABULARY_TERMS:
        words = []
        for _ in range(2):
            seed = (seed * 1664525 + 1013904223) % 2**32
            count = 2 + (seed >> 20) % 3
            word = ""
            for _ in range(count):
                seed = (seed * 1664525 + 1013904223) % 2**32
                word += parts[(seed >> 16) % len(parts)]
            words.append(word)
        term = words[0][:1].upper() + words[0][1:]
        if term in seen:
            continue
        seen.add(term)
        lines.append(f"{term}: {words[1]}")
    return "\n".join(lines) + "\n"


def reply_text(megabytes, sentence):
    """About `megabytes` million bytes of UTF-8: the sentence again and again."""
    if megabytes <= 0:
        return "um hello"
    size = int(megabytes * 1_000_000)
    return sentence * (size // len(sentence.encode()) + 1)


def reply_body(text):
    return json.dumps({"text": text}, ensure_ascii=False).encode()


class Stub(http.server.BaseHTTPRequestHandler):
    body = b"{}"

    def log_message(self, *args):
        pass

    def answer(self, payload):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def do_GET(self):
        self.answer(json.dumps({"models": [{"id": "whisper", "model_type": "audio_stt"}]}).encode())

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        self.answer(Stub.body if self.path == "/v1/audio/transcriptions" else b"{}")


def peak_kb(stderr):
    found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", stderr)
    return int(found.group(1)) if found else None


def field(stderr, name):
    found = re.search(re.escape(name) + r"[^:]*: (.+)", stderr)
    return found.group(1).strip() if found else "?"


def environment(scratch, port, model=None):
    env = dict(os.environ, HOME=scratch, TZ="UTC", VELMOT_CONFIG=os.path.join(scratch, "config.json"),
               VELMOT_OMLX_SETTINGS=os.path.join(scratch, "omlx.json"), VELMOT_SIM_DIR=os.path.join(scratch, "sim"),
               QT_QPA_PLATFORM="offscreen")
    settings = {"omlx_host": f"127.0.0.1:{port}"}
    if model:
        settings["model"] = model
    with open(env["VELMOT_CONFIG"], "w") as config:
        json.dump(settings, config)
    return env


def tone(path, seconds=1.5, rate=16000):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        frames = (int(12000 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(int(seconds * rate)))
        out.writeframes(b"".join(struct.pack("<h", f) for f in frames))


def velmot_process(pid, name):
    """The pid of the process named `name` among `pid` and its descendants, or None."""
    try:
        with open(f"/proc/{pid}/comm") as comm:
            if comm.read().strip() == name[:15]:
                return pid
        with open(f"/proc/{pid}/task/{pid}/children") as children:
            kids = [int(child) for child in children.read().split()]
    except OSError:
        return None
    return next((found for found in (velmot_process(kid, name) for kid in kids) if found), None)


def run_agent(velmot, scratch, port, heaptrack):
    """One take of `velmot run`: its peak in KB, when the field first held text (seconds from the
    start, or None), and the CPU seconds. The agent is asked to quit (as by kill) once the field
    holds the text, or after five minutes without it."""
    env = environment(scratch, port, "omlx:whisper")
    sim = env["VELMOT_SIM_DIR"]
    os.makedirs(sim, exist_ok=True)
    if not os.path.exists(os.path.join(sim, "speech.wav")):
        tone(os.path.join(sim, "speech.wav"))
    with open(os.path.join(sim, "scenario.json"), "w") as scenario:
        json.dump({"person": [{"at": 0.5, "press": "fn"}, {"at": 0.5, "speak": "speech.wav"},
                              {"at": 2.5, "release": "fn"}]}, scenario)
    focused = os.path.join(sim, "focused-text.txt")
    if os.path.exists(focused):
        os.remove(focused)
    command = [velmot, "run"]
    if heaptrack:
        command = ["heaptrack", "-o", os.path.join(scratch, f"heaptrack.run.{len(Stub.body)}")] + command
    started = time.monotonic()
    log = open(os.path.join(scratch, "run.log"), "w")
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=log)
    typed = None
    # The field is written once, whole, when the take has been typed.
    while typed is None and time.monotonic() - started < QUIT_AFTER:
        if os.path.exists(focused) and os.path.getsize(focused) > 0:
            typed = time.monotonic() - started
            break
        if process.poll() is not None:
            break
        time.sleep(0.02)
    if process.poll() is None:
        # Under heaptrack the agent is the wrapper script's child: asking the script to quit would
        # end its recording too.
        agent = velmot_process(process.pid, os.path.basename(velmot)) if heaptrack else process.pid
        os.kill(agent or process.pid, signal.SIGTERM)
    _, status, usage = os.wait4(process.pid, 0)
    log.close()
    if os.waitstatus_to_exitcode(status) != 0:
        with open(os.path.join(scratch, "run.log")) as failed:
            sys.exit(f"velmot run failed ({os.waitstatus_to_exitcode(status)}):\n{failed.read()[-2000:]}")
    return usage.ru_maxrss, typed, usage.ru_utime + usage.ru_stime


def run(velmot, scratch, port, heaptrack):
    env = environment(scratch, port)
    take = os.path.join(scratch, "take.wav")
    if not os.path.exists(take):
        with wave.open(take, "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(16000)
            out.writeframes(b"\x10\x00" * 16000)
    command = [velmot, "transcribe", take, "--model", "omlx:whisper"]
    if heaptrack:
        command = ["heaptrack", "-o", os.path.join(scratch, f"heaptrack.{len(Stub.body)}")] + command
    else:
        command = ["/usr/bin/time", "-v"] + command
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    stderr = done.stderr.decode(errors="replace")
    if done.returncode != 0:
        sys.exit(f"velmot transcribe failed ({done.returncode}):\n{stderr[-2000:]}")
    return peak_kb(stderr), len(done.stdout)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    heaptrack = "--heaptrack" in sys.argv
    vocabulary = "--vocabulary" in sys.argv
    agent = "--run" in sys.argv
    kind = next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--text=")), "english")
    if not args or kind not in TEXTS:
        sys.exit(__doc__)
    sentence, respelling = TEXTS[kind]
    velmot = os.path.abspath(args[0])
    sizes = [float(a) for a in args[1:]] or [8, 60]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Stub)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    scratch = tempfile.mkdtemp(prefix="velmot-reply-memory-")
    try:
        if vocabulary:
            path = os.path.join(scratch, "Library/Application Support/Velmot/vocabulary.txt")
            os.makedirs(os.path.dirname(path))
            with open(path, "w", encoding="utf-8") as terms:
                terms.write(vocabulary_file(kind, respelling))
        if heaptrack:
            print(f"heaptrack files in {scratch}")
        Stub.body = reply_body(reply_text(0, sentence))
        if agent:
            base, typed, cpu = run_agent(velmot, scratch, port, heaptrack)
        else:
            base, _ = run(velmot, scratch, port, heaptrack)
        if base is not None:
            print(f"base (tiny reply): peak {base / 1024:.0f} MB")
        for megabytes in sizes:
            text = reply_text(megabytes, sentence)
            reply = len(text.encode())
            Stub.body = reply_body(text)
            del text
            if agent:
                peak, typed, cpu = run_agent(velmot, scratch, port, heaptrack)
                typed_text = f"{typed:.1f} s" if typed is not None else "never"
                growth = f", {(peak - base) * 1024 / reply:.2f}x the reply over the base" if peak and base else ""
                peak_text = f"peak {peak / 1024:.0f} MB{growth}; " if peak else ""
                cpu_text = f"{cpu:.1f} s" if cpu is not None else "?"
                print(f"{reply / 1e6:.1f} MB reply: {peak_text}text in the field after {typed_text}, CPU {cpu_text}")
                continue
            peak, printed = run(velmot, scratch, port, heaptrack)
            if peak is None:
                print(f"{reply / 1e6:.1f} MB reply: printed {printed / 1e6:.1f} MB")
                continue
            growth = peak * 1024 - base * 1024
            print(f"{reply / 1e6:.1f} MB reply: peak {peak / 1024:.0f} MB, "
                  f"{growth / reply:.2f}x the reply over the base; printed {printed / 1e6:.1f} MB")
    finally:
        if not heaptrack:
            shutil.rmtree(scratch, ignore_errors=True)
    server.shutdown()


if __name__ == "__main__":
    main()
