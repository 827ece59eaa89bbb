# Shared by the run and test commands: installs what is missing, then
# configures and builds into the given folder.
# usage: . scripts/setup.sh; telvor_setup BUILD_DIR [cmake options...]

TELVOR_PACKAGES="build-essential cmake ninja-build g++ clang libclang-rt-14-dev libsqlite3-dev sqlite3 libffi-dev libreadline-dev googletest libgtest-dev libgmock-dev libbenchmark-dev pkg-config libcpp-httplib-dev nlohmann-json3-dev"

telvor_install_packages() {
  local missing="" p
  for p in $TELVOR_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = 0 ]; then
    echo "Installing:$missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing >&2
  else
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get update && apt-get install -y$missing" >&2
    return 1
  fi
}

# The browser test's tools: Chromium from Debian and the npm packages of
# tests/browser (puppeteer-core, which drives the system's Chromium and
# downloads no browser). Without them the browser test is skipped.
TELVOR_BROWSER_PACKAGES="chromium nodejs"

telvor_install_browser_tools() {
  local missing="" p
  for p in $TELVOR_BROWSER_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  command -v npm >/dev/null 2>&1 || missing="$missing npm"
  if [ -n "$missing" ]; then
    if [ "$(id -u)" = 0 ]; then
      echo "Installing:$missing" >&2
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing >&2 || return 1
    else
      echo "Missing packages for the browser test. Run as root:" >&2
      echo "  apt-get update && apt-get install -y$missing" >&2
      return 1
    fi
  fi
  (cd "$TELVOR_ROOT/tests/browser" && npm ci --no-audit --no-fund --silent) >&2
}

telvor_setup() {
  local dir="$1"; shift
  telvor_install_packages || return 1
  cmake -S "$TELVOR_ROOT" -B "$dir" -G Ninja "$@" >/dev/null || return 1
  cmake --build "$dir" --parallel "$(nproc)" || return 1
}
