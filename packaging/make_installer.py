#!/usr/bin/env python3
"""Writes the WiX source of a runtime installer for wixl.

    make_installer.py --arch x86|x64 --settings FILE --version A.B.C --dll ARCH=PATH:HARVEST [...] --output FILE.wxs

--dll names each DLL that the package carries, with the registry entries harvested from its own
DllRegisterServer (harvest_registration): an x86 package carries the 32-bit DLL, an x64 package
both. Each DLL goes to <Common Files of its architecture>\<product>, and its registration goes into
the package's Registry table in the same component, so that Windows Installer writes it into the
DLL's registry view and removes it with the DLL.
"""
import argparse
import re
import uuid
import xml.etree.ElementTree as ET

WIX = "http://schemas.microsoft.com/wix/2006/wi"

# Fixed for the life of the product: the same component in every package and every version, so
# that Windows Installer counts the 32-bit DLL once when both packages are installed, and a later
# version's major upgrade replaces it.
UPGRADE_CODES = {"x86": "5E2C9C41-6F0B-4C7A-9A53-2B7F1C8E4D10", "x64": "9B1D3A77-0C4E-4F2B-8E61-7A5D2C9F3B22"}
COMPONENT_GUIDS = {"x86": "C3A1F0D2-57B4-4E8A-9C16-0F2E7D4B8A31", "x64": "D84E2B19-3A6C-4F71-B5D0-6E9A1C3F7B42"}
COMMON_FILES = {"x86": "CommonFilesFolder", "x64": "CommonFiles64Folder"}
TYPES = {"REG_SZ": "string", "REG_EXPAND_SZ": "expandable", "REG_DWORD": "integer"}


def read_settings(path):
    settings = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line:
                key, value = line.rstrip("\n").split("=", 1)
                settings[key] = value
    return settings


def read_harvest(path):
    with open(path, encoding="utf-8-sig") as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def formatted(text, file_id, folder_id):
    """Registry data as a Windows Installer formatted string: the DLL's installed path and folder
    in place of the harvest's placeholders, any other bracket escaped."""
    text = re.sub(r"[\[\]]", lambda m: "[\\" + m.group(0) + "]", text)
    return text.replace("[\\[]FILE[\\]]", f"[#{file_id}]").replace("[\\[]FOLDER[\\]]", f"[{folder_id}]")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", choices=["x86", "x64"], required=True)
    parser.add_argument("--settings", required=True)
    parser.add_argument("--version", required=True, help="the package's version (three fields)")
    parser.add_argument("--dll", action="append", required=True, metavar="ARCH=PATH:HARVEST")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    s = read_settings(args.settings)
    version = args.version
    product = s["PRODUCT"]

    ET.register_namespace("", WIX)
    wix = ET.Element(f"{{{WIX}}}Wix")
    e = lambda parent, tag, **attrs: ET.SubElement(parent, f"{{{WIX}}}{tag}", attrs)
    title = f"{product} runtime ({args.arch})"
    # One product code per package and version: a package built again at the same version is the
    # same product (installing it again finds it installed instead of adding a second product),
    # and every other version is another product, which the major upgrade replaces.
    product_code = str(uuid.uuid5(uuid.UUID(UPGRADE_CODES[args.arch]), version)).upper()
    p = e(wix, "Product", Id=product_code, Name=title, Language="1033", Version=version, Manufacturer=s["COMPANY"],
          UpgradeCode=UPGRADE_CODES[args.arch])
    e(p, "Package", InstallerVersion="500", Compressed="yes", InstallScope="perMachine",
      Manufacturer=s["COMPANY"], Description=f"{title} {version}",
      Comments=f"The {product} COM component. Support: {s['SUPPORT']}")
    e(p, "MajorUpgrade", DowngradeErrorMessage=f"A later version of {title} is already installed.")
    e(p, "Media", Id="1", Cabinet="runtime.cab", EmbedCab="yes")
    if args.arch == "x64":
        e(p, "Condition", Message=f"{title} needs 64-bit Windows; install the x86 package.").text = "VersionNT64"
    e(p, "Property", Id="ARPCONTACT", Value=s["SUPPORT"])
    e(p, "Property", Id="ARPHELPLINK", Value="mailto:" + s["SUPPORT"])
    e(p, "Property", Id="ARPNOMODIFY", Value="1")

    target = e(p, "Directory", Id="TARGETDIR", Name="SourceDir")
    feature = e(p, "Feature", Id="Runtime", Title=title, Level="1")
    for entry in args.dll:
        arch, rest = entry.split("=", 1)
        dll, harvest = rest.rsplit(":", 1)
        suffix = "64" if arch == "x64" else "32"
        common = e(target, "Directory", Id=COMMON_FILES[arch])
        # One folder of the product's own, which goes with its last file (Wine's installer leaves an
        # emptied parent folder behind, so there is no company folder above it).
        folder_id = f"ProductFolder{suffix}"
        folder = e(common, "Directory", Id=folder_id, Name=product)
        component = e(folder, "Component", Id=f"VantorSDK{suffix}", Guid=COMPONENT_GUIDS[arch],
                      **({"Win64": "yes"} if arch == "x64" else {}))
        file_id = f"VantorSDK{suffix}.dll"
        e(component, "File", Id=file_id, Name="VantorSDK.dll", Source=dll, KeyPath="yes")
        for row in read_harvest(harvest):
            key, name, kind, data = (row + [""] * 4)[:4]
            if kind == "KEY":
                e(component, "RegistryKey", Root="HKCR", Key=key, Action="createAndRemoveOnUninstall")
                continue
            value = formatted(data, file_id, folder_id)
            if re.search(r"[A-Za-z]:\\|\\\\", value):
                # A path that the harvest could not tie to the DLL: the build machine's own.
                raise SystemExit(f"make_installer: {key} holds a path of the build machine: {data}")
            attrs = {"Root": "HKCR", "Key": key, "Type": TYPES[kind], "Value": value}
            if name:
                attrs["Name"] = name
            e(component, "RegistryValue", **attrs)
        e(feature, "ComponentRef", Id=component.get("Id"))

    ET.indent(wix)
    ET.ElementTree(wix).write(args.output, encoding="utf-8", xml_declaration=True)


if __name__ == "__main__":
    main()
