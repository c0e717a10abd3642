#!/usr/bin/env python3
"""Writes the package source for one release from Velmora.wxs.in and the program folder.

   make_wxs.py TEMPLATE PAYLOAD_DIR VERSION OUT.wxs

Every file of PAYLOAD_DIR (the program and the whole engine folder, sub-folders included) is
one component whose GUID is derived from its path, so that a later release that ships the same
path owns the same component. The product code is new for every package: each release is a
major upgrade of the one before."""
import hashlib
import os
import sys
import uuid
from xml.sax.saxutils import quoteattr

# Fixed for the life of the product: the upgrade code ties every release together, the
# namespace gives each installed path its component GUID.
UPGRADE_CODE = "7C3E51A2-94D8-4F0B-B1E6-2D84A7C05F39"
COMPONENT_NAMESPACE = uuid.UUID("5E0A1C47-3B62-4D9E-8F15-A96C2B7D0E48")
PUBLISHER = "Velmora"


def ident(prefix: str, rel: str) -> str:
    # Identifiers must be short and made of letters, digits, dots and underscores.
    return prefix + hashlib.sha1(rel.lower().encode("utf-8")).hexdigest()[:24].upper()


def guid(rel: str) -> str:
    return str(uuid.uuid5(COMPONENT_NAMESPACE, rel.lower().replace("\\", "/"))).upper()


def walk(root: str, rel: str, indent: str, refs: list, sizes: list) -> list:
    lines = []
    here = os.path.join(root, rel) if rel else root
    for name in sorted(os.listdir(here)):
        full = os.path.join(here, name)
        child = f"{rel}/{name}" if rel else name
        if os.path.islink(full):
            raise SystemExit(f"{full}: links are not shipped")
        if os.path.isdir(full):
            did = ident("d", child)
            lines.append(f"{indent}<Directory Id={quoteattr(did)} Name={quoteattr(name)}>")
            # An empty folder component, so that the folder itself is removed again.
            cid = ident("k", child)
            lines.append(f"{indent}  <Component Id={quoteattr(cid)} Guid={quoteattr(guid(child + '/'))}>")
            lines.append(f"{indent}    <CreateFolder/>")
            lines.append(f"{indent}    <RemoveFolder Id={quoteattr(ident('r', child))} On=\"uninstall\"/>")
            lines.append(f"{indent}  </Component>")
            refs.append(cid)
            lines += walk(root, child, indent + "  ", refs, sizes)
            lines.append(f"{indent}</Directory>")
        elif os.path.isfile(full):
            cid = ident("c", child)
            fid = ident("f", child)
            sizes.append(os.path.getsize(full))
            lines.append(f"{indent}<Component Id={quoteattr(cid)} Guid={quoteattr(guid(child))}>")
            lines.append(f"{indent}  <File Id={quoteattr(fid)} Name={quoteattr(name)} "
                         f"Source={quoteattr(child)} KeyPath=\"yes\"/>")
            lines.append(f"{indent}</Component>")
            refs.append(cid)
        else:
            raise SystemExit(f"{full}: neither a file nor a folder")
    return lines


def main() -> int:
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    template, payload, version, out = sys.argv[1:]
    if not os.path.isfile(os.path.join(payload, "Velmora.exe")):
        print(f"{payload}: no Velmora.exe", file=sys.stderr)
        return 1
    refs, sizes = [], []
    body = walk(payload, "", " " * 12, refs, sizes)
    # The folder itself goes with the last file, unless the user keeps files of theirs in it.
    body.insert(0, " " * 12 + "<Component Id=\"cInstallDir\" Guid=\"" + guid("./") + "\">")
    body.insert(1, " " * 14 + "<CreateFolder/>")
    body.insert(2, " " * 14 + "<RemoveFolder Id=\"rInstallDir\" On=\"uninstall\"/>")
    body.insert(3, " " * 12 + "</Component>")
    refs.insert(0, "cInstallDir")
    values = {
        "@PRODUCT_CODE@": str(uuid.uuid4()).upper(),
        "@UPGRADE_CODE@": UPGRADE_CODE,
        "@REGISTRATION_GUID@": guid("registration"),
        "@VERSION@": version,
        "@PUBLISHER@": PUBLISHER,
        "@SIZE_KB@": str(max(1, (sum(sizes) + 1023) // 1024)),
        "@PAYLOAD@": "\n".join(body),
        "@COMPONENT_REFS@": "\n".join(f"      <ComponentRef Id={quoteattr(r)}/>" for r in refs),
    }
    with open(template, encoding="utf-8") as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace(key, value)
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
