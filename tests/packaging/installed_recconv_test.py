#!/usr/bin/env python3
"""Installs the build with `cmake --install` into a fresh prefix, checks the Debian layout there, and
converts every sample with the installed recconv: the WAV's samples must be the reference PCM.

    installed_recconv_test.py CMAKE BUILD_DIR SAMPLES_DIR WITH_PLAYER(0|1)
"""
import os
import struct
import subprocess
import sys
import tempfile


def wav_samples(wav):
    if wav[:4] != b"RIFF" or wav[8:12] != b"WAVE":
        raise ValueError("not a RIFF WAVE file")
    at = 12
    while at + 8 <= len(wav):
        kind, size = wav[at:at + 4], struct.unpack_from("<I", wav, at + 4)[0]
        if kind == b"data":
            return wav[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def main():
    cmake, build, samples, with_player = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
    failures = []
    with tempfile.TemporaryDirectory(prefix="recplay-install.") as scratch:
        # A prefix with a space shows that nothing assumes /usr or a plain name.
        prefix = os.path.join(scratch, "some prefix")
        subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)

        expected = [
            "bin/recconv",
            "share/man/man1/recconv.1.gz",
            "share/doc/recplay/copyright",
            "share/doc/recplay/changelog.gz",
        ]
        if with_player:
            expected += [
                "bin/recplay",
                "share/man/man1/recplay.1.gz",
                "share/icons/hicolor/48x48/apps/recplay.png",
                "share/icons/hicolor/scalable/apps/recplay.svg",
            ]
        for name in expected:
            if not os.path.isfile(os.path.join(prefix, name)):
                failures.append(f"not installed: {name}")
        if with_player:
            for folder, suffix in (("share/applications", ".desktop"), ("share/metainfo", ".metainfo.xml")):
                found = [n for n in os.listdir(os.path.join(prefix, folder)) if n.endswith(suffix)]
                if len(found) != 1:
                    failures.append(f"{folder}: expected one *{suffix}, found {found}")

        recconv = os.path.join(prefix, "bin", "recconv")
        version = subprocess.run([recconv, "--version"], capture_output=True, text=True)
        if version.returncode != 0 or not version.stdout.startswith("recconv "):
            failures.append(f"installed recconv --version: {version.returncode} {version.stdout!r}")

        references = sorted(n for n in os.listdir(samples) if n.endswith(".pcm"))
        if not references:
            failures.append(f"no reference PCM in {samples}")
        for reference in references:
            recording = os.path.join(samples, reference[: -len(".pcm")])
            out = os.path.join(scratch, reference + ".wav")
            run = subprocess.run([recconv, "-q", "-o", out, recording], capture_output=True, text=True)
            if run.returncode != 0:
                failures.append(f"{recording}: exit {run.returncode}: {run.stderr.strip()}")
                continue
            with open(out, "rb") as f, open(os.path.join(samples, reference), "rb") as g:
                got, want = wav_samples(f.read()), g.read()
            if got != want:
                failures.append(f"{recording}: {len(got)} bytes of samples differ from {reference} ({len(want)})")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"installed recconv converted {len(references)} samples to their reference PCM")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
