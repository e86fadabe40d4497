#!/usr/bin/env bash
# Checks what `cmake --install` gives a desktop, as CTest's test `install`:
#   scripts/check_install.sh BUILD_DIR VERSION [--gui]
# Installs the build into a temporary prefix; validates the desktop entry,
# the metainfo and the project file type; runs the installed programs from
# the prefix; and checks that nothing installed points into the build folder
# and that each icon has its size. --gui: the build has the composer, and so
# the desktop files and icons.
set -euo pipefail
build=${1:?usage: scripts/check_install.sh BUILD_DIR VERSION [--gui]}
version=${2:?usage: scripts/check_install.sh BUILD_DIR VERSION [--gui]}
gui=false
[ "${3:-}" = --gui ] && gui=true
build=$(cd "$build" && pwd)

fail() {
  echo "check_install: $*" >&2
  exit 1
}

# A missing checker fails rather than skips: CI installs them all.
for need in desktop-file-validate:desktop-file-utils appstreamcli:appstream file:file \
  update-mime-database:shared-mime-info readelf:binutils; do
  command -v "${need%%:*}" >/dev/null || fail "${need%%:*} not found: install ${need#*:} (scripts/setup.sh)"
done

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

id=dostavel.tembrel
sizes=(16 32 48 64 128 256)
expected=(bin/tembrel-cli bin/tembrel-mcp share/man/man1/tembrel-cli.1.gz share/man/man1/tembrel-mcp.1.gz
  share/doc/tembrel/copyright)
if $gui; then
  expected+=(bin/tembrel share/man/man1/tembrel.1.gz "share/applications/$id.desktop"
    "share/mime/packages/$id.xml" "share/metainfo/$id.metainfo.xml")
  for s in "${sizes[@]}"; do expected+=("share/icons/hicolor/${s}x$s/apps/$id.png"); done
fi
for f in "${expected[@]}"; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
for f in "${expected[@]}"; do
  case $f in *.1.gz)
    zgrep -q "^\.TH " "$prefix/$f" || fail "$f: not a gzipped manual page"
    zgrep -q "@PROJECT_VERSION@" "$prefix/$f" && fail "$f: version not filled in" ;;
  esac
done

# Nothing installed names the build folder (debug information included),
# and no program carries an RPATH.
for path in "$build" "$(cd "$build" && pwd -P)"; do
  if found=$(grep -r -l -F -- "$path" "$prefix"); then
    fail "installed files name the build folder $path:"$'\n'"$found"
  fi
done
for program in "$prefix"/bin/*; do
  if readelf -d "$program" | grep -E 'R(UN)?PATH'; then fail "$program has an RPATH"; fi
done

if $gui; then
  out=$(desktop-file-validate "$prefix/share/applications/$id.desktop" 2>&1) ||
    fail "desktop-file-validate failed:"$'\n'"$out"
  [ -z "$out" ] || fail "desktop-file-validate reports:"$'\n'"$out"
  # The id predates the metainfo (the data folder is named after it), so
  # it stays two parts rather than a three-part reverse domain name.
  out=$(appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info \
    "$prefix/share/metainfo/$id.metainfo.xml" 2>&1) || fail "appstreamcli validate failed:"$'\n'"$out"
  grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$prefix/share/metainfo/$id.metainfo.xml" ||
    fail "the metainfo has no release $version"

  # The shared MIME database built from the installed type maps .tbq to it.
  XDG_DATA_DIRS="$prefix/share" update-mime-database "$prefix/share/mime" >/dev/null
  grep -q "^[0-9]*:application/x-tembrel-project:\*\.tbq$" "$prefix/share/mime/globs2" ||
    fail "*.tbq does not map to application/x-tembrel-project"

  for s in "${sizes[@]}"; do
    kind=$(file -b "$prefix/share/icons/hicolor/${s}x$s/apps/$id.png")
    [[ $kind == "PNG image data, $s x $s,"* ]] || fail "${s}x$s icon is: $kind"
  done

  # Answers without a display or a window.
  out=$(cd "$prefix" && env -u DISPLAY -u WAYLAND_DISPLAY bin/tembrel --version)
  [ "$out" = "tembrel $version" ] || fail "tembrel --version printed: $out"
fi

# The installed tools, run from the prefix.
cd "$prefix"
out=$(bin/tembrel-mcp --version)
[ "$out" = "tembrel-mcp $version" ] || fail "tembrel-mcp --version printed: $out"
out=$(bin/tembrel-cli --version)
[ "$out" = "tembrel-cli $version" ] || fail "tembrel-cli --version printed: $out"
bin/tembrel-cli render --demo --out "$prefix/x.wav" >/dev/null
kind=$(file -b "$prefix/x.wav")
[[ $kind == *"WAVE audio"*"16 bit, stereo 44100 Hz"* ]] || fail "the rendered demo is: $kind"
echo "installed and checked: ${#expected[@]} files"
