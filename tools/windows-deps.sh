#!/usr/bin/env bash
# Builds the libraries that the Windows cross build needs from Debian's own
# source packages, with mingw-w64, into build/windows-deps/prefix:
#   libsodium (static), libzip (static, with zlib from libz-mingw-w64-dev),
#   libidn2 (static, with the subset of libunistring that its own sources
#   carry), GNU FriBidi (static, its library only), the Boost headers
#   (header-only, copied from the host's libboost-dev) and nlohmann-json
#   (header-only, copied from the host's nlohmann-json3-dev so that
#   find_package works in the cross build).
# Idempotent: each library is skipped when its stamp file is present.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/build/windows-deps"
prefix="$deps/prefix"
src="$deps/src"
host=x86_64-w64-mingw32
jobs=$(nproc)
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$src"

if [ "$(id -u)" = 0 ]; then sudo=; else sudo=sudo; fi

stamp() { echo "$prefix/.stamp-$1"; }
have() { [ -f "$(stamp "$1")" ]; }

# One deb-src stanza of our own for the Debian archive the machine already uses.
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/tevara-deb-src.sources
  if [ ! -f "$list" ]; then
    local uri suites keyring
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    suites=$(awk '/^Suites:/ {$1=""; print substr($0, 2); exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    [ -n "$uri" ] || uri=http://deb.debian.org/debian
    [ -n "$suites" ] || suites=$(. /etc/os-release && echo "$VERSION_CODENAME")
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
      "$uri" "$suites" "$keyring" | $sudo tee "$list" >/dev/null
    $sudo apt-get update -q
  elif [ ! -f "$deps/.apt-updated" ]; then
    $sudo apt-get update -q
  fi
  touch "$deps/.apt-updated"
}

# Unpacks a source package into $src/<package> (once) and prints that folder.
fetch_source() {
  local pkg=$1
  if [ ! -d "$src/$pkg" ]; then
    ensure_deb_src >&2
    local tmp="$src/.fetch-$pkg"
    rm -rf "$tmp" && mkdir -p "$tmp"
    (cd "$tmp" && apt-get source -q "$pkg" >&2)
    local dir
    dir=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n1)
    mv "$dir" "$src/$pkg"
    rm -rf "$tmp"
  fi
  echo "$src/$pkg"
}

toolchain="$root/cmake/mingw-w64.cmake"

# ---- nlohmann-json: header-only, from the host package -----------------------
if ! have nlohmann_json; then
  mkdir -p "$prefix/share/cmake"
  rm -rf "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  touch "$(stamp nlohmann_json)"
fi

# ---- Boost headers (Beast, Asio): header-only, from the host's libboost-dev --
# Only the boost/ folder is copied, so that the cross build never sees the
# rest of /usr/include. The stamp names the version copied.
boost_version=$(sed -n 's/^#define BOOST_LIB_VERSION "\(.*\)"/\1/p' /usr/include/boost/version.hpp)
if ! have "boost-$boost_version"; then
  rm -rf "$prefix/include/boost" "$prefix"/.stamp-boost-*
  cp -r /usr/include/boost "$prefix/include/boost"
  touch "$(stamp "boost-$boost_version")"
fi

# ---- libsodium ----------------------------------------------------------------
if ! have libsodium; then
  d=$(fetch_source libsodium)
  rm -rf "$deps/build-libsodium" && mkdir -p "$deps/build-libsodium"
  [ -x "$d/configure" ] || (cd "$d" && autoreconf -fi >/dev/null 2>&1)
  (cd "$deps/build-libsodium" &&
    "$d/configure" --host=$host --prefix="$prefix" --disable-shared --enable-static \
      --disable-dependency-tracking --disable-ssp --with-pic=no CFLAGS="-O2" >/dev/null &&
    make -j"$jobs" >/dev/null && make install >/dev/null)
  touch "$(stamp libsodium)"
fi

# ---- libzip with zlib ----------------------------------------------------------
if ! have libzip; then
  d=$(fetch_source libzip)
  rm -rf "$deps/build-libzip"
  cmake -S "$d" -B "$deps/build-libzip" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >/dev/null
  cmake --build "$deps/build-libzip" -j"$jobs" >/dev/null
  cmake --install "$deps/build-libzip" >/dev/null
  touch "$(stamp libzip)"
fi

# ---- libidn2: international domain names for the URL parser -----------------
# Built with the libunistring subset that libidn2's source package carries
# (--with-included-libunistring), so no separate libunistring is needed.
if ! have libidn2; then
  d=$(fetch_source libidn2)
  rm -rf "$deps/build-libidn2" && mkdir -p "$deps/build-libidn2"
  (cd "$deps/build-libidn2" &&
    "$d/configure" --host=$host --prefix="$prefix" --disable-shared --enable-static \
      --with-included-libunistring --disable-nls --disable-doc --disable-gtk-doc \
      --disable-valgrind-tests --disable-code-coverage --disable-dependency-tracking \
      CFLAGS="-O2" >/dev/null &&
    make -j"$jobs" -C gl >/dev/null && make -j"$jobs" -C unistring >/dev/null &&
    make -j"$jobs" -C lib >/dev/null && make -C lib install >/dev/null &&
    make install-pkgconfigDATA >/dev/null)
  touch "$(stamp libidn2)"
fi

# ---- GNU FriBidi: bidi order and Arabic joining for pole displays -------------
# Only its library (lib/, whose Unicode tables the source package carries
# ready-made); not the command-line tool, documents or tests.
if ! have fribidi; then
  d=$(fetch_source fribidi)
  rm -rf "$deps/build-fribidi" && mkdir -p "$deps/build-fribidi"
  (cd "$deps/build-fribidi" &&
    "$d/configure" --host=$host --prefix="$prefix" --disable-shared --enable-static \
      --disable-dependency-tracking CFLAGS="-O2" >/dev/null &&
    make -j"$jobs" -C lib >/dev/null && make -C lib install >/dev/null &&
    make install-pkgconfigDATA >/dev/null)
  touch "$(stamp fribidi)"
fi

# Only static libraries live in the prefix: pkg-config's plain --libs must name
# their dependencies too (libzip needs zlib and advapi32).
for pc in "$prefix"/lib/pkgconfig/*.pc; do
  private=$(sed -n 's/^Libs\.private:[[:space:]]*//p' "$pc")
  [ -n "$private" ] || continue
  sed -i -e "s|^Libs:\(.*\)$|Libs:\1 $private|" -e '/^Libs\.private:/d' "$pc"
done

echo "windows-deps: ready in $prefix"
