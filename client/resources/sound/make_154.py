#!/usr/bin/env python3
"""Writes the notification sound 154.wav: a short two-note chime, 16-bit mono at 22050 Hz.
Run once when the sound is to change; the wave file itself is what the build compiles in."""
import math
import struct
import sys
import wave

RATE = 22050
NOTES = [(880.0, 0.12), (1318.5, 0.22)]  # (frequency in Hz, seconds)


def main(path):
    frames = bytearray()
    for freq, seconds in NOTES:
        count = int(RATE * seconds)
        for i in range(count):
            t = i / RATE
            envelope = min(1.0, i / (RATE * 0.005)) * math.exp(-4.0 * t / seconds)
            value = 0.45 * envelope * (math.sin(2 * math.pi * freq * t) + 0.3 * math.sin(4 * math.pi * freq * t))
            frames += struct.pack('<h', int(max(-1.0, min(1.0, value)) * 32767))
    with wave.open(path, 'wb') as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else '154.wav')
