#!/usr/bin/python3
"""Measures the reader stand-in's pictures with an independent extractor and matcher.

libfprint's virtual_image device (NBIS minutiae detection and bozorth3 matching) takes the
pictures that peer_pictures wrote over the socket named by FP_VIRTUAL_IMAGE. Prints
"name: value" lines:
  minutiae_recall        share of the master templates' minutiae that the extractor finds in the
                         master pictures within 8 pixels and 22.5 degrees
  probe_minutiae_recall  the same for the probe touches and their own feature sets
  peer_true_match_rate   probes that their own enrolled finger accepts
  peer_false_matches     probes and strangers that another enrolled finger accepts
  peer_near_false_matches  probes and strangers that another finger scores 30 or more for
  peer_false_match_rate  share of the comparisons with another finger's prints that reach the
                         threshold (each probe is compared with up to five prints of each)
and on stderr one "false match:" line for each of those, with the score that crossed.
Usage: peer_measure.py DIR GALLERY IMPRESSIONS STRANGERS [--check] [--jobs N]
With --check, exits 1 when a figure misses its goal (recall 0.7, true matches 0.9, no false match).
The work is shared by N worker processes (default 1), each with a device of its own.
"""
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 256, 360
NEAR_PIXELS = 8
NEAR_DEGREES = 22.5
# Three quarters of the library's default threshold (40): how close other fingers come.
NEAR_SCORE = 30


def main():
    argv = sys.argv[1:]
    if argv[:1] == ['--worker']:
        return worker(argv[1:])
    check = '--check' in argv
    jobs = 1
    if '--jobs' in argv:
        at = argv.index('--jobs')
        jobs = max(1, int(argv[at + 1]))
        del argv[at:at + 2]
    args = [a for a in argv if not a.startswith('--')]
    if len(args) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    folder, sizes = args[0], [int(a) for a in args[1:]]
    try:
        import gi
        gi.require_version('FPrint', '2.0')
        from gi.repository import FPrint  # noqa: F401
    except (ImportError, ValueError) as e:
        print(f'peer_measure: libfprint through python3-gi is missing ({e})', file=sys.stderr)
        return 77
    # Every probe is compared with every enrolled finger; the gallery is enrolled first, in
    # shares, so that each worker can then identify its share of the probes against all of it.
    enrolled = run_workers('enroll', folder, sizes, jobs)
    identified = run_workers('identify', folder, sizes, jobs)
    if enrolled is None or identified is None:
        return 1
    total = {}
    for part in enrolled + identified:
        for name, value in part['counts'].items():
            total[name] = total.get(name, 0) + value
    gallery = sizes[0]
    figures = {
        'minutiae_recall': total['master_found'] / max(total['master_total'], 1),
        'probe_minutiae_recall': total['probe_found'] / max(total['probe_total'], 1),
        'peer_true_match_rate': total['true_matches'] / max(gallery, 1),
        'peer_false_matches': total['false_matches'],
        'peer_near_false_matches': total['near_false_matches'],
        'peer_false_match_rate': total['impostor_accepted'] / max(total['impostor_compared'], 1),
    }
    for part in identified:
        for line in part['false_matches']:
            print('false match: ' + line, file=sys.stderr)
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


def run_workers(phase, folder, sizes, jobs):
    """Runs one phase in `jobs` processes; their results, or None when one failed."""
    running = []
    for part in range(jobs):
        log = open(os.path.join(folder, f'{phase}.{part}.log'), 'w')
        command = [sys.executable, os.path.abspath(__file__), '--worker', phase, folder,
                   *map(str, sizes), str(part), str(jobs)]
        # The library logs to both streams; the worker reads its match scores back from this log.
        running.append((subprocess.Popen(command, stdout=log, stderr=log), log, part))
    results, failed = [], False
    for process, log, part in running:
        failed |= process.wait() != 0
        log.close()
        if process.returncode != 0:
            with open(log.name) as f:
                tail = f.readlines()[-5:]
            print(f'peer_measure: {phase} worker {part} failed:\n' + ''.join(tail), file=sys.stderr)
            continue
        with open(os.path.join(folder, f'{phase}.{part}.json')) as f:
            results.append(json.load(f))
    return None if failed else results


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
        self.prints_each = self.device.get_nr_enroll_stages()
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
        if len(pictures) != self.prints_each:
            raise RuntimeError(f'the library enrolls a finger from {self.prints_each} touches, '
                               f'not {len(pictures)}')
        template = self.FPrint.Print.new(self.device)
        return self._run(lambda cb: self.device.enroll(template, None, None, None, cb),
                         self.device.enroll_finish, pictures)

    def identify(self, gallery, picture):
        """The first print of the gallery that accepts the picture (or None), and the picture's
        own minutiae; an empty gallery costs only the minutiae detection."""
        match, scanned = self._run(lambda cb: self.device.identify(gallery, None, None, None, cb),
                                   self.device.identify_finish, [picture])
        return match, self.minutiae_of(scanned)

    def minutiae_of(self, scanned):
        """The extractor's minutiae of a one-capture print: (x, y, degrees), y downwards."""
        data = bytes(scanned.serialize())
        GLib = self.GLib
        # "FP3" and a variant whose last member holds the x, y and theta lists of each capture;
        # the extractor counts y upwards and theta counter-clockwise.
        variant = GLib.Variant.new_from_bytes(GLib.VariantType.new('(issbymsmsia{sv}v)'),
                                              GLib.Bytes.new(data[3:]), False)
        xs, ys, ts = variant.get_child_value(9).unpack()[0][0]
        return [(x, HEIGHT - 1 - y, t) for x, y, t in zip(xs, ys, ts)]


class Scores:
    """The match scores the library logs (at debug level, to this process's stdout), one for each
    enrolled print it compares with a capture, in gallery order."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.mark()

    def mark(self):
        self.offset = os.lseek(1, 0, os.SEEK_CUR)

    def since_mark(self):
        """(score, threshold) of each comparison logged since mark()."""
        with open(self.log_path, 'rb') as f:
            f.seek(self.offset)
            lines = f.read().decode(errors='replace').splitlines()
        found = []
        for line in lines:
            if 'libfprint-print' in line and 'score ' in line:
                score, _, threshold = line.rsplit('score ', 1)[1].partition('/')
                found.append((int(score), int(threshold or 0)))
        if not found:
            raise RuntimeError('the library logged no match score (G_MESSAGES_DEBUG=libfprint-print)')
        return found


def of_others(logged, others, prints_each):
    """From an identification's logged scores, for the first `others` fingers: the best score,
    how many comparisons were made and how many reached the threshold. Each finger's prints are
    compared in turn until one reaches the threshold, which also ends the identification."""
    best, compared, accepted, finger, of_finger = 0, 0, 0, 0, 0
    for score, threshold in logged:
        if finger < others:
            best = max(best, score)
            compared += 1
            accepted += score >= threshold
        of_finger += 1
        if score >= threshold or of_finger == prints_each:
            finger, of_finger = finger + 1, 0
    return best, compared, accepted


def worker(args):
    phase, folder = args[0], args[1]
    gallery, impressions, strangers, part, parts = (int(a) for a in args[2:7])
    os.environ['G_MESSAGES_DEBUG'] = 'libfprint-print'
    sock_dir = tempfile.mkdtemp(prefix='peer-')
    sock_path = os.path.join(sock_dir, 'virtual-image')
    os.environ['FP_VIRTUAL_IMAGE'] = sock_path
    import gi
    gi.require_version('FPrint', '2.0')
    from gi.repository import FPrint, GLib
    peer = Peer(FPrint, GLib, sock_path)
    try:
        if phase == 'enroll':
            result = enroll_share(peer, folder, gallery, impressions, part, parts)
        else:
            scores = Scores(os.path.join(folder, f'{phase}.{part}.log'))
            result = identify_share(peer, scores, folder, gallery, strangers, part, parts)
    finally:
        peer.close()
        try:
            os.unlink(sock_path)
            os.rmdir(sock_dir)
        except OSError:
            pass
    with open(os.path.join(folder, f'{phase}.{part}.json'), 'w') as f:
        json.dump(result, f)
    return 0


def enroll_share(peer, folder, gallery, impressions, part, parts):
    """Enrolls the fingers g = part (mod parts) and measures their master pictures."""
    found = total = 0
    for g in range(part, gallery, parts):
        _, theirs = peer.identify([], read_picture(folder, f'{g}.master.raw'))
        f, n = recall(read_minutiae(folder, f'{g}.master.txt'), theirs)
        found, total = found + f, total + n
        stored = peer.enroll([read_picture(folder, f'{g}.e{i}.raw') for i in range(1, impressions + 1)])
        stored.set_description(str(g))
        with open(os.path.join(folder, f'{g}.print'), 'wb') as f:
            f.write(bytes(stored.serialize()))
    return {'counts': {'master_found': found, 'master_total': total}}


def identify_share(peer, scores, folder, gallery, strangers, part, parts):
    """Identifies this share of the probes (gallery and strangers) against the whole gallery.

    The library's identification answers with the first print in gallery order that reaches the
    threshold, so a probe's own finger goes last: any other finger that accepts it is found
    whatever the order of the gallery."""
    prints = []
    for g in range(gallery):
        with open(os.path.join(folder, f'{g}.print'), 'rb') as f:
            prints.append(peer.FPrint.Print.deserialize(f.read()))
    probes = [(str(g), g) for g in range(gallery)] + [(f's{s}', None) for s in range(strangers)]
    counts = {'probe_found': 0, 'probe_total': 0, 'true_matches': 0, 'false_matches': 0,
              'near_false_matches': 0, 'impostor_compared': 0, 'impostor_accepted': 0}
    false_matches = []
    for name, own in probes[part::parts]:
        picture = read_picture(folder, f'{name}.probe.raw')
        others = [p for g, p in enumerate(prints) if g != own]
        scores.mark()
        match, theirs = peer.identify(others + ([prints[own]] if own is not None else []), picture)
        logged = scores.since_mark()
        best, compared, crossed = of_others(logged, len(others), peer.prints_each)
        counts['near_false_matches'] += best >= NEAR_SCORE
        counts['impostor_compared'] += compared
        counts['impostor_accepted'] += crossed
        taken = match.get_description() if match is not None else None
        accepted = taken == name
        if taken is not None and not accepted:
            counts['false_matches'] += 1
            score, threshold = logged[-1]
            false_matches.append(f'{"stranger" if own is None else "probe"} {name} accepted by '
                                 f'finger {taken} at score {score}/{threshold}')
            if own is not None:
                accepted = peer.identify([prints[own]], picture)[0] is not None
        counts['true_matches'] += accepted
        if own is not None:
            f, n = recall(read_minutiae(folder, f'{name}.probe.txt'), theirs)
            counts['probe_found'] += f
            counts['probe_total'] += n
    return {'counts': counts, 'false_matches': false_matches}


def read_picture(folder, name):
    with open(os.path.join(folder, name), 'rb') as f:
        data = f.read()
    if len(data) != WIDTH * HEIGHT:
        raise RuntimeError(f'{name}: not a {WIDTH} x {HEIGHT} picture')
    return data


def read_minutiae(folder, name):
    with open(os.path.join(folder, name)) as f:
        return [tuple(int(v) for v in line.split()) for line in f if line.strip()]


def recall(ours, theirs):
    """Our minutiae that the extractor found near by place and direction, and how many."""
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


if __name__ == '__main__':
    sys.exit(main())
