# Shared set-up of scripts/run-demo and scripts/test: installs the missing system packages,
# configures and builds into build/ (or $VELK_BUILD_DIR). Sourced, not run.

VELK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VELK_BUILD_DIR=${VELK_BUILD_DIR:-$VELK_ROOT/build}

velk_install_packages() {
  local missing=() pkg
  while read -r pkg; do
    pkg=${pkg%%#*}
    pkg=${pkg//[[:space:]]/}
    [ -n "$pkg" ] || continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done < "$VELK_ROOT/scripts/packages.txt"
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# velk_build [extra cmake arguments...]; VELK_BUILD_TARGET limits the build to one target.
velk_build() {
  cmake -S "$VELK_ROOT" -B "$VELK_BUILD_DIR" -G Ninja "$@" || return 1
  cmake --build "$VELK_BUILD_DIR" --parallel "$(nproc)" ${VELK_BUILD_TARGET:+--target "$VELK_BUILD_TARGET"} || return 1
}

# Generates the sample data trees once; later runs keep them.
velk_sample_data() {
  local out=$VELK_BUILD_DIR/sample-data kind
  for kind in static series; do
    if [ ! -f "$out/$kind/osgVelk/config/velk.ozmConf" ]; then
      echo "Generating the $kind sample tree into $out/$kind"
      "$VELK_BUILD_DIR/velk-sample" "$out/$kind" "$kind" || return 1
    fi
  done
}
