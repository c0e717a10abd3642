#!/usr/bin/env bash
# Builds the per-user Windows Installer package of one release from the program folder.
#   build_msi.sh PAYLOAD_DIR VERSION OUT.msi
# wixl writes the package; msibuild then adds what wixl cannot express:
#  - a release of the same version (the installer compares only three of the four numbers)
#    replaces the installed one instead of being installed beside it;
#  - the uninstall takes the program's cache folder (with everything under it) and the copy of
#    the previous executable that the self-update keeps, and nothing else the user put there.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
payload=$1 version=$2 out=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/make_wxs.py" "$here/Velmora.wxs.in" "$payload" "$version" "$work/Velmora.wxs"
# Sources are named relative to the program folder.
(cd "$payload" && wixl -a x86 -o "$work/Velmora.msi" "$work/Velmora.wxs")

upgrade_code=$(msiinfo export "$work/Velmora.msi" Upgrade | tr -d "\r" | awk -F'\t' '$NF == "WIX_UPGRADE_DETECTED" { print $1 }')
[ -n "$upgrade_code" ] || { echo "build_msi: the package has no upgrade row" >&2; exit 1; }
# Custom action type 34 (a program run in a folder) + 64 (its exit code ignored: the cache
# may not exist) + 1024 (run in the installation script, after the user confirmed).
remove_cache='"[%ComSpec]" /c rd /s /q "[INSTALLDIR]cache"'
msibuild "$work/Velmora.msi" \
  -q "DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'" \
  -q "INSERT INTO Upgrade (UpgradeCode, VersionMin, VersionMax, Language, Attributes, ActionProperty) VALUES ('$upgrade_code', '', '$version', '', 513, 'WIX_UPGRADE_DETECTED')" \
  -q "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('RemoveCacheFolder', 1122, 'INSTALLDIR', '$remove_cache')" \
  -q "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('RemoveCacheFolder', 'REMOVE=\"ALL\" AND NOT UPGRADINGPRODUCTCODE', 3450)" \
  -q "INSERT INTO RemoveFile (FileKey, Component_, FileName, DirProperty, InstallMode) VALUES ('rPreviousExe', 'cInstallDir', 'Velmora.old.exe', 'INSTALLDIR', 2)"
mv "$work/Velmora.msi" "$out"
