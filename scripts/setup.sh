# Shared by the run, test and fuzz commands: installs what is missing, then
# configures and builds into the given folder.
# usage: . scripts/setup.sh; telvor_install_packages PACKAGE...
#        telvor_setup BUILD_DIR [cmake options...]

# What building and running telvor needs (the HTTP server and the JSON
# library are for telvor --gui).
TELVOR_RUN_PACKAGES="build-essential cmake ninja-build g++ pkg-config libsqlite3-dev libffi-dev libreadline-dev libcpp-httplib-dev nlohmann-json3-dev libssl-dev"
# What the tests, fuzzing and the benchmarks add: GoogleTest, the sqlite3
# shell, python3 (the terminal test and bench/run), clang with its fuzzing
# runtime, Google Benchmark and GNU time.
TELVOR_TEST_PACKAGES="googletest libgtest-dev libgmock-dev sqlite3 python3 clang libclang-rt-14-dev libbenchmark-dev time"

telvor_install_packages() {
  local missing="" p
  for p in "$@"; do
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
  local npm=""
  command -v npm >/dev/null 2>&1 || npm="npm"
  telvor_install_packages $TELVOR_BROWSER_PACKAGES $npm || return 1
  (cd "$TELVOR_ROOT/tests/browser" && npm ci --no-audit --no-fund --silent) >&2
}

# Everything, with the tests: for scripts/test.
telvor_setup() {
  local dir="$1"; shift
  telvor_install_packages $TELVOR_RUN_PACKAGES $TELVOR_TEST_PACKAGES || return 1
  cmake -S "$TELVOR_ROOT" -B "$dir" -G Ninja "$@" >/dev/null || return 1
  cmake --build "$dir" --parallel "$(nproc)" || return 1
}
