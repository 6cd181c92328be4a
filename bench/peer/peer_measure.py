#!/usr/bin/python3
"""Measures the reader stand-in's pictures with an independent extractor and matcher.

libfprint's virtual_image device (NBIS minutiae detection and bozorth3 matching) takes the
pictures that peer_pictures wrote over the socket named by FP_VIRTUAL_IMAGE. Prints
"name: value" lines:
  minutiae_recall        share of the master templates' minutiae that the extractor finds in the
                         master pictures within 8 pixels and 22.5 degrees
  probe_minutiae_recall  the same for the probe touches and their own feature sets
  peer_true_match_rate   probes identified as their own finger (gallery of enrolled fingers)
  peer_false_matches     probes identified as another finger, strangers identified as anyone
Usage: peer_measure.py DIR GALLERY IMPRESSIONS STRANGERS [--check]
With --check, exits 1 when a figure misses its goal (recall 0.7, true matches 0.9, no false match).
"""
import math
import os
import socket
import struct
import sys
import tempfile
import time

WIDTH, HEIGHT = 256, 360
NEAR_PIXELS = 8
NEAR_DEGREES = 22.5


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    check = '--check' in sys.argv[1:]
    if len(args) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    folder, gallery, impressions, strangers = args[0], int(args[1]), int(args[2]), int(args[3])
    sock_dir = tempfile.mkdtemp(prefix='peer-')
    sock_path = os.path.join(sock_dir, 'virtual-image')
    os.environ['FP_VIRTUAL_IMAGE'] = sock_path
    try:
        import gi
        gi.require_version('FPrint', '2.0')
        from gi.repository import FPrint, GLib
    except (ImportError, ValueError) as e:
        print(f'peer_measure: libfprint through python3-gi is missing ({e})', file=sys.stderr)
        return 77
    peer = Peer(FPrint, GLib, sock_path)
    try:
        figures = measure(peer, folder, gallery, impressions, strangers)
    finally:
        peer.close()
        try:
            os.unlink(sock_path)
            os.rmdir(sock_dir)
        except OSError:
            pass
    for name, value in figures.items():
        print(f'{name}: {value:g}' if isinstance(value, float) else f'{name}: {value}')
    if check:
        missed = []
        if figures['minutiae_recall'] < 0.7:
            missed.append('minutiae_recall')
        if figures['peer_true_match_rate'] < 0.9:
            missed.append('peer_true_match_rate')
        if figures['peer_false_matches'] != 0:
            missed.append('peer_false_matches')
        if missed:
            print('peer_measure: below goal: ' + ', '.join(missed), file=sys.stderr)
            return 1
    return 0


class Peer:
    """The virtual_image device, fed one picture per capture that it asks for."""

    # The library estimates a device's temperature from the time it is busy and refuses to work
    # once it deems it hot (after about three minutes busy): a fresh device object starts cold.
    FRESH_SECONDS = 100

    def __init__(self, FPrint, GLib, sock_path):
        self.FPrint, self.GLib = FPrint, GLib
        self.sock_path = sock_path
        self.loop = GLib.MainContext.default()
        self._open()

    def _open(self):
        self.context = self.FPrint.Context()
        devices = [d for d in self.context.get_devices() if d.get_driver() == 'virtual_image']
        if not devices:
            raise RuntimeError('no virtual_image device (FP_VIRTUAL_IMAGE)')
        self.device = devices[0]
        self.device.open_sync()
        self.link = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.link.connect(self.sock_path)
        self.opened = time.monotonic()

    def close(self):
        self.link.close()
        self.device.close_sync()

    def _fresh(self):
        if time.monotonic() - self.opened > self.FRESH_SECONDS:
            self.close()
            self.device = self.context = None
            if os.path.exists(self.sock_path):
                os.unlink(self.sock_path)
            self._open()

    def _waiting_for_finger(self):
        return bool(self.device.get_finger_status() & self.FPrint.FingerStatusFlags.NEEDED)

    def _run(self, start, finish, pictures):
        """Starts an action and hands it each picture when it waits for a finger."""
        self._fresh()
        result = {}
        start(lambda device, res: result.setdefault('res', res))
        for picture in pictures:
            deadline = time.monotonic() + 30
            while 'res' not in result and not self._waiting_for_finger():
                if not self.loop.iteration(False):
                    time.sleep(0.001)
                if time.monotonic() > deadline:
                    raise RuntimeError('the device never asked for a finger')
            if 'res' in result:
                break
            self.link.sendall(struct.pack('ii', WIDTH, HEIGHT) + picture)
            while 'res' not in result and self._waiting_for_finger():
                if not self.loop.iteration(False):
                    time.sleep(0.001)
        while 'res' not in result:
            self.loop.iteration(True)
        return finish(result['res'])

    def enroll(self, pictures):
        template = self.FPrint.Print.new(self.device)
        return self._run(lambda cb: self.device.enroll(template, None, None, None, cb),
                         self.device.enroll_finish, pictures)

    def identify(self, gallery, picture):
        match, _ = self._run(lambda cb: self.device.identify(gallery, None, None, None, cb),
                             self.device.identify_finish, [picture])
        return match

    def minutiae(self, picture):
        """The extractor's minutiae of one picture: (x, y, degrees), y downwards."""
        stored = self.enroll([picture] * self.device.get_nr_enroll_stages())
        data = bytes(stored.serialize())
        GLib = self.GLib
        # "FP3" and a variant whose last member holds the x, y and theta lists of each capture;
        # the extractor counts y upwards and theta counter-clockwise.
        variant = GLib.Variant.new_from_bytes(GLib.VariantType.new('(issbymsmsia{sv}v)'),
                                              GLib.Bytes.new(data[3:]), False)
        xs, ys, ts = variant.get_child_value(9).unpack()[0][0]
        return [(x, HEIGHT - 1 - y, t) for x, y, t in zip(xs, ys, ts)]


def read_picture(path):
    with open(path, 'rb') as f:
        data = f.read()
    if len(data) != WIDTH * HEIGHT:
        raise RuntimeError(f'{path}: not a {WIDTH} x {HEIGHT} picture')
    return data


def read_minutiae(path):
    with open(path) as f:
        return [tuple(int(v) for v in line.split()) for line in f if line.strip()]


def recall(ours, theirs):
    """Share of our minutiae that the extractor found near by place and direction."""
    found = 0
    for x, y, angle, _ in ours:
        # Ours point into the ridge (or between the branches) and count clockwise with y
        # downwards; the extractor's point the other way and count counter-clockwise, y upwards.
        degrees = (180.0 - angle * 360.0 / 256.0) % 360.0
        for tx, ty, tt in theirs:
            if (tx - x) ** 2 + (ty - y) ** 2 > NEAR_PIXELS ** 2:
                continue
            turn = abs((tt - degrees + 180.0) % 360.0 - 180.0)
            if turn <= NEAR_DEGREES:
                found += 1
                break
    return found, len(ours)


def measure(peer, folder, gallery, impressions, strangers):
    path = lambda name: os.path.join(folder, name)
    found = total = probe_found = probe_total = 0
    prints = []
    for g in range(gallery):
        f, n = recall(read_minutiae(path(f'{g}.master.txt')), peer.minutiae(read_picture(path(f'{g}.master.raw'))))
        found, total = found + f, total + n
        f, n = recall(read_minutiae(path(f'{g}.probe.txt')), peer.minutiae(read_picture(path(f'{g}.probe.raw'))))
        probe_found, probe_total = probe_found + f, probe_total + n
        stored = peer.enroll([read_picture(path(f'{g}.e{i}.raw')) for i in range(1, impressions + 1)])
        stored.set_description(str(g))
        prints.append(stored)
    true_matches = false_matches = 0
    for g in range(gallery):
        match = peer.identify(prints, read_picture(path(f'{g}.probe.raw')))
        if match is not None and match.get_description() == str(g):
            true_matches += 1
        elif match is not None:
            false_matches += 1
    for s in range(strangers):
        if peer.identify(prints, read_picture(path(f's{s}.probe.raw'))) is not None:
            false_matches += 1
    return {
        'minutiae_recall': found / max(total, 1),
        'probe_minutiae_recall': probe_found / max(probe_total, 1),
        'peer_true_match_rate': true_matches / max(gallery, 1),
        'peer_false_matches': false_matches,
    }


if __name__ == '__main__':
    sys.exit(main())
