#!/usr/bin/env bash
# Fails when a file of ours includes a header from a floor it may not use.
# Floors: base; audio and composer (side by side, neither using the other);
# music; ui; host. tools/ sits beside ui and uses audio, composer and music.
# The one header of host/ that ui/ may include is the command bridge.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

allowed() {  # allowed FROM TO
  case "$1:$2" in
    base:base) return 0 ;;
    audio:base|audio:audio) return 0 ;;
    composer:base|composer:composer) return 0 ;;
    music:base|music:audio|music:composer|music:music) return 0 ;;
    ui:base|ui:audio|ui:composer|ui:music|ui:ui) return 0 ;;
    host:*) return 0 ;;
    tools:base|tools:audio|tools:composer|tools:music|tools:tools) return 0 ;;
  esac
  return 1
}

status=0
for from in base audio composer music ui host tools; do
  [ -d "$from" ] || continue
  while IFS=: read -r file line text; do
    header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$text")
    to=${header%%/*}
    [ "$to" = "$header" ] && continue  # a sibling header, no floor named
    case "$to" in base|audio|composer|music|ui|host|tools) ;; *) continue ;; esac
    [ "$from:$header" = "ui:host/save/host_bridge.h" ] && continue
    if ! allowed "$from" "$to"; then
      echo "$file:$line: $from/ may not include $header" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$from" --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' || true)
done
if [ $status -eq 0 ]; then echo "layers: every include points down"; fi
exit $status
