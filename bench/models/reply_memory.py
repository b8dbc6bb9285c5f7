#!/usr/bin/env python3
"""The process peak of `velmot transcribe` against an oMLX server whose reply text is large.

Starts a loopback oMLX stand-in (model status, load, transcription) that answers the
transcription with a JSON object whose "text" is about N MB of dictation with fillers, runs
`velmot transcribe <wav> --model omlx:whisper` under /usr/bin/time -v in a scratch HOME, and
prints the maximum resident set size for each reply size, beside the growth over the run with a
tiny reply (the base) per byte of reply.

    bench/models/reply_memory.py .build/release/velmot [MB ...]     (default: 8 60)

With --vocabulary, a vocabulary file respells one word of every sentence, so the vocabulary's pass
runs over the text too. With --heaptrack, each run goes under heaptrack instead, and its files are
kept in the scratch folder (printed) for `heaptrack_print`.
"""

import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import wave

SENTENCE = "um, so I think uh it works, and äh the \"rest\"\nof it, erm, comes later. "


def reply_body(megabytes):
    if megabytes <= 0:
        return json.dumps({"text": "um hello"}).encode()
    size = int(megabytes * 1_000_000)
    text = SENTENCE * (size // len(SENTENCE.encode()) + 1)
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


def run(velmot, scratch, port, heaptrack):
    env = dict(os.environ, HOME=scratch, TZ="UTC", VELMOT_CONFIG=os.path.join(scratch, "config.json"),
               VELMOT_OMLX_SETTINGS=os.path.join(scratch, "omlx.json"), VELMOT_SIM_DIR=os.path.join(scratch, "sim"))
    with open(env["VELMOT_CONFIG"], "w") as config:
        json.dump({"omlx_host": f"127.0.0.1:{port}"}, config)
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
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"velmot transcribe failed ({done.returncode}):\n{done.stderr[-2000:]}")
    return peak_kb(done.stderr), len(done.stdout)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    heaptrack = "--heaptrack" in sys.argv
    vocabulary = "--vocabulary" in sys.argv
    if not args:
        sys.exit(__doc__)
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
            with open(path, "w") as terms:
                terms.write("Later: later\n")
        if heaptrack:
            print(f"heaptrack files in {scratch}")
        Stub.body = reply_body(0)
        base, _ = run(velmot, scratch, port, heaptrack)
        if base is not None:
            print(f"base (tiny reply): peak {base / 1024:.0f} MB")
        for megabytes in sizes:
            Stub.body = reply_body(megabytes)
            peak, printed = run(velmot, scratch, port, heaptrack)
            reply = len(Stub.body)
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
