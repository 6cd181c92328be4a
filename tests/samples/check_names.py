#!/usr/bin/env python3
"""Checks the names that client code uses against a type library's listing (list_typelib.exe):
    check_names.py <typelib.tsv> <file>...             the files together: one program
    check_names.py <typelib.tsv> --doc <page.md> <samples folder>
    check_names.py <typelib.tsv> --reference <page.md>
Every class, member, event and enumeration value that the code names must exist in the library
with that spelling (VB itself ignores case; the library's one table of names does not):
  VB6, VBA, VBScript (.frm .bas .cls .vbs): ProgIDs; VantorSDK.<type>; the members called on
    objects declared As VantorSDK.<class> or made by CreateObject("VantorSDK.<class>"); the
    event subs <object>_<event>(...) of WithEvents objects and of WScript.CreateObject's prefix,
    with the event's number of arguments; enumeration values, and the values of Consts named so.
  C# (.cs): the same for objects made from a ProgID, and each IDispatch interface declared with
    a Guid: the IID of an event interface, each [DispId(n)] method an event of it with that
    DISPID and number of arguments, and every event of it declared.
  C (.h): DISPID_<event> = n names an event with that DISPID.
  VB6 project (.vbp): the reference to the library names its LIBID and version.
--doc: each fenced block of the page whose info string says sample=<path> is checked as code of
that sample's language, and must be the sample's core: its lines, in order, are lines of the
sample (a line "..." or a comment "..." stands for lines left out).
--reference: the page is the API reference: every class of the library has a row in its table of
classes and a section "## <class>", in which every member of its interface and every event of its
event interface has a table row "| `<name>..." with its DISPID.
Prints "<file>:<line>: <problem>" for each problem; exit status 1 when there is one."""
import os
import re
import sys

ENUM_VALUE = re.compile(r"\b((?:r|v|Fi|d|sc|Fn)_[A-Za-z]+)\b")


class Library:
    def __init__(self, path):
        self.name, self.libid, self.version = "", "", ""
        self.coclasses = {}   # name: (default interface, source interface)
        self.interfaces = {}  # name: (iid, kind)
        self.members = {}     # interface: {member: (dispid, arguments)}
        self.values = {}      # value name: number
        self.enums = set()
        with open(path, encoding="utf-8-sig") as f:
            for line in f:
                row = line.rstrip("\r\n").split("\t")
                kind = row[0]
                if kind == "library":
                    self.name, self.libid, self.version = row[1], row[2].upper(), row[3]
                elif kind == "coclass":
                    self.coclasses[row[1]] = (row[3], row[4])
                elif kind == "interface":
                    self.interfaces[row[1]] = (row[2].upper(), row[3])
                elif kind == "member":
                    self.members.setdefault(row[1], {})[row[2]] = (int(row[3], 16), int(row[4]))
                elif kind == "enum":
                    self.enums.add(row[1])
                elif kind == "value":
                    self.values[row[2]] = int(row[3])

    def types(self):
        return set(self.coclasses) | set(self.interfaces) | self.enums

    def events(self, coclass):
        return self.members.get(self.coclasses[coclass][1], {})

    def methods(self, coclass):
        return self.members.get(self.coclasses[coclass][0], {})

    def event_interface(self, iid):
        for name, (guid, kind) in self.interfaces.items():
            if guid == iid.upper() and kind == "dispatch":
                return name
        return None


def arguments(text):
    text = text.strip()
    return 0 if not text else text.count(",") + 1


class Checker:
    def __init__(self, library):
        self.lib = library
        self.problems = []

    def report(self, path, line, text):
        self.problems.append(f"{path}:{line}: {text}")

    # ---- shared ----------------------------------------------------------------------------
    def progids(self, path, number, line):
        for match in re.finditer(r'"%s\.(\w+)"' % re.escape(self.lib.name), line):
            if match.group(1) not in self.lib.coclasses:
                self.report(path, number, f"no class {match.group(1)} (ProgID {self.lib.name}.{match.group(1)})")

    def values(self, path, number, code):
        for match in ENUM_VALUE.finditer(code):
            if match.group(1) not in self.lib.values:
                self.report(path, number, f"no enumeration value {match.group(1)}")

    def constant(self, path, number, name, value):
        if ENUM_VALUE.fullmatch(name) and name in self.lib.values and self.lib.values[name] != int(value):
            self.report(path, number, f"{name} is {self.lib.values[name]}, not {value}")

    def member_uses(self, path, number, code, objects):
        for match in re.finditer(r"\b(\w+)\.(\w+)", code):
            coclass = objects.get(match.group(1).lower())
            if coclass and match.group(2) not in self.lib.methods(coclass):
                self.report(path, number, f"{coclass} has no member {match.group(2)}")

    # ---- VB6, VBA, VBScript ------------------------------------------------------------------
    @staticmethod
    def vb_lines(text, skip_header):
        """(line number, code without comments, code without strings) of each logical line."""
        lines = text.splitlines()
        if skip_header and any(l.startswith("Attribute VB_Name") for l in lines):
            start = next(i for i, l in enumerate(lines) if l.startswith("Attribute VB_Name"))
        else:
            start = 0
        out, pending, first = [], "", None
        for i in range(start, len(lines)):
            line = lines[i]
            if line.startswith("Attribute "):
                continue
            code, inside = "", False
            for c in line:
                if c == '"':
                    inside = not inside
                elif c == "'" and not inside:
                    break
                code += c
            if re.match(r"\s*Rem\b", code, re.I):
                code = ""
            if first is None:
                first = i + 1
            if code.rstrip().endswith(" _"):
                pending += code.rstrip()[:-1] + " "
                continue
            code = pending + code
            pending = ""
            out.append((first, code, re.sub(r'"[^"]*"', '""', code)))
            first = None
        return out

    def vb(self, files):
        lib = self.lib.name
        objects, events = {}, {}  # lower-case name: class
        parsed = []
        for path, text in files:
            lines = self.vb_lines(text, path.endswith((".frm", ".cls")))
            parsed.append((path, lines))
            for number, code, bare in lines:
                m = re.search(r"\b(?:Dim|Private|Public|Static)\s+(WithEvents\s+)?(\w+)\s+As\s+(?:New\s+)?%s\.(\w+)" % lib,
                              bare, re.I)
                if m and m.group(3) in self.lib.coclasses:
                    objects[m.group(2).lower()] = m.group(3)
                    if m.group(1):
                        events[m.group(2).lower()] = m.group(3)
                m = re.search(r'\bSet\s+(\w+)\s*=\s*(?:WScript\.)?CreateObject\(\s*"%s\.(\w+)"\s*(?:,\s*"(\w+)_"\s*)?\)' % lib,
                              code, re.I)
                if m and m.group(2) in self.lib.coclasses:
                    objects[m.group(1).lower()] = m.group(2)
                    if m.group(3):
                        events[m.group(3).lower()] = m.group(2)
        for path, lines in parsed:
            for number, code, bare in lines:
                self.progids(path, number, code)
                for m in re.finditer(r"\b%s\.(\w+)" % lib, bare):
                    if m.group(1) not in self.lib.types():
                        self.report(path, number, f"no type {lib}.{m.group(1)}")
                self.member_uses(path, number, re.sub(r"\b%s\.\w+" % lib, "", bare), objects)
                m = re.search(r"\bSub\s+(\w+)\s*\(([^)]*)\)", bare, re.I)
                if m and "_" in m.group(1):
                    owner, event = m.group(1).split("_", 1)
                    coclass = events.get(owner.lower())
                    if coclass:
                        declared = self.lib.events(coclass)
                        if event not in declared:
                            self.report(path, number, f"{coclass} has no event {event}")
                        elif declared[event][1] != arguments(m.group(2)):
                            self.report(path, number, f"{coclass}.{event} has {declared[event][1]} arguments")
                m = re.search(r"\bConst\s+(\w+)\s*(?:As\s+\w+\s*)?=\s*(-?\d+)\b", bare, re.I)
                if m:
                    self.constant(path, number, m.group(1), m.group(2))
                self.values(path, number, bare)

    # ---- C# ------------------------------------------------------------------------------------
    def cs(self, files):
        lib = self.lib.name
        objects = {}
        parsed = []
        for path, text in files:
            lines = []
            for number, line in enumerate(text.splitlines(), 1):
                code = re.sub(r'"(?:[^"\\]|\\.)*"', lambda s: s.group(0) if lib in s.group(0) else '""', line)
                code = re.sub(r"//.*", "", code)
                lines.append((number, code, re.sub(r'"(?:[^"\\]|\\.)*"', '""', code)))
                m = re.search(r'\b(\w+)\s*=\s*\w+\(\s*"%s\.(\w+)"\s*\)' % lib, code)
                if m and m.group(2) in self.lib.coclasses:
                    objects[m.group(1).lower()] = m.group(2)
            parsed.append((path, text, lines))
        for path, text, lines in parsed:
            for number, code, bare in lines:
                self.progids(path, number, code)
                self.member_uses(path, number, bare, objects)
                m = re.search(r"\bconst\s+\w+\s+(\w+)\s*=\s*(-?\d+)\s*;", bare)
                if m:
                    self.constant(path, number, m.group(1), m.group(2))
                self.values(path, number, bare)
            # The hand-declared event interfaces.
            stripped = re.sub(r"//[^\n]*", "", text)
            for m in re.finditer(r'Guid\("([0-9A-Fa-f-]+)"\)[^\]]*InterfaceIsIDispatch[^\]]*\]\s*(?:public\s+)?interface\s+(\w+)\s*\{([^}]*)\}',
                                 stripped):
                number = stripped[:m.start()].count("\n") + 1
                interface = self.lib.event_interface("{%s}" % m.group(1))
                if not interface:
                    self.report(path, number, f"{m.group(2)}: {{{m.group(1)}}} is no event interface of {lib}")
                    continue
                declared = self.lib.members.get(interface, {})
                seen = set()
                for e in re.finditer(r"\[DispId\((\d+)\)\]\s*void\s+(\w+)\s*\(([^)]*)\)", m.group(3)):
                    at = number + m.group(0)[:e.start() + m.start(3) - m.start()].count("\n")
                    name, dispid = e.group(2), int(e.group(1))
                    seen.add(name)
                    if name not in declared:
                        self.report(path, at, f"{interface} has no event {name}")
                    elif declared[name][0] != dispid:
                        self.report(path, at, f"{interface}.{name} has DISPID {declared[name][0]}, not {dispid}")
                    elif declared[name][1] != arguments(e.group(3)):
                        self.report(path, at, f"{interface}.{name} has {declared[name][1]} arguments")
                for name in sorted(set(declared) - seen):
                    self.report(path, number, f"{m.group(2)} does not declare the event {name} of {interface}")

    # ---- C header, VB6 project -----------------------------------------------------------------
    def header(self, path, text):
        every = {}
        for interface, members in self.lib.members.items():
            if self.lib.interfaces.get(interface, ("", ""))[1] == "dispatch":
                every.update(members)
        for number, line in enumerate(text.splitlines(), 1):
            for m in re.finditer(r"\bDISPID_(\w+)\s*=\s*(\d+)", line):
                if m.group(1) not in every:
                    self.report(path, number, f"no event {m.group(1)}")
                elif every[m.group(1)][0] != int(m.group(2)):
                    self.report(path, number, f"{m.group(1)} has DISPID {every[m.group(1)][0]}, not {m.group(2)}")

    def vbp(self, path, text):
        found = False
        for number, line in enumerate(text.splitlines(), 1):
            m = re.match(r"Reference=\*\\G(\{[0-9A-Fa-f-]+\})#([0-9a-fA-F]+)\.([0-9a-fA-F]+)#\d+#[^#]*#(.*)$", line)
            if not m or m.group(4).strip() != self.lib.name:
                continue
            found = True
            version = f"{int(m.group(2), 16)}.{int(m.group(3), 16)}"
            if m.group(1).upper() != self.lib.libid or version != self.lib.version:
                self.report(path, number, f"the reference is {m.group(1)} {version}, the library {self.lib.libid} {self.lib.version}")
        if not found:
            self.report(path, 1, f"no reference to {self.lib.name}")

    def files(self, paths_and_texts):
        vb = [(p, t) for p, t in paths_and_texts if p.endswith((".vbs", ".bas", ".cls", ".frm"))]
        cs = [(p, t) for p, t in paths_and_texts if p.endswith(".cs")]
        if vb:
            self.vb(vb)
        if cs:
            self.cs(cs)
        for p, t in paths_and_texts:
            if p.endswith(".h"):
                self.header(p, t)
            elif p.endswith(".vbp"):
                self.vbp(p, t)

    # ---- the page's first programs ---------------------------------------------------------------
    def doc(self, page, samples):
        with open(page, encoding="utf-8") as f:
            lines = f.read().splitlines()
        i, blocks = 0, 0
        while i < len(lines):
            m = re.match(r"\s*```\w*\s+sample=(\S+)", lines[i])
            if not m:
                i += 1
                continue
            start, body = i + 2, []  # the page's line of the block's first line
            i += 1
            while i < len(lines) and not lines[i].strip().startswith("```"):
                body.append(lines[i])
                i += 1
            blocks += 1
            sample = os.path.join(samples, m.group(1))
            if not os.path.isfile(sample):
                self.report(page, start - 1, f"no sample {m.group(1)}")
                continue
            indent = min((len(l) - len(l.lstrip()) for l in body if l.strip()), default=0)
            snippet = "\n".join(l[indent:] for l in body)
            # Checked together with the sample's folder, which declares what the snippet leaves out.
            folder = os.path.dirname(sample)
            others = [(os.path.join(folder, n), open(os.path.join(folder, n), encoding="utf-8").read())
                      for n in sorted(os.listdir(folder))]
            before = len(self.problems)
            name = f"{page}@{start}{os.path.splitext(sample)[1]}"
            self.files([(name, snippet)] + others)
            # Only the snippet's own problems, at their lines of the page: the samples are checked
            # on their own.
            found, self.problems = self.problems[before:], self.problems[:before]
            for problem in found:
                if problem.startswith(name + ":"):
                    line, text = problem[len(name) + 1:].split(":", 1)
                    self.report(page, start + int(line) - 1, text.strip())
            self.core(page, start, body, sample)
        if blocks == 0:
            self.report(page, 1, "no block marked sample=")

    def core(self, page, start, body, sample):
        with open(sample, encoding="utf-8") as f:
            wanted = [l.strip() for l in f.read().splitlines()]
        at = 0
        for offset, line in enumerate(body):
            text = line.strip()
            if not text or re.fullmatch(r"(?:'|//|/\*)?\s*\.\.\.\s*(?:\*/)?", text):
                continue
            try:
                at = wanted.index(text, at) + 1
            except ValueError:
                self.report(page, start + offset, f"not a line of {os.path.basename(sample)} (in this order): {text}")


    def reference(self, page):
        with open(page, encoding="utf-8") as f:
            lines = f.read().splitlines()
        sections = {}  # heading: (line number, the section's lines)
        heading = ""
        for number, line in enumerate(lines, 1):
            if line.startswith("## "):
                heading = line[3:].strip()
                sections[heading] = (number, [])
            elif heading:
                sections[heading][1].append(line)
        for coclass, (dual, source) in self.lib.coclasses.items():
            if not any(line.startswith(f"| `{coclass}` |") for line in lines):
                self.report(page, 1, f"{coclass} has no row in the table of classes")
            if coclass not in sections:
                self.report(page, 1, f"{coclass} has no section")
                continue
            number, body = sections[coclass]
            expected = [(dual, m, f"0x{dispid:08X}") for m, (dispid, _) in self.lib.members.get(dual, {}).items()]
            expected += [(source, e, str(dispid)) for e, (dispid, _) in self.lib.members.get(source, {}).items()]
            for interface, name, dispid in expected:
                row = re.compile(r"\|\s*`" + re.escape(name) + r"[`(]")
                rows = [line for line in body if row.match(line)]
                if not rows:
                    self.report(page, number, f"{interface}.{name} ({dispid}) has no row")
                elif not any(dispid.lower() in [c.strip().lower() for c in line.split("|")] for line in rows):
                    self.report(page, number, f"{interface}.{name}: its row does not give the DISPID {dispid}")


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    checker = Checker(Library(argv[1]))
    if argv[2] == "--doc":
        checker.doc(argv[3], argv[4])
    elif argv[2] == "--reference":
        checker.reference(argv[3])
    else:
        files = []
        for path in argv[2:]:
            with open(path, encoding="utf-8") as f:
                files.append((path, f.read()))
        checker.files(files)
    for problem in checker.problems:
        print(problem)
    return 1 if checker.problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
